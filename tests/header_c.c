/* The public header as a C99 program sees it. */
#include <qjlog.h>

int main(void)
{
    nLog("C", NLOG_INFO, "from C %d", 42);
    return 0;
}
