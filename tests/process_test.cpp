// The library inside a real process: fork while other threads log, a thread
// cancelled inside a call, standard output switched under running calls, and
// several processes writing to one unbuffered pipe. Whatever may hang runs
// in a forked child under a time limit, so that a hang is reported.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "support/capture.h"
#include "support/forked.h"
#include "support/model.h"
#include "support/reap.h"
#include "support/records.h"
#include "support/stress.h"
#include "support/system.h"

using namespace qjtest;

namespace {

// The records of the logging threads: a line, and a dump of 1000 bytes,
// which reaches the stream in many pieces.
const int kLoggers = 4;
const char *const kLoggerTags[kLoggers] = {"W0", "W1", "W2", "W3"};
const std::vector<uint8_t> kRows = [] {
    std::vector<uint8_t> v(1000);
    for (size_t k = 0; k < v.size(); k++)
        v[k] = (uint8_t)(k * 13 + 5);
    return v;
}();

void log_record(int t, long i)
{
    if (i % 2)
        nLog_au8(kLoggerTags[t], NLOG_DEBUG, "rows", kRows.data(), kRows.size());
    else
        nLog(kLoggerTags[t], 1 + t, "a line of thread %d", t);
}

// The plain bytes of each thread's two records.
const std::vector<std::string> kRecords = [] {
    std::vector<std::string> v;
    for (int t = 0; t < kLoggers; t++) {
        std::string text = "a line of thread " + std::to_string(t);
        v.push_back(expected_line(kLoggerTags[t], 1 + t, text.c_str(), false));
        v.push_back(expected_dump(kLoggerTags[t], NLOG_DEBUG, "rows", kRows.data(), kRows.size(), false));
    }
    return v;
}();

// Walks whole plain records of the logging threads from `pos` on, each of
// them any number of times, in any order.
Walk walk_logged(const std::string &out, size_t pos)
{
    return walk_records(out, pos, (int)kRecords.size(), [](int r, long, std::string *bytes) {
        *bytes = kRecords[r];
        return true;
    });
}

// What a child finds in its copy of the stdout buffer: the bytes written
// since the last flush, which may begin inside a record (whose first part
// was flushed before the fork) but must not end inside one, as a call cut off
// by the fork would leave it.
bool only_whole_records_end(const std::string &buffered)
{
    for (size_t p = 0; p <= buffered.size(); p++) {
        bool suffix = p == 0;
        for (const std::string &r : kRecords)
            suffix = suffix || (r.size() >= p && r.compare(r.size() - p, p, buffered, 0, p) == 0);
        if (suffix && walk_logged(buffered, p).end == buffered.size())
            return true;
    }
    return false;
}

// kLoggers threads logging their records as far as the test allows. The
// locks are not fair: threads logging without pause could keep the stream's
// lock from the test's own thread for good.
class Loggers {
public:
    Loggers()
    {
        for (int t = 0; t < kLoggers; t++)
            threads_.emplace_back([this, t] { run(t); });
    }
    ~Loggers()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto &th : threads_)
            th.join();
    }
    // Waits until no more than n calls are still to come, then allows n
    // more, and returns while the threads make them: so they are logging
    // whenever the caller goes on, and stop within 2n calls if it blocks.
    void allow(long n)
    {
        std::unique_lock<std::mutex> lock(m_);
        idle_.wait(lock, [this, n] { return budget_ - done_ <= n; });
        budget_ += n;
        wake_.notify_all();
    }

private:
    void run(int t)
    {
        for (long i = 0;; i++) {
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [this] { return stop_ || claimed_ < budget_; });
                if (stop_)
                    return;
                claimed_++;
            }
            log_record(t, i);
            std::lock_guard<std::mutex> lock(m_);
            ++done_;
            idle_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable wake_, idle_;
    bool stop_ = false;
    long budget_ = 0, claimed_ = 0, done_ = 0;
    std::vector<std::thread> threads_;
};

void stdout_to(int fd)
{
    qjt_stdout_to(fd);
}

void stdout_to_dev_null()
{
    qjt_stdout_to_path("/dev/null");
}

long count_escapes(const std::string &s)
{
    return std::count(s.begin(), s.end(), '\x1b');
}

