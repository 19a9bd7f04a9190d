// Differential fuzz target: the input chooses calls (tag, level, message text
// or arguments of a few fixed formats, hex dump data) and whether standard
// output is a raw pseudo-terminal or a file; every call's bytes must equal
// what the test tree's model says. The format string is never the input's.
//
// Standard output stays on one file and one terminal, opened once; each call
// points descriptor 1 at one of them with dup2 and reads back what it wrote.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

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
        if (!f || openpty(&k.master, &k.slave, nullptr, nullptr, nullptr) != 0)
            die("set-up");
        k.file = fileno(f);
        struct termios raw;
        tcgetattr(k.slave, &raw);
        cfmakeraw(&raw); // bytes reach the master unchanged
        tcsetattr(k.slave, TCSANOW, &raw);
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

std::string read_back_file()
{
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(sinks().file, buf, sizeof buf, at)) > 0; at += n)
        out.append(buf, (size_t)n);
    return out;
}

// The library never writes a NUL byte, so one written after its output marks
// where that output ends on the terminal.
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

    switch (in.ConsumeIntegralInRange(0, 6)) {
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
        std::string got = tty ? read_back_terminal() : read_back_file();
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
