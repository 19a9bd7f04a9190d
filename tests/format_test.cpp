// nLog's message formatting: edge cases of the library's own formatter with
// their bytes written out, then formats against the C library's: the line
// must be exactly what snprintf's text and result imply. The library formats
// the integer, character, string, pointer and floating-point conversions
// itself and leaves every other format to the C library, so the cases mix
// both, also within one format; floating point also under each rounding
// mode and in a locale whose decimal point is not '.'. (tests/c/format.c
// compares generated formats on every build.)
#include <fenv.h>
#include <float.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qjlog.h>

#include "support/capture.h"
#include "support/instrumentation.h"
#include "support/model.h"
#include "support/sizes.h"

using namespace qjtest;

namespace {

const size_t kLimit = kMaxMessage + 1; // the formatter's limit, NUL included

// The line of nLog("T", NLOG_INFO, ...) when the C library formats the
// message to `text` with the result n: the text up to its first NUL and its
// first kMaxMessage characters, then the warning whenever n says it was cut.
std::string expected_for(const char *text, int n, bool tty)
{
    if (n < 0)
        return expected_format_error("T", NLOG_INFO, tty);
    return expected_kept("T", NLOG_INFO, std::string(text, strnlen(text, kMaxMessage)), (size_t)n, tty);
}

// Keeps a format from being checked or folded by the compiler, so that the
// table may hold formats that it would warn about.
const char *runtime(const char *format)
{
    static const char *volatile f;
    f = format;
    return f;
}

struct FormatCase {
    const char *name;
    std::function<void()> log;
    std::function<int(char *, size_t)> reference;
};
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

// Every case passes at least one argument: unused ones are ignored.
#define FORMAT_CASE(name, format, ...)                                                     \
    FormatCase                                                                             \
    {                                                                                      \
        name, [] { nLog("T", NLOG_INFO, runtime(format), __VA_ARGS__); },                  \
            [](char *buf, size_t size) { return snprintf(buf, size, runtime(format), __VA_ARGS__); } \
    }

const std::string s250(250, 's');
const std::string s254(254, 'e');
const std::string s255(255, 'f');
const std::string s300(300, 'g');
const std::string s200(200, 'h');
const std::string s240(240, 'i');
const char *const kNull = nullptr;
const wchar_t kWide[] = L"\u00e9";

const FormatCase kCases[] = {
    // Plain conversions, at their edges.
    FORMAT_CASE("null string", "[%s]", kNull),
    FORMAT_CASE("empty string", "[%s]", ""),
    FORMAT_CASE("percent signs from an argument", "%s", "50%d %s %%"),
    FORMAT_CASE("int extremes", "%d %d %d %d", INT_MIN, INT_MAX, 0, -1),
    FORMAT_CASE("i like d", "%i %i", -42, INT_MIN),
    FORMAT_CASE("unsigned extremes", "%u %u", 0u, UINT_MAX),
    FORMAT_CASE("both sides of every power of ten",
                "%u %u %u %u %u %u %u %u %u %u %u %u %u %u %u %u %u %u %d", 9u, 10u, 99u, 100u,
                999u, 1000u, 9999u, 10000u, 99999u, 100000u, 999999u, 1000000u, 9999999u,
                10000000u, 99999999u, 100000000u, 999999999u, 1000000000u, -10000),
    FORMAT_CASE("hex", "%x %x %X %X", 0u, 0xdeadbeefu, 0xDEADBEEFu, UINT_MAX),
    FORMAT_CASE("percent alone", "%%", 0),
    FORMAT_CASE("percent then d", "100%%d %%%s", "x"),
    FORMAT_CASE("literal text only", "no conversions", 0),
    FORMAT_CASE("high bytes", "\xc3\xa9 %s \xff", "\xfe\x80"),
    FORMAT_CASE("arguments beyond the registers", "%d %d %d %d %d %d %d %d %s %s %u %x",
                1, 2, 3, 4, 5, 6, 7, 8, "nine", "ten", 11u, 12u),
    // The cut at 254 characters and the would-have-been length.
    FORMAT_CASE("254 from a string", "%s", s254.c_str()),
    FORMAT_CASE("255 from a string", "%s", s255.c_str()),
    FORMAT_CASE("300 from a string", "%s", s300.c_str()),
    FORMAT_CASE("cut between two strings", "%s%s", s200.c_str(), s200.c_str()),
    FORMAT_CASE("exactly 254 with a number", "%s%d", s250.c_str(), 1234),
    FORMAT_CASE("number cut in its middle", "%s%d", s250.c_str(), 123456),
    FORMAT_CASE("percent at the cut", "%s%%%%", s254.c_str()),
    FORMAT_CASE("string starting a few bytes before the cut", "%s%s", s240.c_str(), s300.c_str()),
    FORMAT_CASE("short literal cut", "%sabcdefghij%d", s250.c_str(), 5),
    FORMAT_CASE("literal pieces of every short length", "a%sbc%sdef%sghij%sklmnopq%srstuvwxyz0123456%s",
                "1", "2", "3", "4", "5", "6"),
    FORMAT_CASE("long literal format",
                "0123456789012345678901234567890123456789012345678901234567890123456789"
                "0123456789012345678901234567890123456789012345678901234567890123456789"
                "0123456789012345678901234567890123456789012345678901234567890123456789"
                "0123456789012345678901234567890123456789 %d",
                7),
    // Flags, widths, precisions and lengths, and formats the library hands
    // over to the C library after conversions that it has already consumed.
    FORMAT_CASE("width", "[%5d] [%-5d] [%05d]", 42, 42, 42),
    FORMAT_CASE("precision on a null string", "[%.3s] [%.6s] [%10s]", kNull, kNull, kNull),
    FORMAT_CASE("flags", "%+d % d %#x %#o", 5, 5, 255u, 8u),
    FORMAT_CASE("lengths", "%ld %lu %lld %hhd %zu", -5L, 5UL, -6LL, 300, (size_t)7),
    FORMAT_CASE("char", "%c%c", 'o', 'k'),
    FORMAT_CASE("pointer", "%p", (void *)0x1234),
    FORMAT_CASE("positional", "%2$s %1$s", "world", "hello"),
    FORMAT_CASE("plain then width", "%s %d %5d", "a", 1, 2),
    FORMAT_CASE("plain beyond the registers then width", "%d %d %d %d %d %d %d %s %3d",
                1, 2, 3, 4, 5, 6, 7, "eight", 9),
    FORMAT_CASE("unknown conversion", "a %y b", 0),
    // The bytes beside the digits, '/' and ':', are no digits of a width or
    // a precision.
    FORMAT_CASE("colon as a width", "[%:d]", 42),
    FORMAT_CASE("slash as a width", "[%/d]", 42),
    FORMAT_CASE("colon in a width", "[%1:d]", 42),
    FORMAT_CASE("colon as a precision", "[%.:d]", 42),
    FORMAT_CASE("colon in a precision", "[%5.1:d]", 42),
    FORMAT_CASE("trailing percent", "abc%", 0),
    FORMAT_CASE("embedded NUL ends the text", "a%cb", 0),
    FORMAT_CASE("embedded NUL in a cut message", "a%cb%s", 0, s300.c_str()),
    FORMAT_CASE("formatting failure", "%s %ls", "a", kWide),
};

// Edge cases with the message and the formatter's result written out: the
// result decides the warning of a cut line.
struct LiteralCase {
    const char *name;
    std::function<void()> log;
    std::string text; // the message as the line keeps it
    int result;       // what the formatter returns
};
void PrintTo(const LiteralCase &c, std::ostream *os) { *os << c.name; }

#define LITERAL(name, text, result, format, ...)                                   \
    LiteralCase                                                                     \
    {                                                                               \
        name, [] { nLog("T", NLOG_INFO, runtime(format), __VA_ARGS__); }, text, result \
    }

const std::string spaces254(254, ' '), zeros254(254, '0');

const LiteralCase kLiteralCases[] = {
    LITERAL("INT_MIN", "-2147483648|-2147483648", 23, "%d|%i", INT_MIN, INT_MIN),
    LITERAL("LLONG_MIN and friends", "-9223372036854775808 18446744073709551615 1777777777777777777777", 64,
            "%lld %llu %llo", LLONG_MIN, ULLONG_MAX, ULLONG_MAX),
    LITERAL("intmax_t", "-9223372036854775808 ffffffffffffffff", 37, "%jd %jx", INTMAX_MIN, UINTMAX_MAX),
    LITERAL("hh and h truncate", "44 255 4464 ffff -128", 21, "%hhd %hhu %hd %hx %hhi", 300, -1, 70000, -1, 128),
    LITERAL("z and t", "-1 7 -1 8", 9, "%zd %zu %td %tu", (ssize_t)-1, (size_t)7, (ptrdiff_t)-1, (ptrdiff_t)8),
    LITERAL("sign flags", "+0 +5 -5  5 -5 +5", 17, "%+d %+d %+d % d % d %+ d", 0, 5, -5, 5, -5, 5),
    LITERAL("zero padding after the sign", "-0042|+0042|0x00ff|0X00FF", 25, "%05d|%+05d|%#06x|%#06X", -42, 42,
            255u, 255u),
    LITERAL("precision beats zero padding", "  -007|   03", 12, "%06.3d|%05.2u", -7, 3u),
    LITERAL("left beats zero padding", "-42  |ff   |", 12, "%-05d|%0-5x|", -42, 255u),
    LITERAL("0 with precision 0", "[][     ][+][ ][]", 17, "[%.0d][%5.0u][%+.0d][% .0i][%.x]", 0, 0u, 0, 0, 0u),
    LITERAL("# of 0", "0 0 0   0", 9, "%#o %#.0o %#x %#.0x%#3X", 0u, 0u, 0u, 0u, 0u),
    LITERAL("# on octal", "010 010 0010 017", 16, "%#o %#.3o %#.4o %#o", 8u, 8u, 8u, 15u),
    LITERAL("# on hex", "0xff 0XFF 0x000ff 0xff    |", 27, "%#x %#X %#.5x %#-8x|", 255u, 255u, 255u, 255u),
    LITERAL("star width and precision", "   42|42   |  042|42", 20, "%*d|%*d|%*.*d|%.*d", 5, 42, -5, 42, 5, 3, 42,
            -1, 42),
    LITERAL("zero flag and a negative star width", "3    |", 6, "%0*d|", -5, 3),
    LITERAL("characters", "A|  A|A  |", 10, "%c|%3c|%-3c|", 'A', 'A', 'A'),
    LITERAL("a NUL character ends the line", "a", 3, "a%cb", 0),
    LITERAL("a padded NUL character", "  ", 5, "%3c%-2c", 0, 'x'),
    LITERAL("strings", "  abc|ab   |ab|abc|", 19, "%5.3s|%-5s|%.*s|%.*s|", "abcdef", "ab", 2, "abc", -1, "abc"),
#ifdef __GLIBC__
    LITERAL("null strings", "(null)|||(null)|      |", 23, "%s|%.3s|%.5s|%.6s|%-6.2s|", kNull, kNull, kNull,
            kNull, kNull),
    LITERAL("pointers", "(nil)|     (nil)|0x1234|  0x1234|+0x1234|0x001234", 49, "%p|%10p|%p|%8p|%+p|%.6p",
            (void *)0, (void *)0, (void *)0x1234, (void *)0x1234, (void *)0x1234, (void *)0x1234),
#endif
    LITERAL("percent", "100%|%d", 7, "100%%|%%d", 0),
    // The cut at 254 characters, inside a field and its padding.
    LITERAL("width to the cut", spaces254.substr(0, 253) + "5", 254, "%254d", 5),
    LITERAL("width past the cut", spaces254, 255, "%255d", 5),
    LITERAL("left-justified past the cut", "5" + spaces254.substr(1), 300, "%-300d", 5),
    LITERAL("zero padding past the cut", "-" + zeros254.substr(1), 300, "%0300d", -5),
    LITERAL("precision past the cut", zeros254, 301, "%.300d", 5),
    LITERAL("digits cut", s250 + "1234", 260, "%s%lld", s250.c_str(), 1234567890LL),
    LITERAL("prefix cut", s250 + "0x00", 260, "%s%#+.8llx", s250.c_str(), 0xabcULL),
    LITERAL("string field cut", s250 + "    ", 300, "%s%50s", s250.c_str(), "abc"),
    LITERAL("huge width", spaces254, INT_MAX, "%2147483647d", 5),
    LITERAL("past INT_MAX", "", -1, "%2147483647d%c", 5, 'x'),
};

class LiteralTable : public testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralTable, WritesTheseBytes)
{
    const LiteralCase &c = GetParam();
    EXPECT_EQ(visible(capture_file(c.log)), visible(expected_for(c.text.c_str(), c.result, false)));
    EXPECT_EQ(visible(capture_tty(c.log)), visible(expected_for(c.text.c_str(), c.result, true)));
}