// fork() from a process whose other threads are logging: each child must log
// at once (a hang ends it by its alarm) and be able to tear down. While
// serialisation is on, its copy of the stdout buffer must also hold only
// whole records of the threads; after tear-down fork no longer waits for a
// call, and a child may inherit part of one.
struct ForkCase {
    const char *name;
    bool setUp, tearDown; // before the threads start
    bool wrapInStdoutLock; // flockfile(stdout); fflush(stdout); fork(); funlockfile(stdout)
};
void PrintTo(const ForkCase &c, std::ostream *os) { *os << c.name; }

const ForkCase kForkCases[] = {
    {"serialised", true, false, false},
    {"serialised fork wrapped in the stdout lock", true, false, true},
    {"set up and torn down", true, true, false},
};

const unsigned kChildSeconds = 5;

void unlock_stdout()
{
    funlockfile(stdout);
}

// Forks one child that logs its line, tears down and reports on its stdout;
// returns what is wrong with it, or "".
std::string fork_one(int i, bool wrapInStdoutLock, bool wholeRecords)
{
    if (wrapInStdoutLock) {
        flockfile(stdout);
        fflush(stdout);
    }
    Forked forked = run_forked([i](int out) {
        stdout_to(out);
        nLog("CHILD", NLOG_INFO, "%d", i);
        printf("tear-down %d\n", nLog_DeInit());
        fflush(stdout);
    }, kChildSeconds, wrapInStdoutLock ? unlock_stdout : nullptr);
    std::string &out = forked.out;
    std::string child = "child " + std::to_string(i);
    // Only a hang or a signal counts: under valgrind the exit status is its
    // verdict on the memory of the threads that the child did not inherit.
    if (!forked.exited)
        return child + " " + forked.end + " after writing: " + visible(out);
    std::string own = expected_line("CHILD", NLOG_INFO, std::to_string(i).c_str(), false) + "tear-down 0\n";
    if (out.size() < own.size() || out.compare(out.size() - own.size(), own.size(), own) != 0)
        return child + " wrote: " + visible(out);
    out.resize(out.size() - own.size());
    if (wholeRecords && !only_whole_records_end(out))
        return child + " started with a record cut short: " + visible(out);
    return "";
}

class ForkWhileLogging : public testing::TestWithParam<ForkCase> {};

TEST_P(ForkWhileLogging, ChildrenLogAtOnceWithWholeRecords)
{
    const ForkCase c = GetParam();
    const int forks = scaled(200);
    std::string report = in_child([&] {
        stdout_to_dev_null();
        if (c.setUp && nLog_Init() != 0)
            return std::string("set-up failed");
        if (c.tearDown && nLog_DeInit() != 0)
            return std::string("tear-down failed");
        Loggers loggers;
        for (int i = 0; i < forks; i++) {
            loggers.allow(2 * kLoggers);
            std::string wrong = fork_one(i, c.wrapInStdoutLock, c.setUp && !c.tearDown);
            if (!wrong.empty())
                return wrong;
        }
        return std::string("every child logged");
    }, 60);
    EXPECT_EQ(report, "every child logged");
}

INSTANTIATE_TEST_SUITE_P(Process, ForkWhileLogging, testing::ValuesIn(kForkCases),
                         [](const testing::TestParamInfo<ForkCase> &i) { return test_name(i.param.name); });

// A thread cancelled while a log call of it waits on a full pipe: once the
// pipe is drained the call finishes its dump, the thread ends cancelled, and
// the rest of the process can still log and print.
const std::vector<uint8_t> kBlockedDump(4096, 0x5A);

void *dump_into_full_pipe(void *tid)
{
    *static_cast<std::atomic<pid_t> *>(tid) = gettid();
    nLog_au8("BIG", NLOG_DEBUG, "blocked", kBlockedDump.data(), kBlockedDump.size());
    return nullptr;
}

// Waits until thread `tid` of this process sleeps: in its write to the pipe,
// the only place where it can wait.
void wait_until_asleep(pid_t tid)
{
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (;;) {
        FILE *f = fopen(path.c_str(), "r");
        char stat[512] = "";
        size_t n = f ? fread(stat, 1, sizeof stat - 1, f) : 0;
        if (f)
            fclose(f);
        stat[n] = '\0';
        const char *state = strrchr(stat, ')');
        if (state && state[1] == ' ' && state[2] == 'S')
            return;
        std::this_thread::yield();
    }
}

