// Severity levels and what surrounds every line: colour, prefix, closing.
#include <unistd.h>

#include "line.h"

namespace qjlog {
namespace {

const char *const levelNames[4] = {"ERROR", "WARN ", "INFO ", "DEBUG"};

// Each sequence is seven bytes: ESC "[0;3Nm".
const char levelColors[4][8] = {
    "\033[0;31m", // red
    "\033[0;33m", // yellow
    "\033[0;34m", // blue
    "\033[0;32m", // green
};

const char resetSequence[] = "\033[0m";

enum { TAG_FIELD = 6, NAME_LEN = 5, COLOR_LEN = 7 };

} // namespace

// Asked afresh on every call: standard output may be switched between a
// terminal and a file at any time.
bool stdout_is_terminal()
{
    return isatty(fileno(stdout)) == 1;
}

void line_reset(Line *l)
{
    if (l->tty)
        line_put(l, resetSequence, sizeof resetSequence - 1);
}

void nLog_SetColor(Line *l, int32_t level)
{
    if (!l->tty)
        return;
    if (level >= 1 && level <= 4)
        line_put(l, levelColors[level - 1], COLOR_LEN);
    else
        line_reset(l);
}

// "%-6s:%s:" of the tag and the level's name; callers pass a level of 1 to 4.
// A null tag reads "(null)", as the C library's formatter writes it.
void line_prefix(Line *l, const char *tag, int32_t level)
{
    if (!tag)
        tag = "(null)";
    size_t n = strlen(tag);
    line_put(l, tag, n);
    char *p = line_room(l, TAG_FIELD + NAME_LEN + 2);
    if (n < TAG_FIELD) {
        memset(p, ' ', TAG_FIELD - n);
        p += TAG_FIELD - n;
    }
    *p++ = ':';
    memcpy(p, levelNames[level - 1], NAME_LEN);
    p += NAME_LEN;
    *p++ = ':';
    line_commit(l, p);
}

void line_close(Line *l)
{
    line_reset(l);
    line_put(l, "\n", 1);
}

void line_bare_close(Line *l)
{
    line_reset(l);
}

} // namespace qjlog
