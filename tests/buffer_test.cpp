// Each call composes its bytes in a fixed buffer and hands them on in pieces
// when they do not fit. Tags of every length from 0 to 160 move the longest
// line (a cut message with its warning) and a dump across every point where
// a piece may end; the bytes must not change, redirected or on a terminal.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "support/capture.h"
#include "support/model.h"

using namespace qjtest;

namespace {

TEST(BufferSeams, WholeLinesAndDumpsForEveryTagLength)
{
    const std::string message(300, 'm');
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 7);
    for (Dest d : {Dest::File, Dest::Terminal}) {
        bool tty = d == Dest::Terminal;
        for (size_t n = 0; n <= 160; n++) {
            std::string tag(n, 'T');
            std::string out = capture(d, [&] {
                nLog(tag.c_str(), NLOG_WARN, "%s", message.c_str());
                nLog_au8(tag.c_str(), NLOG_DEBUG, "rx", bytes.data(), bytes.size());
            });
            std::string want = expected_line(tag.c_str(), NLOG_WARN, message.c_str(), tty) +
                               expected_dump(tag.c_str(), NLOG_DEBUG, "rx", bytes.data(),
                                             bytes.size(), tty);
            ASSERT_EQ(visible(out), visible(want)) << dest_name(d) << ", tag of " << n;
        }
    }
}

} // namespace
