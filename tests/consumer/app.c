/* A program built outside the library's tree against an installed qjlog.
 * Single-threaded, so its output is the same bytes on every architecture. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <qjlog.h>

int main(void)
{
    uint8_t rx[20];
    for (unsigned i = 0; i < sizeof rx; i++)
        rx[i] = (uint8_t)i;
    char text[256];
    memset(text, 'x', sizeof text - 1);
    text[sizeof text - 1] = '\0'; /* 255 characters: one too many */

    int32_t init = nLog_Init();
    nLog("NET", NLOG_INFO, "link %s", "up");
    nLog("STORAGE", NLOG_ERROR, "%d%% full", 97);
    nLog("", NLOG_WARN, "%s", "100%d literal");
    nLog("TAG", NLOG_DEBUG, NULL);
    nLog("GATE", 5, "never written");
    nLog("GATE", 0, "never written");
    nLog("DB", NLOG_WARN, "%s", text);
    nLog_au8("USB", NLOG_DEBUG, "rx", rx, sizeof rx);
    nLog_au8("USB", NLOG_INFO, "empty", NULL, 0);
    int32_t deinit = nLog_DeInit();
    printf("init %d deinit %d\n", (int)init, (int)deinit);
    return 0;
}
