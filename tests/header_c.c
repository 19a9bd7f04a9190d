/* The public header as a C99 program sees it. Compiled with
 * QJLOG_BAD_FORMAT, it must fail on the format of nLog's arguments. */
#include <qjlog.h>

int main(void)
{
    nLog("C", NLOG_INFO, "from C %d", 42);
#ifdef QJLOG_BAD_FORMAT
    nLog("C", NLOG_INFO, "from C %s", 42);
#endif
    return 0;
}