INSTANTIATE_TEST_SUITE_P(Formats, LiteralTable, testing::ValuesIn(kLiteralCases),
                         [](const testing::TestParamInfo<LiteralCase> &i) { return test_name(i.param.name); });

class FormatTable : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, MatchesTheCLibrary)
{
    char text[1024];
    int n = GetParam().reference(text, sizeof text);
    EXPECT_EQ(visible(capture_file(GetParam().log)), visible(expected_for(text, n, false)));
    EXPECT_EQ(visible(capture_tty(GetParam().log)), visible(expected_for(text, n, true)));
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FormatCase> &i) { return test_name(i.param.name); });

// Generated formats over a fixed list of arguments: each conversion takes
// the next argument, in a plain form or, now and then, in one that the fast
// path hands over. Literal text and the arguments' strings hold percent
// signs, high bytes and enough length to reach the cut.
class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string text(int maxLen)
    {
        static const char alphabet[] = "abcXYZ019 :%-.\t\xc3\xa9\xff";
        std::string s;
        for (int i = pick(maxLen + 1); i > 0; i--)
            s += alphabet[pick(sizeof alphabet - 1)];
        return s;
    }

    // Literal text for a format: every percent sign doubled.
    std::string literal(int maxLen)
    {
        std::string s;
        for (char c : text(maxLen))
            s += c == '%' ? "%%" : std::string(1, c);
        return s;
    }

    int integer()
    {
        static const int edges[] = {0, 1, -1, 9, 10, -10, INT_MAX, INT_MIN, 65, 255, 256};
        return pick(2) ? edges[pick(sizeof edges / sizeof edges[0])] : (int)rng_();
    }

    template <size_t N> const char *conversion(const char *const (&forms)[N])
    {
        return pick(4) ? forms[pick(2)] : forms[pick(N)];
    }

