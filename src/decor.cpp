// Severity levels and what surrounds every line (decor.h).
#include "decor.h"

namespace qjlog {

const char prefixTails[NLOG_DEBUG][WIDE_STORE] = {":ERROR:", ":WARN :", ":INFO :", ":DEBUG:"};

namespace {

// Each colour is seven bytes: ESC "[0;3Nm".
const char levelColors[NLOG_DEBUG][COLOR_ROOM + 1] = {
    "\033[0;31m", // red
    "\033[0;33m", // yellow
    "\033[0;34m", // blue
    "\033[0;32m", // green
};

} // namespace

const char resetSequence[] = "\033[0m";
static_assert(sizeof resetSequence - 1 == RESET_LEN && RESET_LEN <= COLOR_ROOM, "reset fits the colour room");

void decor_color(Line *l, int32_t level)
{
    bool named = level >= NLOG_ERROR && level <= NLOG_DEBUG;
    if (named)
        line_prepend(l, levelColors[level - NLOG_ERROR], COLOR_ROOM);
    else
        line_prepend(l, resetSequence, RESET_LEN);
}

// Copied on up to TAG_INLINE bytes; a tag too long for the buffer is left
// out, and the tail goes where it would have started.
TagEnd decor_long_tag(Line *l, char *p, const char *tag)
{
    size_t n = TAG_FIELD;
    while (n <= TAG_INLINE && tag[n]) {
        LINE_CHECK(p + n < l->reserved);
        p[n] = tag[n];
        n++;
    }
    (void)l;
    if (n <= TAG_INLINE)
        return {p + n, 0};
    return {p, n + strlen(tag + n)};
}

} // namespace qjlog
