// The nlog program, run as a child process: the exact bytes it writes for
// messages, streamed standard input and hex dumps, redirected and on a
// pseudo-terminal, and its exit status and message for every error. Then
// the message buffer behind it, through nLog itself.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ansi.h"
#include "support/capture.h"
#include "support/child.h"
#include "support/model.h"
#include "support/sizes.h"

#include <qjlog.h>

using qjtest::Dest;
using qjtest::Result;
using qjtest::run;
using qjtest::visible;

namespace {

// The program, behind the emulator that runs it when cross-compiled: an
// emulated test cannot exec a foreign binary by itself. QJLOG_NLOG names
// another build of it to test instead, such as one linked with musl.
const std::vector<std::string> kNlog = [] {
    const char *other = getenv("QJLOG_NLOG");
    return other && *other ? std::vector<std::string>{other} : std::vector<std::string>{NLOG_COMMAND};
}();
const int kPatienceMs = 10000; // only a failing test ever waits this long

std::vector<std::string> nlog(std::vector<std::string> args)
{
    args.insert(args.begin(), kNlog.begin(), kNlog.end());
    return args;
}

bool on_tty(Dest o)
{
    return o == Dest::Terminal;
}

std::string out_param_name(const testing::TestParamInfo<Dest> &info)
{
    return qjtest::dest_name(info.param);
}

// A scratch file that is removed again at the end of the test.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string &bytes)
    {
        char name[] = "/tmp/nlog-test-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
        path = name;
    }
    ~TempFile() { unlink(path.c_str()); }
};

void expect_success(const Result &r, const std::string &expected)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected) << "got:\n" << visible(r.out) << "expected:\n" << visible(expected);
}

// --- the literal bytes of one line and one dump ---------------------------

TEST(NlogBytes, MessageRedirected)
{
    expect_success(run(Dest::File, nlog({"-t", "NET", "link", "up"})), "NET   :INFO :link up\n");
}

TEST(NlogBytes, MessageOnTerminal)
{
    expect_success(run(Dest::Terminal, nlog({"-t", "NET", "link", "up"})),
                   BLUE "NET   :INFO :link up" RESET "\n");
}

