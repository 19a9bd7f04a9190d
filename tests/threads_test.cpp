// Concurrent lines and dumps come out whole, with serialisation on and also
// without it (each call holds the stream's lock): the captured output must
// split exactly into the records the threads wrote.
#include <stdio.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "support/capture.h"
#include "support/model.h"
#include "support/records.h"

using namespace qjtest;

namespace {

struct Plan {
    int threads;
    int callsPerThread;
    bool serialised;
};

// Call i of thread t: mostly lines of every level, some cut, some dumps.
struct Call {
    std::string tag, message;
    int level;
    bool dump;
    std::vector<uint8_t> bytes;
};

Call make_call(int t, int i)
{
    Call c;
    char tag[16];
    snprintf(tag, sizeof tag, "T%02d", t);
    c.tag = tag;
    c.level = 1 + (t + i) % 4;
    c.dump = i % 5 == 4;
    if (c.dump) {
        // One in ten dumps needs more than one piece.
        c.bytes.resize((size_t)(i % 41 + (i % 10 == 9 ? 150 : 0)));
        for (size_t k = 0; k < c.bytes.size(); k++)
            c.bytes[k] = (uint8_t)(t * 31 + i + k);
        c.message = "dump" + std::to_string(i);
    } else {
        c.message = "line " + std::to_string(i) + " " + std::string((size_t)(i % 7 == 0 ? 300 : i % 50), 'a' + t % 26);
    }
    return c;
}

void issue(const Call &c)
{
    if (c.dump)
        nLog_au8(c.tag.c_str(), c.level, c.message.c_str(), c.bytes.data(), c.bytes.size());
    else
        nLog(c.tag.c_str(), c.level, "%s", c.message.c_str());
}

std::string expected(const Call &c, bool tty)
{
    return c.dump ? expected_dump(c.tag.c_str(), c.level, c.message.c_str(), c.bytes.data(), c.bytes.size(), tty)
                  : expected_line(c.tag.c_str(), c.level, c.message.c_str(), tty);
}

// Each thread's records must appear in its own order; any torn or
// interleaved record stops the walk at the first byte that does not fit.
void check_whole_records(const std::string &out, const Plan &plan, bool tty)
{
    Walk walk = walk_records(out, 0, plan.threads, [&](int t, long i, std::string *bytes) {
        if (i == plan.callsPerThread)
            return false;
        *bytes = expected(make_call(t, (int)i), tty);
        return true;
    });
    ASSERT_EQ(walk.end, out.size()) << walk.why;
    EXPECT_EQ(walk.records, (long)plan.threads * plan.callsPerThread);
}

void run(const Plan &plan, Dest d)
{
    ASSERT_EQ(plan.serialised ? nLog_Init() : nLog_DeInit(), 0);
    std::string out = capture(d, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < plan.threads; t++)
            threads.emplace_back([t, &plan] {
                for (int i = 0; i < plan.callsPerThread; i++)
                    issue(make_call(t, i));
            });
        for (auto &th : threads)
            th.join();
    });
    EXPECT_EQ(nLog_DeInit(), 0);
    check_whole_records(out, plan, d == Dest::Terminal);
}

TEST(Threads, WholeRecordsInAFile)
{
    run({8, 3000, true}, Dest::File);
}

TEST(Threads, WholeRecordsOnATerminal)
{
    run({4, 500, true}, Dest::Terminal);
}

TEST(Threads, WholeRecordsInAFileWithoutSetUp)
{
    run({8, 3000, false}, Dest::File);
}

} // namespace
