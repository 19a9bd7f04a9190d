// Differential fuzz target: the input chooses calls (tag, level, message text
// or arguments of a few fixed formats, formats of the library's whole
// integer, character, string, pointer and floating-point grammar, hex dump
// data) and whether
// standard output is a raw pseudo-terminal or a file; every call's bytes
// must equal what the test tree's model says, from the C library's own
// snprintf where a message is formatted. The format string is the input's
// only as the grammar allows: no %n, nothing the C library might refuse.
//
// Standard output stays on one file and one terminal, opened once; each call
// points descriptor 1 at one of them with dup2 and reads back what it wrote.
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <qjlog.h>

#include "support/capture.h"
#include "support/model.h"

namespace {

struct Sinks {
    int file = -1;
    int master = -1, slave = -1;
};

void die(const char *what)
{
    fprintf(stderr, "nlog_fuzz: %s: %s\n", what, strerror(errno));
    abort();
}

const Sinks &sinks()
{
    static const Sinks s = [] {
        Sinks k;
        FILE *f = tmpfile();
        if (!f || qjt_open_raw_terminal(&k.master, &k.slave) != 0)
            die("set-up");
        k.file = fileno(f);
        // libFuzzer's timer signal must not cut short the writes under test.
        struct sigaction sa;
        if (sigaction(SIGALRM, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN) {
            sa.sa_flags |= SA_RESTART;
            sigaction(SIGALRM, &sa, nullptr);
        }
        return k;
    }();
    return s;
}

void point_stdout(bool tty)
{
    if (dup2(tty ? sinks().slave : sinks().file, STDOUT_FILENO) < 0)
        die("dup2");
    if (!tty && (ftruncate(sinks().file, 0) != 0 || lseek(sinks().file, 0, SEEK_SET) != 0))
        die("truncate");
}

// The library never writes a NUL byte, so one written after its output marks
// where that output ends on the terminal: the terminal stays open from call
// to call, so no reader can wait for its end as the tests' Terminal does.
std::string read_back_terminal()
{
    if (write(sinks().slave, "", 1) != 1)
        die("write mark");
    std::string out;
    char buf[4096];
    while (out.empty() || out.back() != '\0') {
        struct pollfd p = {sinks().master, POLLIN, 0};
        int ready = poll(&p, 1, 5000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 1)
            die("terminal output never ended");
        ssize_t n = read(sinks().master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            die("read terminal");
        out.append(buf, (size_t)n);
    }
    out.pop_back();
    return out;
}

// What the formatter makes of a fixed format and its arguments, in full.
// Returns false when it fails.
template <typename... Args>
bool formatted(std::string *text, const char *format, Args... args)
{
    int n = snprintf(nullptr, 0, format, args...);
    if (n < 0)
        return false;
    std::vector<char> buf((size_t)n + 1);
    snprintf(buf.data(), buf.size(), format, args...);
    text->assign(buf.data(), (size_t)n);
    return true;
}

// Levels 1 to 4, 0, negative, above 4, and any 32-bit value.
int32_t choose_level(FuzzedDataProvider &in)
{
    int pick = in.ConsumeIntegralInRange(0, 7);
    return pick == 7 ? in.ConsumeIntegral<int32_t>() : pick - 1;
}

struct Call {
    std::string what;     // for the report of a difference
    std::string expected; // the model's bytes
};

// ---- formats of the formatter's grammar ------------------------------------
// Three int arguments (for * fields and conversions of ints), then one of a
// chosen type. Widths and precisions may come near INT_MAX: the C library
// takes seconds to pad those, so its reference format has them shortened to
// 1000 to 1999, which keeps the first 254 bytes and the cut, and the bytes
// taken out are added to its result.
struct Grammar {
    std::string format, reference;
    long long removed = 0;
    int ints[3] = {0, 0, 0}, refInts[3] = {0, 0, 0};
    int nints = 0;
};

// A width or precision: small, around the cut, or near INT_MAX.
int field_size(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegralInRange(0, 20);
    case 1: return in.ConsumeIntegralInRange(240, 270);
    case 2: return INT_MAX - in.ConsumeIntegralInRange(0, 300);
    default: return in.ConsumeIntegralInRange(0, 600);
    }
}

int shortened(int size, long long *removed)
{
    if (size < 2000)
        return size;
    *removed += size - (1000 + size % 1000);
    return 1000 + size % 1000;
}

void add_literal(FuzzedDataProvider &in, Grammar *g)
{
    for (char c : in.ConsumeRandomLengthString(in.ConsumeBool() ? 8 : 300)) {
        const char *piece = c == '%' ? "%%" : c ? nullptr : "z";
        g->format += piece ? piece : std::string(1, c);
        g->reference += piece ? piece : std::string(1, c);
    }
}

// What a precision does: pads integers with zeros; bounds a string and is
// ignored by %c, so it needs no shortening; pads a pointer other than null,
// so that only small ones go with %p. It adds digits to %f and %e (the
// zeros past a double's finite expansion, which has at most 1074 places:
// shortened to 1000 or more it rounds nothing that shows), and to %#g;
// without # it gives %g no digits past the expansion (767 at most), so that
// a shortened one writes the same text. glibc hands a precision of INT_MAX
// on %f and %e to vsnprintf, which takes seconds: FLOAT leaves it out.
// GENERAL is %g's until its flags say which of the two it is.
enum Precision { PADS, BOUNDS, SMALL, FLOAT, GENERAL, CAPPED };

// After a width near INT_MAX, the precision stays below the shortened one:
// the field's length is the larger of the two, and the shortening is counted
// once.
int precision_size(FuzzedDataProvider &in, Precision kind, bool hugeWidth)
{
    if (kind == SMALL)
        return in.ConsumeIntegralInRange(0, 30);
    int n = hugeWidth ? in.ConsumeIntegralInRange(0, 600) : field_size(in);
    return kind == FLOAT && n == INT_MAX ? n - 1 : n;
}

// A precision shortened for the reference, and counted where it adds bytes.
int shortened_precision(int n, Precision kind, long long *removed)
{
    long long uncounted = 0;
    return kind == BOUNDS || kind == SMALL ? n : shortened(n, kind == CAPPED ? &uncounted : removed);
}

void add_star(FuzzedDataProvider &in, Grammar *g, bool width, Precision kind, bool hugeWidth)
{
    g->format += width ? "*" : ".*";
    g->reference += width ? "*" : ".*";
    int n = width ? field_size(in) : precision_size(in, kind, hugeWidth);
    if (in.ConsumeBool()) { // negative: left-justified, or no precision
        g->ints[g->nints] = n == INT_MAX && !width ? INT_MIN : -n;
        g->refInts[g->nints] = width ? -shortened(n, &g->removed) : g->ints[g->nints];
    } else {
        g->ints[g->nints] = n;
        g->refInts[g->nints] = width ? shortened(n, &g->removed) : shortened_precision(n, kind, &g->removed);
    }
    g->nints++;
}

void add_digits(FuzzedDataProvider &in, Grammar *g, bool width, Precision kind, bool hugeWidth)
{
    int n = width ? field_size(in) : precision_size(in, kind, hugeWidth);
    const char *dot = width ? "" : ".";
    g->format += dot + std::to_string(n);
    g->reference += dot + std::to_string(width ? shortened(n, &g->removed) : shortened_precision(n, kind, &g->removed));
}

// Flags, width and precision; a * takes the next int.
void add_spec(FuzzedDataProvider &in, Grammar *g, bool star_w, bool star_p, Precision kind)
{
    g->format += "%";
    g->reference += "%";
    bool alt = false;
    for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; n--) {
        char flag = "-0+ #"[in.ConsumeIntegralInRange(0, 4)];
        g->format += flag;
        g->reference += flag;
        alt |= flag == '#';
    }
    if (kind == GENERAL)
        kind = alt ? FLOAT : CAPPED;
    long long removed = g->removed;
    if (star_w)
        add_star(in, g, true, kind, false);
    else if (in.ConsumeBool())
        add_digits(in, g, true, kind, false);
    bool hugeWidth = g->removed != removed;
    if (star_p)
        add_star(in, g, false, kind, hugeWidth);
    else if (in.ConsumeBool())
        add_digits(in, g, false, kind, hugeWidth);
}

Precision precision_of(const std::string &conv)
{
    switch (conv.back()) {
    case 's':
    case 'c': return BOUNDS;
    case 'p': return SMALL;
    case 'g':
    case 'G': return GENERAL;
    case 'f':
    case 'F':
    case 'e':
    case 'E': return FLOAT;
    default: return PADS;
    }
}

// Any bits; or a value of few binary places, as a tie or beside one.
double double_of(FuzzedDataProvider &in)
{
    if (in.ConsumeBool()) {
        uint64_t bits = in.ConsumeIntegral<uint64_t>();
        double x;
        memcpy(&x, &bits, sizeof x);
        return x;
    }
    return (double)in.ConsumeIntegral<int32_t>() / (double)(1 << in.ConsumeIntegralInRange(0, 24));
}

const char *const kIntConversions[] = {"d", "i", "u", "x", "X", "o", "c", "hhd", "hhu", "hhx", "hd", "hu", "ho"};
const char *const kLengths[] = {"", "l", "ll", "j", "z", "t"};

template <typename T> void grammar_call(Call *c, const char *tag, int32_t level, bool tty, const Grammar &g, T last)
{
    nLog(tag, level, g.format.c_str(), g.ints[0], g.ints[1], g.ints[2], last);
    c->what += " \"" + qjtest::visible(g.format.c_str()) + "\" ints " + std::to_string(g.ints[0]) + " " +
               std::to_string(g.ints[1]) + " " + std::to_string(g.ints[2]);
    std::string text;
    bool ok = formatted(&text, g.reference.c_str(), g.refInts[0], g.refInts[1], g.refInts[2], last);
    if (!ok || (long long)text.size() + g.removed > INT_MAX)
        c->expected = qjtest::expected_format_error(tag, level, tty);
    else
        c->expected = qjtest::expected_formatted(tag, level, text, tty);
}

std::string int_conversion(FuzzedDataProvider &in)
{
    return kIntConversions[in.ConsumeIntegralInRange<size_t>(0, std::size(kIntConversions) - 1)];
}

void grammar(FuzzedDataProvider &in, Call *c, const char *tag, int32_t level, bool tty)
{
    Grammar g;
    add_literal(in, &g);
    bool last_w = in.ConsumeIntegralInRange(0, 2) == 0, last_p = in.ConsumeIntegralInRange(0, 2) == 0;
    for (int lead = 3 - last_w - last_p; lead > 0;) {
        bool w = lead >= 2 && in.ConsumeIntegralInRange(0, 2) == 0;
        bool p = lead - w >= 2 && in.ConsumeIntegralInRange(0, 2) == 0;
        std::string conv = int_conversion(in);
        add_spec(in, &g, w, p, precision_of(conv));
        g.format += conv;
        g.reference += conv;
        g.ints[g.nints] = g.refInts[g.nints] = in.ConsumeIntegral<int>();
        g.nints++;
        lead -= 1 + w + p;
        add_literal(in, &g);
    }
    // The last argument: 0 to 5 an integer of each length, 6 a string, 7 a
    // pointer, 8 an int, 9 a double (with l or not, which changes nothing).
    int type = in.ConsumeIntegralInRange(0, 9);
    std::string conv = type == 6   ? "s"
                       : type == 7 ? "p"
                       : type == 8 ? int_conversion(in)
                       : type == 9 ? (in.ConsumeBool() ? "l" : "") + std::string(1, "fFeEgG"[in.ConsumeIntegralInRange(0, 5)])
                                   : kLengths[type] + std::string(1, "diuxXo"[in.ConsumeIntegralInRange(0, 5)]);
    // A precision adds nothing to inf and nan.
    double x = type == 9 ? double_of(in) : 0.0;
    add_spec(in, &g, last_w, last_p, type == 9 && !std::isfinite(x) ? CAPPED : precision_of(conv));
    Grammar rest;
    add_literal(in, &rest);
    g.format += conv + rest.format;
    g.reference += conv + rest.reference;
    long long v = in.ConsumeIntegral<long long>();
    std::string str = in.ConsumeRandomLengthString(300);
    switch (type) {
    case 0: grammar_call(c, tag, level, tty, g, (int)v); break;
    case 1: grammar_call(c, tag, level, tty, g, (long)v); break;
    case 2: grammar_call(c, tag, level, tty, g, v); break;
    case 3: grammar_call(c, tag, level, tty, g, (intmax_t)v); break;
    case 4: grammar_call(c, tag, level, tty, g, (size_t)v); break;
    case 5: grammar_call(c, tag, level, tty, g, (ptrdiff_t)v); break;
    case 6: grammar_call(c, tag, level, tty, g, v & 1 ? (const char *)nullptr : str.c_str()); break;
    case 7: grammar_call(c, tag, level, tty, g, v & 1 ? nullptr : (void *)(uintptr_t)v); break;
    case 9: grammar_call(c, tag, level, tty, g, x); break;
    default: grammar_call(c, tag, level, tty, g, v & 1 ? 0 : (int)v); break;
    }
}

// Makes one library call chosen by the input and returns what it should write.
Call one_call(FuzzedDataProvider &in, bool tty)
{
    bool nullTag = in.ConsumeIntegralInRange(0, 31) == 0;
    std::string tagText = in.ConsumeRandomLengthString(600);
    const char *tag = nullTag ? nullptr : tagText.c_str();
    int32_t level = choose_level(in);
    Call c;
    c.what = "tag \"" + qjtest::visible(nullTag ? "(null pointer)" : tagText.c_str()) + "\" level " + std::to_string(level);
    std::string text;

    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: {
        std::string msg = in.ConsumeRandomLengthString(600);
        nLog(tag, level, "%s", msg.c_str());
        c.what += " \"%s\" \"" + qjtest::visible(msg.c_str()) + "\"";
        c.expected = qjtest::expected_line(tag, level, msg.c_str(), tty);
        break;
    }
    case 1: {
        bool empty = in.ConsumeBool();
        if (empty)
            nLog(tag, level, "");
        else
            nLog(tag, level, nullptr);
        c.what += empty ? " format \"\"" : " null format";
        c.expected = qjtest::expected_line(tag, level, nullptr, tty);
        break;
    }
    case 2: {
        int i = in.ConsumeIntegral<int>();
        unsigned u = in.ConsumeIntegral<unsigned>();
        unsigned long long ll = in.ConsumeIntegral<unsigned long long>();
        char ch = in.ConsumeIntegral<char>();
        nLog(tag, level, "%d|%u|%x|%llX|%c|%o", i, u, u, ll, ch, u);
        c.what += " \"%d|%u|%x|%llX|%c|%o\"";
        formatted(&text, "%d|%u|%x|%llX|%c|%o", i, u, u, ll, ch, u);
        c.expected = qjtest::expected_formatted(tag, level, text, tty);
        break;
    }
    case 3: {
        int width = in.ConsumeIntegralInRange(-300, 600), width2 = in.ConsumeIntegralInRange(-300, 600);
        int i = in.ConsumeIntegral<int>();
        std::string msg = in.ConsumeRandomLengthString(300);
        nLog(tag, level, "%*d:%-*s|", width, i, width2, msg.c_str());
        c.what += " \"%*d:%-*s|\" widths " + std::to_string(width) + ", " + std::to_string(width2);
        formatted(&text, "%*d:%-*s|", width, i, width2, msg.c_str());
        c.expected = qjtest::expected_formatted(tag, level, text, tty);
        break;
    }
    case 4: {
        int precision = in.ConsumeIntegralInRange(-1, 400);
        std::string a = in.ConsumeRandomLengthString(400), b = in.ConsumeRandomLengthString(100);
        nLog(tag, level, "%.*s%%%s", precision, a.c_str(), b.c_str());
        c.what += " \"%.*s%%%s\" precision " + std::to_string(precision);
        formatted(&text, "%.*s%%%s", precision, a.c_str(), b.c_str());
        c.expected = qjtest::expected_formatted(tag, level, text, tty);
        break;
    }
    case 5: {
        // Wide text the C locale may not convert: the formatting can fail.
        std::vector<wchar_t> w;
        for (size_t n = in.ConsumeIntegralInRange(0, 80); n > 0 && in.remaining_bytes(); n--)
            w.push_back((wchar_t)in.ConsumeIntegralInRange<uint32_t>(1, 0x17F));
        w.push_back(0);
        nLog(tag, level, "<%ls>", w.data());
        c.what += " \"<%ls>\"";
        c.expected = formatted(&text, "<%ls>", w.data()) ? qjtest::expected_formatted(tag, level, text, tty)
                                                        : qjtest::expected_format_error(tag, level, tty);
        break;
    }
    case 6:
        grammar(in, &c, tag, level, tty);
        break;
    default: {
        bool nullLabel = in.ConsumeIntegralInRange(0, 31) == 0;
        std::string label = in.ConsumeRandomLengthString(100);
        std::vector<uint8_t> data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 2048));
        const uint8_t *p = data.data();
        uint64_t length = data.size();
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: // no data: only a length of 0 is accepted
            p = nullptr;
            length = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint64_t>();
            break;
        case 1: // a count above the limit is refused before any byte is read
            length = 0x80000000ull + in.ConsumeIntegralInRange<uint64_t>(0, 0xFFFFFFFF);
            break;
        }
        const char *l = nullLabel ? nullptr : label.c_str();
        nLog_au8(tag, level, l, p, length);
        c.what += " dump \"" + qjtest::visible(nullLabel ? "(null pointer)" : label.c_str()) + "\" data " +
                  (p ? "" : "null ") + "length " + std::to_string(length);
        c.expected = qjtest::expected_dump(tag, level, l, p, length, tty);
        break;
    }
    }
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    bool tty = in.ConsumeBool();
    bool serialised = in.ConsumeBool();
    if (serialised && nLog_Init() != 0)
        die("nLog_Init");
    for (int n = 0; n < 8 && in.remaining_bytes() > 0; n++) {
        point_stdout(tty);
        Call c = one_call(in, tty);
        fflush(stdout);
        std::string got = tty ? read_back_terminal() : qjtest::read_back(sinks().file);
        if (got != c.expected) {
            fprintf(stderr, "difference on a %s, call %d: %s\n  want: %s\n  got:  %s\n",
                    tty ? "terminal" : "file", n, c.what.c_str(), qjtest::visible(c.expected).c_str(),
                    qjtest::visible(got).c_str());
            abort();
        }
    }
    if (serialised && nLog_DeInit() != 0)
        die("nLog_DeInit");
    return 0;
}
