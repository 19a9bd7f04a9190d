// Exact bytes of nLog_au8: layouts as tables of strings, redirected and on a
// pseudo-terminal.
#include <stdint.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "support/ansi.h"
#include "support/capture.h"
#include "support/instrumentation.h"
#include "support/model.h"
#include "support/output_table.h"
#include "support/sizes.h"

using namespace qjtest;

namespace {

// data[i] == i, so every table row can be read at a glance.
const std::vector<uint8_t> kCounting = [] {
    std::vector<uint8_t> v(64);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (uint8_t)i;
    return v;
}();

// The rows of n zero bytes as the model writes them, newline first.
std::string rows_of_zeros(size_t n)
{
    static const uint8_t zeros[16] = {0};
    std::string dump = expected_dump("T", NLOG_INFO, "z", zeros, n, false);
    return dump.substr(dump.find('\n'), dump.size() - dump.find('\n') - 1);
}

struct DumpLayout {
    uint64_t length;
    const char *text; // redirected output of nLog_au8("USB", NLOG_DEBUG, "rx", kCounting, length)
};
void PrintTo(const DumpLayout &c, std::ostream *os) { *os << "length " << c.length; }


const DumpLayout kLayouts[] = {
    {0, "USB   :DEBUG:rx (Len=0)\n"},
    {1, "USB   :DEBUG:rx (Len=1)\n"
        "      00 \n"},
    {4, "USB   :DEBUG:rx (Len=4)\n"
        "      00 01 02 03 \n"},
    {5, "USB   :DEBUG:rx (Len=5)\n"
        "      00 01 02 03    04 \n"},
    {16, "USB   :DEBUG:rx (Len=16)\n"
         "      00 01 02 03    04 05 06 07    08 09 0A 0B    0C 0D 0E 0F \n"},
    {17, "USB   :DEBUG:rx (Len=17)\n"
         "      00 01 02 03    04 05 06 07    08 09 0A 0B    0C 0D 0E 0F \n"
         "      10 \n"},
    {20, "USB   :DEBUG:rx (Len=20)\n"
         "      00 01 02 03    04 05 06 07    08 09 0A 0B    0C 0D 0E 0F \n"
         "      10 11 12 13 \n"},
    {33, "USB   :DEBUG:rx (Len=33)\n"
         "      00 01 02 03    04 05 06 07    08 09 0A 0B    0C 0D 0E 0F \n"
         "      10 11 12 13    14 15 16 17    18 19 1A 1B    1C 1D 1E 1F \n"
         "      20 \n"},
};

class DumpLayoutTable : public testing::TestWithParam<DumpLayout> {};

TEST_P(DumpLayoutTable, Redirected)
{
    const DumpLayout &c = GetParam();
    std::string out = capture_file([&] { nLog_au8("USB", NLOG_DEBUG, "rx", kCounting.data(), c.length); });
    EXPECT_EQ(visible(out), visible(c.text));
    EXPECT_EQ(expected_dump("USB", NLOG_DEBUG, "rx", kCounting.data(), c.length, false), c.text);
}

// On a terminal the colour opens the header and the reset stands before the
// final newline; the rows in between are unchanged.
TEST_P(DumpLayoutTable, OnTerminal)
{
    const DumpLayout &c = GetParam();
    std::string plain = c.text;
    std::string want = GREEN + plain.substr(0, plain.size() - 1) + RESET "\n";
    std::string out = capture_tty([&] { nLog_au8("USB", NLOG_DEBUG, "rx", kCounting.data(), c.length); });
    EXPECT_EQ(visible(out), visible(want));
}

INSTANTIATE_TEST_SUITE_P(Layouts, DumpLayoutTable, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<DumpLayout> &i) {
                             return "Len" + std::to_string(i.param.length);
                         });

const uint8_t kOneToFive[] = {1, 2, 3, 4, 5};
const uint8_t kEdgeValues[] = {0x0A, 0xFF, 0x1B, 0x80};

