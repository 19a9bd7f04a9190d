/* nLog's formatting against the C library's snprintf on generated formats:
 * random flags, widths, precisions (digits and *), lengths and values of the
 * conversions d i u x X o c s p %%, mixed with literal text, so that the cut
 * at 254 characters falls everywhere; then as many formats that end in one
 * of f F e E g G, of doubles of random bits and of decimal-looking values,
 * ties and their neighbours. The line must be what snprintf's text
 * and result imply. Then lines whose length is near INT_MAX, whose expected
 * bytes are written out here: the C library takes seconds to pad one.
 * Needs no C++ runtime, so it runs on every build: musl and every ABI.
 * usage: qjlog_c_format [CASES [SEED]] */
#define _GNU_SOURCE
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <qjlog.h>

#include "support/ansi.h"
#include "support/io.h"

#define PREFIX "T     :INFO :"
#define LIMIT 255 /* the formatter's limit, NUL included */

static FILE *sink;
static int failures;

static uint64_t rng_state;

static uint64_t next64(void) /* splitmix64 */
{
    uint64_t z = (rng_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static int pick(int n) { return (int)(next64() % (uint64_t)n); }

/* ---- capture ------------------------------------------------------------ */

static char got[2048];
static size_t got_len;

static void start_capture(void)
{
    fflush(stdout);
    if (ftruncate(fileno(sink), 0) != 0 || lseek(fileno(sink), 0, SEEK_SET) != 0)
        abort();
}

static void end_capture(void)
{
    fflush(stdout);
    got_len = qjt_read_back(fileno(sink), got, sizeof got);
}

/* The line that snprintf's text and result n imply, redirected. */
static size_t expected_line(char *want, size_t size, const char *text, int n)
{
    if (n < 0)
        return (size_t)snprintf(want, size, PREFIX "vsnprintf Error");
    int kept = (int)strnlen(text, LIMIT - 1);
    return (size_t)snprintf(want, size, PREFIX "%.*s\n%s", kept, text, n >= LIMIT ? WARNING "\n\n" : "");
}

static void compare(const char *what, const char *want, size_t want_len)
{

    if (got_len == want_len && memcmp(got, want, want_len) == 0)
        return;
    if (++failures > 10)
        return;
    fprintf(stderr, "FAIL %s\n", what);
    qjt_print_visible("got     ", got, got_len);
    qjt_print_visible("expected", want, want_len);
}

/* ---- generated formats --------------------------------------------------
 * A format takes three int arguments, then one of the type `last`: the ints
 * go to * widths and precisions and to conversions of int arguments, in any
 * mix, and the last conversion takes the last argument. */

enum Last { INT, LONG, LLONG, INTMAX, SIZE, PTRDIFF, STRING, POINTER, DOUBLE, LASTS };

static const char *const lengthOf[LASTS] = {"", "l", "ll", "j", "z", "t", "", "", ""};

struct Generated {
    char format[1024];
    size_t len;
    int ints[3];
    int nints;
};

static void add(struct Generated *g, const char *s)
{
    size_t n = strlen(s);
    if (g->len + n < sizeof g->format) {
        memcpy(g->format + g->len, s, n + 1);
        g->len += n;
    }
}

/* Literal text: printable bytes, high bytes, doubled percent signs, and now
 * and then enough of it to reach the cut. */
static void add_literal(struct Generated *g)
{
    static const char alphabet[] = "abcXYZ019 :-.#\t\xc3\xa9\xff";
    int n = pick(8) ? pick(6) : pick(260);
    for (int i = 0; i < n; i++) {
        if (!pick(20)) {
            add(g, "%%");
        } else {
            char c[2] = {alphabet[pick(sizeof alphabet - 1)], 0};
            add(g, c);
        }
    }
}

static int star_width(void)
{
    static const int edges[] = {0, 1, -1, 2, -2, 8, -8, 253, 254, 255, 256, -254, -255, 300};
    return pick(2) ? edges[pick(sizeof edges / sizeof edges[0])] : pick(601) - 300;
}

static int star_precision(void)
{
    static const int edges[] = {0, 1, -1, 5, 6, 7, 253, 254, 255, INT_MIN, -100};
    return pick(2) ? edges[pick(sizeof edges / sizeof edges[0])] : pick(301);
}

/* Flags, width and precision; a * field takes the next int. */
static void add_directive(struct Generated *g, int star_w, int star_p)
{
    char buf[32];
    add(g, "%");
    for (int n = pick(3) ? pick(3) : pick(6); n > 0; n--) {
        char flag[2] = {"-0+ #"[pick(5)], 0};
        add(g, flag);
    }
    if (star_w) {
        add(g, "*");
        g->ints[g->nints++] = star_width();
    } else if (pick(2)) {
        snprintf(buf, sizeof buf, "%d", pick(3) ? 1 + pick(20) : 1 + pick(300));
        add(g, buf);
    }
    if (star_p) {
        add(g, ".*");
        g->ints[g->nints++] = star_precision();
    } else if (pick(2)) {
        snprintf(buf, sizeof buf, pick(8) ? ".%d" : ".", pick(3) ? pick(8) : pick(300));
        add(g, buf);
    }
}

static int int_value(void)
{
    static const int edges[] = {0, 1, -1, 7, 8, 9, 10, -10, 15, 16, 255, 256, -128, 127, 32767, -32768,
                                65535, 65536, INT_MAX, INT_MIN, 'A', 0x7f};
    return pick(2) ? edges[pick(sizeof edges / sizeof edges[0])] : (int)next64();
}

/* The conversions of an int argument: integers of no length, hh or h, and
 * characters (now and then a NUL). */
static const char *const intConversions[] = {"d", "i", "u", "x", "X", "o", "c", "hhd", "hhu", "hhx",
                                             "hd", "hi", "hu", "hX", "ho", "d", "u", "x"};

static void add_int_conversion(struct Generated *g, int star_w, int star_p)
{
    add_directive(g, star_w, star_p);
    add(g, intConversions[pick(sizeof intConversions / sizeof intConversions[0])]);
    g->ints[g->nints++] = int_value();
}

/* Three ints, then the last conversion (of `last`'s type) and its argument;
 * its own * fields take some of the three. */
static void generate(struct Generated *g, enum Last last)
{
    g->len = 0;
    g->format[0] = 0;
    g->nints = 0;
    add_literal(g);
    int last_w = !pick(3), last_p = !pick(3);
    for (int lead = 3 - last_w - last_p; lead > 0;) {
        int w = lead >= 2 && !pick(3);
        int p = lead - w >= 2 && !pick(3);
        add_int_conversion(g, w, p);
        lead -= 1 + w + p;
        add_literal(g);
    }
    add_directive(g, last_w, last_p);
    switch (last) {
    case INT: add(g, intConversions[pick(sizeof intConversions / sizeof intConversions[0])]); break;
    case STRING: add(g, "s"); break;
    case POINTER: add(g, "p"); break;
    case DOUBLE: {
        char conv[2] = {"fFeEgG"[pick(6)], 0};
        add(g, pick(8) ? "" : "l"); /* no effect */
        add(g, conv);
        break;
    }
    default: {
        char conv[2] = {"diuxXo"[pick(6)], 0};
        add(g, lengthOf[last]);
        add(g, conv);
    }
    }
    add_literal(g);
}

static long long wide_value(void)
{
    static const long long edges[] = {0, 1, -1, 10, -10, INT_MAX, INT_MIN, UINT_MAX, (long long)UINT_MAX + 1,
                                      LLONG_MAX, LLONG_MIN, 999999999999LL, 1000000000000LL};
    return pick(2) ? edges[pick(sizeof edges / sizeof edges[0])] : (long long)next64();
}

static const char *string_value(void)
{
    static char s300[301], s200[201];
    static const char *const strings[] = {"", "a", "hello", "50%d %s", "\xc3\xa9t\xc3\xa9", NULL, s200, s300};
    if (!s300[0]) {
        memset(s300, 'g', 300);
        memset(s200, 'h', 200);
    }
    return strings[pick(sizeof strings / sizeof strings[0])];
}

static void *pointer_value(void)
{
    static void *const pointers[] = {NULL, (void *)1, (void *)0x1234, (void *)UINTPTR_MAX, (void *)&rng_state};
    return pointers[pick(sizeof pointers / sizeof pointers[0])];
}

static double from_bits(uint64_t bits)
{
    double x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

/* The double next to x (finite, not 0) away from 0 or towards it. */
static double beside(double x, int away)
{
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    return from_bits(away ? bits + 1 : bits - 1);
}

/* A value with `digits` decimal digits and a decimal exponent, as strtod
 * reads it: what programs print. */
static double decimal_looking(int digits, int exponent)
{
    char text[64];
    int n = snprintf(text, sizeof text, "%s%d", pick(4) ? "" : "-", 1 + pick(9));
    for (int i = 1; i < digits; i++)
        text[n++] = (char)('0' + pick(10));
    snprintf(text + n, sizeof text - (size_t)n, "e%d", exponent);
    return strtod(text, NULL);
}

static double double_value(void)
{
    static const double edges[] = {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 1.5, 2.5, 9.5, 0.05, 0.15, 0.25, 0.35, 1e22,
                                   1e23, 9.9999e-5, 1e-4, 99.995, 999999.5, 9.9999995, 123456789.125,
                                   4.9406564584124654e-324, 2.2250738585072009e-308, 2.2250738585072014e-308,
                                   1.7976931348623157e308, 0.3, 2.675, 1.005, 1e15, 1e16, 1e17};
    switch (pick(8)) {
    case 0: return edges[pick(sizeof edges / sizeof edges[0])];
    case 1:
    case 2: return from_bits(next64()); /* any: subnormals, inf and nan too */
    case 3: { /* a tie at some precision: an odd multiple of 2^-j */
        double tie = (double)(2 * pick(1 << 20) + 1) / (double)(1ull << (1 + pick(40)));
        return pick(2) ? tie : -tie;
    }
    case 4: {
        double x = pick(2) ? (double)(2 * pick(1000) + 1) / (double)(1 << (1 + pick(12)))
                           : decimal_looking(1 + pick(17), pick(40) - 20);
        return x ? beside(x, pick(2)) : x;
    }
    case 5: return decimal_looking(1 + pick(17), pick(40) - 20);
    case 6: return decimal_looking(1 + pick(17), pick(640) - 320);
    default: return (double)(int64_t)next64() / (double)(1ull << pick(64));
    }
}

/* Calls nLog and snprintf alike on the format, the three ints and x. */
#define BOTH(type, value)                                                                        \
    do {                                                                                         \
        type x = (type)(value);                                                                  \
        start_capture();                                                                         \
        nLog("T", NLOG_INFO, g.format, g.ints[0], g.ints[1], g.ints[2], x);                      \
        end_capture();                                                                           \
        n = snprintf(text, sizeof text, g.format, g.ints[0], g.ints[1], g.ints[2], x);           \
    } while (0)

/* Formats that end in a conversion of any other type, or of a double. */
static void check_generated(long cases, int doubles)
{
    struct Generated g;
    static char text[4096], want[4096], what[1200];
    for (long k = 0; k < cases && failures <= 10; k++) {
        enum Last last = doubles ? DOUBLE : (enum Last)pick(DOUBLE);
        generate(&g, last);
        int n;
        long long v = wide_value();
        switch (last) {
        case INT: BOTH(int, pick(4) ? int_value() : 0); break;
        case LONG: BOTH(long, v); break;
        case LLONG: BOTH(long long, v); break;
        case INTMAX: BOTH(intmax_t, v); break;
        case SIZE: BOTH(size_t, v); break;
        case PTRDIFF: BOTH(ptrdiff_t, v); break;
        case STRING: BOTH(const char *, string_value()); break;
        case DOUBLE: {
            double d = double_value();
            BOTH(double, d);
            uint64_t bits;
            memcpy(&bits, &d, sizeof bits);
            snprintf(what, sizeof what, "case %ld, format \"%s\", ints %d %d %d, double %a (bits %016llx)", k,
                     g.format, g.ints[0], g.ints[1], g.ints[2], d, (unsigned long long)bits);
            compare(what, want, expected_line(want, sizeof want, text, n));
            continue;
        }
        default: BOTH(void *, pointer_value()); break;
        }
        size_t want_len = expected_line(want, sizeof want, text, n);
        snprintf(what, sizeof what, "case %ld, format \"%s\", ints %d %d %d", k, g.format, g.ints[0],
                 g.ints[1], g.ints[2]);
        compare(what, want, want_len);
    }
}

/* ---- written out -----------------------------------------------------------
 * Lines near INT_MAX characters, and where glibc and musl differ. A cut line
 * is the prefix, 254 characters (`lead`, then `fill` to the cut) and the
 * warning, a filled one the same without the warning; a failed one the
 * prefix and "vsnprintf Error". */

enum Kind { LINE, FILLED, CUT, ERROR };

struct Expected {
    enum Kind kind;
    const char *text; /* LINE: the message; CUT: its lead */
    char fill;
};

#ifdef __GLIBC__
#define GLIBC_MUSL(glibc, musl) glibc
#else
#define GLIBC_MUSL(glibc, musl) musl
#endif
#define POINTER_DIGITS(digits32, digits64) (sizeof(void *) == 8 ? digits64 : digits32)

static void check_written(const char *name, struct Expected e)
{
    static char want[1024];
    size_t n;
    if (e.kind == ERROR) {
        n = (size_t)snprintf(want, sizeof want, PREFIX "vsnprintf Error");
    } else if (e.kind == LINE) {
        n = (size_t)snprintf(want, sizeof want, PREFIX "%s\n", e.text);
    } else {
        char cut[LIMIT];
        size_t lead = strlen(e.text);
        memcpy(cut, e.text, lead);
        memset(cut + lead, e.fill, LIMIT - 1 - lead);
        cut[LIMIT - 1] = 0;
        /* a NUL in the fill ends the line there */
        n = (size_t)snprintf(want, sizeof want, PREFIX "%s\n%s", cut, e.kind == CUT ? WARNING "\n\n" : "");
    }
    compare(name, want, n);
}

/* Keeps a format from being checked by the compiler, which rightly warns
 * about most of these. */
static const char *runtime(const char *format)
{
    static const char *volatile f;
    f = format;
    return f;
}

#define CASE(kind, text, fill, format, ...)                                               \
    do {                                                                                  \
        start_capture();                                                                  \
        nLog("T", NLOG_INFO, runtime(format), __VA_ARGS__);                               \
        end_capture();                                                                    \
        check_written(format, (struct Expected){kind, text, fill});                       \
    } while (0)

static void check_written_out(void)
{
    /* The longest text is INT_MAX characters; one more fails. */
    CASE(CUT, "", ' ', "%2147483647d", 5);
    CASE(ERROR, "", 0, "%2147483647d%d", 5, 6);
    CASE(CUT, "5", ' ', "%-2147483647d", 5);
    CASE(CUT, "", '0', "%.2147483647d", 5);
    CASE(CUT, "+", '0', "%+.2147483646d", 5);
    CASE(ERROR, "", 0, "%+.2147483647d", 5);
    CASE(CUT, "", '0', "%.*u", INT_MAX, 0u);
    CASE(CUT, "", ' ', "%*d", INT_MAX, 5);
    CASE(ERROR, "", 0, "%*d|", INT_MAX, 5);
    CASE(CUT, "5", ' ', "%*d", -INT_MAX, 5);
    CASE(CUT, "abc", ' ', "%s%2147483644d", "abc", 5);
    CASE(ERROR, "", 0, "%s%2147483645d", "abc", 5);
    CASE(CUT, "", ' ', "%2147483647s", "");
    CASE(CUT, "", ' ', "%2147483647c", 'a');
    CASE(CUT, "", 0, "%-2147483647c", 0); /* the NUL ends the line at once */
    CASE(CUT, "0x", '0', "%#.2147483645x", 1u);
    CASE(ERROR, "", 0, "%#.2147483646x", 1u);
    CASE(ERROR, "", 0, "%2147483648d", 5); /* a width past INT_MAX */
    CASE(ERROR, "", 0, "%4294967297d", 5); /* ... that wraps to 1 in 32 bits */
    CASE(ERROR, "", 0, "%.4294967297d", 5);
    /* glibc refuses such a precision on a string; musl ignores it */
    CASE(GLIBC_MUSL(ERROR, LINE), "abc", 0, "%.4294967297s", "abc");
    CASE(ERROR, "", 0, "%2147483647d%2147483647d%s", 1, 2, "x");
    /* 6 GiB in all: a count in 32 bits would wrap to less than INT_MAX */
    CASE(ERROR, "", 0, "%2147483647d%2147483647d%2147483647d", 1, 2, 3);
    /* glibc negates a * width of INT_MIN to 2^31; musl ignores it */
    CASE(GLIBC_MUSL(ERROR, LINE), "5|", 0, "%*d|", INT_MIN, 5);
    CASE(GLIBC_MUSL(ERROR, LINE), "x|", 0, "%*s|", INT_MIN, "x");
    CASE(GLIBC_MUSL(ERROR, LINE), "+|", 0, "%+*.0d|", INT_MIN, 0);
    /* ... which pads an empty field with nothing on both */
    CASE(LINE, "|", 0, "%*s|", INT_MIN, "");
    CASE(LINE, "|", 0, "%-*s|", INT_MIN, "");
    CASE(LINE, "|", 0, "%*.*s|", INT_MIN, 0, "abc");
    CASE(LINE, "|", 0, "%*.0d|", INT_MIN, 0);
    CASE(LINE, "|", 0, "%0*.0x|", INT_MIN, 0u);
    CASE(LINE, "abc|", 0, "%*s%s|", INT_MIN, "", "abc");

    /* Null strings and pointers */
    CASE(LINE, GLIBC_MUSL("[(nil)]", "[0]"), 0, "[%p]", (void *)0);
    CASE(LINE, GLIBC_MUSL("[     (nil)]", "[0000000000]"), 0, "[%010p]", (void *)0);
    CASE(LINE, GLIBC_MUSL("[(nil)     ]", "[0         ]"), 0, "[%-10p]", (void *)0);
    CASE(LINE, GLIBC_MUSL("[(nil)]", POINTER_DIGITS("[00000000]", "[0000000000000000]")), 0, "[%.3p]", (void *)0);
    CASE(LINE, GLIBC_MUSL("[+0x1234]", "[0x1234]"), 0, "[%+p]", (void *)0x1234);
    CASE(LINE, GLIBC_MUSL("[ 0x1234]", "[0x1234]"), 0, "[% p]", (void *)0x1234);
    CASE(LINE, GLIBC_MUSL("[0x00001234]", POINTER_DIGITS("[0x00001234]", "[0x0000000000001234]")), 0, "[%.8p]",
         (void *)0x1234);
    CASE(LINE, "[0x000000000000001234]", 0, "[%020p]", (void *)0x1234);
    CASE(LINE, "[(null)]", 0, "[%s]", (char *)0);
    CASE(LINE, GLIBC_MUSL("[]", "[(nu]"), 0, "[%.3s]", (char *)0);
    CASE(LINE, GLIBC_MUSL("[]", "[(null]"), 0, "[%.5s]", (char *)0);
    CASE(LINE, "[(null)]", 0, "[%.6s]", (char *)0);
    CASE(LINE, GLIBC_MUSL("[        ]", "[(null   ]"), 0, "[%-8.5s]", (char *)0);
}

/* Doubles at their edges, in every style, with the bytes of both C
 * libraries written out; and near INT_MAX characters. */
static void check_written_floats(void)
{
    /* zeros and -0; the sign, 0 and # flags */
    CASE(LINE, "0.000000|0.000000e+00|0", 0, "%f|%e|%g", 0.0, 0.0, 0.0);
    CASE(LINE, "-0.000000|-0.000000e+00|-0", 0, "%f|%e|%g", -0.0, -0.0, -0.0);
    CASE(LINE, "0.00000|0.|0.e+00|0", 0, "%#g|%#.0f|%#.0e|%.0f", 0.0, 0.0, 0.0, 0.0);
    CASE(LINE, "+0.0| 0.0|-00.0|-0.0 |", 0, "%+.1f|% .1f|%05.1f|%-5.1f|", 0.0, 0.0, -0.0, -0.0);
    /* subnormals, the smallest normal, the largest double */
    CASE(LINE, "4.94066e-324|5e-324|4.940656e-324|4.9406564584124654e-324", 0, "%g|%.0e|%e|%.17g",
         4.9406564584124654e-324, 4.9406564584124654e-324, 4.9406564584124654e-324, 4.9406564584124654e-324);
    CASE(LINE, "2.2250738585072009e-308|2.2250738585072014e-308|0", 0, "%.17g|%.17g|%.0f",
         2.2250738585072009e-308, 2.2250738585072014e-308, 2.2250738585072014e-308);
    CASE(LINE, "1.797693e+308|1.8e+308|1.7976931348623157e+308|1.79769E+308", 0, "%e|%.3g|%.17g|%G", DBL_MAX,
         DBL_MAX, DBL_MAX, DBL_MAX);
    /* inf and nan: signs and case, no zeros, no precision */
    CASE(LINE, "inf|INF|inf|INF|inf|INF", 0, "%f|%F|%e|%E|%g|%G", INFINITY, INFINITY, INFINITY, INFINITY,
         INFINITY, INFINITY);
    CASE(LINE, "-inf|-INF|-inf|-INF", 0, "%f|%F|%e|%G", -INFINITY, -INFINITY, -INFINITY, -INFINITY);
    CASE(LINE, "nan|NAN|nan|NAN|-nan|-NAN", 0, "%f|%F|%e|%G|%f|%E", NAN, NAN, NAN, NAN, -NAN, -NAN);
    CASE(LINE, "[+inf| inf|     inf|inf   |inf|nan]", 0, "[%+f|% f|%08.3f|%-6f|%#e|%.3g]", INFINITY, INFINITY,
         INFINITY, INFINITY, INFINITY, NAN);
    /* exact ties go to the even digit; the doubles beside them do not */
    CASE(LINE, "0 2 2 4 -0", 0, "%.0f %.0f %.0f %.0f %.0f", 0.5, 1.5, 2.5, 3.5, -0.5);
    CASE(LINE, "0.12 0.38 0.13 0.12", 0, "%.2f %.2f %.2f %.2f", 0.125, 0.375, 0.12500000000000003,
         0.12499999999999999);
    CASE(LINE, "0.2 0.3 0.5 1.00 2.67 -0.01", 0, "%.1f %.1f %.1f %.2f %.2f %.2f", 0.25, 0.35, 0.45, 1.005,
         2.675, -0.005);
    CASE(LINE, "2e+00 4e+00 1.2e+00 1.4e+00 1.12e+00", 0, "%.0e %.0e %.1e %.1e %.2e", 2.5, 3.5, 1.25, 1.35,
         1.125);
    CASE(LINE, "1.12 0.2 0.3", 0, "%.3g %.1g %.1g", 1.125, 0.25, 0.35);
    /* integers past 2^53, past the cut of a line */
    CASE(LINE, "10000000000000000000000|99999999999999991611392|9007199254740992", 0, "%.0f|%.0f|%.0f", 1e22,
         1e23, 9007199254740993.0);
    CASE(LINE, "123456789012345680.000000|1.000000e-300", 0, "%f|%e", 123456789012345678.0, 1e-300);
    /* large precisions */
    CASE(LINE, "0.100000000000000005551115123125782702118158340454101562500000", 0, "%.60f", 0.1);
    CASE(LINE, "3.33333333333333314830e-01|0.33333333333333331", 0, "%.20e|%.17g", 1.0 / 3, 1.0 / 3);
    CASE(LINE, "0.0000000000000000000000000000010000000000", 0, "%.40f", 1e-30);
    CASE(CUT, "4.940656458412465441765687928682213723650598026143247644255856825006755072702087518652998363616359923797965646954457177309266567103559397963987747960107818781263007131903114045278458171678489821036887186360569987307230500063874091535649843873124733972731", 0, "%.300e", 4.9406564584124654e-324);
    CASE(CUT, "+0.", '0', "%-+320.300f|", 1e-300);
    /* %g: the switch of style on the rounded exponent, trailing zeros, # */
    CASE(LINE, "100000 1e+06 0.0001 1e-05 1.23457e+08", 0, "%g %g %g %g %g", 100000.0, 1000000.0, 0.0001, 0.00001,
         123456789.0);
    CASE(LINE, "1e+06 0.0001 1e+03 100 10", 0, "%g %g %.3g %.3g %.2g", 999999.5, 0.000099999995, 999.5, 99.95,
         9.96);
    CASE(LINE, "0.5 1.25 100 1e+100", 0, "%g %g %g %g", 0.5, 1.25, 100.0, 1e100);
    CASE(LINE, "0.500000 1.00 2. 1. 123456.", 0, "%#g %#.3g %#.0g %#.1g %#g", 0.5, 1.0, 2.5, 0.96, 123456.0);
    /* glibc loses #'s zeros where the rounding carries %f's style into %e's */
    CASE(LINE, GLIBC_MUSL("1.e+03 1.e+02", "1.00e+03 1.0e+02"), 0, "%#.3g %#.2g", 999.96, 99.96);
    /* widths, flags, * fields, the l that changes nothing */
    CASE(LINE, "[     3.142] [3.142     ] [+00003.142] [ 3.142e+00] [+3.142      ] [-00003.14159]", 0,
         "[%10.3f] [%-10.3f] [%+010.3f] [% 010.3e] [%-+12.4g] [%012g]", 3.14159, 3.14159, 3.14159, 3.14159,
         3.14159, -3.14159);
    CASE(LINE, "     3.14|2.718e+00   |0.1", 0, "%*.*f|%-*.*e|%.*g", 9, 2, 3.14159, 12, 3, 2.71828, -1, 0.1);
    CASE(LINE, "1.500000|1.5|1.500000e+00", 0, "%lf|%lg|%le", 1.5, 1.5, 1.5);
    /* the cut: 254 characters fit, 255 do not */
    CASE(FILLED, "1.5", ' ', "%-254.1f", 1.5);
    CASE(CUT, "1.5", ' ', "%-255.1f", 1.5);
    /* near INT_MAX: counted, not written */
    CASE(CUT, "1.", '0', "%.2147483645f", 1.0);
    CASE(ERROR, "", 0, "%.2147483646f", 1.0);
    CASE(CUT, "", ' ', "%2147483647f", 1.0);
    CASE(ERROR, "", 0, "%2147483647f|", 1.0);
    CASE(CUT, "1.", '0', "%.2147483641e", 1.0);
    CASE(ERROR, "", 0, "%.2147483642e", 1.0);
    CASE(LINE, "0.1000000000000000055511151231257827021181583404541015625", 0, "%.2147483647g", 0.1);
    CASE(ERROR, "", 0, "%#.2147483647g", 0.1);
    /* %f's style, whose decimals, precision - 1 - exponent, pass INT_MAX:
     * the value's digits (glibc writes "0", and musl's own printf ends the
     * program) */
    CASE(LINE, "0.000100000000000000004792173602385929598312941379845142364501953125", 0, "%.2147483645g",
         0.0001);
    CASE(LINE, "-0.05000000000000000277555756156289135105907917022705078125", 0, "%.2147483647g", -0.05);
}

#ifndef __GLIBC__
#include <fenv.h>

/* musl's printf rounds as fesetround() says, as glibc's does: the generated
 * doubles again under each other mode. (glibc keeps fesetround in libm,
 * which this test does not link: tests/format_test.cpp runs the modes
 * there.) */
static void check_rounding_modes(long cases)
{
    static const int modes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; i++) {
        if (fesetround(modes[i]) != 0) {
            fprintf(stderr, "FAIL fesetround(%d)\n", modes[i]);
            failures++;
            continue;
        }
        check_generated(cases, 1);
        fesetround(FE_TONEAREST);
    }
}
#endif

/* Formats just outside the grammar, against snprintf: the bytes beside the
 * digits, '/' and ':', are no digits of a width or a precision. */
static void check_beside_the_grammar(void)
{
    static const char *const formats[] = {"[%:d]", "[%/d]", "[%1:d]", "[%.:d]", "[%5.1:d]", "[%-:d]"};
    static char text[256], want[512];
    for (size_t i = 0; i < sizeof formats / sizeof formats[0]; i++) {
        start_capture();
        nLog("T", NLOG_INFO, runtime(formats[i]), 42, 43);
        end_capture();
        int n = snprintf(text, sizeof text, runtime(formats[i]), 42, 43);
        compare(formats[i], want, expected_line(want, sizeof want, text, n));
    }
}

int main(int argc, char **argv)
{
    long cases = argc > 1 ? atol(argv[1]) : 20000;
    rng_state = argc > 2 ? strtoull(argv[2], NULL, 0) : 20261222;
    sink = tmpfile();
    if (!sink || qjt_stdout_to(fileno(sink)) != 0) {
        perror("qjlog_c_format");
        return 2;
    }
    check_generated(cases, 0);
    check_generated(cases, 1);
#ifndef __GLIBC__
    check_rounding_modes(cases / 4);
#endif
    check_written_out();
    check_written_floats();
    check_beside_the_grammar();
    fprintf(stderr, "%s\n", failures ? "FAILED" : "all exact");
    return failures != 0;
}
