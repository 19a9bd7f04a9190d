// Severity levels and what surrounds every line: colour, prefix, closing.
#include "line.h"

namespace qjlog {
namespace {

// ":NAME:" for each level, with a spare byte so that each is one 8-byte store.
const char prefixTails[4][8] = {":ERROR:", ":WARN :", ":INFO :", ":DEBUG:"};

// Each colour is seven bytes: ESC "[0;3Nm".
const char levelColors[4][8] = {
    "\033[0;31m", // red
    "\033[0;33m", // yellow
    "\033[0;34m", // blue
    "\033[0;32m", // green
};

} // namespace

const char resetSequence[] = "\033[0m";
static_assert(sizeof resetSequence - 1 == RESET_LEN && RESET_LEN <= COLOR_ROOM, "reset fits the colour room");

// The colour goes into the room in front of the composed bytes.
void nLog_SetColor(Line *l, int32_t level)
{
    if (!l->tty)
        return;
    bool named = level >= 1 && level <= 4;
    const char *seq = named ? levelColors[level - 1] : resetSequence;
    size_t n = named ? COLOR_ROOM : RESET_LEN;
    l->start -= n;
    LINE_CHECK(l->start >= l->buf);
    memcpy(l->start, seq, n);
}

// "%-6s:%s:" of the tag and the level's name; callers pass a level of 1 to
// 4. A null tag reads "(null)", as the C library's formatter writes it. A
// tag too long for the buffer is left for call_lock() to hand over.
void line_prefix(Line *l, const char *tag, int32_t level)
{
    if (!tag)
        tag = "(null)";
    char *p = line_room(l, TAG_INLINE + PREFIX_TAIL + 1);
    line_store(l, p, "        ", 8);
    size_t n = 0;
    while (n <= TAG_INLINE && tag[n]) {
        LINE_CHECK(p + n < l->reserved);
        p[n] = tag[n];
        n++;
    }
    if (n > TAG_INLINE) {
        l->tag = tag;
        l->tagLen = n + strlen(tag + n);
        n = 0;
    } else if (n < TAG_FIELD) {
        n = TAG_FIELD;
    }
    line_store(l, p + n, prefixTails[level - 1], 8);
    line_commit(l, p + n + PREFIX_TAIL);
}

} // namespace qjlog
