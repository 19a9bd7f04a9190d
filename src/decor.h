// Private to the library: what surrounds every line: the colour of its
// level, its prefix, the reset.
#ifndef QJLOG_DECOR_H
#define QJLOG_DECOR_H

#include <qjlog.h>

#include "line.h"

namespace qjlog {

extern const char resetSequence[];
// ":NAME:" for each level, padded for one wide store.
extern const char prefixTails[NLOG_DEBUG][WIDE_STORE];

// The colour of a level from NLOG_ERROR to NLOG_DEBUG (the reset for any other), into the room
// in front of the line.
void decor_color(Line *l, int32_t level);

// A tag longer than its field: where the prefix's tail goes, and the
// length of a tag too long for the buffer (0 for one copied in).
struct TagEnd {
    char *tail;
    size_t longLen;
};
TagEnd decor_long_tag(Line *l, char *p, const char *tag);

// "%-6s:%s:" of the tag and the level's name; callers pass a level from
// NLOG_ERROR to NLOG_DEBUG. A null tag reads "(null)", as the C library's
// formatter writes it.
// Returns 0, or the length of a tag too long for the buffer: the prefix
// then leaves it out, for the call to hand over on its own.
inline size_t decor_prefix(Line *l, const char *tag, int32_t level)
{
    if (!tag)
        tag = "(null)";
    char *p = line_room(l, TAG_INLINE + PREFIX_TAIL + STORE_SLACK);
    line_store(l, p, "        ", WIDE_STORE);
    static_assert((int)TAG_FIELD <= (int)WIDE_STORE, "a short tag's padding is one store");
    size_t n = 0;
    while (n < TAG_FIELD && tag[n]) {
        p[n] = tag[n];
        n++;
    }
    TagEnd end = {p + TAG_FIELD, 0};
    if (n == TAG_FIELD && tag[n])
        end = decor_long_tag(l, p, tag);
    line_store(l, end.tail, prefixTails[level - NLOG_ERROR], WIDE_STORE);
    line_commit(l, end.tail + PREFIX_TAIL);
    return end.longLen;
}

} // namespace qjlog

#endif
