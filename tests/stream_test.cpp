// Standard output as the program set it up: where the library copies its
// bytes straight into the stream's buffer when it can, a wide-oriented
// stream and a buffer of the program's own that ends where its memory ends,
// each in a forked child, since neither set-up can be undone; and `stdout`
// pointed at a stream other than descriptor 1's.
#include <stdio.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wchar.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "support/capture.h"
#include "support/forked.h"
#include "support/model.h"
#include "support/system.h"

using namespace qjtest;

namespace {

// A wide-oriented stream takes no byte output: the C library's fwrite
// drops it. A line must be dropped the same way, not copied into the
// stream's byte buffer to come out among the wide text. The test program
// has written to its own stdout already, which fixed its orientation, so
// the line goes to a fresh stream put in its place.
std::string wide_stdout_with(const std::function<void()> &bytes)
{
    return in_child([&] {
        FILE *fresh = tmpfile(), *saved = stdout;
        if (!fresh)
            return std::string("no file");
        stdout = fresh;
        fwide(stdout, 1);
        fputws(L"wide before\n", stdout);
        bytes();
        fputws(L"wide after\n", stdout);
        fflush(stdout);
        stdout = saved;
        return read_back(fresh);
    });
}

TEST(StreamSetUp, WideOrientedStdoutGetsWhatFwriteGets)
{
    const std::string line = expected_line("T", NLOG_INFO, "bytes", false);
    std::string want = wide_stdout_with([&] { fwrite(line.data(), 1, line.size(), stdout); });
    std::string got = wide_stdout_with([] { nLog("T", NLOG_INFO, "bytes"); });
    EXPECT_EQ(visible(got), visible(want));
}

// The program's own buffer for stdout, one page followed by a page that
// cannot be touched, filled so that a line needs exactly one byte more
// than is left: the line must go through the C library, which writes the
// buffer out first, and not be copied up to the buffer's end and beyond.
// A first whole page goes straight out, which sets up the stream's put
// area over the whole buffer, as a stream in use has it.
TEST(StreamSetUp, LineOneByteLongerThanTheRoomLeftInTheProgramsBuffer)
{
    const std::string line = expected_line("T", NLOG_INFO, "one byte too long", false);
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const std::string block(page, 'b'), filler(page - (line.size() - 1), 'f');
    std::string report = in_child([&] {
        char *mem = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED || mprotect(mem + page, page, PROT_NONE) != 0)
            return std::string("no guarded page");
        std::string left;
        std::string out = capture_file([&] {
            setvbuf(stdout, mem, _IOFBF, page);
            fwrite(block.data(), 1, block.size(), stdout);
            fwrite(filler.data(), 1, filler.size(), stdout);
            left = std::to_string(page - __fpending(stdout));
            nLog("T", NLOG_INFO, "one byte too long");
        });
        return "room " + left + ": " + out;
    });
    EXPECT_EQ(visible(report), visible("room " + std::to_string(line.size() - 1) + ": " + block + filler + line));
}

// A buffer given to a stream already written to: glibc's setvbuf() leaves
// the put area's end at the buffer's start, and the stream's next bytes go
// in one at a time past it, until the buffer is first written out. The
// room left is then none, not the negative distance between the two; the
// buffer is again a page before a page that cannot be touched, so that a
// copy past its end ends the child.
TEST(StreamSetUp, BufferSetAfterTheStreamWasWrittenToIsNeverOverrun)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    uint8_t data[4096];
    for (size_t i = 0; i < sizeof data; i++)
        data[i] = (uint8_t)(i * 7);
    std::string want = "before\nafter\n";
    for (int k = 0; k < 3; k++)
        want += expected_line("T", NLOG_INFO, "a line", false) + expected_dump("T", NLOG_INFO, "data", data, sizeof data, false);
    std::string report = in_child([&] {
        char *mem = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED || mprotect(mem + page, page, PROT_NONE) != 0)
            return std::string("no guarded page");
        return capture_file([&] {
            fputs("before\n", stdout);
            setvbuf(stdout, mem, _IOFBF, page);
            fputs("after\n", stdout);
            for (int k = 0; k < 3; k++) {
                nLog("T", NLOG_INFO, "a line");
                nLog_au8("T", NLOG_INFO, "data", data, sizeof data);
            }
        });
    });
    EXPECT_EQ(visible(report), visible(want));
}

