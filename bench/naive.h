// A straightforward stdio logger with the library's exact output, written as
// a reference for the benchmark: every piece goes through its own printf, the
// terminal test is repeated at every step and a dump prints byte by byte.
#ifndef QJLOG_BENCH_NAIVE_H
#define QJLOG_BENCH_NAIVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void naive_init(void);
void naive_log(const char *tag, int32_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void naive_dump(const char *tag, int32_t level, const char *label,
                const uint8_t *data, uint64_t length);

#ifdef __cplusplus
}
#endif

#endif
