// Private to the library: what surrounds every line: the colour of its
// level, its prefix, the reset.
#ifndef QJLOG_DECOR_H
#define QJLOG_DECOR_H

#include <qjlog.h>

#include "line.h"

namespace qjlog {

enum {
    RESET_LEN = 4,   // ESC "[0m"
    TAG_FIELD = 6,   // the tag's column, at least
    PREFIX_TAIL = 7, // ":NAME:" after the tag
};

extern const char resetSequence[];
// ":NAME:" for each level, padded for one wide store.
extern const char prefixTails[NLOG_DEBUG][WIDE_STORE];

// The colour of a level from NLOG_ERROR to NLOG_DEBUG (the reset for any other), into the room
// in front of the line.
void decor_color(Line *l, int32_t level);

// A tag longer than its field, at p (decor_prefix): where the prefix's
// tail goes, and where an oversized tag belongs.
struct TagEnd {
    char *tail;
    char *oversized;
};
TagEnd decor_long_tag(Line *l, char *p, const char *tag, size_t tagMax);

// "%-6s:%s:" of the tag and the level's name; callers pass a level from
// NLOG_ERROR to NLOG_DEBUG. A null tag reads "(null)", as the C library's
// formatter writes it. A tag of up to tagMax characters goes in. An
// oversized one, longer, is left out, for the call to hand over on its
// own, and the tail goes where it would have started: the prefix then
// returns that place (NULL where the tag went in).
inline char *decor_prefix(Line *l, const char *tag, int32_t level, size_t tagMax)
{
    if (!tag)
        tag = "(null)";
    // The field's padding and the tail each go in as one wide store.
    char *p = line_room(l, tagMax + PREFIX_TAIL + STORE_SLACK);
    line_store(l, p, "        ", WIDE_STORE);
    static_assert((int)TAG_FIELD <= (int)WIDE_STORE, "a short tag's padding is one store");
    size_t n = 0;
    while (n < TAG_FIELD && tag[n]) {
        p[n] = tag[n];
        n++;
    }
    TagEnd end = {p + TAG_FIELD, NULL};
    if (n == TAG_FIELD && tag[n])
        end = decor_long_tag(l, p, tag, tagMax);
    line_store(l, end.tail, prefixTails[level - NLOG_ERROR], WIDE_STORE);
    line_commit(l, end.tail + PREFIX_TAIL);
    return end.oversized;
}

} // namespace qjlog

#endif
