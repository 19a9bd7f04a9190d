// Exact bytes of nLog, redirected to a file and on a pseudo-terminal.
#include <errno.h>
#include <limits.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "support/ansi.h"
#include "support/capture.h"
#include "support/model.h"
#include "support/output_table.h"

using namespace qjtest;

namespace {

// Expected rows such as ":INFO :" + x254 are joined while kLineCases is being built, so these
// strings must stay defined above it. 254 characters is the longest message written whole, and
// being made of the same letter, x254 is also what remains of x255 after the cut.
const std::string x254(254, 'x');
const std::string x255(255, 'x');
const std::string x300(300, 'y');
// The tag does not count towards the cut: with this one in front, 254 characters of the message
// are still expected.
const std::string longTag(200, 'T');
const char *volatile kNullString = nullptr; // hidden from the compiler's format check

// Each row holds a name, a call, the bytes expected in a file and the bytes expected on a
// terminal. Tags are padded to six characters, and the reset comes before the closing newline. The
// cut goes by formatted length: "a%c%s" with a NUL and x300 makes 302 characters, so the warning
// follows though only "a" shows. The "%ls" rows fail to format because the C locale, in which a
// program starts, cannot encode U+00E9; a setlocale to UTF-8 would break them.
const OutputCase kLineCases[] = {
    {"info line", [] { nLog("NET", NLOG_INFO, "link %s", "up"); },
     "NET   :INFO :link up\n", BLUE "NET   :INFO :link up" RESET "\n"},
    {"error", [] { nLog("DISK", NLOG_ERROR, "%d%% full", 97); },
     "DISK  :ERROR:97% full\n", RED "DISK  :ERROR:97% full" RESET "\n"},
    {"warn", [] { nLog("PWR", NLOG_WARN, "low"); },
     "PWR   :WARN :low\n", YELLOW "PWR   :WARN :low" RESET "\n"},
    {"debug", [] { nLog("USB", NLOG_DEBUG, "%u/%x", 7u, 255u); },
     "USB   :DEBUG:7/ff\n", GREEN "USB   :DEBUG:7/ff" RESET "\n"},
    {"six-character tag", [] { nLog("SIXSIX", NLOG_INFO, "a"); },
     "SIXSIX:INFO :a\n", BLUE "SIXSIX:INFO :a" RESET "\n"},
    {"longer tag is written whole", [] { nLog("STORAGE", NLOG_INFO, "a"); },
     "STORAGE:INFO :a\n", BLUE "STORAGE:INFO :a" RESET "\n"},
    {"empty tag", [] { nLog("", NLOG_INFO, "a"); },
     "      :INFO :a\n", BLUE "      :INFO :a" RESET "\n"},
    {"null tag", [] { nLog(nullptr, NLOG_INFO, "a"); },
     "(null):INFO :a\n", BLUE "(null):INFO :a" RESET "\n"},
    {"null format", [] { nLog("TAG", NLOG_ERROR, nullptr); },
     "TAG   :ERROR:\n", RED "TAG   :ERROR:" RESET "\n"},
    {"empty message", [] { nLog("TAG", NLOG_ERROR, "%s", ""); },
     "TAG   :ERROR:\n", RED "TAG   :ERROR:" RESET "\n"},
    {"message ending in a newline", [] { nLog("T", NLOG_INFO, "a\n"); },
     "T     :INFO :a\n\n", BLUE "T     :INFO :a\n" RESET "\n"},
    {"embedded newlines", [] { nLog("T", NLOG_INFO, "a\nb"); },
     "T     :INFO :a\nb\n", BLUE "T     :INFO :a\nb" RESET "\n"},
    {"percent from an argument is literal", [] { nLog("T", NLOG_INFO, "%s", "100%d %n"); },
     "T     :INFO :100%d %n\n", BLUE "T     :INFO :100%d %n" RESET "\n"},
    {"null string argument", [] { nLog("T", NLOG_INFO, "%s", kNullString); },
     "T     :INFO :(null)\n", BLUE "T     :INFO :(null)" RESET "\n"},
    {"embedded NUL ends the message", [] { nLog("T", NLOG_INFO, "a%cb", 0); },
     "T     :INFO :a\n", BLUE "T     :INFO :a" RESET "\n"},
    {"embedded NUL in a long message, which is still cut", [] { nLog("T", NLOG_INFO, "a%c%s", 0, x300.c_str()); },
     "T     :INFO :a\n" WARNING "\n\n", BLUE "T     :INFO :a" RESET "\n" WARNING "\n" RESET "\n"},
    {"NUL then a padded number: cut by the whole text's length", [] { nLog("T", NLOG_INFO, "a%c%300d", 0, 5); },
     "T     :INFO :a\n" WARNING "\n\n", BLUE "T     :INFO :a" RESET "\n" WARNING "\n" RESET "\n"},
    // The caller's bytes pass unchanged: a newline in a tag forges a line.
    {"newline in the tag", [] { nLog("APP\nROOT  :ERROR:forged", NLOG_INFO, "x"); },
     "APP\nROOT  :ERROR:forged:INFO :x\n", BLUE "APP\nROOT  :ERROR:forged:INFO :x" RESET "\n"},
    {"escape and carriage return in the message", [] { nLog("T", NLOG_INFO, "%s", "\x1b[0;31m\rred"); },
     "T     :INFO :\x1b[0;31m\rred\n", BLUE "T     :INFO :\x1b[0;31m\rred" RESET "\n"},
    {"254 characters are written whole", [] { nLog("T", NLOG_INFO, "%s", x254.c_str()); },
     "T     :INFO :" + x254 + "\n", BLUE "T     :INFO :" + x254 + RESET "\n"},
    {"255 characters are cut to 254", [] { nLog("T", NLOG_INFO, "%s", x255.c_str()); },
     "T     :INFO :" + x254 + "\n" WARNING "\n\n",
     BLUE "T     :INFO :" + x254 + RESET "\n" WARNING "\n" RESET "\n"},
    {"300 characters are cut to 254", [] { nLog("DB", NLOG_WARN, "%s", x300.c_str()); },
     "DB    :WARN :" + x300.substr(0, 254) + "\n" WARNING "\n\n",
     YELLOW "DB    :WARN :" + x300.substr(0, 254) + RESET "\n" WARNING "\n" RESET "\n"},
    {"long tag and cut message", [] { nLog(longTag.c_str(), NLOG_DEBUG, "%s", x300.c_str()); },
     longTag + ":DEBUG:" + x300.substr(0, 254) + "\n" WARNING "\n\n",
     GREEN + longTag + ":DEBUG:" + x300.substr(0, 254) + RESET "\n" WARNING "\n" RESET "\n"},
    {"formatting failure", [] { nLog("T", NLOG_INFO, "%ls", L"\u00e9"); },
     "T     :INFO :vsnprintf Error", BLUE "T     :INFO :vsnprintf Error" RESET},
    {"formatting failure leaves the line open",
     [] { nLog("T", NLOG_WARN, "a%lsb", L"\u00e9"); nLog("U", NLOG_WARN, "next"); },
     "T     :WARN :vsnprintf ErrorU     :WARN :next\n",
     YELLOW "T     :WARN :vsnprintf Error" RESET YELLOW "U     :WARN :next" RESET "\n"},
    {"level 5 writes nothing", [] { nLog("T", 5, "a"); }, "", ""},
    {"INT_MAX writes nothing", [] { nLog("T", INT_MAX, "a"); }, "", ""},
    {"level 0 writes resets only", [] { nLog("T", 0, "a"); }, "", RESET RESET},
    {"level -1 writes resets only", [] { nLog("T", -1, "a"); }, "", RESET RESET},
    {"INT_MIN writes resets only", [] { nLog("T", INT_MIN, "a"); }, "", RESET RESET},
};

// gtest needs the names from output_case_name to be unique within the suite and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Lines, OutputTable, testing::ValuesIn(kLineCases), output_case_name);

// The model used by the generated-input tests agrees with the literal table.
TEST(LineModel, AgreesWithLiteralCases)
{
    // nLog is not called here: the model is held to typed-out bytes, so a mistake in the model
    // cannot vouch for itself. Levels are plain numbers, 3 giving INFO and 1 giving ERROR.
    EXPECT_EQ(expected_line("NET", 3, "link up", false), "NET   :INFO :link up\n");
    EXPECT_EQ(expected_line("NET", 3, "link up", true), BLUE "NET   :INFO :link up" RESET "\n");
    EXPECT_EQ(expected_line("TAG", 1, nullptr, false), "TAG   :ERROR:\n");
    // The model has to do the cut itself: 255 characters go in, 254 come out, then the reset, the
    // warning and a second reset.
    EXPECT_EQ(expected_line("T", 3, x255.c_str(), true),
              BLUE "T     :INFO :" + x254 + RESET "\n" WARNING "\n" RESET "\n");
    // Below level 1 a terminal still gets two resets, while above level 4 it gets nothing, so the
    // two ends need separate checks.
    EXPECT_EQ(expected_line("T", 0, "a", true), RESET RESET);
    EXPECT_EQ(expected_line("T", 5, "a", true), "");
}

// Formatted text in full: a NUL ends the message on the line, the whole
// length decides the cut; a failed formatting leaves the line open.
TEST(LineModel, FormattedTextAndFailures)
{
    // The explicit length 3 keeps the "b" behind the NUL; built from the bare literal, the string
    // would stop at "a" and the case would test nothing.
    EXPECT_EQ(expected_formatted("T", 3, std::string("a\0b", 3), false), "T     :INFO :a\n");
    // 2 + 300 = 302 characters are past 254, so the warning is due although one character is
    // visible.
    EXPECT_EQ(expected_formatted("T", 3, std::string("a\0", 2) + x300, false), "T     :INFO :a\n" WARNING "\n\n");
    EXPECT_EQ(expected_formatted("T", 3, x254, true), BLUE "T     :INFO :" + x254 + RESET "\n");
    // No newline follows the error text, on a terminal or in a file.
    EXPECT_EQ(expected_format_error("T", 3, true), BLUE "T     :INFO :vsnprintf Error" RESET);
    EXPECT_EQ(expected_format_error("T", 3, false), "T     :INFO :vsnprintf Error");
    // The level rules come before the failure: out of range, the error text is not written either.
    EXPECT_EQ(expected_format_error("T", -1, true), RESET RESET);
    EXPECT_EQ(expected_format_error("T", 5, true), "");
}

// "%m" takes no argument and prints the text for the current errno, so nLog must not disturb errno
// before it formats.
TEST(Errno, ReachesPercentMAndSurvivesTheCall)
{
    for (Dest d : {Dest::File, Dest::Terminal}) {
        int after = 0;
        std::string out = capture(d, [&] {
            // Set inside the callback, right before the call, so that nothing capture does
            // beforehand can replace it; the copy into after is taken there for the same reason.
            errno = ENOENT;
            nLog("FS", NLOG_ERROR, "open: %m");
            after = errno;
        });
        // A search instead of a full comparison lets one expectation serve both destinations, with
        // or without colour codes around the text.
        EXPECT_NE(out.find("FS    :ERROR:open: No such file or directory"), std::string::npos)
            << dest_name(d) << ": " << visible(out);
        EXPECT_EQ(after, ENOENT) << dest_name(d);
    }
}

// A tag longer than the call's buffer goes to the stream ahead of the rest
// of the line. Whatever the write of that first piece leaves in errno must
// not reach the "%m" of the message: the message is the caller's. (The sink
// takes the bytes and sets errno rather than failing: after a failed write,
// the C library's stdio hands a cookie stream bytes from beyond its buffer.)
TEST(Errno, PercentMIsTheCallersAfterTheFirstPieceSetsErrno)
{
    const std::string tag(1000, 'T');
    int writes = 0, after = 0;
    std::string written;
    {
        StdoutStream clobbersErrno([&](const char *bytes, size_t n) -> ssize_t {
            // Only the first write changes errno, and to a value other than the caller's EACCES,
            // so a leak would show up as the wrong error text.
            if (writes++ == 0)
                errno = ENOSPC;
            written.append(bytes, n);
            // Returning n reports every byte as taken, so stdio sees no failure.
            return (ssize_t)n;
        });
        // Comes after the stream is constructed, since setting it up may change errno.
        errno = EACCES;
        nLog(tag.c_str(), NLOG_ERROR, "%m");
        after = errno;
    }
    // Had the line arrived in one write, errno would have changed only after the message was
    // formatted, and the next check would prove nothing.
    EXPECT_GE(writes, 2) << "the line went over in one piece";
    EXPECT_EQ(written, tag + ":ERROR:" + strerror(EACCES) + "\n");
    EXPECT_EQ(after, EACCES);
}

// The calls cover a plain line, resets only, a formatting failure, a cut message, a dump and a
// dump at level 0, each to a file and to a terminal.
TEST(Errno, SurvivesEveryPath)
{
    // Static, so the lambdas can use it without a capture.
    static const uint8_t bytes[3] = {1, 2, 3};
    const std::function<void()> calls[] = {
        [] { nLog("T", NLOG_INFO, "x"); },
        [] { nLog("T", 0, "x"); },
        [] { nLog("T", NLOG_INFO, "%ls", L"\u00e9"); },
        [] { nLog("T", NLOG_INFO, "%s", x300.c_str()); },
        [] { nLog_au8("T", NLOG_INFO, "b", bytes, sizeof bytes); },
        [] { nLog_au8("T", 0, "b", bytes, sizeof bytes); },
    };
    for (Dest d : {Dest::File, Dest::Terminal})
        for (size_t i = 0; i < sizeof calls / sizeof calls[0]; i++) {
            // Starting from 0 makes the check fail if the callback never runs.
            int after = 0;
            capture(d, [&] {
                errno = EAGAIN;
                calls[i]();
                after = errno;
            });
            EXPECT_EQ(after, EAGAIN) << dest_name(d) << " call " << i;
        }
}

TEST(Redirected, NoEscapeByteAnywhere)
{
    // The leading 0x1B bytes are data: the dump has to spell them as hex digits, not pass them
    // through.
    static const uint8_t bytes[40] = {0x1B, 0x1B};
    std::string out = capture_file([] {
        // Runs past both ends of the valid levels 1 to 4.
        for (int level = -2; level <= 6; level++) {
            nLog("T", level, "level %d", level);
            nLog("T", level, "%s", x300.c_str());
            nLog_au8("T", level, "b", bytes, sizeof bytes);
            // The length is 2147483648, one more than a signed 32-bit integer holds, while the
            // array has 40 bytes, so this call relies on nLog_au8 not reading that far.
            nLog_au8("T", level, "b", bytes, 0x80000000ull);
        }
    });
    // Without this, empty output would satisfy the search below.
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << visible(out);
}

} // namespace
