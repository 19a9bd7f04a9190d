// Standard output in trouble: descriptor 1 closed, a full device, a pipe
// whose reader has gone, and descriptor 1 switched between a terminal and a
// file mid-run. Each case runs in a forked child, which may break its own
// standard output freely, and reports what a caller there could observe.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "support/capture.h"
#include "support/forked.h"
#include "support/model.h"
#include "support/records.h"
#include "support/system.h"

using namespace qjtest;

namespace {

// One call of the failing phase and the bytes it writes to a file. Records
// of up to a few hundred bytes reach the stream in one piece; a long tag or
// a big dump in several.
struct Record {
    std::function<void()> call;
    std::string bytes;
    bool onePiece;
};

const std::string longTag(600, 'L');
const std::string longText(300, 't');
const std::vector<uint8_t> bigDump(4096, 0xA5);

const std::vector<uint8_t> kBytes = [] {
    std::vector<uint8_t> v(128);
    for (size_t k = 0; k < v.size(); k++)
        v[k] = (uint8_t)(k * 7);
    return v;
}();

Record record(int i, bool onePieceOnly)
{
    const uint8_t *bytes = kBytes.data() + i % 64;
    int level = 1 + i % 4;
    std::string text = "record " + std::to_string(i);
    switch (onePieceOnly ? i % 3 : i % 5) {
    case 0:
        return {[=] { nLog("HOST", level, "%s", text.c_str()); },
                expected_line("HOST", level, text.c_str(), false), true};
    case 1: {
        size_t n = (size_t)(i % 65);
        return {[=] { nLog_au8("HOST", level, text.c_str(), bytes, n); },
                expected_dump("HOST", level, text.c_str(), bytes, n, false), true};
    }
    case 2: {
        std::string cut = text + longText;
        return {[=] { nLog("HOST", level, "%s", cut.c_str()); },
                expected_line("HOST", level, cut.c_str(), false), true};
    }
    case 3:
        return {[=] { nLog(longTag.c_str(), level, "%s", text.c_str()); },
                expected_line(longTag.c_str(), level, text.c_str(), false), false};
    default:
        return {[=] { nLog_au8("HOST", level, text.c_str(), bigDump.data(), bigDump.size()); },
                expected_dump("HOST", level, text.c_str(), bigDump.data(), bigDump.size(), false),
                false};
    }
}

const int kRecords = 300; // some hundred kilobytes: many failed flushes in every mode

std::string after_lines()
{
    return expected_line("AFTER", NLOG_INFO, "one", false) +
           expected_dump("AFTER", NLOG_DEBUG, "two", (const uint8_t *)"\x01\x02", 2, false);
}

void log_after_lines()
{
    nLog("AFTER", NLOG_INFO, "one");
    nLog_au8("AFTER", NLOG_DEBUG, "two", (const uint8_t *)"\x01\x02", 2);
}

// Bytes `out` must consist of: whole records of the failing phase, in order
// and any of them missing, followed by exactly the after lines.
::testing::AssertionResult whole_records_then_after(const std::string &out)
{
    std::string tail = after_lines();
    if (out.size() < tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
        return ::testing::AssertionFailure() << "does not end with the after lines: " << visible(out);
    size_t end = out.size() - tail.size();
    Walk walk = walk_records(out.data(), end, 0, 1, [](int, long i, std::string *bytes) {
        if (i == kRecords)
            return false;
        *bytes = record((int)i, true).bytes;
        return true;
    }, true);
    if (walk.end != end)
        return ::testing::AssertionFailure() << "torn record: " << walk.why;
    return ::testing::AssertionSuccess();
}

// The names of the errors the sinks below report (strerrorname_np is
// glibc's alone, and only from 2.32).
std::string errno_name(int e)
{
    switch (e) {
    case EBADF: return "EBADF";
    case ENOSPC: return "ENOSPC";
    case EPIPE: return "EPIPE";
    case EIO: return "EIO";
    default: return "errno " + std::to_string(e);
    }
}

struct Sink {
    const char *name;
    void (*redirect)(); // points descriptor 1 at the broken sink
    int error;          // what the failed writes report
};

void close_stdout() { close(STDOUT_FILENO); }

void stdout_to_dev_full()
{
    qjt_stdout_to_path("/dev/full");
}

void stdout_to_pipe_without_reader()
{
    int p[2];
    if (pipe(p) != 0)
        return;
    close(p[0]);
    qjt_stdout_to(p[1]);
    close(p[1]);
}

// A terminal whose other end has gone, as when a session drops.
void stdout_to_hung_up_terminal()
{
    int master, slave;
    if (qjt_open_raw_terminal(&master, &slave) != 0)
        return;
    qjt_stdout_to(slave);
    close(slave);
    close(master);
}

void PrintTo(const Sink &s, std::ostream *os) { *os << s.name; }

const Sink kSinks[] = {
    {"descriptor_1_closed", close_stdout, EBADF},
    {"dev_full", stdout_to_dev_full, ENOSPC},
    {"pipe_without_reader", stdout_to_pipe_without_reader, EPIPE},
    {"terminal_hung_up", stdout_to_hung_up_terminal, EIO},
};

struct Buffering {
    const char *name;
    int mode;
};
void PrintTo(const Buffering &b, std::ostream *os) { *os << b.name; }

const Buffering kBufferings[] = {{"fully_buffered", _IOFBF}, {"line_buffered", _IOLBF}, {"unbuffered", _IONBF}};

using HostileParam = std::tuple<Sink, Buffering>;

class BrokenStdout : public testing::TestWithParam<HostileParam> {
protected:
    const Sink &sink() const { return std::get<0>(GetParam()); }
    int buffering() const { return std::get<1>(GetParam()).mode; }

    // In the child: stdout given the case's buffering and broken; then every
    // kind of call, each of which must return with the caller's errno.
    std::string log_into_broken_stdout(bool onePieceOnly)
    {
        setvbuf(stdout, nullptr, buffering(), BUFSIZ);
        signal(SIGPIPE, SIG_IGN);
        sink().redirect();
        int errnoChanged = 0;
        for (int i = 0; i < kRecords; i++) {
            Record r = record(i, onePieceOnly);
            errno = EINTR;
            r.call();
            errnoChanged += errno != EINTR;
        }
        return "calls that changed errno: " + std::to_string(errnoChanged) +
               "\nerror indicator: " + std::to_string(ferror(stdout) != 0) + "\n";
    }
};

// A caller that notices the failure: fflush reports it (fully buffered: the
// buffered bytes could not be written; otherwise nothing was left to write),
// the error indicator stays set until the caller clears it, and once stdout
// points somewhere sound the following lines arrive whole and exact.
TEST_P(BrokenStdout, CallsReturnAndLaterLinesAreWhole)
{
    std::string report = in_child([this] {
        FILE *good = tmpfile();
        std::string r = log_into_broken_stdout(false);
        nLog("LAST", NLOG_INFO, "short"); // leaves a fully buffered stream holding bytes
        errno = 0;
        int rc = fflush(stdout);
        r += "fflush: " + std::to_string(rc) + (rc ? std::string(" ") + errno_name(errno) : "") + "\n";
        r += "error indicator: " + std::to_string(ferror(stdout) != 0) + "\n";
        clearerr(stdout);
        qjt_stdout_to(fileno(good));
        log_after_lines();
        r += "fflush: " + std::to_string(fflush(stdout)) + "\n";
        return r + read_back(good);
    });
    bool leftover = buffering() == _IOFBF;
    EXPECT_EQ(visible(report),
              visible("calls that changed errno: 0\nerror indicator: 1\n"
                      "fflush: " + std::string(leftover ? "-1 " : "0") +
                      (leftover ? errno_name(sink().error) : "") + "\n"
                      "error indicator: 1\nfflush: 0\n" + after_lines()));
}

// A caller that just points stdout elsewhere: what the stream still buffers
// goes to the new file first. Records that reach the stream in one piece are
// written whole or dropped whole by a failed flush, never torn.
TEST_P(BrokenStdout, SwitchingWithoutFlushKeepsRecordsWhole)
{
    std::string report = in_child([this] {
        FILE *good = tmpfile();
        std::string r = log_into_broken_stdout(true);
        qjt_stdout_to(fileno(good));
        log_after_lines();
        r += "fflush: " + std::to_string(fflush(stdout)) + "\n";
        r += "error indicator: " + std::to_string(ferror(stdout) != 0) + "\n";
        return r + "output:\n" + read_back(good);
    });
    std::string head = "calls that changed errno: 0\nerror indicator: 1\nfflush: 0\nerror indicator: 1\noutput:\n";
    ASSERT_EQ(visible(report.substr(0, head.size())), visible(head));
    EXPECT_TRUE(whole_records_then_after(report.substr(head.size())));
}

INSTANTIATE_TEST_SUITE_P(Hostile, BrokenStdout, testing::Combine(testing::ValuesIn(kSinks), testing::ValuesIn(kBufferings)),
                         [](const testing::TestParamInfo<HostileParam> &i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// Descriptor 1 moved with dup2 between a raw pseudo-terminal and a file:
// every call asks afresh, so each is coloured exactly when it goes to the
// terminal.
class SwitchedStdout : public testing::TestWithParam<bool> {};

struct Phase {
    bool terminal;
    const char *tag;
};
const Phase kPhases[] = {{false, "A"}, {true, "B"}, {false, "C"}, {true, "D"}, {false, "E"}};

void log_phase(const Phase &p)
{
    static const uint8_t bytes[3] = {1, 2, 3};
    nLog(p.tag, NLOG_WARN, "to %s", p.terminal ? "terminal" : "file");
    nLog_au8(p.tag, NLOG_ERROR, "dump", bytes, sizeof bytes);
    nLog(p.tag, 0, "nothing");
}

std::string phase_bytes(const Phase &p, bool tty)
{
    static const uint8_t bytes[3] = {1, 2, 3};
    std::string to = std::string("to ") + (p.terminal ? "terminal" : "file");
    return expected_line(p.tag, NLOG_WARN, to.c_str(), tty) +
           expected_dump(p.tag, NLOG_ERROR, "dump", bytes, sizeof bytes, tty) +
           expected_line(p.tag, 0, "nothing", tty);
}

// With a flush before each switch, the terminal and the file each get
// exactly their own calls. Without it, the stream's buffer carries every
// call's bytes to wherever stdout points at the final flush, each still in
// the form chosen when it was made.
TEST_P(SwitchedStdout, EachCallFollowsTheSwitch)
{
    bool flushBeforeSwitch = GetParam();
    std::string report = in_child([flushBeforeSwitch] {
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        FILE *file = tmpfile();
        Terminal terminal;
        for (const Phase &p : kPhases) {
            if (flushBeforeSwitch)
                fflush(stdout);
            qjt_stdout_to(p.terminal ? terminal.slave() : fileno(file));
            log_phase(p);
        }
        fflush(stdout);
        qjt_stdout_to_path("/dev/null"); // the terminal's last slave descriptor goes
        std::string onTerminal = terminal.close_and_read();
        return "file:\n" + read_back(file) + "terminal:\n" + onTerminal;
    });
    std::string file, terminal;
    for (const Phase &p : kPhases) {
        std::string bytes = phase_bytes(p, p.terminal);
        if (flushBeforeSwitch && p.terminal)
            terminal += bytes;
        else
            file += bytes;
    }
    EXPECT_EQ(visible(report), visible("file:\n" + file + "terminal:\n" + terminal));
}

INSTANTIATE_TEST_SUITE_P(Hostile, SwitchedStdout, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "flushed_before_each_switch" : "never_flushed");
                         });

} // namespace
