// The hex dump call: a header line, then sixteen bytes a row in groups of
// four, every byte as two upper-case hex digits and a space.
#include <errno.h>

#include "line.h"

using namespace qjlog;

namespace {

// Counts above this are refused: the header prints the count as an int32.
const uint64_t MAX_DUMP = 0x7FFFFFFF;

enum { ROW_BYTES = 16, GROUP_BYTES = 4, INDENT = 6, GROUP_GAP = 3 };

// Worst case: newline, indent, sixteen "XX ", three gaps.
enum { ROW_MAX = 1 + INDENT + ROW_BYTES * 3 + (ROW_BYTES / GROUP_BYTES - 1) * GROUP_GAP };

const char hexDigits[] = "0123456789ABCDEF";

void put_header(Line *l, const char *tag, int32_t level, const char *label,
                uint32_t length)
{
    line_prefix(l, tag, level);
    line_puts(l, label ? label : "(null)");

    char num[16];
    char *p = num + sizeof num;
    do
        *--p = (char)('0' + length % 10);
    while (length /= 10);
    line_put(l, " (Len=", 6);
    line_put(l, p, (size_t)(num + sizeof num - p));
    line_put(l, ")", 1);
}

void put_row(Line *l, const uint8_t *row, size_t n)
{
    char *p = line_room(l, ROW_MAX);
    *p++ = '\n';
    memset(p, ' ', INDENT);
    p += INDENT;
    for (size_t i = 0; i < n; i++) {
        if (i && i % GROUP_BYTES == 0) {
            memset(p, ' ', GROUP_GAP);
            p += GROUP_GAP;
        }
        p[0] = hexDigits[row[i] >> 4];
        p[1] = hexDigits[row[i] & 0xF];
        p[2] = ' ';
        p += 3;
    }
    line_commit(l, p);
}

} // namespace

NLOG_EXPORT void nLog_au8(const char *tag, int32_t level, const char *label,
                          const uint8_t *data, uint64_t length)
{
    if (level > 4)
        return;
    if (length != 0 && !data)
        return;

    int savedErrno = errno;
    bool tty = stdout_is_terminal();

    bool locked = acquire();
    Line l;
    line_begin(&l, tty);
    nLog_SetColor(&l, level);
    if (level <= 0 || length > MAX_DUMP) {
        line_bare_close(&l);
    } else {
        put_header(&l, tag, level, label, (uint32_t)length);
        for (uint64_t i = 0; i < length; i += ROW_BYTES) {
            uint64_t left = length - i;
            put_row(&l, data + i, left < ROW_BYTES ? (size_t)left : (size_t)ROW_BYTES);
        }
        line_close(&l);
    }
    line_end(&l);
    release(locked);
    errno = savedErrno;
}
