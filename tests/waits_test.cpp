// The bounded waits, counted through the shim's nanosleep() and
// sched_yield() (shim/waits.h) rather than timed: a call that meets
// standard output held with no holder recorded, as its own thread's stdio
// looks when a signal stopped it inside glibc's lock step; and fork() from
// a signal handler inside a call that waits for the stream.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "shim/waits.h"
#include "support/capture.h"
#include "support/forked.h"
#include "support/instrumentation.h"
#include "support/model.h"

using namespace qjtest;

namespace {

// The documented bound: 50 naps for a holder recorded nowhere, then none
// for each later such wait until a wait of the thread takes the stream.
const int kFullNaps = 50;

struct Waited {
    int naps, yields;
};

Waited log_counting(const char *text)
{
    shim::reset_waits();
    nLog("W", NLOG_INFO, "%s", text);
    return {shim::naps(), shim::yields()};
}

// Another thread holds standard output, recorded as its owner, for 20 ms:
// the calling thread's log call waits for it and takes the stream.
void log_after_recorded_holder(const char *text)
{
    std::atomic<bool> held{false};
    std::thread holder([&] {
        flockfile(stdout);
        held = true;
        const struct timespec hold = {0, 20 * 1000 * 1000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &hold, nullptr);
        funlockfile(stdout);
    });
    while (!held)
        std::this_thread::yield();
    nLog("W", NLOG_INFO, "%s", text);
    holder.join();
}

// SIGUSR1 runs `handler`, and the calls it interrupts go on.
void on_sigusr1(void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
}

// Whether thread tid sleeps (in a lock's wait, a blocked write).
bool sleeping(pid_t tid)
{
    char path[64], stat[512] = {};
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)tid);
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    size_t n = fread(stat, 1, sizeof stat - 1, f);
    fclose(f);
    std::string s(stat, n);
    size_t end = s.rfind(')');
    return end != std::string::npos && s.compare(end, 4, ") S ") == 0;
}

class UnrecordedHolder : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam()) {
            ASSERT_EQ(nLog_Init(), 0);
        }
    }
    void TearDown() override
    {
        if (GetParam()) {
            EXPECT_EQ(nLog_DeInit(), 0);
        }
    }
};

// Each wait for this thread's own stuck stdio: the first the full bound,
// the next ones none at all; a wait that ends with the stream taken makes the
// next stuck one full again (the first line starts from there too, since
// the thread's state outlives a test). Every line arrives whole, those
// written around the stream ahead of what the stream buffered.
TEST_P(UnrecordedHolder, WaitsFullOnceThenNotUntilItTakesTheStream)
{
    Waited first{}, second{}, third{};
    bool held = true;
    std::string out = capture_file([&] {
        log_after_recorded_holder("start");
        {
            shim::StdoutHeldUnrecorded stuck;
            held = stuck.held();
            if (!held)
                return;
            first = log_counting("first");
            second = log_counting("second");
        }
        log_after_recorded_holder("taken");
        shim::StdoutHeldUnrecorded stuck;
        third = log_counting("third");
    });
    if (!held)
        GTEST_SKIP() << "no lock step to stop in without glibc";
    EXPECT_EQ(first.naps, kFullNaps);
    EXPECT_EQ(first.yields, 0);
    EXPECT_EQ(second.naps, 0);
    EXPECT_EQ(second.yields, 0);
    EXPECT_EQ(third.naps, kFullNaps);
    EXPECT_EQ(third.yields, 0);
    std::string want;
    for (const char *text : {"first", "second", "third", "start", "taken"})
        want += expected_line("W", NLOG_INFO, text, false);
    EXPECT_EQ(visible(out), visible(want));
}

INSTANTIATE_TEST_SUITE_P(Serialised, UnrecordedHolder, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "AfterSetUp" : "WithoutSetUp");
                         });