private:
    std::mt19937 rng_;
};

// Arguments in the order s, d, u, s, d, u, s, d, u: nine beyond the format,
// so the last ones are read from the stack.
struct Arguments {
    std::string str[3];
    const char *s[3];
    int d[3];
    unsigned u[3];
};

TEST(GeneratedFormats, MatchTheCLibrary)
{
    // The first two forms of each are the plain ones.
    static const char *const strForms[] = {"%s", "%s", "%.3s", "%-8s", "%12s", "%.0s"};
    static const char *const intForms[] = {"%d", "%i", "%+d", "%5d", "%-4i", "%c", "%03d"};
    static const char *const unsForms[] = {"%u", "%x", "%X", "%#x", "%08X", "%o", "%3u"};
    Generator g(20261222);
    int failures = 0;
    for (int k = 0; k < 3000 && failures < 5; k++) {
        Arguments a;
        std::string format = g.literal(12);
        int used = g.pick(10);
        for (int i = 0; i < 3; i++) {
            a.str[i] = g.text(g.pick(4) ? 20 : 160);
            a.s[i] = g.pick(10) ? a.str[i].c_str() : nullptr;
            a.d[i] = g.integer();
            a.u[i] = (unsigned)g.integer();
        }
        for (int i = 0; i < used; i++) {
            switch (i % 3) {
            case 0: format += g.conversion(strForms); break;
            case 1: format += g.conversion(intForms); break;
            case 2: format += g.conversion(unsForms); break;
            }
            format += g.literal(g.pick(3) ? 8 : 60);
        }
        char text[2048];
        const char *f = runtime(format.c_str());
        int n = snprintf(text, sizeof text, f, a.s[0], a.d[0], a.u[0], a.s[1], a.d[1], a.u[1],
                         a.s[2], a.d[2], a.u[2]);
        std::string got = capture_file([&] {
            nLog("T", NLOG_INFO, f, a.s[0], a.d[0], a.u[0], a.s[1], a.d[1], a.u[1], a.s[2],
                 a.d[2], a.u[2]);
        });
        std::string want = expected_for(text, n, false);
        if (got != want) {
            failures++;
            ADD_FAILURE() << "format " << visible(format) << "\n got " << visible(got)
                          << "\nwant " << visible(want);
        }
    }
}

