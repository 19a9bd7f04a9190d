// Many threads, many calls, serialised, into one file: every record must come
// out whole and in its thread's order, and the counts must be exact. Then the
// same threads log in bursts, with set-up and tear-down between the bursts.
// QJLOG_STRESS_CALLS sets the calls per thread (support/stress.h).
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "support/capture.h"
#include "support/model.h"
#include "support/records.h"
#include "support/sizes.h"
#include "support/stress.h"
#include "shim/waits.h"

using namespace qjtest;

namespace {

const int kThreads = 16;

int calls_per_thread()
{
    return scaled(kFullStress);
}

const char kTags[kThreads][8] = {"S00", "S01", "S02", "S03", "S04", "S05", "S06", "S07",
                                 "S08", "S09", "S10", "S11", "S12", "S13", "S14", "S15"};
const std::string kFiller(300, 'f');
// Every other cut line carries a tag of 200 characters, so that its record
// reaches the stream in more than one piece.
const std::vector<std::string> kLongTags = [] {
    std::vector<std::string> v;
    for (int t = 0; t < kThreads; t++)
        v.push_back(kTags[t] + std::string(197, 'L'));
    return v;
}();
const uint8_t *pattern()
{
    static uint8_t p[128];
    for (int k = 0; k < 128; k++)
        p[k] = (uint8_t)(k * 37 + 11);
    return p;
}
const uint8_t *const kPattern = pattern();

// Levels of every kind: four that write a line, three that write nothing to
// a file.
const int kLevels[7] = {1, 2, 3, 4, 0, -3, 5};

// Call i of thread t, made without allocating: lines of every level, one in
// sixteen cut, one in four a dump of 0 to 64 bytes.
struct Call {
    enum { LINE, CUT, DUMP } kind;
    const char *tag;
    int level;
    int length; // message filler or dump bytes
    const uint8_t *data;
};

Call make_call(int t, int i)
{
    int k = i % 16;
    int level = kLevels[(t + i) % 7];
    if (k < 11)
        return {Call::LINE, kTags[t], level, (i * 13 + t) % 80, nullptr};
    if (k == 11)
        return {Call::CUT, i % 32 == 11 ? kLongTags[t].c_str() : kTags[t], 1 + i % 4, (int)kMaxMessage + 1 + i % 40, nullptr};
    return {Call::DUMP, kTags[t], 1 + (t + i) % 4, i % 65, kPattern + (t * 7 + i) % 64};
}

void issue(int t, int i)
{
    Call c = make_call(t, i);
    if (c.kind == Call::DUMP)
        nLog_au8(c.tag, c.level, "dump", c.data, (uint64_t)c.length);
    else
        nLog(c.tag, c.level, "%d %.*s", i, c.length, kFiller.c_str());
}

// What call i of thread t writes to a file; empty for levels without a line.
std::string expected(int t, int i)
{
    Call c = make_call(t, i);
    if (c.kind == Call::DUMP)
        return expected_dump(c.tag, c.level, "dump", c.data, (uint64_t)c.length, false);
    std::string msg = std::to_string(i) + " " + kFiller.substr(0, (size_t)c.length);
    return expected_line(c.tag, c.level, msg.c_str(), false);
}

// Standard output on a temporary file for the object's lifetime; the bytes,
// some hundred megabytes, are then read through a mapping, not copied as
// read_back() would.
class FileStdout {
public:
    FileStdout() : file_(tmpfile()), swap_(fileno(file_)) {}
    ~FileStdout()
    {
        swap_.restore();
        if (map_ != MAP_FAILED)
            munmap(map_, size_);
        fclose(file_);
    }
    // Restores standard output and maps what was written.
    std::pair<const char *, size_t> written()
    {
        swap_.restore();
        size_ = (size_t)lseek(fileno(file_), 0, SEEK_END);
        if (size_)
            map_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fileno(file_), 0);
        return {map_ == MAP_FAILED ? "" : (const char *)map_, size_};
    }

private:
    FILE *file_;
    StdoutSwap swap_;
    void *map_ = MAP_FAILED;
    size_t size_ = 0;
};