// In a child, serialised: this thread's stdio stuck in its lock step (as
// above), a first call writes around the stream after its wait, and a
// second, which no longer waits, holds the mutex for its write around the
// stream and blocks on a full pipe; a signal's handler then logs on the
// same thread. The handler's call meets the same stuck stream and writes
// around it too, but must not wait for the mutex that its own thread's call
// holds. Once the handler's call sleeps, a thread drains the pipe until
// both lines have come: a handler that waits for the mutex never lets them
// come, and the child's time limit ends it.
std::atomic<bool> handlerStarted{false};

void log_in_handler(int)
{
    handlerStarted = true;
    nLog("H", NLOG_INFO, "handler");
}

// ThreadSanitizer runs a handler only at a call that it intercepts, never
// inside a thread's blocked wait, where these tests send their signals.
const char *const kNoSignalInAWait =
    "ThreadSanitizer holds a signal back while its thread waits in the kernel";

TEST(StuckStdio, HandlerInsideACallWrittenAroundTheStream)
{
    if (THREAD_SANITIZER)
        GTEST_SKIP() << kNoSignalInAWait;
    const std::string around = expected_line("W", NLOG_INFO, "around", false);
    const std::string handler = expected_line("H", NLOG_INFO, "handler", false);
    Forked r = run_forked(
        [&](int out) {
            int p[2];
            if (pipe(p) != 0)
                _exit(3);
            dup2(p[1], 1);
            shim::StdoutHeldUnrecorded stuck;
            if (!stuck.held()) {
                if (write(out, "skip", 4) < 0)
                    _exit(3);
                return;
            }
            nLog_Init();
            nLog("W", NLOG_INFO, "first");
            fill_pipe(p[1]);
            on_sigusr1(log_in_handler);
            pid_t self = (pid_t)syscall(SYS_gettid);
            pthread_t thread = pthread_self();
            std::thread drainer([&] {
                while (!sleeping(self))
                    std::this_thread::yield();
                pthread_kill(thread, SIGUSR1);
                while (!handlerStarted || !sleeping(self))
                    std::this_thread::yield();
                std::string got;
                char buf[4096];
                while (got.find(around) == std::string::npos || got.find(handler) == std::string::npos) {
                    ssize_t n = read(p[0], buf, sizeof buf);
                    if (n <= 0)
                        return;
                    got.append(buf, (size_t)n);
                }
                if (write(out, "both", 4) < 0)
                    _exit(3);
            });
            nLog("W", NLOG_INFO, "around");
            drainer.join();
        },
        30);
    if (r.out == "skip")
        GTEST_SKIP() << "no lock step to stop in without glibc";
    EXPECT_EQ(r.end, "");
    EXPECT_EQ(r.out, "both");
}

// In a child: the main thread's log call waits for standard output, which
// another thread holds, when a signal's handler forks. The call holds what
// fork() would wait for, so the prepare handler must not nap for it: the
// handler reports its naps during fork().
std::atomic<int> napsInFork{-1};

void fork_in_handler(int)
{
    shim::reset_waits();
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    napsInFork = shim::naps();
    waitpid(pid, nullptr, 0);
}

TEST(ForkFromHandler, InsideACallThatWaitsForTheStreamDoesNotNap)
{
    if (THREAD_SANITIZER)
        GTEST_SKIP() << kNoSignalInAWait;
    Forked r = run_forked(
        [](int out) {
            qjt_stdout_to_path("/dev/null");
            nLog_Init();
            on_sigusr1(fork_in_handler);
            pid_t mainTid = (pid_t)syscall(SYS_gettid);
            pthread_t mainThread = pthread_self();
            std::atomic<bool> held{false};
            std::thread holder([&] {
                flockfile(stdout);
                held = true;
                while (!sleeping(mainTid))
                    std::this_thread::yield();
                pthread_kill(mainThread, SIGUSR1);
                while (napsInFork < 0)
                    std::this_thread::yield();
                funlockfile(stdout);
            });
            while (!held)
                std::this_thread::yield();
            nLog("W", NLOG_INFO, "waits");
            holder.join();
            std::string n = std::to_string(napsInFork.load());
            if (write(out, n.data(), n.size()) < 0)
                _exit(3);
        },
        30);
    EXPECT_EQ(r.end, "");
    EXPECT_EQ(r.out, "0") << "naps in fork()";
}

} // namespace
