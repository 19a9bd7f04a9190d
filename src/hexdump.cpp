// The hex dump call: a header line, then sixteen bytes a row in groups of
// four, every byte as two upper-case hex digits and a space.
//
// Rows are composed in the call's buffer only, as many as fit; the buffer
// goes to the stream, whole, once the call holds the locks.
#include "frame.h"

using namespace qjlog;

namespace {

// Counts above this are refused: the header prints the count as an int32.
const uint64_t MAX_DUMP = 0x7FFFFFFF;

enum { ROW_BYTES = 16, GROUP_BYTES = 4, INDENT = 6, PAIR_LEN = 3, GROUP_GAP = 3 };

// Worst case: newline, indent, sixteen "XX ", three gaps.
enum { ROW_MAX = 1 + INDENT + ROW_BYTES * PAIR_LEN + (ROW_BYTES / GROUP_BYTES - 1) * GROUP_GAP };

// A row is composed only where its wide stores' slack and the closing fit
// after it too, so that the last row and the closing go out together.
enum { DUMP_CLOSE = RESET_LEN + 1, ROW_ROOM = ROW_MAX + STORE_SLACK + DUMP_CLOSE };

// "XX " for every byte value, padded to four bytes so that each byte is one
// four-byte store.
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

// The newline that ends the line before, and the indent; and the gap
// between groups. Each is one wide store.
const char rowStart[WIDE_STORE] = {'\n', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const char groupGap[4] = {' ', ' ', ' ', ' '};
static_assert(1 + INDENT <= WIDE_STORE && GROUP_GAP <= (int)sizeof groupGap, "separators are single stores");

// "label (Len=N)" after the prefix, then room for the newline that ends it
// where no row fits any more, or for the closing of an empty dump. A label
// too long for the room left is written once the stream is locked.
enum { HEADER_TAIL = 6 + 10 + 1, HEADER_ROOM = HEADER_TAIL + 1 + DUMP_CLOSE };

bool header_fits(const Line *l, size_t labelLen)
{
    return line_fits(l, labelLen + HEADER_ROOM);
}

// " (Len=N)"; returns its length.
size_t format_count(char (&out)[HEADER_TAIL], uint32_t length)
{
    char digits[10];
    char *p = digits + sizeof digits;
    do
        *--p = (char)('0' + length % 10);
    while (length /= 10);
    size_t n = (size_t)(digits + sizeof digits - p);
    memcpy(out, " (Len=", 6);
    memcpy(out + 6, p, n);
    out[6 + n] = ')';
    return 6 + n + 1;
}

inline __attribute__((always_inline)) char *compose_pairs(char *p, const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (i && i % GROUP_BYTES == 0) {
            memcpy(p, groupGap, sizeof groupGap);
            p += GROUP_GAP;
        }
        memcpy(p, hexPairs.pair[bytes[i]], 4);
        p += PAIR_LEN;
    }
    return p;
}

// Composes rows from data[i] on while they fit, each starting with the
// newline that ends the line before it; returns the offset of the first
// row left.
uint64_t compose_rows(Line *l, const uint8_t *data, uint64_t i, uint64_t length)
{
    size_t space = line_space(l);
    if (space < ROW_ROOM)
        return i;
    // The rows that fit, each with the room of a whole one.
    uint64_t rows = (space - ROW_ROOM) / ROW_MAX + 1;
    uint64_t end = length - i > rows * ROW_BYTES ? i + rows * ROW_BYTES : length;
    char *p = line_room(l, space);
    for (; end - i >= ROW_BYTES; i += ROW_BYTES) {
        line_store(l, p, rowStart, WIDE_STORE);
        // A whole row, the common case, is a fixed run of stores.
        p = compose_pairs(p + 1 + INDENT, data + i, ROW_BYTES);
    }
    if (i < end) {
        line_store(l, p, rowStart, WIDE_STORE);
        p = compose_pairs(p + 1 + INDENT, data + i, (size_t)(end - i));
        i = end;
    }
    line_commit(l, p);
    return i;
}

// A full buffer goes out with the newline that ends its last row, so that
// every piece handed to the stream ends just after a newline.
void put_rows(Call *c, const uint8_t *data, uint64_t i, uint64_t length)
{
    for (i = compose_rows(&c->line, data, i, length); i < length;) {
        call_put(c, "\n", 1);
        call_flush(c);
        i = compose_rows(&c->line, data, i, length);
        // Its first row's newline went out with the piece before.
        c->line.start++;
    }
}

} // namespace

NLOG_EXPORT void nLog_au8(const char *tag, int32_t level, const char *label,
                          const uint8_t *data, uint64_t length)
{
    if (level > 4)
        return;
    if (length != 0 && !data)
        return;

    Call c;
    call_begin(&c);
    bool dump = level > 0 && length <= MAX_DUMP;
    uint64_t i = 0;
    size_t labelLen = 0, countLen = 0;
    char count[HEADER_TAIL];
    bool headerDone = false;
    if (dump) {
        // As much as fits is composed before the locks are taken.
        if (!label)
            label = "(null)";
        labelLen = strlen(label);
        call_prefix(&c, tag, level);
        countLen = format_count(count, (uint32_t)length);
        headerDone = header_fits(&c.line, labelLen);
        if (headerDone) {
            line_append(&c.line, label, labelLen);
            line_append(&c.line, count, countLen);
            i = compose_rows(&c.line, data, i, length);
        }
    }

    call_lock(&c, level);
    if (!dump) {
        call_bare_close(&c);
    } else {
        if (!headerDone) {
            call_put(&c, label, labelLen);
            call_put(&c, count, countLen);
        }
        put_rows(&c, data, i, length);
        call_close(&c);
    }
    call_end(&c);
}