// A string of `size` - 1 copies of 'a' (size a multiple of 1 MiB) that
// costs little memory: one chunk of a memory file mapped over and over, the
// last mapping private so that it can end in the NUL.
class RepeatedString {
public:
    explicit RepeatedString(size_t size) : size_(size)
    {
        const size_t chunk = 1 << 20;
        int fd = memfd_create("repeated", 0);
        if (fd < 0)
            return;
        void *base = MAP_FAILED;
        if (ftruncate(fd, (off_t)chunk) == 0 && fill(fd, chunk))
            base = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        bool ok = base != MAP_FAILED;
        for (size_t at = 0; ok && at < size_; at += chunk) {
            bool last = at + chunk == size_;
            ok = mmap((char *)base + at, chunk, last ? PROT_READ | PROT_WRITE : PROT_READ,
                      (last ? MAP_PRIVATE : MAP_SHARED) | MAP_FIXED, fd, 0) != MAP_FAILED;
        }
        close(fd);
        if (!ok) {
            if (base != MAP_FAILED)
                munmap(base, size_);
            return;
        }
        str_ = (char *)base;
        str_[size_ - 1] = '\0';
    }
    ~RepeatedString()
    {
        if (str_)
            munmap(str_, size_);
    }
    const char *c_str() const { return str_; }

private:
    static bool fill(int fd, size_t n)
    {
        void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            return false;
        memset(p, 'a', n);
        munmap(p, n);
        return true;
    }

