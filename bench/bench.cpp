// The library against its peers, on the same destinations in one run.
//
// Standard output is switched to /dev/null or to a regular file around each
// benchmark; the report goes to the original standard output through a
// stream of its own. After the table, the ratios to the library's own
// median are printed for every case and destination.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/fmt/bin_to_hex.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <qjlog.h>

#include "formats.h"
#include "naive.h"

namespace {

// ---- destinations --------------------------------------------------------

int nullFd = -1;
int fileFd = -1;

void point_stdout_at(int fd)
{
    fflush(stdout);
    dup2(fd, STDOUT_FILENO);
}

void to_null(const benchmark::State &) { point_stdout_at(nullFd); }

void to_file(const benchmark::State &)
{
    point_stdout_at(nullFd);
    if (ftruncate(fileFd, 0) != 0 || lseek(fileFd, 0, SEEK_SET) != 0)
        abort();
    point_stdout_at(fileFd);
}

void back_to_null(const benchmark::State &) { point_stdout_at(nullFd); }

// ---- the cases -----------------------------------------------------------

const char *const kTag = "NET";
const std::string kMsg200(200, 'm');
const std::string kMsg300(300, 'c');
const char *const kWarning = "WARNING: Previous log was truncated due to insufficient buffer size";

std::shared_ptr<spdlog::logger> spd;

// All lines of the benchmark are INFO, so spdlog's pattern names the level
// literally; its colour range (%^...%$) is that of its colour console sink.
void make_spdlog()
{
    spd = spdlog::stdout_color_mt(kTag);
    spd->set_pattern("%^%-6n:INFO :%v%$");
}

void line_isatty() { benchmark::DoNotOptimize(isatty(fileno(stdout))); }

// The least that any call writing one line can cost: the terminal test and
// one locked write of the very bytes, composed beforehand.
const std::string kShortLine = "NET   :INFO :link up speed 1000\n";
const std::string kLine200 = "NET   :INFO :" + std::string(200, 'm') + "\n";
const std::string kLine254 = "NET   :INFO :" + std::string(254, 'c') +
                             "\nWARNING: Previous log was truncated due to insufficient buffer size\n\n";

void write_precomposed(const std::string &text)
{
    line_isatty();
    fwrite(text.data(), 1, text.size(), stdout);
}

void short_qjlog() { nLog(kTag, NLOG_INFO, "link %s speed %d", "up", 1000); }
void short_printf() { printf("%-6s:%s:link %s speed %d\n", kTag, "INFO ", "up", 1000); }
void short_floor() { line_isatty(); short_printf(); }
void short_limit() { write_precomposed(kShortLine); }
void short_naive() { naive_log(kTag, NLOG_INFO, "link %s speed %d", "up", 1000); }
void short_spdlog() { spd->info("link {} speed {}", "up", 1000); }

void long_qjlog() { nLog(kTag, NLOG_INFO, "%s", kMsg200.c_str()); }
void long_printf() { printf("%-6s:%s:%s\n", kTag, "INFO ", kMsg200.c_str()); }
void long_floor() { line_isatty(); long_printf(); }
void long_limit() { write_precomposed(kLine200); }
void long_naive() { naive_log(kTag, NLOG_INFO, "%s", kMsg200.c_str()); }
void long_spdlog() { spd->info("{}", kMsg200); }

void cut_qjlog() { nLog(kTag, NLOG_INFO, "%s", kMsg300.c_str()); }
void cut_printf() { printf("%-6s:%s:%.254s\n%s\n\n", kTag, "INFO ", kMsg300.c_str(), kWarning); }
void cut_floor() { line_isatty(); cut_printf(); }
void cut_limit() { write_precomposed(kLine254); }
void cut_naive() { naive_log(kTag, NLOG_INFO, "%s", kMsg300.c_str()); }
void cut_spdlog() { spd->info("{:.254}\n{}\n", kMsg300, kWarning); }

uint8_t dumpBytes[65536];

// The bytes of a dump of the first n bytes of dumpBytes.
std::string dump_text(size_t n)
{
    std::string text = "NET   :INFO :rx (Len=" + std::to_string(n) + ")";
    for (size_t i = 0; i < n; i++) {
        char pair[8];
        snprintf(pair, sizeof pair, "%02X ", dumpBytes[i]);
        text += i % 16 == 0 ? "\n      " : i % 4 == 0 ? "   " : "";
        text += pair;
    }
    return text + "\n";
}

template <size_t N> void dump_qjlog() { nLog_au8(kTag, NLOG_INFO, "rx", dumpBytes, N); }
template <size_t N> void dump_limit()
{
    static const std::string text = dump_text(N);
    write_precomposed(text);
}
template <size_t N> void dump_naive() { naive_dump(kTag, NLOG_INFO, "rx", dumpBytes, N); }
template <size_t N> void dump_spdlog()
{
    spd->info("rx (Len={}){:Xp}", N, spdlog::to_hex(dumpBytes, dumpBytes + N, 16));
}

struct Peer {
    const char *name;
    void (*call)();
};

struct Case {
    const char *name;
    int64_t bytesPerCall; // payload bytes, for a per-byte rate; 0 for lines
    std::vector<Peer> peers;
};

const std::vector<Case> kCases = {
    {"short", 0,
     {{"qjlog", short_qjlog}, {"limit", short_limit}, {"printf", short_printf},
      {"floor", short_floor}, {"naive", short_naive}, {"spdlog", short_spdlog}}},
    {"msg200", 0,
     {{"qjlog", long_qjlog}, {"limit", long_limit}, {"printf", long_printf},
      {"floor", long_floor}, {"naive", long_naive}, {"spdlog", long_spdlog}}},
    {"cut254", 0,
     {{"qjlog", cut_qjlog}, {"limit", cut_limit}, {"printf", cut_printf},
      {"floor", cut_floor}, {"naive", cut_naive}, {"spdlog", cut_spdlog}}},
#define FORMAT_CASE(name, format, ...)                                                               \
    {"fmt_" #name, 0,                                                                                \
     {{"qjlog", [] { nLog(kTag, NLOG_INFO, format, __VA_ARGS__); }},                                 \
      {"printf", [] { printf("%-6s:%s:" format "\n", kTag, "INFO ", __VA_ARGS__); }},                \
      {"floor", [] { line_isatty(); printf("%-6s:%s:" format "\n", kTag, "INFO ", __VA_ARGS__); }},          \
      {"literal", [] { line_isatty(); printf("NET   :INFO :" format "\n", __VA_ARGS__); }}}},
    COMMON_FORMATS(FORMAT_CASE)
    FLOAT_FORMATS(FORMAT_CASE)
    {"dump16", 16,
     {{"qjlog", dump_qjlog<16>}, {"limit", dump_limit<16>}, {"naive", dump_naive<16>}, {"spdlog", dump_spdlog<16>}}},
    {"dump256", 256,
     {{"qjlog", dump_qjlog<256>}, {"limit", dump_limit<256>}, {"naive", dump_naive<256>}, {"spdlog", dump_spdlog<256>}}},
    {"dump4096", 4096,
     {{"qjlog", dump_qjlog<4096>}, {"limit", dump_limit<4096>}, {"naive", dump_naive<4096>}, {"spdlog", dump_spdlog<4096>}}},
    {"dump65536", 65536,
     {{"qjlog", dump_qjlog<65536>}, {"limit", dump_limit<65536>}, {"naive", dump_naive<65536>}, {"spdlog", dump_spdlog<65536>}}},
};

// Serialised short lines from several threads: the time column is the
// whole run's wall time divided by the lines of all threads. 32 threads
// outnumber the cores of most machines: some wait for a core, not only for
// the lock.
const std::vector<Peer> kThreadPeers = {{"qjlog", short_qjlog},
                                        {"limit", short_limit},
                                        {"floor", short_floor},
                                        {"naive", short_naive},
                                        {"spdlog", short_spdlog}};
const int kThreadCounts[] = {1, 2, 4, 8, 32};

void run_calls(benchmark::State &state, void (*call)(), int64_t bytesPerCall)
{
    for (auto _ : state)
        call();
    state.SetItemsProcessed(state.iterations());
    if (bytesPerCall)
        state.SetBytesProcessed(state.iterations() * bytesPerCall);
}

struct Dest {
    const char *name;
    void (*setup)(const benchmark::State &);
};
const Dest kDests[] = {{"null", to_null}, {"file", to_file}};

void register_all()
{
    for (const Dest &d : kDests) {
        for (const Case &c : kCases)
            for (const Peer &p : c.peers)
                benchmark::RegisterBenchmark((std::string(c.name) + "/" + p.name + "/" + d.name).c_str(),
                                             run_calls, p.call, c.bytesPerCall)
                    ->Setup(d.setup)
                    ->Teardown(back_to_null);
        for (const Peer &p : kThreadPeers)
            for (int n : kThreadCounts)
                benchmark::RegisterBenchmark((std::string("threads/") + p.name + "/" + d.name).c_str(),
                                             run_calls, p.call, int64_t{0})
                    ->Setup(d.setup)
                    ->Teardown(back_to_null)
                    ->Threads(n)
                    ->UseRealTime();
    }
}

// ---- the report ----------------------------------------------------------

// The console table, then one line for every case, destination and thread
// count: the median time of each peer and its ratio to the library's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            if (r.error_occurred || !(median || single))
                continue;
            record(r.run_name.function_name, r.threads, r.family_index, r.GetAdjustedRealTime());
        }
    }

    void Finalize() override
    {
        static const char *const peers[] = {"qjlog", "limit", "floor", "literal", "printf", "naive", "spdlog"};
        std::ostream &os = GetOutputStream();
        os << "\nMedian ns per call (for threads: wall time / all threads' lines), and in\n"
              "brackets the peer's time / qjlog's: above 1, qjlog is faster.\n";
        char line[256];
        int n = snprintf(line, sizeof line, "%-22s", "case");
        for (const char *p : peers)
            n += snprintf(line + n, sizeof line - n, "%16s", p);
        os << line << "\n";
        // In the order of registration, whatever order they ran in.
        std::map<int64_t, std::string> order;
        for (const auto &f : first_)
            order[f.second] = f.first;
        for (const auto &o : order) {
            const std::string &key = o.second;
            const auto &times = groups_[key];
            auto self = times.find("qjlog");
            if (self == times.end())
                continue;
            n = snprintf(line, sizeof line, "%-22s%16.0f", key.c_str(), self->second);
            for (size_t i = 1; i < sizeof peers / sizeof peers[0]; i++) {
                auto t = times.find(peers[i]);
                if (t == times.end())
                    n += snprintf(line + n, sizeof line - n, "%16s", "");
                else
                    n += snprintf(line + n, sizeof line - n, "%9.0f (%4.2f)", t->second,
                                  t->second / self->second);
            }
            os << line << "\n";
        }
        os.flush();
    }