const std::string kTwentyBytes("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                               "\x10\x11\x12\x13", 20);
const std::string kTwentyBytesDump = "USB   :DEBUG:rx (Len=20)\n"
                                     "      00 01 02 03    04 05 06 07    08 09 0A 0B    0C 0D 0E 0F \n"
                                     "      10 11 12 13 \n";

TEST(NlogBytes, DumpRedirected)
{
    expect_success(run(Dest::File, nlog({"-t", "USB", "-l", "debug", "-x", "rx"}), kTwentyBytes),
                   kTwentyBytesDump);
}

TEST(NlogBytes, DumpOnTerminal)
{
    std::string rows = kTwentyBytesDump.substr(0, kTwentyBytesDump.size() - 1);
    expect_success(run(Dest::Terminal, nlog({"-t", "USB", "-l", "debug", "-x", "rx"}), kTwentyBytes),
                   GREEN + rows + RESET "\n");
}

// --- messages on the command line -----------------------------------------

struct MessageCase {
    const char *description;
    std::vector<std::string> args;
    const char *tag;
    int level;
    std::string message;
};

const std::string k300(300, 'm');

const MessageCase kMessages[] = {
    {"defaults", {"hello"}, "nlog", 3, "hello"},
    {"words joined by one space", {"-t", "APP", "a", "b  c", "d"}, "APP", 3, "a b  c d"},
    {"empty words kept", {"a", "", "b", ""}, "nlog", 3, "a  b "},
    {"one empty word", {"--", ""}, "nlog", 3, ""},
    {"percent signs are text", {"%d%%", "%s", "%n"}, "nlog", 3, "%d%% %s %n"},
    {"dash dash ends options", {"-t", "X", "--", "-l", "1"}, "X", 3, "-l 1"},
    {"options end at the first word", {"-t", "X", "say", "-l", "1"}, "X", 3, "say -l 1"},
    {"lone dash is a word", {"-"}, "nlog", 3, "-"},
    {"attached tag", {"-tDB", "x"}, "DB", 3, "x"},
    {"long tag whole", {"-t", "STORAGE", "x"}, "STORAGE", 3, "x"},
    {"empty tag", {"-t", "", "x"}, "", 3, "x"},
    {"level 1", {"-l", "1", "x"}, "nlog", 1, "x"},
    {"level 2", {"-l", "2", "x"}, "nlog", 2, "x"},
    {"level 4", {"-l", "4", "x"}, "nlog", 4, "x"},
    {"level error", {"-l", "error", "x"}, "nlog", 1, "x"},
    {"level WARN", {"-l", "WARN", "x"}, "nlog", 2, "x"},
    {"level Info", {"-l", "Info", "x"}, "nlog", 3, "x"},
    {"level dEbUg", {"-l", "dEbUg", "x"}, "nlog", 4, "x"},
    // logger(1)'s priority names, onto the four levels.
    {"level emerg", {"-l", "emerg", "x"}, "nlog", 1, "x"},
    {"level ALERT", {"-l", "ALERT", "x"}, "nlog", 1, "x"},
    {"level Crit", {"-l", "Crit", "x"}, "nlog", 1, "x"},
    {"level err", {"-l", "err", "x"}, "nlog", 1, "x"},
    {"level warning", {"-l", "warning", "x"}, "nlog", 2, "x"},
    {"level WARNING", {"-l", "WARNING", "x"}, "nlog", 2, "x"},
    {"level notice", {"-l", "notice", "x"}, "nlog", 3, "x"},
    {"level NoTiCe", {"-l", "NoTiCe", "x"}, "nlog", 3, "x"},
    {"--level=crit", {"--level=crit", "x"}, "nlog", 1, "x"},
    {"last level wins", {"-l", "1", "-l", "4", "x"}, "nlog", 4, "x"},
    {"--tag=", {"--tag=DB", "x"}, "DB", 3, "x"},
    {"--tag and a separate word", {"--tag", "DB", "x"}, "DB", 3, "x"},
    {"--tag= empty", {"--tag=", "x"}, "", 3, "x"},
    {"--level=", {"--level=error", "x"}, "nlog", 1, "x"},
    {"--level and a separate word", {"--level", "4", "x"}, "nlog", 4, "x"},
    {"long options abbreviated", {"--ta=AB", "--lev", "warn", "x"}, "AB", 2, "x"},
    {"long and short mixed", {"-l", "1", "--tag=Z", "-t", "Y", "x"}, "Y", 1, "x"},
    {"long options end at the first word", {"x", "--tag=Z"}, "nlog", 3, "x --tag=Z"},
    {"254 characters whole", {std::string(254, 'w')}, "nlog", 3, std::string(254, 'w')},
    {"255 characters cut", {std::string(255, 'c')}, "nlog", 3, std::string(255, 'c')},
    {"300 characters over words", {k300.substr(0, 150), k300.substr(0, 149)}, "nlog", 3,
     k300.substr(0, 150) + " " + k300.substr(0, 149)},
};

class NlogMessage : public testing::TestWithParam<Dest> {};

TEST_P(NlogMessage, WritesOneLine)
{
    for (const MessageCase &c : kMessages) {
        SCOPED_TRACE(c.description);
        expect_success(run(GetParam(), nlog(c.args)),
                       qjtest::expected_line(c.tag, c.level, c.message.c_str(), on_tty(GetParam())));
    }
}

INSTANTIATE_TEST_SUITE_P(Nlog, NlogMessage, testing::Values(Dest::File, Dest::Terminal), out_param_name);

// --- lines from standard input --------------------------------------------

struct StreamCase {
    const char *description;
    std::string input;
    std::vector<std::string> lines; // one log line each
};

const StreamCase kStreams[] = {
    {"several lines", "one\ntwo\nthree\n", {"one", "two", "three"}},
    {"empty lines", "\n\nmiddle\n\n", {"", "", "middle", ""}},
    {"last line without newline", "first\nlast", {"first", "last"}},
    {"nothing", "", {}},
    {"254 and 255 characters",
     std::string(254, 'a') + "\n" + std::string(255, 'b') + "\nafter\n",
     {std::string(254, 'a'), std::string(255, 'b'), "after"}},
    {"very long line", std::string(100000, 'L') + "\nnext\n", {std::string(100000, 'L'), "next"}},
    {"long last line without newline", std::string(300, 'z'), {std::string(300, 'z')}},
    {"NUL ends a line", std::string("a\0b\n\0c", 6), {"a", "b", "", "c"}},
    {"percent signs and tabs", "%s%d\t%%\r\n", {"%s%d\t%%\r"}},
    {"bytes above 127", "\xc3\xa9t\xe9\xff\n", {"\xc3\xa9t\xe9\xff"}},
};

class NlogStream : public testing::TestWithParam<Dest> {};

TEST_P(NlogStream, LogsEveryLine)
{
    for (const StreamCase &c : kStreams) {
        SCOPED_TRACE(c.description);
        std::string expected;
        for (const std::string &line : c.lines)
            expected += qjtest::expected_line("APP", 2, line.c_str(), on_tty(GetParam()));
        expect_success(run(GetParam(), nlog({"-t", "APP", "-l", "warn"}), c.input), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Nlog, NlogStream, testing::Values(Dest::File, Dest::Pipe, Dest::Terminal),
                         out_param_name);

// The first line must arrive while nlog still waits for the second: a pipe
// is where a program that forgot to flush would hold it back.
class NlogLive : public testing::TestWithParam<Dest> {};

TEST_P(NlogLive, WritesEachLineBeforeReadingOn)
{
    bool tty = on_tty(GetParam());
    std::string first = qjtest::expected_line("SVC", 3, "first", tty);
    std::string second = qjtest::expected_line("SVC", 3, "second", tty);

    qjtest::Child child(GetParam(), nlog({"-t", "SVC"}));
    child.write("first\n");
    std::string got = child.read(first.size(), kPatienceMs);
    EXPECT_EQ(got, first) << visible(got);
    child.write("sec");
    child.write("ond\n");
    got = child.read(second.size(), kPatienceMs);
    EXPECT_EQ(got, second) << visible(got);
    Result r = child.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Nlog, NlogLive, testing::Values(Dest::Pipe, Dest::Terminal), out_param_name);

// --- hex dumps --------------------------------------------------------------

std::string every_byte_value()
{
    std::string bytes;
    for (int i = 0; i < 256; i++)
        bytes += (char)i;
    return bytes;
}

struct DumpCase {
    const char *description;
    std::string bytes;
};

const DumpCase kDumps[] = {
    {"empty", ""},
    {"one byte", "\n"},
    {"sixteen", std::string(16, '\xff')},
    {"seventeen", std::string(17, '\x01')},
    {"every byte value", every_byte_value()},
    {"NUL and newline", std::string("\0\n\0\n", 4)},
};

class NlogDump : public testing::TestWithParam<Dest> {
protected:
    std::string expected(const std::string &bytes) const
    {
        return qjtest::expected_dump("HEX", 1, "blob", (const uint8_t *)bytes.data(), bytes.size(),
                                     on_tty(GetParam()));
    }
};

TEST_P(NlogDump, FromPipe)
{
    for (const DumpCase &c : kDumps) {
        SCOPED_TRACE(c.description);
        expect_success(run(GetParam(), nlog({"-t", "HEX", "-l", "1", "-x", "blob"}), c.bytes),
                       expected(c.bytes));
        expect_success(run(GetParam(), nlog({"-t", "HEX", "-l", "1", "-x", "blob", "-"}), c.bytes),
                       expected(c.bytes));
        expect_success(run(GetParam(), nlog({"--tag=HEX", "--level=1", "--hex=blob"}), c.bytes),
                       expected(c.bytes));
    }
}

TEST_P(NlogDump, FromFile)
{
    for (const DumpCase &c : kDumps) {
        SCOPED_TRACE(c.description);
        TempFile file(c.bytes);
        expect_success(run(GetParam(), nlog({"-t", "HEX", "-l", "1", "-x", "blob", file.path})),
                       expected(c.bytes));
    }
}

TEST_P(NlogDump, LargerThanAPipe)
{
    std::string bytes;
    for (int i = 0; i < 200000; i++)
        bytes += (char)(i * 7);
    TempFile file(bytes);
    expect_success(run(GetParam(), nlog({"-t", "HEX", "-l", "1", "-x", "blob"}), bytes), expected(bytes));
    expect_success(run(GetParam(), nlog({"-t", "HEX", "-l", "1", "-x", "blob", file.path})),
                   expected(bytes));
}

INSTANTIATE_TEST_SUITE_P(Nlog, NlogDump, testing::Values(Dest::File, Dest::Terminal), out_param_name);

// --- errors -----------------------------------------------------------------

struct UsageCase {
    std::vector<std::string> args;
    const char *message; // standard error, without "nlog: " and the hint
};

// The refusal of a level, with its list of the accepted ones.
#define BAD_LEVEL(level) \
    "bad level '" level "': use 1-4, emerg, alert, crit, err, error, warning, warn, notice, info or debug"

const UsageCase kUsageErrors[] = {
    {{"-z"}, "unknown option -z"},
    {{"-t", "A", "-q", "x"}, "unknown option -q"},
    {{"--frob"}, "unknown option --frob"},
    {{"--help=yes"}, "option --help takes no argument"},
    {{"--version=1"}, "option --version takes no argument"},
    {{"-t"}, "option -t needs an argument"},
    {{"-l"}, "option -l needs an argument"},
    {{"-x"}, "option -x needs an argument"},
    {{"-l", "0", "x"}, BAD_LEVEL("0")},
    {{"-l", "5", "x"}, BAD_LEVEL("5")},
    {{"-l", "03", "x"}, BAD_LEVEL("03")},
    {{"-l", "", "x"}, BAD_LEVEL("")},
    {{"-l", "warnings", "x"}, BAD_LEVEL("warnings")},
    {{"-l", "-1", "x"}, BAD_LEVEL("-1")},
    // logger(1)'s names are whole words: no prefixes, no deprecated "panic".
    {{"-l", "e", "x"}, BAD_LEVEL("e")},
    {{"-l", "panic", "x"}, BAD_LEVEL("panic")},
    {{"-l", "errors", "x"}, BAD_LEVEL("errors")},
    {{"-x", "L", "a", "b"}, "-x takes one FILE, but 'b' follows it"},
    // An unknown option is named as written: inside a cluster, after other
    // options, and as a whole UTF-8 character.
    {{"-t", "X", "-\xc3\xa9", "hello"}, "unknown option -\xc3\xa9"},
    {{"-\xe2\x82\xac"}, "unknown option -\xe2\x82\xac"},
    {{"-\xf0\x9f\x99\x82x"}, "unknown option -\xf0\x9f\x99\x82"},
    {{"-\xe9", "x"}, "unknown option -\xe9"},
    {{"-qz"}, "unknown option -q"},
    {{"-l", "1", "-zq", "x"}, "unknown option -z"},
    {{"--frob=1"}, "unknown option --frob"},
    {{"--tag=A", "--\xc3\xa9"}, "unknown option --\xc3\xa9"},
    {{"--he"}, "ambiguous option --he"},
    {{"--tag"}, "option --tag needs an argument"},
    {{"--level"}, "option --level needs an argument"},
    {{"-t", "A", "--hex"}, "option --hex needs an argument"},
    {{"--level=verbose", "x"}, BAD_LEVEL("verbose")},
    {{"--vers=2"}, "option --vers takes no argument"},
};

TEST(NlogErrors, UsageErrorsExitWithTwo)
{
    for (const UsageCase &c : kUsageErrors) {
        SCOPED_TRACE(c.args[0] + " " + c.message);
        Result r = run(Dest::File, nlog(c.args), "unread\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("nlog: ") + c.message + " (see nlog --help)\n");
    }
}

TEST(NlogErrors, UnreadableFileExitsWithOne)
{
    const char *dir = "/";
    struct InputCase {
        std::vector<std::string> args;
        const char *stdin_path;
        std::string err;
    } cases[] = {
        {{"-x", "L", "/nonexistent/nlog-test"}, nullptr,
         "nlog: /nonexistent/nlog-test: No such file or directory\n"},
        {{"-x", "L", dir}, nullptr, "nlog: /: Is a directory\n"},
        {{"-x", "L"}, dir, "nlog: standard input: Is a directory\n"},
        {{}, dir, "nlog: standard input: Is a directory\n"},
    };
    for (const InputCase &c : cases) {
        SCOPED_TRACE(c.err);
        qjtest::Child child(Dest::File, nlog(c.args), c.stdin_path ? c.stdin_path : "/dev/null");
        Result r = child.finish();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// Sparse files past the limit: refused from their size, before reading. The
// sizes pass 32 bits' reach: a 32-bit size or offset would see 1 byte in
// 4 GiB + 1, or fail to open or size them at all.
TEST(NlogErrors, DumpTooLargeExitsWithOne)
{
    for (off_t size : {(off_t)1 << 31, (off_t)3 << 30, ((off_t)1 << 32) + 1}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        TempFile file("");
        ASSERT_EQ(truncate(file.path.c_str(), size), 0) << strerror(errno);
        Result r = run(Dest::File, nlog({"-x", "L", file.path}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "nlog: " + file.path + ": too large for one hex dump (more than 2147483647 bytes)\n");
    }
}

TEST(NlogErrors, UnwritableOutputExitsWithOne)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"x"}, {}, {"-x", "L"}}) {
        Result r = run(Dest::Full, nlog(args), "line\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "nlog: standard output: No space left on device\n");
    }
}

// --- help and version -------------------------------------------------------

TEST(NlogInfo, HelpShowsUsageAndDefaults)
{
    Result r = run(Dest::File, nlog({"--help"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: nlog [-t TAG] [-l LEVEL] MESSAGE...\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("(default: nlog)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(default: info)"), std::string::npos) << r.out;
    EXPECT_EQ(run(Dest::File, nlog({"-t", "X", "--help", "ignored"})).out, r.out);
    for (const char *same : {"-h", "-hq", "--hel"})
        EXPECT_EQ(run(Dest::File, nlog({same})).out, r.out) << same;
}

TEST(NlogInfo, VersionIsTheProjectVersion)
{
    expect_success(run(Dest::File, nlog({"--version"})), "nlog (qjlog) " NLOG_EXPECTED_VERSION "\n");
}

// --- nLog's message buffer --------------------------------------------------

// "%s%s": the first string leaves every room from kMaxMessage down to none
// before the cut, and the second fits it exactly, passes it by a byte, or
// is longer than the call's whole buffer, so that a copy that passed the
// room would overrun the buffer, not stay unseen. The formatter copies a
// short string a byte at a time where 16 bytes of room are left: a first
// string of kMaxMessage - 16 = 238 bytes is that seam. Where the line
// goes changes nothing here: the colour has its own room in front.
TEST(NlogMessageBuffer, SecondStringOfTwoFromEveryRoomLeft)
{
    const std::string longest(2 * qjtest::kLineCap, 's');
    for (size_t room = 0; room <= qjtest::kMaxMessage; room++) {
        const std::string first(qjtest::kMaxMessage - room, 'f');
        for (size_t secondLen : {room, room + 1, longest.size()}) {
            const char *second = longest.c_str() + longest.size() - secondLen;
            std::string out = qjtest::capture_file([&] { nLog("T", NLOG_INFO, "%s%s", first.c_str(), second); });
            ASSERT_EQ(visible(out), visible(qjtest::expected_formatted("T", NLOG_INFO, first + second, false)))
                << "room " << room << ", second string of " << secondLen;
        }
    }
}

} // namespace
