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
static_assert(GROUP_GAP <= 4 && INDENT + 1 <= 8, "separators are single stores");

// "XX " for every byte value, padded to four bytes so that each byte is one
// four-byte store; the padding is overwritten by whatever follows.
struct HexPairs {
    char pair[256][4];
};

constexpr HexPairs make_hex_pairs()
{
    const char digits[] = "0123456789ABCDEF";
    HexPairs t{};
    for (int b = 0; b < 256; b++) {
        t.pair[b][0] = digits[b >> 4];
        t.pair[b][1] = digits[b & 0xF];
        t.pair[b][2] = ' ';
        t.pair[b][3] = ' ';
    }
    return t;
}

constexpr HexPairs hexPairs = make_hex_pairs();

// A fixed-size store into room that line_room() has reserved.
inline void store4(char *p, const char *s)
{
    __builtin_memcpy(p, s, 4);
}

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

// The last four-byte store reaches one byte past the row.
void put_row(Line *l, const uint8_t *row, size_t n)
{
    char *p = line_room(l, ROW_MAX + 1);
    __builtin_memcpy(p, "\n       ", 8);
    p += 1 + INDENT;
    for (size_t i = 0; i < n; i++) {
        if (i && i % GROUP_BYTES == 0) {
            store4(p, "    ");
            p += GROUP_GAP;
        }
        store4(p, hexPairs.pair[row[i]]);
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