class Cancellation : public testing::TestWithParam<bool> {};

TEST_P(Cancellation, ThreadCancelledInACallLeavesTheProcessLogging)
{
    const bool serialised = GetParam();
    std::string report = in_child([serialised] {
        int p[2];
        if (pipe(p) != 0)
            return std::string("pipe failed");
        size_t filled = fill_pipe(p[1]);
        stdout_to(p[1]);
        close(p[1]);
        if (serialised && nLog_Init() != 0)
            return std::string("set-up failed");

        std::atomic<pid_t> tid{0};
        pthread_t logger;
        pthread_create(&logger, nullptr, dump_into_full_pipe, &tid);
        while (!tid)
            std::this_thread::yield();
        wait_until_asleep(tid);
        pthread_cancel(logger);
        child_note("cancelled while blocked");

        std::string drained;
        std::thread reader([&] { drained = read_all(p[0]); });
        void *result = nullptr;
        pthread_join(logger, &result);
        child_note(result == PTHREAD_CANCELED ? "ended cancelled" : "ended without being cancelled");
        nLog("AFTER", NLOG_INFO, "still logging");
        printf("printf still works\n");
        fflush(stdout);
        child_note("logged and printed after it");
        if (serialised)
            child_note("tear-down " + std::to_string(nLog_DeInit()));
        stdout_to_dev_null(); // the pipe's last write end goes
        reader.join();
        return "output:\n" + drained.substr(std::min(filled, drained.size()));
    }, 10);
    EXPECT_EQ(visible(report),
              visible("cancelled while blocked\nended cancelled\nlogged and printed after it\n" +
                      std::string(serialised ? "tear-down 0\n" : "") + "output:\n" +
                      expected_dump("BIG", NLOG_DEBUG, "blocked", kBlockedDump.data(), kBlockedDump.size(), false) +
                      "AFTER :INFO :still logging\nprintf still works\n"));
}

INSTANTIATE_TEST_SUITE_P(Process, Cancellation, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "serialised" : "unserialised");
                         });

// A call whose bytes may reach the system holds cancellation off, and at
// its end acts on a pending request by switching to asynchronous
// cancellation for a moment: the caller finds its state and type as it had
// them. An unbuffered stdout takes every call down that path. A request
// that is pending when the call starts ends the thread once the call has
// finished its line, where the caller allows it; otherwise it stays pending.
struct CancelCase {
    const char *name;
    int state;    // the caller's cancellation state during the call
    bool pending; // a request is pending when the call starts
    int mode;     // stdout's buffering
};
void PrintTo(const CancelCase &c, std::ostream *os) { *os << c.name; }

const CancelCase kCancelCases[] = {
    {"enabled, unbuffered", PTHREAD_CANCEL_ENABLE, false, _IONBF},
    {"enabled, line buffered", PTHREAD_CANCEL_ENABLE, false, _IOLBF},
    {"enabled, fully buffered", PTHREAD_CANCEL_ENABLE, false, _IOFBF},
    {"disabled, unbuffered", PTHREAD_CANCEL_DISABLE, false, _IONBF},
    {"disabled with a request pending, unbuffered", PTHREAD_CANCEL_DISABLE, true, _IONBF},
    {"enabled with a request pending, unbuffered", PTHREAD_CANCEL_ENABLE, true, _IONBF},
};

// What the caller found after its call, if the call returned.
struct AfterCall {
    const CancelCase *c;
    bool returned = false;
    int state = -1, type = -1;
};

void *call_then_allow_cancellation(void *arg)
{
    AfterCall *r = static_cast<AfterCall *>(arg);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (r->c->pending)
        pthread_cancel(pthread_self());
    pthread_setcancelstate(r->c->state, nullptr);
    nLog("T", NLOG_INFO, "line %d", 1);
    r->returned = true;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &r->state);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &r->type);
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    pthread_testcancel();
    return nullptr;
}

class CancellationKept : public testing::TestWithParam<CancelCase> {};

