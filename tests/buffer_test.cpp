// Each call composes its bytes in a fixed buffer and hands them on in pieces
// when they do not fit. Tags of every length from 0 to 1000, well beyond the
// buffer's size, move the longest line (a cut message with its warning) and
// a dump across every point where a piece may end; the bytes must not
// change, redirected or on a terminal.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "support/capture.h"
#include "support/model.h"

using namespace qjtest;

namespace {

const size_t kLongestTag = 1000;

TEST(BufferSeams, WholeLinesAndDumpsForEveryTagLength)
{
    const std::string message(300, 'm');
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 7);
    for (Dest d : {Dest::File, Dest::Terminal}) {
        bool tty = d == Dest::Terminal;
        // All lengths in one capture; `ends` says where each length's bytes
        // end, to name the first length that went wrong.
        std::string want;
        std::vector<size_t> ends;
        for (size_t n = 0; n <= kLongestTag; n++) {
            std::string tag(n, 'T');
            want += expected_line(tag.c_str(), NLOG_WARN, message.c_str(), tty) +
                    expected_dump(tag.c_str(), NLOG_DEBUG, "rx", bytes.data(), bytes.size(), tty);
            ends.push_back(want.size());
        }
        std::string out = capture(d, [&] {
            for (size_t n = 0; n <= kLongestTag; n++) {
                std::string tag(n, 'T');
                nLog(tag.c_str(), NLOG_WARN, "%s", message.c_str());
                nLog_au8(tag.c_str(), NLOG_DEBUG, "rx", bytes.data(), bytes.size());
            }
        });
        if (out == want)
            continue;
        size_t diff = 0;
        while (diff < out.size() && diff < want.size() && out[diff] == want[diff])
            diff++;
        size_t n = 0;
        while (n < kLongestTag && ends[n] <= diff)
            n++;
        size_t from = n ? ends[n - 1] : 0;
        ADD_FAILURE() << dest_name(d) << ": the bytes differ first with a tag of " << n << "\n got "
                      << visible(out.substr(from, ends[n] - from)) << "\nwant " << visible(want.substr(from, ends[n] - from));
    }
}

} // namespace
