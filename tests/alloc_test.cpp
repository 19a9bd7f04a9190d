// No log call allocates: counted through the interposed allocator once
// standard output's own buffer exists.
#include <string>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "shim/interpose.h"
#include "support/capture.h"

using namespace qjtest;

namespace {

// Larger than the fixed buffer a call composes in, so its dump is handed on in pieces.
const uint8_t bytes[4096] = {1, 2, 3};
// Long enough that the message is cut and the warning about it is written too.
const std::string longText(300, 'z');

void every_kind_of_call()
{
    for (int level = -1; level <= 5; level++) {
        nLog("ALLOC", level, "value %d, text %s", level, "abc");
        nLog("ALLOC", level, "width %5d, %-4s|", level, "abc"); // not the fast path
        nLog("ALLOC", level, "%s", longText.c_str());
        nLog("ALLOC", level, nullptr);
        nLog_au8("ALLOC", level, "dump", bytes, sizeof bytes);
        nLog_au8("ALLOC", level, "empty", nullptr, 0);
    }
    nLog("ALLOC", NLOG_INFO, "%ls", L"\u00e9");
}

TEST(Heap, NoCallAllocates)
{
    // The round without set-up has to come first: nLog_Init() stays in force until the
    // nLog_DeInit() after both loops.
    for (bool serialised : {false, true}) {
        if (serialised) {
            ASSERT_EQ(nLog_Init(), 0);
        }
        for (Dest d : {Dest::File, Dest::Terminal}) {
            // Stays -1, which fails the check below, if the lambda never reaches its end.
            long during = -1;
            capture(d, [&] {
                nLog("ALLOC", NLOG_INFO, "warm up"); // the stream's buffer is allocated here
                fflush(stdout);
                shim::reset_allocations();
                every_kind_of_call();
                // Read inside the lambda, so that allocations for the string capture() returns are
                // not counted.
                during = shim::allocations();
            });
            EXPECT_EQ(during, 0) << dest_name(d) << (serialised ? ", serialised" : "");
        }
    }
    EXPECT_EQ(nLog_DeInit(), 0);
}

} // namespace