const OutputCase kDumpCases[] = {
    {"bytes 1 to 5", [] { nLog_au8("T", NLOG_INFO, "b", kOneToFive, 5); },
     "T     :INFO :b (Len=5)\n      01 02 03 04    05 \n",
     BLUE "T     :INFO :b (Len=5)\n      01 02 03 04    05 " RESET "\n"},
    {"edge byte values", [] { nLog_au8("T", NLOG_ERROR, "v", kEdgeValues, 4); },
     "T     :ERROR:v (Len=4)\n      0A FF 1B 80 \n",
     RED "T     :ERROR:v (Len=4)\n      0A FF 1B 80 " RESET "\n"},
    {"length 0 with null data", [] { nLog_au8("T", NLOG_INFO, "none", nullptr, 0); },
     "T     :INFO :none (Len=0)\n", BLUE "T     :INFO :none (Len=0)" RESET "\n"},
    {"long tag and label", [] { nLog_au8("STORAGE", NLOG_INFO, "a label", kOneToFive, 1); },
     "STORAGE:INFO :a label (Len=1)\n      01 \n",
     BLUE "STORAGE:INFO :a label (Len=1)\n      01 " RESET "\n"},
    {"null tag and label", [] { nLog_au8(nullptr, NLOG_INFO, nullptr, kOneToFive, 1); },
     "(null):INFO :(null) (Len=1)\n      01 \n",
     BLUE "(null):INFO :(null) (Len=1)\n      01 " RESET "\n"},
    {"escape, carriage return and newline in the label", [] { nLog_au8("T", NLOG_INFO, "\x1b[0m\r\nx", kOneToFive, 1); },
     "T     :INFO :\x1b[0m\r\nx (Len=1)\n      01 \n",
     BLUE "T     :INFO :\x1b[0m\r\nx (Len=1)\n      01 " RESET "\n"},
    {"null data with a count", [] { nLog_au8("T", NLOG_INFO, "b", nullptr, 1); }, "", ""},
    {"level 5", [] { nLog_au8("T", 5, "b", kOneToFive, 5); }, "", ""},
    {"level 0", [] { nLog_au8("T", 0, "b", kOneToFive, 5); }, "", RESET RESET},
    {"negative level", [] { nLog_au8("T", -7, "b", kOneToFive, 5); }, "", RESET RESET},
    // The count is refused before any byte is read.
    {"count of 2^31", [] { nLog_au8("T", NLOG_DEBUG, "b", kOneToFive, 0x80000000ull); }, "", GREEN RESET},
    {"count of 2^64-1", [] { nLog_au8("T", NLOG_INFO, "b", kOneToFive, UINT64_MAX); }, "", BLUE RESET},
    // Cut to 32 bits, the count would read 5.
    {"count of 2^32+5", [] { nLog_au8("T", NLOG_INFO, "b", kOneToFive, 0x100000005ull); }, "", BLUE RESET},
};

INSTANTIATE_TEST_SUITE_P(Dumps, OutputTable, testing::ValuesIn(kDumpCases), output_case_name);

// Large dumps cross the library's internal buffer many times over.
TEST(LargeDump, MatchesModelOnBothDestinations)
{
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7 + 3);
    std::string tag(300, 'L');
    for (Dest d : {Dest::File, Dest::Terminal}) {
        for (size_t len : {4095u, 4096u, 5000u}) {
            std::string out = capture(d, [&] { nLog_au8(tag.c_str(), NLOG_WARN, "big", data.data(), len); });
            EXPECT_EQ(out, expected_dump(tag.c_str(), NLOG_WARN, "big", data.data(), len, d == Dest::Terminal))
                << dest_name(d) << " len " << len;
        }
    }
}

// A label too long to share the call's buffer with its header goes out on
// its own, the count after it. After a short tag's prefix (20 bytes with
// the colour's room) the header stops fitting some 45 bytes before
// kLineCap; a label longer than the room after the prefix is copied into
// the emptied buffer, where the count no longer joins it from kLineCap - 8
// on and which it fills at kLineCap; a longer one is written on its own.
// Every length across those seams, and far beyond.
std::vector<size_t> long_label_lengths()
{
    std::vector<size_t> v;
    for (size_t n = kLineCap - 64; n <= kLineCap + 16; n++)
        v.push_back(n);
    v.push_back(600);
    v.push_back(4 * kLineCap);
    return v;
}

TEST(LongLabel, MatchesModelOnBothDestinations)
{
    std::vector<uint8_t> data(100);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7 + 3);
    for (Dest d : {Dest::File, Dest::Terminal}) {
        for (size_t labelLen : long_label_lengths()) {
            std::string label(labelLen, 'b');
            for (uint64_t len : {0u, 1u, 16u, 100u}) {
                std::string out = capture(d, [&] { nLog_au8("T", NLOG_INFO, label.c_str(), data.data(), len); });
                EXPECT_EQ(out, expected_dump("T", NLOG_INFO, label.c_str(), data.data(), len, d == Dest::Terminal))
                    << dest_name(d) << " label of " << labelLen << ", length " << len;
            }
        }
    }
}

