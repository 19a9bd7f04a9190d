/* The common formats of the benchmarks, written the way programs write them:
 * X(name, format, arguments...). The last one, a float, is formatted by the
 * C library in any case: the control. */
#ifndef QJLOG_BENCH_FORMATS_H
#define QJLOG_BENCH_FORMATS_H

#include <stddef.h>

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
    X(address, "map %#lx len %zu", 0x40001000UL, (size_t)4096)                                \
    X(float_control, "temp %5.1f%%", 42.5)

#endif