// With standard output on a SOCK_SEQPACKET socket, each write(2) of the
// stream is one record. A fully buffered stream's record ends just after
// the last whole line that fitted its buffer: a piece that does not fit the
// room left fills it with as many of its lines as fit, never fewer, and
// never part of one. Each piece here is a dump of several rows.
TEST(StreamSetUp, EveryWriteOfTheStreamEndsAfterTheLastLineThatFits)
{
    static char buffer[4096];
    std::string report = in_child([] {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
            return std::string("no socket pair");
        FILE *stream = fdopen(sv[0], "w");
        setvbuf(stream, buffer, _IOFBF, sizeof buffer);
        stdout = stream;
        uint8_t data[64];
        for (int i = 0; i < 64; i++)
            data[i] = (uint8_t)i;
        for (int k = 0; k < 200; k++)
            nLog_au8("SEQ", NLOG_INFO, "rows", data, (uint64_t)(16 + k % 49));
        fclose(stream);
        std::vector<std::string> records;
        char record[sizeof buffer + 1];
        for (ssize_t n; (n = recv(sv[1], record, sizeof record, MSG_DONTWAIT)) > 0;)
            records.emplace_back(record, (size_t)n);
        for (size_t r = 0; r < records.size(); r++) {
            const std::string &rec = records[r];
            if (rec.back() != '\n')
                return "record " + std::to_string(r) + " ends mid-line";
            if (r + 1 == records.size())
                break;
            size_t next = records[r + 1].find('\n') + 1;
            if (rec.size() + next <= sizeof buffer)
                return "record " + std::to_string(r) + " of " + std::to_string(rec.size()) +
                       " bytes left out a next line of " + std::to_string(next);
        }
        return "ok: " + std::to_string(records.size()) + " records";
    });
    EXPECT_EQ(report.substr(0, 3), "ok:") << report;
}

// The terminal test asks the descriptor behind `stdout`, which a program
// may point at a stream of its own while descriptor 1 stays where it was.
// The line takes the form of the stream's destination, and nothing reaches
// descriptor 1.
struct Elsewhere {
    const char *name;
    bool streamOnTerminal; // `stdout` on a terminal, descriptor 1 on a file; or the other way
};
void PrintTo(const Elsewhere &c, std::ostream *os) { *os << c.name; }

class StdoutElsewhere : public testing::TestWithParam<Elsewhere> {};

TEST_P(StdoutElsewhere, LineTakesTheFormOfTheStreamsDestination)
{
    const bool streamOnTerminal = GetParam().streamOnTerminal;
    FILE *file = tmpfile();
    ASSERT_TRUE(file);
    Terminal terminal;
    {
        StdoutSwap fd1(streamOnTerminal ? fileno(file) : terminal.slave());
        FILE *stream = fdopen(dup(streamOnTerminal ? terminal.slave() : fileno(file)), "w");
        FILE *saved = stdout;
        stdout = stream;
        nLog("NET", NLOG_INFO, "link %s", "up");
        stdout = saved;
        fclose(stream);
    }
    std::string onTerminal = terminal.close_and_read();
    std::string inFile = read_back(file);
    fclose(file);
    std::string line = expected_line("NET", NLOG_INFO, "link up", streamOnTerminal);
    EXPECT_EQ(visible(onTerminal), visible(streamOnTerminal ? line : ""));
    EXPECT_EQ(visible(inFile), visible(streamOnTerminal ? "" : line));
}

const Elsewhere kElsewhere[] = {
    {"stream on a terminal, descriptor 1 on a file", true},
    {"stream on a file, descriptor 1 on a terminal", false},
};

INSTANTIATE_TEST_SUITE_P(StreamSetUp, StdoutElsewhere, testing::ValuesIn(kElsewhere),
                         [](const testing::TestParamInfo<Elsewhere> &i) { return test_name(i.param.name); });

} // namespace
