/*
 * Lets a case wait, polling with sched_yield, until a thread has published its id and then until
 * it sleeps.
 */
#define _GNU_SOURCE
#include "settle.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "io.h"

void qjt_announce(pid_t *tid)
{
    __atomic_store_n(tid, (pid_t)syscall(SYS_gettid), __ATOMIC_RELEASE);
}

pid_t qjt_announced(pid_t *tid)
{
    pid_t t;
    /* Zero means not announced yet, so *tid must be 0 before the thread starts. */
    while (!(t = __atomic_load_n(tid, __ATOMIC_ACQUIRE)))
        sched_yield();
    return t;
}

int qjt_wait_until_asleep(pid_t tid)
{
    char path[64], stat[512];
    snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)tid);
    for (;;) {
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            return 0;
        stat[qjt_read_all(fd, stat, sizeof stat - 1)] = '\0';
        close(fd);
        /* The thread's name stands in parentheses and may itself contain ')', so the state follows
           the last one. */
        const char *state = strrchr(stat, ')');
        if (state && state[1] == ' ' && state[2] == 'S')
            return 1;
        sched_yield();
    }
}