TEST_P(CancellationKept, CallerFindsItsStateAndType)
{
    const CancelCase &c = GetParam();
    std::string out;
    AfterCall r;
    r.c = &c;
    void *result = nullptr;
    {
        StdoutStream s([&](const char *bytes, size_t n) -> ssize_t {
            out.append(bytes, n);
            return (ssize_t)n;
        }, c.mode);
        pthread_t t;
        ASSERT_EQ(pthread_create(&t, nullptr, call_then_allow_cancellation, &r), 0);
        pthread_join(t, &result);
    }
    EXPECT_EQ(visible(out), visible("T     :INFO :line 1\n"));
    EXPECT_EQ(result, c.pending ? PTHREAD_CANCELED : nullptr);
    bool endsInTheCall = c.pending && c.state == PTHREAD_CANCEL_ENABLE;
    EXPECT_EQ(r.returned, !endsInTheCall);
    if (!endsInTheCall) {
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.type, PTHREAD_CANCEL_DEFERRED);
    }
}

INSTANTIATE_TEST_SUITE_P(Process, CancellationKept, testing::ValuesIn(kCancelCases),
                         [](const testing::TestParamInfo<CancelCase> &i) { return test_name(i.param.name); });

// A program may hold stdout's lock around its own output and log inside
// it, while another thread logs: the library takes the stream before its
// mutex, as the program's thread did, so neither waits for the other.
TEST(LockOrder, ThreadHoldingStdoutLogsWhileAnotherThreadLogs)
{
    std::string report = in_child([] {
        FILE *file = tmpfile();
        if (!file)
            return std::string("no file");
        stdout_to(fileno(file));
        if (nLog_Init() != 0)
            return std::string("set-up failed");
        flockfile(stdout);
        printf("before\n");
        std::atomic<pid_t> tid{0};
        std::thread other([&tid] {
            tid = gettid();
            nLog("OTHER", NLOG_WARN, "waits its turn");
        });
        while (!tid)
            std::this_thread::yield();
        wait_until_asleep(tid); // inside its call
        nLog("HOLDER", NLOG_INFO, "inside the lock");
        printf("after\n");
        funlockfile(stdout);
        other.join();
        fflush(stdout);
        return read_back(file);
    }, 10);
    EXPECT_EQ(visible(report), visible("before\nHOLDER:INFO :inside the lock\nafter\nOTHER :WARN :waits its turn\n"));
}

// Standard output switched between a terminal and a file, the careful way
// (under the stream's lock, flushed first), while threads log: the file must
// hold only whole plain records, never an escape byte.
TEST(SwitchedUnderLoad, NoEscapeByteReachesTheFile)
{
    const int switches = scaled(400);
    std::string report = in_child([switches] {
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        FILE *file = tmpfile();
        Terminal terminal;
        if (!file)
            return std::string("no file");
        if (nLog_Init() != 0)
            return std::string("set-up failed");
        stdout_to(fileno(file));
        {
            Loggers loggers;
            for (int s = 0; s < switches; s++) {
                loggers.allow(2 * kLoggers);
                flockfile(stdout);
                fflush(stdout);
                stdout_to(s % 2 ? fileno(file) : terminal.slave());
                funlockfile(stdout);
                // A call that starts after the switch takes the new form:
                // this one (a record of thread 0's) is coloured whenever
                // the terminal is the destination, however the loggers
                // were scheduled.
                nLog(kLoggerTags[0], 1, "a line of thread %d", 0);
            }
        }
        fflush(stdout);
        stdout_to_dev_null();
        long terminalEscapes = count_escapes(terminal.close_and_read());

        std::string out = read_back(file);
        Walk walk = walk_logged(out, 0);
        std::string r;
        if (walk.end != out.size())
            r += "the file holds " + std::to_string(count_escapes(out)) + " escape bytes; " + walk.why + "\n";
        if (walk.records == 0)
            r += "no record reached the file\n";
        if (terminalEscapes == 0)
            r += "no coloured record reached the terminal\n";
        return r.empty() ? std::string("whole plain records in the file") : r;
    }, 60);
    EXPECT_EQ(report, "whole plain records in the file");
}

// Several processes, each with its own stdout stream on one shared pipe:
// nothing serialises them, but a pipe writes each piece of up to PIPE_BUF
// bytes whole. A call that hands its output over only in pieces that end
// just after a newline keeps every line whole, also unbuffered.
struct Buffering {
    const char *name;
    int mode;
};
void PrintTo(const Buffering &b, std::ostream *os) { *os << b.name; }

