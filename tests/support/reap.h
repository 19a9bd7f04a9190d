/* Test fixture in plain C, shared by the C tests and the C++ ones: waiting
 * for a child process, with or without a time limit, and how it ended. */
#ifndef QJLOG_TEST_REAP_H
#define QJLOG_TEST_REAP_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* qjt_reap's statuses for a child that ran past its time limit, and for a
 * pid that could not be waited for (not a child, or reaped already). */
#define QJT_HUNG (-1)
#define QJT_UNWAITED (-2)

/* Waits for child pid to end and returns its wait status. With limit_ms 0
 * or more, a child still running after that long is killed with SIGKILL,
 * reaped, and QJT_HUNG returned; with a negative limit it waits for good. */
int qjt_reap(pid_t pid, int limit_ms);

/* How a child ended, from qjt_reap's status: NULL after exit status 0,
 * else "hung", "could not be waited for", "hung: ended by its alarm" (SIGALRM: a child that bounds
 * itself with alarm() does not catch it), "killed by signal 11" or "exited
 * with status 3". The text lasts until the next call. */
const char *qjt_ending(int status);

#ifdef __cplusplus
}
#endif

#endif
