#define _GNU_SOURCE
#include "reap.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>

static long long now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static int wait_for_good(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return QJT_UNWAITED;
    return status;
}

/* Naps between two looks with clock_nanosleep(), not nanosleep(): a test
 * may count the library's naps by defining nanosleep() itself. The naps
 * start at 50 us, so that a child that ends at once costs little, and
 * double up to 10 ms. */
int qjt_reap(pid_t pid, int limit_ms)
{
    if (limit_ms < 0)
        return wait_for_good(pid);
    long long deadline = now_us() + (long long)limit_ms * 1000;
    long nap_ns = 50000;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0 && errno != EINTR)
            return QJT_UNWAITED;
        if (now_us() >= deadline) {
            kill(pid, SIGKILL);
            wait_for_good(pid);
            return QJT_HUNG;
        }
        const struct timespec nap = {0, nap_ns};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, NULL);
        if (nap_ns < 10000000)
            nap_ns *= 2;
    }
}

const char *qjt_ending(int status)
{
    static char how[48];
    if (status == QJT_HUNG)
        return "hung";
    if (status == QJT_UNWAITED)
        return "could not be waited for";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return NULL;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        return "hung: ended by its alarm";
    if (WIFSIGNALED(status))
        snprintf(how, sizeof how, "killed by signal %d", WTERMSIG(status));
    else
        snprintf(how, sizeof how, "exited with status %d", WEXITSTATUS(status));
    return how;
}
