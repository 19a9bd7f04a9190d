// The hex dump call: a header line, then sixteen bytes a row in groups of
// four, every byte as two upper-case hex digits and a space.
//
// Rows are composed in the call's buffer only, as many as fit; the buffer
// goes to the stream, whole, once the call holds the locks.
#include <qjlog.h>

#include "digits.h"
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

// A row is built from 64-bit words that hold its bytes in the order that a
// wide store puts them in memory, on either byte order (word_at() moves
// them k bytes on), and each word goes in as one wide store.
constexpr bool bigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

constexpr uint64_t word_at(uint64_t w, unsigned k)
{
    return bigEndian ? w >> (8 * k) : w << (8 * k);
}

// The word of the first N - 1 bytes of s, zero after them.
template <size_t N> constexpr uint64_t word_of(const char (&s)[N])
{
    static_assert(N - 1 <= WIDE_STORE, "a word's bytes");
    uint64_t w = 0;
    for (unsigned k = 0; k + 1 < N; k++) {
        uint64_t first = bigEndian ? (uint64_t)(unsigned char)s[k] << 56 : (unsigned char)s[k];
        w |= word_at(first, k);
    }
    return w;
}

// The word of b's "XX ", zero after it, put k bytes further.
inline uint64_t pair_at(uint8_t b, unsigned k)
{
    uint64_t w = 0;
    memcpy(&w, hexCells.of[b], sizeof hexCells.of[b]);
    return word_at(w, k);
}

inline void store_word(Line *l, char *p, uint64_t w)
{
    line_store(l, p, &w, WIDE_STORE);
}

// The newline that ends the line before, and the indent; the spaces of the
// group gap.
constexpr uint64_t rowStart = word_of("\n       ");
constexpr uint64_t groupGap = word_of("        ");
static_assert(1 + INDENT <= (int)WIDE_STORE && GROUP_GAP < (int)WIDE_STORE, "separators are single stores");

// "label (Len=N)" after the prefix, then room for the newline that ends it
// where no row fits any more, or for the closing of an empty dump. A label
// too long for the room left is written once the stream is locked.
// " (Len=", up to ten digits, ")".
enum { HEADER_TAIL = 6 + 10 + 1, HEADER_ROOM = HEADER_TAIL + 1 + DUMP_CLOSE };

bool header_fits(const Line *l, size_t labelLen)
{
    return line_fits(l, labelLen + HEADER_ROOM);
}

// " (Len=N)" at p, which has room for HEADER_TAIL bytes; returns its end.
char *put_count(char *p, uint32_t length)
{
    memcpy(p, " (Len=", 6);
    p += 6 + decimal_length(length);
    put_decimal(p, length);
    *p = ')';
    return p + 1;
}

// A group and the gap after it, "AA BB CC DD    ", is two stores:
// "AA BB CC", then " DD     ", which is DD's pair over groupTail, the space
// after CC and the gap.
constexpr unsigned GROUP_LEN = GROUP_BYTES * PAIR_LEN + GROUP_GAP;
constexpr uint64_t groupTail = word_of(" ") | word_at(word_of("    "), 4);
static_assert(GROUP_BYTES == 4 && GROUP_LEN <= 2 * WIDE_STORE, "a group is two stores");

inline char *compose_group(Line *l, char *p, const uint8_t *b)
{
    store_word(l, p, pair_at(b[0], 0) | pair_at(b[1], PAIR_LEN) | pair_at(b[2], 2 * PAIR_LEN));
    store_word(l, p + WIDE_STORE, groupTail | pair_at(b[3], 1));
    return p + GROUP_LEN;
}

// A whole row, the common case: nine wide stores.
inline char *compose_row(Line *l, char *p, const uint8_t *row)
{
    store_word(l, p, rowStart);
    p += 1 + INDENT;
    for (unsigned g = 0; g < ROW_BYTES; g += GROUP_BYTES)
        p = compose_group(l, p, row + g);
    return p - GROUP_GAP;
}

// The last row, shorter: a store for each byte and gap.
char *compose_short_row(Line *l, char *p, const uint8_t *row, size_t n)
{
    store_word(l, p, rowStart);
    p += 1 + INDENT;
    for (size_t i = 0; i < n; i++) {
        if (i && i % GROUP_BYTES == 0) {
            store_word(l, p, groupGap);
            p += GROUP_GAP;
        }
        store_word(l, p, pair_at(row[i], 0));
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
    for (; end - i >= ROW_BYTES; i += ROW_BYTES)
        p = compose_row(l, p, data + i);
    if (i < end) {
        p = compose_short_row(l, p, data + i, (size_t)(end - i));
        i = end;
    }
    line_commit(l, p);
    return i;
}

// A full buffer goes out with the newline that ends its last row, so that
// every piece handed to the stream ends just after a newline. A short dump
// was composed whole before the locks, and has nothing left to do here.
void put_rows(Call *c, const uint8_t *data, uint64_t i, uint64_t length)
{
    if (i < length)
        i = compose_rows(&c->line, data, i, length);
    while (i < length) {
        call_put(c, "\n", 1);
        call_flush(c);
        i = compose_rows(&c->line, data, i, length);
        // Its first row's newline went out with the piece before.
        line_skip(&c->line, 1);
    }
}

} // namespace

NLOG_EXPORT void nLog_au8(const char *tag, int32_t level, const char *label,
                          const uint8_t *data, uint64_t length)
{
    if (level > NLOG_DEBUG)
        return;
    if (length != 0 && !data)
        return;

    Call c;
    call_begin(&c);
    bool dump = level >= NLOG_ERROR && length <= MAX_DUMP;
    uint64_t i = 0;
    size_t labelLen = 0;
    bool headerDone = false;
    if (dump) {
        // As much as fits is composed before the locks are taken.
        if (!label)
            label = "(null)";
        labelLen = strlen(label);
        call_prefix(&c, tag, level);
        headerDone = header_fits(&c.line, labelLen);
        if (headerDone) {
            char *p = line_room(&c.line, labelLen + HEADER_TAIL);
            memcpy(p, label, labelLen);
            line_commit(&c.line, put_count(p + labelLen, (uint32_t)length));
            i = compose_rows(&c.line, data, i, length);
        }
    }

    call_lock(&c, level);
    if (!dump) {
        call_bare_close(&c);
    } else {
        if (!headerDone) {
            char count[HEADER_TAIL];
            call_put(&c, label, labelLen);
            call_put(&c, count, (size_t)(put_count(count, (uint32_t)length) - count));
        }
        put_rows(&c, data, i, length);
        call_close(&c);
    }
    call_end(&c);
}
