/* The formats of the benchmarks, written the way programs write them:
 * X(name, format, arguments...). COMMON_FORMATS are the integer, string
 * and pointer lines; FLOAT_FORMATS the lines of floating point. */
#ifndef QJLOG_BENCH_FORMATS_H
#define QJLOG_BENCH_FORMATS_H

#include <stddef.h>

/* Each list hands its entries to whatever macro the user passes as X, so one list can yield
   functions, table rows or text. The entries have no separator between them, and X must supply its
   own comma where it needs one. The name is pasted into identifiers and strings, fd_errno giving
   icount_qjlog_fd_errno and "fmt_fd_errno", so it has to be unique across both lists. The format
   must be a string literal, as users join it to a prefix and "\n", and at least one argument must
   follow it. Arguments pass through "..." unconverted, hence the casts and suffixes that match
   %zu, %ld or %llu. */
#define COMMON_FORMATS(X)                                                                        \
    X(rx_crc, "rx %zu bytes, crc %08x", (size_t)1514, 0x1c291ca3u)                             \
    X(peer_port, "peer %p port %u", (void *)0x7f3a5c0012f0, 8080u)                             \
    X(offset_of, "offset %ld of %lu", 4096L, 1048576UL)                                        \
    X(column, "%-8s|%5d|", "eth0", 42)                                                         \
    X(mac, "%02x:%02x:%02x:%02x:%02x:%02x", 0x00, 0x1b, 0x21, 0x3c, 0x9d, 0xf8)                 \
    X(progress, "read %lld/%lld bytes (%3u%%)", 1073741824LL, 4294967296LL, 25u)               \
    X(fd_errno, "fd=%d errno=%d (%s)", 7, 11, "Resource temporarily unavailable")              \
    X(two_strings, "%s: %s", "open", "No such file or directory")                             \
    X(hex_word, "0x%08X", 0xCAFEF00Du)                                                         \
    X(state, "state %c -> %c", 'I', 'R')                                                       \
    X(counter, "%-16s %10llu", "rx_packets", 123456789ULL)                                      \
    X(address, "map %#lx len %zu", 0x40001000UL, (size_t)4096)

/* Sensor readings, timings, loads and ratios as device programs log them. */
#define FLOAT_FORMATS(X)                                                                         \
    X(temp, "temp %.1f C", 36.6)                                                               \
    X(volts, "v=%g", 3.3)                                                                      \
    X(elapsed, "%8.3f ms", 12.345)                                                             \
    X(load, "load %.2f %.2f %.2f", 0.52, 0.58, 0.59)                                           \
    X(ratio, "ratio %.2f%%", 97.25)                                                            \
    X(position, "pos %f,%f", 51.507351, -0.127758)                                             \
    X(gain, "gain %+.1f dB", -6.02)                                                            \
    X(sci, "%e", 0.000123)                                                                     \
    X(supply, "%.3g V", 3.2999)                                                                \
    X(uptime, "t=%.6f", 12.345678)                                                             \
    X(done, "%5.1f%% done", 42.5)                                                              \
    X(cpu, "cpu%d %.1f%% irq %u", 2, 17.3, 1042u)

#endif