    char *str_ = nullptr;
    size_t size_;
};

// Three copies of one string of 1.4 GiB: past INT_MAX, and past SIZE_MAX
// where size_t has 32 bits, so that a count of the line's length wraps
// there to a small number. The C library fails a text longer than INT_MAX
// (EOVERFLOW), and so must the call. It needs only a few pages of memory,
// but 1.4 GiB of contiguous address space. The C library's own formatter
// would copy the 4.2 GiB in pieces of 64 bytes (minutes under an emulator),
// so the expected line comes from that rule, not from a reference call.
TEST(FormatCount, PastTheCountsRangeFailsAsTheCLibraryFails)
{
    if (qjt_instrumentation())
        GTEST_SKIP() << "reading 2 GiB under " << qjt_instrumentation() << " takes minutes";
    RepeatedString s((size_t)1400 << 20);
    if (!s.c_str())
        GTEST_SKIP() << "no 1.4 GiB of address space for the string";
    std::string got = capture_file([&] { nLog("T", NLOG_INFO, "%s%s%s", s.c_str(), s.c_str(), s.c_str()); });
    EXPECT_EQ(visible(got), visible(expected_for(std::string(kLimit, 'a').c_str(), -1, false)));
}

// ---- floating point and the state that printf reads ------------------------

// nLog of one double against the line that snprintf's text and result imply.
void expect_as_snprintf(const char *format, double x)
{
    char text[1024];
    int n = snprintf(text, sizeof text, runtime(format), x);
    std::string got = capture_file([&] { nLog("T", NLOG_INFO, runtime(format), x); });
    EXPECT_EQ(visible(got), visible(expected_for(text, n, false))) << format << " of " << std::hexfloat << x;
}

const char *const kFloatFormats[] = {"%.0f", "%.1f", "%.2f", "%f", "%.20f", "%+.1f", "%.0e", "%.3e",
                                     "%e",   "%.0g", "%.3g", "%g",  "%#.2g", "%.17g", "%.300e"};

// Values that the rounding decides: exact ties at several places and the
// doubles beside them, values just below a carry to a new digit, the edges,
// each of either sign; then random bits.
std::vector<double> rounding_values()
{
    std::vector<double> v = {0.0, 9.9996, 999.96, 0.99996, 99999.95, 9.5e-5, 4.9406564584124654e-324,
                             DBL_MIN, DBL_MAX, 1e22, 0.1, 1.0 / 3};
    for (int j = 1; j <= 12; j++)
        for (int odd : {1, 3, 5, 25, 77})
            v.push_back(odd / (double)(1 << j));
    size_t ties = v.size();
    for (size_t i = 0; i < ties; i++) {
        v.push_back(nextafter(v[i], INFINITY));
        v.push_back(nextafter(v[i], 0.0));
    }
    std::mt19937_64 rng(20261222);
    for (int i = 0; i < 50; i++) {
        uint64_t bits = rng();
        double x;
        memcpy(&x, &bits, sizeof x);
        v.push_back(x);
    }
    size_t positive = v.size();
    for (size_t i = 0; i < positive; i++)
        v.push_back(-v[i]);
    return v;
}

