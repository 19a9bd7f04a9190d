/* Hex dumps to a regular file and to /dev/null through standard output
 * buffers of several sizes: the stream's own (the file system's block, 4 KiB
 * on most) and larger ones given with setvbuf(). A fully buffered stream
 * passes its bytes on a buffer at a time, so for a long dump the buffer's
 * size sets how many write calls the kernel takes. Every case runs in a
 * child process of its own, as setvbuf() must come before any output: the
 * report goes through a stream of its own, so that standard output is
 * untouched when a child forks off. A case whose child fails fails the run.
 * usage: qjlog_bufsize [REPETITIONS]   (default 15; 20 dumps each) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <qjlog.h>

enum { DUMPS = 20, MAX_REPETITIONS = 100 };

static const size_t bufferSizes[] = {0, 16384, 65536, 262144}; /* 0: the stream's own */
static const size_t dumpSizes[] = {4096, 65536};
static const char *const destNames[] = {"file", "null"};

static char buffer[262144];
static uint8_t data[65536];

static double now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* In the child: standard output on fd, with the given buffer; the median
 * time of one dump. */
static double median_dump_ns(int fd, size_t bufferSize, size_t dumpSize, int repetitions)
{
    dup2(fd, STDOUT_FILENO);
    if (bufferSize)
        setvbuf(stdout, buffer, _IOFBF, bufferSize);
    nLog_Init();
    double t[MAX_REPETITIONS];
    for (int r = 0; r < repetitions; r++) {
        double t0 = now_ns();
        for (int k = 0; k < DUMPS; k++)
            nLog_au8("DUMP", NLOG_DEBUG, "data", data, dumpSize);
        fflush(stdout);
        t[r] = (now_ns() - t0) / DUMPS;
    }
    qsort(t, (size_t)repetitions, sizeof t[0], by_value);
    return t[repetitions / 2];
}

/* One case in a child process; its result comes back through a pipe. */
static double run_case(int dest, size_t bufferSize, size_t dumpSize, int repetitions)
{
    char path[] = "/tmp/qjlog-bufsize-XXXXXX";
    int fd = dest == 0 ? mkstemp(path) : open("/dev/null", O_WRONLY);
    int result[2];
    if (fd < 0 || pipe(result) != 0) {
        perror("qjlog_bufsize");
        exit(1);
    }
    if (dest == 0)
        unlink(path);
    pid_t pid = fork();
    if (pid == 0) {
        double ns = median_dump_ns(fd, bufferSize, dumpSize, repetitions);
        _exit(write(result[1], &ns, sizeof ns) != sizeof ns);
    }
    close(result[1]);
    double ns = -1;
    if (read(result[0], &ns, sizeof ns) != sizeof ns)
        ns = -1;
    int status = 0;
    waitpid(pid, &status, 0);
    close(result[0]);
    close(fd);
    if (ns < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "qjlog_bufsize: %zu-byte dumps to %s with a buffer of %zu bytes failed (wait status %#x)\n",
                dumpSize, destNames[dest], bufferSize, (unsigned)status);
        exit(1);
    }
    return ns;
}

int main(int argc, char **argv)
{
    int repetitions = argc > 1 ? atoi(argv[1]) : 15;
    if (repetitions < 1 || repetitions > MAX_REPETITIONS) {
        fprintf(stderr, "usage: qjlog_bufsize [REPETITIONS]   (1 to %d)\n", MAX_REPETITIONS);
        return 2;
    }
    FILE *report = fdopen(dup(STDOUT_FILENO), "w");
    if (!report) {
        perror("qjlog_bufsize");
        return 1;
    }
    setvbuf(report, NULL, _IOLBF, 0);
    for (size_t i = 0; i < sizeof data; i++)
        data[i] = (uint8_t)(i * 7);

    fprintf(report, "Median ns per dump (%d dumps a repetition, %d repetitions)\n", DUMPS, repetitions);
    fprintf(report, "%-18s", "stdout buffer");
    for (int dest = 0; dest < 2; dest++)
        for (size_t d = 0; d < sizeof dumpSizes / sizeof dumpSizes[0]; d++)
            fprintf(report, " %9zu B/%s", dumpSizes[d], destNames[dest]);
    fprintf(report, "\n");
    for (size_t b = 0; b < sizeof bufferSizes / sizeof bufferSizes[0]; b++) {
        if (bufferSizes[b])
            fprintf(report, "%-18zu", bufferSizes[b]);
        else
            fprintf(report, "%-18s", "the stream's own");
        for (int dest = 0; dest < 2; dest++)
            for (size_t d = 0; d < sizeof dumpSizes / sizeof dumpSizes[0]; d++)
                fprintf(report, " %16.0f", run_case(dest, bufferSizes[b], dumpSizes[d], repetitions));
        fprintf(report, "\n");
    }
    return 0;
}
