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
static_assert(sizeof resetSequence - 1 == RESET_LEN && (int)RESET_LEN <= (int)COLOR_ROOM,
              "reset fits the colour room");

void decor_color(Line *l, int32_t level)
{
    bool named = level >= NLOG_ERROR && level <= NLOG_DEBUG;
    if (named)
        line_prepend(l, levelColors[level - NLOG_ERROR], COLOR_ROOM);
    else
        line_prepend(l, resetSequence, RESET_LEN);
}

TagEnd decor_long_tag(Line *l, char *p, const char *tag, size_t tagMax)
{
    size_t n = TAG_FIELD;
    while (n <= tagMax && tag[n]) {
        line_store(l, p + n, &tag[n], 1);
        n++;
    }
    if (n <= tagMax)
        return {p + n, NULL};
    return {p, p};
}

} // namespace qjlog