// Back to rounding to nearest at the end of a scope, whatever failed.
struct RoundingMode {
    explicit RoundingMode(int mode) : set(fesetround(mode) == 0) {}
    ~RoundingMode() { fesetround(FE_TONEAREST); }
    bool set;
};

// glibc's printf rounds as fesetround() says, and so must the library.
TEST(FloatFormats, FollowTheRoundingMode)
{
    const std::vector<double> values = rounding_values();
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST}) {
        RoundingMode m(mode);
        ASSERT_TRUE(m.set) << "fesetround(" << mode << ")";
        for (const char *f : kFloatFormats)
            for (double x : values)
                expect_as_snprintf(f, x);
    }
}

// A locale whose only category is LC_NUMERIC, with `point` (as a <Uxxxx>
// name) for its decimal point, made with localedef in a directory of its
// own; name() is empty where the machine cannot make one.
class NumericLocale {
public:
    explicit NumericLocale(const char *point)
    {
        char dir[] = "/tmp/qjlog-locale-XXXXXX";
        if (!mkdtemp(dir))
            return;
        dir_ = dir;
        FILE *src = fopen((dir_ + "/src").c_str(), "w");
        if (!src)
            return;
        fprintf(src, "LC_NUMERIC\ndecimal_point \"%s\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n", point);
        fclose(src);
        // Locale files are in the byte order of their reader.
        const char *order = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "--big-endian" : "--little-endian";
        std::string make = "localedef -c " + std::string(order) + " -f UTF-8 -i " + dir_ + "/src " + dir_ +
                           "/numeric >/dev/null 2>&1";
        if (system(make.c_str()) == -1)
            return;
        setenv("LOCPATH", dir_.c_str(), 1);
        if (setlocale(LC_NUMERIC, "numeric"))
            name_ = "numeric";
        unsetenv("LOCPATH");
    }
    ~NumericLocale()
    {
        setlocale(LC_NUMERIC, "C");
        if (!dir_.empty())
            system(("rm -rf " + dir_).c_str());
    }
    const std::string &name() const { return name_; }

private:
    std::string dir_, name_;
};

// glibc writes the locale's decimal point, of one byte or more.
TEST(FloatFormats, WriteTheLocalesDecimalPoint)
{
    const std::vector<double> values = {0.0, 1.5, -2.25, 1e300, 9.9996, 0.000123, 123456.789};
    const char *const formats[] = {"%f", "%.0f", "%#.0f", "%e", "%#.0e", "%g", "%#g", "%.3g", "%-12.2f|", "%012.3e"};
    for (const char *point : {"<U002C>", "<U066B>"}) { // ',', and the arabic decimal separator
        NumericLocale locale(point);
        if (locale.name().empty())
            GTEST_SKIP() << "localedef could not make a locale (Debian's package locales has its sources)";
        ASSERT_STRNE(localeconv()->decimal_point, ".");
        for (const char *f : formats)
            for (double x : values)
                expect_as_snprintf(f, x);
    }
}

} // namespace

// The longest text the C library formats is INT_MAX bytes: a message of
// exactly that many is cut and warned about like any long one, and one
// byte more fails. The string is 2 GiB of address space, a few pages of
// memory; where the address space is short the test skips.
TEST(FormatCount, ExactlyIntMaxBytesIsTheLongestText)
{
    if (qjt_instrumentation())
        GTEST_SKIP() << "reading 4 GiB under " << qjt_instrumentation() << " takes minutes";
    RepeatedString s((size_t)INT_MAX + 1);
    if (!s.c_str())
        GTEST_SKIP() << "no 2 GiB of address space for the string";
    const std::string cut(kLimit, 'a');
    struct {
        const char *format;
        int result; // what the C library's formatter returns for it
    } cases[] = {{"%s", INT_MAX}, {"%sb", -1}};
    for (const auto &c : cases) {
        std::string got = capture_file([&] { nLog("T", NLOG_INFO, runtime(c.format), s.c_str()); });
        EXPECT_EQ(visible(got), visible(expected_for(cut.c_str(), c.result, false))) << c.format;
    }
}
