// The calls on a thread with a 16 KiB stack: the longest line, a cut line and
// a 4 KiB dump must fit. The stack sits on its own mapping above a
// no-access page, so an overflow faults at once instead of corrupting a
// neighbour; it is painted first, so the bytes the thread touched can be
// counted afterwards.
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_DEFINED(p, n) ((void)(p), (void)(n))
#endif

#include <qjlog.h>

#include "support/capture.h"
#include "support/model.h"
#include "support/sizes.h"

using namespace qjtest;

namespace {

const size_t kSmallStack = 16 * 1024;
const unsigned char kPaint = 0xA5;

// A stack of `size` bytes with a no-access page below it.
class GuardedStack {
public:
    explicit GuardedStack(size_t size) : size_(size), page_((size_t)sysconf(_SC_PAGESIZE))
    {
        base_ = (unsigned char *)mmap(nullptr, page_ + size_, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base_ == MAP_FAILED)
            return;
        mprotect(base_, page_, PROT_NONE);
        memset(stack(), kPaint, size_);
    }
    ~GuardedStack()
    {
        if (base_ != MAP_FAILED)
            munmap(base_, page_ + size_);
    }
    bool ok() const { return base_ != MAP_FAILED; }
    unsigned char *stack() const { return base_ + page_; }
    size_t size() const { return size_; }

    // Bytes from the top down to the deepest one that lost its paint: the
    // thread's whole use, its descriptor and thread-local storage included.
    size_t touched() const
    {
        // memcheck counts a finished thread's stack as gone; it is still ours.
        VALGRIND_MAKE_MEM_DEFINED(stack(), size_);
        const unsigned char *p = stack(), *end = stack() + size_;
        while (p < end && *p == kPaint)
            p++;
        return (size_t)(end - p);
    }

private:
    size_t size_, page_;
    unsigned char *base_;
};

const std::string longestMessage(kMaxMessage, 'm');
const std::string longTag(100, 'T');
const std::string cutMessage(1000, 'c');
const std::vector<uint8_t> dump4k = [] {
    std::vector<uint8_t> v(4096);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (uint8_t)(i * 13);
    return v;
}();

struct BigCall {
    const char *name;
    void (*call)();
    std::string (*expected)(bool tty);
};
void PrintTo(const BigCall &c, std::ostream *os) { *os << c.name; }

const BigCall kBigCalls[] = {
    {"nothing", [] {}, [](bool) { return std::string(); }},
    {"longest_line", [] { nLog(longTag.c_str(), NLOG_ERROR, "%s", longestMessage.c_str()); },
     [](bool tty) { return expected_line(longTag.c_str(), NLOG_ERROR, longestMessage.c_str(), tty); }},
    {"cut_line", [] { nLog("CUT", NLOG_WARN, "%s", cutMessage.c_str()); },
     [](bool tty) { return expected_line("CUT", NLOG_WARN, cutMessage.c_str(), tty); }},
    {"dump_4KiB", [] { nLog_au8("DUMP", NLOG_DEBUG, "4k", dump4k.data(), dump4k.size()); },
     [](bool tty) { return expected_dump("DUMP", NLOG_DEBUG, "4k", dump4k.data(), dump4k.size(), tty); }},
};

void *run_call(void *call)
{
    ((const BigCall *)call)->call();
    return nullptr;
}

// Each call on a fresh thread, so that the bytes it touched are its own plus
// the thread's fixed cost, which the case "nothing" shows.
class SmallStack : public testing::TestWithParam<BigCall> {};

TEST_P(SmallStack, CallFitsIn16KiB)
{
    for (Dest d : {Dest::File, Dest::Terminal}) {
        // Where the platform's minimum thread stack is larger (64 KiB pages),
        // the thread gets that, and what it touched must still fit in 16 KiB.
        GuardedStack stack(std::max<size_t>(kSmallStack, PTHREAD_STACK_MIN));
        ASSERT_TRUE(stack.ok());
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        ASSERT_EQ(pthread_attr_setstack(&attr, stack.stack(), stack.size()), 0);
        std::string out = capture(d, [&] {
            pthread_t th;
            ASSERT_EQ(pthread_create(&th, &attr, run_call, (void *)&GetParam()), 0);
            pthread_join(th, nullptr);
        });
        pthread_attr_destroy(&attr);
        EXPECT_EQ(visible(out), visible(GetParam().expected(d == Dest::Terminal))) << dest_name(d);
        EXPECT_LE(stack.touched(), kSmallStack) << dest_name(d);
        RecordProperty(std::string("stack_bytes_") + dest_name(d), std::to_string(stack.touched()));
        printf("%s on a %s: %zu of %zu stack bytes touched\n", GetParam().name, dest_name(d),
               stack.touched(), stack.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Stack, SmallStack, testing::ValuesIn(kBigCalls),
                         [](const testing::TestParamInfo<BigCall> &i) { return std::string(i.param.name); });

} // namespace