private:
    // "case/peer/dest" with threads N goes to group "case/dest[/threads:N]".
    void record(const std::string &name, int64_t threads, int64_t family, double time)
    {
        size_t a = name.find('/'), b = name.rfind('/');
        if (a == std::string::npos || a == b)
            return;
        std::string key = name.substr(0, a) + name.substr(b);
        if (name.compare(0, 8, "threads/") == 0)
            key += "/threads:" + std::to_string(threads);
        if (!first_.count(key) || family < first_[key])
            first_[key] = family;
        groups_[key][name.substr(a + 1, b - a - 1)] = time;
    }

    std::map<std::string, int64_t> first_; // a group's first registration
    std::map<std::string, std::map<std::string, double>> groups_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    // The report keeps the original standard output.
    int reportFd = dup(STDOUT_FILENO);
    char path[] = "/tmp/qjlog-bench-XXXXXX";
    nullFd = open("/dev/null", O_WRONLY);
    fileFd = mkstemp(path);
    if (reportFd < 0 || nullFd < 0 || fileFd < 0) {
        perror("qjlog_bench");
        return 1;
    }
    unlink(path);
    __gnu_cxx::stdio_filebuf<char> reportBuf(reportFd, std::ios::out);
    std::ostream report(&reportBuf);

    // Standard output is first used on /dev/null, so it is fully buffered,
    // as any redirected output would be.
    point_stdout_at(nullFd);
    for (size_t i = 0; i < sizeof dumpBytes; i++)
        dumpBytes[i] = (uint8_t)(i * 37 + 11);
    nLog_Init();
    naive_init();
    make_spdlog();
    register_all();

    RatioReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    spdlog::shutdown();
    nLog_DeInit();
    return 0;
}
