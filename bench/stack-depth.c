/*
 * The stack that one call takes at its deepest, the C library's frames
 * included (bench/stack-usage.sh counts the library's alone): each call
 * runs on a thread whose stack was painted with a pattern, and the lowest
 * byte that no longer holds it marks the depth below the thread's entry.
 * Each call runs once before, so that standard output's buffer and the
 * symbols are in place. Not built by CMake; for the 64-bit Arm build:
 *   aarch64-linux-gnu-gcc -O2 -Wl,-z,now -Iinclude bench/stack-depth.c \
 *       -Lbuild/arm64/src -lqjlog -lpthread -o build/arm64/stack-depth
 *   QEMU_LD_PREFIX=/usr/aarch64-linux-gnu LD_LIBRARY_PATH=build/arm64/src \
 *       qemu-aarch64-static build/arm64/stack-depth
 */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <qjlog.h>

enum { STACK = 256 * 1024, PAINT = 0xA5 };

static char text[512];

static void nlog_float(void) { nLog("NET", NLOG_INFO, "temp %5.1f%%", 42.5); }
static void nlog_long_float(void) { nLog("NET", NLOG_INFO, "%.300e", 4.9406564584124654e-324); }
static void nlog_short(void) { nLog("NET", NLOG_INFO, "link %s speed %d", "up", 1000); }
static void snprintf_float(void) { snprintf(text, sizeof text, "temp %5.1f%%", 42.5); }
static void snprintf_long_float(void) { snprintf(text, sizeof text, "%.300e", 4.9406564584124654e-324); }

static const struct {
    const char *name;
    void (*call)(void);
} calls[] = {
    {"nLog temp %5.1f%%", nlog_float},
    {"nLog %.300e", nlog_long_float},
    {"nLog link %s speed %d", nlog_short},
    {"snprintf temp %5.1f%%", snprintf_float},
    {"snprintf %.300e", snprintf_long_float},
};

struct Run {
    void (*call)(void);
    char *entry; /* where the thread's own frame begins */
};

static void *run(void *arg)
{
    volatile char entry;
    struct Run *r = arg;
    r->entry = (char *)&entry;
    r->call();
    return NULL;
}

int main(void)
{
    unsigned char *stack = mmap(NULL, STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED || !freopen("/dev/null", "w", stdout))
        return 2;
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; i++)
        calls[i].call();
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; i++) {
        memset(stack, PAINT, STACK);
        pthread_attr_t attr;
        pthread_t thread;
        struct Run r = {calls[i].call, NULL};
        pthread_attr_init(&attr);
        if (pthread_attr_setstack(&attr, stack, STACK) != 0 || pthread_create(&thread, &attr, run, &r) != 0)
            return 2;
        pthread_join(thread, NULL);
        size_t low = 0;
        while (low < STACK && stack[low] == PAINT)
            low++;
        fprintf(stderr, "%-24s %5zu bytes\n", calls[i].name, (size_t)(r.entry - (char *)(stack + low)));
    }
    return 0;
}