const int kProcesses = 4;
const char *const kProcessTags[kProcesses] = {"P0", "P1", "P2", "P3"};
const std::string kLongText(300, 'c');

std::vector<uint8_t> process_bytes(int p)
{
    std::vector<uint8_t> v(100);
    for (size_t k = 0; k < v.size(); k++)
        v[k] = (uint8_t)(p * 64 + k * 3);
    return v;
}

// Call i of process p: a dump of several rows, a line, a cut line.
void process_call(int p, int i, const std::vector<uint8_t> &bytes)
{
    if (i % 3 == 0)
        nLog_au8(kProcessTags[p], NLOG_DEBUG, "rows", bytes.data(), bytes.size());
    else if (i % 3 == 1)
        nLog(kProcessTags[p], NLOG_INFO, "call %d of process %d", i, p);
    else
        nLog(kProcessTags[p], NLOG_WARN, "%d %s", i, kLongText.c_str());
}

std::string process_call_bytes(int p, int i, const std::vector<uint8_t> &bytes)
{
    if (i % 3 == 0)
        return expected_dump(kProcessTags[p], NLOG_DEBUG, "rows", bytes.data(), bytes.size(), false);
    std::string text = i % 3 == 1 ? "call " + std::to_string(i) + " of process " + std::to_string(p)
                                  : std::to_string(i) + " " + kLongText;
    return expected_line(kProcessTags[p], i % 3 == 1 ? NLOG_INFO : NLOG_WARN, text.c_str(), false);
}

std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < s.size();) {
        size_t end = s.find('\n', pos);
        end = end == std::string::npos ? s.size() : end + 1;
        lines.push_back(s.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// The lines of `got` are those of `want`, in any order.
::testing::AssertionResult same_lines(const std::string &got, const std::string &want)
{
    std::multiset<std::string> left;
    for (std::string &l : lines_of(want))
        left.insert(std::move(l));
    size_t n = 0;
    for (const std::string &l : lines_of(got)) {
        auto it = left.find(l);
        if (it == left.end())
            return ::testing::AssertionFailure() << "line " << n << " was written by no call: " << visible(l);
        left.erase(it);
        n++;
    }
    if (!left.empty())
        return ::testing::AssertionFailure() << left.size() << " lines missing, such as " << visible(*left.begin());
    return ::testing::AssertionSuccess();
}

class SharedPipe : public testing::TestWithParam<Buffering> {};

TEST_P(SharedPipe, EveryLineOfSeveralProcessesIsWhole)
{
    const int calls = scaled(300);
    int out[2], gate[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(gate), 0);
    fflush(stdout);
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; p++) {
        pid_t pid = fork();
        if (pid == 0) {
            alarm(30);
            close(gate[1]);
            close(out[0]);
            stdout_to(out[1]);
            setvbuf(stdout, nullptr, GetParam().mode, BUFSIZ);
            std::vector<uint8_t> bytes = process_bytes(p);
            char go;
            if (read(gate[0], &go, 1) != 0) // returns at the gate's end of file
                _exit(3);
            for (int i = 0; i < calls; i++)
                process_call(p, i, bytes);
            fflush(stdout);
            _exit(0);
        }
        pids.push_back(pid);
    }
    close(out[1]);
    close(gate[0]);
    close(gate[1]); // all start together
    std::string got = read_all(out[0]);
    close(out[0]);
    for (pid_t pid : pids) {
        const char *end = qjt_ending(qjt_reap(pid, -1));
        EXPECT_TRUE(end == nullptr) << "a process " << end;
    }

    std::string want;
    for (int p = 0; p < kProcesses; p++)
        for (int i = 0; i < calls; i++)
            want += process_call_bytes(p, i, process_bytes(p));
    EXPECT_TRUE(same_lines(got, want));
}

const Buffering kSharedBufferings[] = {{"unbuffered", _IONBF}, {"line_buffered", _IOLBF}};

INSTANTIATE_TEST_SUITE_P(Process, SharedPipe, testing::ValuesIn(kSharedBufferings),
                         [](const testing::TestParamInfo<Buffering> &i) { return std::string(i.param.name); });

} // namespace
