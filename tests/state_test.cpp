// Set-up, tear-down and serialisation, observed through the interposed
// mutex calls: which calls lock, what failures write, and that a call never
// unlocks a mutex it does not hold.
#include <errno.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "shim/interpose.h"
#include "support/ansi.h"
#include "support/capture.h"
#include "support/model.h"

using namespace qjtest;

namespace {

class Serialisation : public testing::Test {
protected:
    void SetUp() override
    {
        while (nLog_DeInit() != 0) {
        }
        shim::reset();
    }
    void TearDown() override
    {
        shim::reset();
        nLog_DeInit();
    }

    // Locks and unlocks taken by one log call, whose output is discarded.
    static std::pair<int, int> locks_of_one_call()
    {
        int lock0 = shim::count(shim::LOCK), unlock0 = shim::count(shim::UNLOCK);
        capture_file([] { nLog("T", NLOG_INFO, "x"); });
        return {shim::count(shim::LOCK) - lock0, shim::count(shim::UNLOCK) - unlock0};
    }
};

enum Action { INIT, DEINIT, LOG };
struct Step {
    Action action;
    int expect; // INIT/DEINIT: the result; LOG: 1 if the call locked and unlocked, else 0
};

struct Lifecycle {
    const char *name;
    std::vector<Step> steps;
};
void PrintTo(const Lifecycle &c, std::ostream *os) { *os << c.name; }


const Lifecycle kLifecycles[] = {
    {"logging before set-up never locks", {{LOG, 0}, {LOG, 0}}},
    {"set-up switches serialisation on", {{INIT, 0}, {LOG, 1}, {LOG, 1}}},
    {"tear-down switches it off and set-up on again",
     {{INIT, 0}, {LOG, 1}, {DEINIT, 0}, {LOG, 0}, {INIT, 0}, {LOG, 1}}},
    {"tear-down without set-up", {{DEINIT, 0}, {LOG, 0}, {DEINIT, 0}, {LOG, 0}}},
    {"second set-up keeps serialisation", {{INIT, 0}, {INIT, 0}, {LOG, 1}, {DEINIT, 0}, {LOG, 0}}},
};

class LifecycleTable : public Serialisation, public testing::WithParamInterface<Lifecycle> {};

TEST_P(LifecycleTable, Steps)
{
    int n = 0;
    for (const Step &s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        if (s.action == LOG) {
            auto taken = locks_of_one_call();
            EXPECT_EQ(taken.first, s.expect);
            EXPECT_EQ(taken.second, s.expect);
            continue;
        }
        int rc = 0;
        std::string out = capture_file([&] { rc = s.action == INIT ? nLog_Init() : nLog_DeInit(); });
        EXPECT_EQ(rc, s.expect);
        EXPECT_EQ(out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, LifecycleTable, testing::ValuesIn(kLifecycles),
                         [](const testing::TestParamInfo<Lifecycle> &i) { return test_name(i.param.name); });

// Tear-down destroys the mutex whether or not set-up ran, and passes the
// destroy's result on.
TEST_F(Serialisation, TearDownWithoutSetUpStillDestroysTheMutex)
{
    EXPECT_EQ(nLog_DeInit(), 0);
    EXPECT_EQ(shim::count(shim::DESTROY), 1);
    shim::fail_next(shim::DESTROY, EINVAL);
    EXPECT_EQ(nLog_DeInit(), EINVAL);
    EXPECT_EQ(shim::count(shim::DESTROY), 2);
    EXPECT_EQ(locks_of_one_call(), std::make_pair(0, 0));
}

TEST_F(Serialisation, SecondSetUpDoesNotReinitialiseTheMutex)
{
    ASSERT_EQ(nLog_Init(), 0);
    ASSERT_EQ(nLog_Init(), 0);
    EXPECT_EQ(shim::count(shim::INIT), 1);
}

// Fork handlers cannot be removed, and every registration runs at every
// later fork: set-up registers them once in the life of the process,
// however often it is cycled.
#ifdef QJLOG_TEST_ATFORK
TEST_F(Serialisation, SetUpCyclesRegisterTheForkHandlersOnce)
{
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(nLog_Init(), 0);
        ASSERT_EQ(nLog_DeInit(), 0);
    }
    EXPECT_EQ(shim::fork_registrations(), 1);
}

// A registration that failed (the C library was out of memory) is tried
// again by the next set-up.
TEST_F(Serialisation, FailedForkRegistrationIsTriedAgainByTheNextSetUp)
{
    if (shim::fork_registrations() != 0)
        GTEST_SKIP() << "an earlier test of this process registered the handlers";
    shim::fail_next_registration(ENOMEM);
    ASSERT_EQ(nLog_Init(), 0);
    ASSERT_EQ(nLog_DeInit(), 0);
    EXPECT_EQ(shim::fork_registrations(), 0);
    ASSERT_EQ(nLog_Init(), 0);
    EXPECT_EQ(shim::fork_registrations(), 1);
}
#endif

TEST_F(Serialisation, RejectedCallsNeverTouchTheMutex)
{
    static const uint8_t byte = 1;
    ASSERT_EQ(nLog_Init(), 0);
    std::string out = capture_file([] {
        nLog("T", 5, "x");
        nLog_au8("T", 5, "b", &byte, 1);
        nLog_au8("T", NLOG_INFO, "b", nullptr, 1);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(shim::count(shim::LOCK), 0);
    EXPECT_EQ(shim::count(shim::UNLOCK), 0);
}

TEST_F(Serialisation, LevelZeroAndRefusedCountStillLock)
{
    static const uint8_t byte = 1;
    ASSERT_EQ(nLog_Init(), 0);
    capture_file([] {
        nLog("T", 0, "x");
        nLog_au8("T", -1, "b", &byte, 1);
        nLog_au8("T", NLOG_INFO, "b", &byte, 0x80000000ull);
    });
    EXPECT_EQ(shim::count(shim::LOCK), 3);
    EXPECT_EQ(shim::count(shim::UNLOCK), 3);
}

TEST_F(Serialisation, FailedSetUpWritesItsMessageAndChangesNothing)
{
    shim::fail_next(shim::INIT, EAGAIN);
    int rc = 0;
    std::string out = capture_file([&] { rc = nLog_Init(); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(out, "pthread_mutex_init failed");
    EXPECT_EQ(locks_of_one_call(), std::make_pair(0, 0));
}

TEST_F(Serialisation, FailedTearDownReturnsTheErrorAndStaysSerialised)
{
    ASSERT_EQ(nLog_Init(), 0);
    shim::fail_next(shim::DESTROY, EBUSY);
    int rc = 0;
    std::string out = capture_file([&] { rc = nLog_DeInit(); });
    EXPECT_EQ(rc, EBUSY);
    EXPECT_EQ(out, "");
    EXPECT_EQ(locks_of_one_call(), std::make_pair(1, 1));
}

// A failed lock is reported before the line, which is still written, and
// the call must not unlock the mutex it never held.
TEST_F(Serialisation, FailedLockWritesItsMessageAndNeverUnlocks)
{
    ASSERT_EQ(nLog_Init(), 0);
    for (Dest d : {Dest::File, Dest::Terminal}) {
        shim::reset();
        shim::fail_next(shim::LOCK, EINVAL);
        std::string out = capture(d, [] { nLog("NET", NLOG_INFO, "link %s", "up"); });
        std::string line = d == Dest::File ? "NET   :INFO :link up\n" : BLUE "NET   :INFO :link up" RESET "\n";
        EXPECT_EQ(visible(out), visible("Acquiring logging mutext failed" + line)) << dest_name(d);
        EXPECT_EQ(shim::count(shim::UNLOCK), 0) << dest_name(d);
    }
}

TEST_F(Serialisation, FailedUnlockIsReportedAfterTheCallsLastByte)
{
    static const uint8_t bytes[2] = {0xAB, 0xCD};
    ASSERT_EQ(nLog_Init(), 0);
    std::string out = capture_file([] {
        shim::fail_next(shim::UNLOCK, EPERM);
        nLog("A", NLOG_WARN, "one");
        shim::fail_next(shim::UNLOCK, EPERM);
        nLog_au8("B", NLOG_INFO, "two", bytes, 2);
        shim::fail_next(shim::UNLOCK, EPERM);
        nLog("C", 0, "three");
        nLog("D", NLOG_INFO, "four");
    });
    EXPECT_EQ(visible(out), visible("A     :WARN :one\n"
                                    "Releasing logging semaphore failed"
                                    "B     :INFO :two (Len=2)\n      AB CD \n"
                                    "Releasing logging semaphore failed"
                                    "Releasing logging semaphore failed"
                                    "D     :INFO :four\n"));
}

// A thread inside a log call holds the lock while it waits on a pipe that
// nobody reads; tear-down must then fail with EBUSY and leave logging
// serialised.
TEST_F(Serialisation, TearDownWhileAThreadHoldsTheLockIsBusy)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    size_t filled = fill_pipe(p[1]);

    StdoutSwap swap(p[1]);
    close(p[1]);

    ASSERT_EQ(nLog_Init(), 0);
    std::vector<uint8_t> data(4096, 0x5A);
    std::thread logger([&] { nLog_au8("BIG", NLOG_DEBUG, "blocked", data.data(), data.size()); });
    while (!shim::lock_taken())
        std::this_thread::yield();

    EXPECT_EQ(nLog_DeInit(), EBUSY);

    std::string drained;
    std::thread reader([&] { drained = read_all(p[0]); });
    logger.join();
    int locksBefore = shim::count(shim::LOCK);
    nLog("AFTER", NLOG_INFO, "still serialised");
    EXPECT_EQ(shim::count(shim::LOCK), locksBefore + 1);
    swap.restore();
    reader.join();
    close(p[0]);

    EXPECT_EQ(nLog_DeInit(), 0);
    ASSERT_GE(drained.size(), filled);
    EXPECT_EQ(drained.substr(filled),
              expected_dump("BIG", NLOG_DEBUG, "blocked", data.data(), data.size(), false) +
                  "AFTER :INFO :still serialised\n");
}

} // namespace