// Walks the output record by record, each thread's in its order.
::testing::AssertionResult all_records_whole(const char *out, size_t size, int calls, long *records)
{
    Walk walk = walk_records(out, size, 0, kThreads, [calls](int t, long i, std::string *bytes) {
        if (i == calls)
            return false;
        *bytes = expected(t, (int)i);
        return true;
    });
    *records = walk.records;
    if (walk.end != size)
        return ::testing::AssertionFailure() << walk.why;
    for (int t = 0; t < kThreads; t++)
        if (walk.next[t] != calls)
            return ::testing::AssertionFailure() << "thread " << t << " stopped at call " << walk.next[t] << " of " << calls;
    return ::testing::AssertionSuccess();
}

long records_expected(int calls)
{
    long n = 0;
    for (int t = 0; t < kThreads; t++)
        for (int i = 0; i < calls; i++) {
            Call c = make_call(t, i);
            n += c.level >= 1 && c.level <= 4;
        }
    return n;
}

// kThreads threads of `calls` calls each, serialised, into one file; each
// thread runs start(t) first and stop(t) last.
template <class Start, class Stop> void log_into_one_file(int calls, Start start, Stop stop)
{
    ASSERT_EQ(nLog_Init(), 0);
    FileStdout out;
    {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([t, calls, &go, &start, &stop] {
                start(t);
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; i < calls; i++)
                    issue(t, i);
                stop(t);
            });
        go = true;
        for (auto &th : threads)
            th.join();
    }
    ASSERT_EQ(nLog_DeInit(), 0);
    auto bytes = out.written();
    long records = 0;
    EXPECT_TRUE(all_records_whole(bytes.first, bytes.second, calls, &records));
    EXPECT_EQ(records, records_expected(calls));
    ::testing::Test::RecordProperty("records", std::to_string(records));
    ::testing::Test::RecordProperty("bytes", std::to_string(bytes.second));
    printf("%ld records, %zu bytes checked\n", records, bytes.second);
}

TEST(Stress, SixteenThreadsIntoOneFile)
{
    log_into_one_file(calls_per_thread(), [](int) {}, [](int) {});
}

// A thread kept from running between the two steps of its take of the
// stream, for longer than any short wait: one take in 200 stalls there
// (shim/waits.h). It must cost the others time, never a record's bytes or
// its place in its thread's order.
TEST(Stress, TakerKeptFromRunningBetweenLockSteps)
{
    if (!shim::stall_stream_takes(200))
        GTEST_SKIP() << "no stall without glibc's lock";
    log_into_one_file(calls_per_thread() / 100, [](int) {}, [](int) {});
    shim::stall_stream_takes(0);
}

// The same threads log in bursts; between bursts, while every thread waits,
// serialisation is switched off and on again.
TEST(Stress, BurstsAcrossSetUpCycles)
{
    const int bursts = 20, calls = calls_per_thread() / 50 + 1;
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, kThreads + 1);
    ASSERT_EQ(nLog_Init(), 0);
    FileStdout out;
    std::vector<int> deinit, init;
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++)
            threads.emplace_back([t, calls, &barrier] {
                for (int b = 0; b < bursts; b++) {
                    pthread_barrier_wait(&barrier); // burst starts
                    for (int i = b * calls; i < (b + 1) * calls; i++)
                        issue(t, i);
                    pthread_barrier_wait(&barrier); // burst ends
                }
            });
        for (int b = 0; b < bursts; b++) {
            pthread_barrier_wait(&barrier);
            pthread_barrier_wait(&barrier);
            deinit.push_back(nLog_DeInit());
            init.push_back(nLog_Init());
        }
        for (auto &th : threads)
            th.join();
    }
    EXPECT_EQ(nLog_DeInit(), 0);
    pthread_barrier_destroy(&barrier);
    EXPECT_EQ(deinit, std::vector<int>(bursts, 0));
    EXPECT_EQ(init, std::vector<int>(bursts, 0));
    auto bytes = out.written();
    long records = 0;
    EXPECT_TRUE(all_records_whole(bytes.first, bytes.second, calls * bursts, &records));
    EXPECT_EQ(records, records_expected(calls * bursts));
    printf("%ld records, %zu bytes checked\n", records, bytes.second);
}

} // namespace
