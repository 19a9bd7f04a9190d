// The hex dump call: a header line, then sixteen bytes a row in groups of
// four, every byte as two upper-case hex digits and a space.
#include "frame.h"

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

// Room a row needs, with its last four-byte store reaching one byte past
// it, so that the closing fits after it too.
enum { DUMP_CLOSE = RESET_LEN + 1, ROW_ROOM = ROW_MAX + 1 + DUMP_CLOSE };

// "label (Len=N)" after the prefix; a label too long for the room left is
// written once the stream is locked (see nLog_au8).
enum { HEADER_TAIL = 6 + 10 + 1 };

bool header_fits(const Line *l, size_t labelLen)
{
    return line_fits(l, labelLen + HEADER_TAIL + 1 + DUMP_CLOSE);
}

void put_header_tail(Line *l, const char *label, size_t labelLen, uint32_t length)
{
    line_put(l, label, labelLen);

    char num[16];
    char *p = num + sizeof num;
    do
        *--p = (char)('0' + length % 10);
    while (length /= 10);
    line_put(l, " (Len=", 6);
    line_put(l, p, (size_t)(num + sizeof num - p));
    line_put(l, ")", 1);
}

inline __attribute__((always_inline)) char *put_bytes(Line *l, char *p, const uint8_t *row, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (i && i % GROUP_BYTES == 0) {
            line_store(l, p, "    ", 4);
            p += GROUP_GAP;
        }
        line_store(l, p, hexPairs.pair[row[i]], 4);
        p += 3;
    }
    return p;
}

// Each row starts with the newline that ends the line before it. When the
// buffer is full, that newline goes out with the piece it ends, so every
// piece handed to the stream ends just after a newline.
void put_row(Line *l, const uint8_t *row, size_t n)
{
    char *p;
    if (line_fits(l, ROW_ROOM)) {
        p = line_room(l, ROW_ROOM);
        line_store(l, p, "\n       ", 8);
        p += 1;
    } else {
        if (!line_fits(l, 1)) // only after a label too long for the buffer
            line_drain(l);
        *line_room(l, 1) = '\n';
        line_commit(l, l->end + 1);
        line_drain(l);
        p = line_room(l, ROW_ROOM);
        line_store(l, p, "        ", 8);
    }
    p += INDENT;
    // A whole row, the common case, is a fixed run of stores.
    p = n == ROW_BYTES ? put_bytes(l, p, row, ROW_BYTES) : put_bytes(l, p, row, n);
    line_commit(l, p);
}

size_t row_length(uint64_t left)
{
    return left < ROW_BYTES ? (size_t)left : (size_t)ROW_BYTES;
}

} // namespace

NLOG_EXPORT void nLog_au8(const char *tag, int32_t level, const char *label,
                          const uint8_t *data, uint64_t length)
{
    if (level > 4)
        return;
    if (length != 0 && !data)
        return;

    Line l;
    call_begin(&l);
    bool dump = level > 0 && length <= MAX_DUMP;
    uint64_t i = 0;
    size_t labelLen = 0;
    bool headerDone = false;
    if (dump) {
        // As much as fits is composed before the locks are taken.
        if (!label)
            label = "(null)";
        labelLen = strlen(label);
        line_prefix(&l, tag, level);
        headerDone = header_fits(&l, labelLen);
        if (headerDone) {
            put_header_tail(&l, label, labelLen, (uint32_t)length);
            for (; i < length && line_fits(&l, ROW_ROOM); i += ROW_BYTES)
                put_row(&l, data + i, row_length(length - i));
        }
    }

    call_lock(&l, level);
    if (!dump) {
        line_bare_close(&l);
    } else {
        if (!headerDone)
            put_header_tail(&l, label, labelLen, (uint32_t)length);
        for (; i < length; i += ROW_BYTES)
            put_row(&l, data + i, row_length(length - i));
        line_close(&l);
    }
    call_end(&l);
}
