/* Test fixture in plain C: threads that a case starts, settled before it
 * goes on. A thread says that it runs its own code, and where it is to
 * wait, the case waits until it sleeps there. */
#ifndef QJLOG_TEST_SETTLE_H
#define QJLOG_TEST_SETTLE_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called first by a thread that a case starts: stores its kernel id. */
void qjt_announce(pid_t *tid);

/* Waits until the thread started with `tid` has announced itself; returns
 * its id. */
pid_t qjt_announced(pid_t *tid);

/* Waits until thread tid sleeps (/proc/self/task/TID/stat), where the case
 * has it wait: the only place where it can. Returns 0 if it ended instead. */
int qjt_wait_until_asleep(pid_t tid);

#ifdef __cplusplus
}
#endif

#endif
