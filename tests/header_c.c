/* The public header as a C99 program sees it. Compiled with
 * QJLOG_BAD_FORMAT, it must fail on the format of nLog's arguments. */
#include <qjlog.h>

/* The version is one number the preprocessor compares, that of the build. */
#if QJLOG_VERSION != QJLOG_EXPECTED_VERSION || QJLOG_VERSION < 0x010000
#error "QJLOG_VERSION is not the build's version"
#endif

int main(void)
{
    nLog("C", NLOG_INFO, "from C %d", 42);
#ifdef QJLOG_BAD_FORMAT
    nLog("C", NLOG_INFO, "from C %s", 42);
#endif
    return 0;
}
