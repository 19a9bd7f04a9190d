/* Shows every call of the library: all levels, a cut line, hex dumps and
 * several threads logging whole lines after nLog_Init(). */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <qjlog.h>

enum { THREADS = 4, LINES_PER_THREAD = 3 };

static void *worker(void *arg)
{
    /* The id travels inside the pointer value itself, so no thread reads a variable that main() is
       changing. */
    int id = (int)(intptr_t)arg;
    uint8_t frame[6] = {0xA5, (uint8_t)id, 0x00, 0x10, 0xFE, 0xFF};

    for (int i = 0; i < LINES_PER_THREAD; i++)
        nLog("WORKER", NLOG_DEBUG, "thread %d step %d of %d", id, i + 1, LINES_PER_THREAD);
    nLog_au8("WORKER", NLOG_DEBUG, "frame", frame, sizeof frame);
    return NULL;
}

int main(void)
{
    /* Comes before the first line and before any thread starts, as whole lines from several
       threads depend on it. */
    if (nLog_Init() != 0)
        return 1;

    nLog("DEMO", NLOG_ERROR, "disk %s is %d%% full", "/dev/sda1", 97);
    nLog("DEMO", NLOG_WARN, "retrying in %d ms", 250);
    nLog("NET", NLOG_INFO, "link %s", "up");
    nLog("STORAGE", NLOG_DEBUG, "a tag longer than six characters is written whole");
    nLog("DEMO", NLOG_INFO, NULL);

    char longText[300];
    memset(longText, 'x', sizeof longText - 1);
    longText[sizeof longText - 1] = '\0';
    /* 299 characters, enough to be cut; passed as an argument, the text is not read as a format. */
    nLog("DB", NLOG_WARN, "%s", longText);

    uint8_t rx[20];
    for (unsigned i = 0; i < sizeof rx; i++)
        rx[i] = (uint8_t)i;
    /* Twenty bytes fill one row of 16 and leave 4 for a second. */
    nLog_au8("USB", NLOG_DEBUG, "rx", rx, sizeof rx);
    /* A null pointer goes with a length of 0 here, so there are no bytes to read. */
    nLog_au8("USB", NLOG_INFO, "empty", NULL, 0);

    pthread_t threads[THREADS];
    for (int t = 0; t < THREADS; t++)
        pthread_create(&threads[t], NULL, worker, (void *)(intptr_t)t);
    /* Waits for all workers, so "done" follows their 12 lines and 4 dumps. */
    for (int t = 0; t < THREADS; t++)
        pthread_join(threads[t], NULL);

    nLog("DEMO", NLOG_INFO, "done");
    fflush(stdout);
    return nLog_DeInit() == 0 ? 0 : 1;
}