// kLineCap is the library's own: found again in the pieces that it hands
// to an unbuffered stream, one write each. A label copied into the emptied
// buffer shares its piece with the count where both fit, so the longest
// label whose piece also holds " (Len=0)" is kLineCap less those 8 bytes.
TEST(LineCapacity, LongestLabelThatItsCountJoins)
{
    const std::string count = " (Len=0)";
    size_t longest = 0;
    for (size_t n = 1; n <= 4 * kLineCap; n++) {
        const std::string label(n, 'b');
        bool joined = false;
        {
            StdoutStream pieces([&](const char *bytes, size_t k) -> ssize_t {
                joined = joined || std::string(bytes, k).find(label + count) != std::string::npos;
                return (ssize_t)k;
            });
            nLog_au8("T", NLOG_INFO, label.c_str(), nullptr, 0);
        }
        if (joined)
            longest = n;
    }
    EXPECT_EQ(longest + count.size(), kLineCap) << "the library's buffer is no longer kLineCap bytes long";
}

// A long dump reaches an unbuffered stream in pieces, one write each, and
// every piece between the first and the last holds as many whole rows as
// the call's buffer has room for: a row is 64 bytes with the newline before
// it, and the room keeps 7 bytes for a row's last wide store and 5 for the
// closing. The same bytes in fewer pieces would mean rows cut; in more,
// more system calls than the buffer needs.
TEST(LineCapacity, EveryMiddlePieceOfADumpIsFull)
{
    std::vector<uint8_t> data(4096);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 7);
    std::vector<std::string> pieces;
    {
        StdoutStream stream([&](const char *bytes, size_t k) -> ssize_t {
            pieces.emplace_back(bytes, k);
            return (ssize_t)k;
        });
        nLog_au8("T", NLOG_INFO, "rows", data.data(), data.size());
    }
    std::string all;
    for (const std::string &p : pieces)
        all += p;
    EXPECT_EQ(all, expected_dump("T", NLOG_INFO, "rows", data.data(), data.size(), false));
    const size_t rowsPerPiece = (kLineCap - 7 - 5) / 64;
    ASSERT_GT(pieces.size(), 2u);
    for (size_t k = 1; k + 1 < pieces.size(); k++)
        EXPECT_EQ((size_t)std::count(pieces[k].begin(), pieces[k].end(), '\n'), rowsPerPiece)
            << "piece " << k << " of " << pieces.size();
}

// The largest count the call accepts, dumped in full from a mapping that
// reads as zeros except for a pattern in its first and last rows. Standard
// output is a stream whose sink keeps the first and last bytes and counts
// the rest, so 8 GiB of rows cost no memory and no system call.
TEST(LargeDump, LargestCountIsDumpedInFull)
{
    if (qjt_instrumentation())
        GTEST_SKIP() << "8 GiB of rows under " << qjt_instrumentation() << " take minutes";
    const uint64_t length = 0x7FFFFFFF;
    const size_t edge = 4096;
    uint8_t *data = (uint8_t *)mmap(nullptr, length, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED)
        GTEST_SKIP() << "no 2 GiB of address space for the data";
    for (size_t k = 0; k < 64; k++)
        data[k] = data[length - 1 - k] = (uint8_t)(k * 29 + 1);

    uint64_t total = 0;
    std::string head, tail;
    {
        StdoutStream counting([&](const char *bytes, size_t n) -> ssize_t {
            total += n;
            if (head.size() < edge)
                head.append(bytes, std::min(n, edge - head.size()));
            tail.append(bytes, n);
            if (tail.size() > 2 * edge)
                tail.erase(0, tail.size() - edge);
            return (ssize_t)n;
        }, _IOFBF);
        nLog_au8("BIG", NLOG_DEBUG, "max", data, length);
    }

    // The first rows as the model writes them, and the last ones: they
    // start on a row boundary, 15 bytes and 255 rows before the end.
    std::string first = expected_dump("BIG", NLOG_DEBUG, "max", data, edge, false);
    first = first.replace(first.find("(Len=4096)"), 10, "(Len=2147483647)");
    const uint64_t lastStart = length - 15 - 16 * 255;
    std::string last = expected_dump("BIG", NLOG_DEBUG, "max", data + lastStart, length - lastStart, false);
    std::string rows = last.substr(last.find('\n'));
    uint64_t want = first.find('\n') + (length / 16) * rows_of_zeros(16).size() + rows_of_zeros(15).size() + 1;
    munmap(data, length);

    EXPECT_EQ(total, want);
    EXPECT_EQ(visible(head), visible(first.substr(0, edge)));
    tail = tail.substr(tail.size() - std::min(tail.size(), edge));
    EXPECT_EQ(visible(tail), visible(rows.substr(rows.size() - edge)));
}

} // namespace
