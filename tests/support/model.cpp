/*
 * Builds the expected output of lines and dumps as strings. expected_line() hands on to
 * expected_formatted(), which trims the text for expected_kept(), where the line is put together;
 * format errors and dumps are composed separately from the same helpers. A level above 4 gives an
 * empty string throughout, and colours and resets appear only when `tty` is set.
 */
#include "model.h"

#include <string.h>

#include "ansi.h"
#include "sizes.h"

namespace qjtest {

const char *const kReset = RESET;
const char *const kTruncationWarning = WARNING;

namespace {

// Tag "T07" at level 3 gives "T07   :INFO :"; tags longer than 6 are not cut. The level indexes
// the table, so callers must have ruled out all but 1 to 4.
std::string prefix(const char *tag, int level)
{
    static const char *const names[] = {"ERROR", "WARN ", "INFO ", "DEBUG"};
    std::string t = tag ? tag : "(null)";
    if (t.size() < 6)
        t.append(6 - t.size(), ' ');
    return t + ":" + names[level - 1] + ":";
}

std::string reset_if(bool tty)
{
    return tty ? kReset : "";
}

// Every call opens with the level's colour on a terminal; a level of 0 or
// below, or a refused dump, then only resets it.
std::string opening(int level, bool tty)
{
    return tty ? color_of(level) : "";
}

} // namespace

std::string color_of(int level)
{
    switch (level) {
    case 1: return RED;
    case 2: return YELLOW;
    case 3: return BLUE;
    case 4: return GREEN;
    default: return kReset;
    }
}

std::string expected_kept(const char *tag, int level, const std::string &kept, size_t length, bool tty)
{
    if (level > 4)
        return "";
    if (level <= 0)
        return opening(level, tty) + reset_if(tty);
    std::string out = opening(level, tty) + prefix(tag, level) + kept;
    // Goes by the full length, not by what was kept: 254 bytes pass without a warning, 255 bring
    // one.
    if (length > kMaxMessage)
        out += reset_if(tty) + "\n" + kTruncationWarning + "\n";
    return out + reset_if(tty) + "\n";
}

std::string expected_formatted(const char *tag, int level, const std::string &text, bool tty)
{
    std::string kept = text.substr(0, kMaxMessage);
    // The cut comes first, so a NUL beyond kMaxMessage has no effect; with no NUL, find() gives
    // npos and everything stays.
    return expected_kept(tag, level, kept.substr(0, kept.find('\0')), text.size(), tty);
}

std::string expected_line(const char *tag, int level, const char *message, bool tty)
{
    return expected_formatted(tag, level, message ? message : "", tty);
}

std::string expected_format_error(const char *tag, int level, bool tty)
{
    if (level > 4)
        return "";
    if (level <= 0)
        return opening(level, tty) + reset_if(tty);
    // Unlike a normal line, this one ends without a newline.
    return opening(level, tty) + prefix(tag, level) + "vsnprintf Error" + reset_if(tty);
}

std::string expected_dump(const char *tag, int level, const char *label,
                          const uint8_t *data, uint64_t length, bool tty)
{
    // Tested before the low levels, so null data with a length gives nothing even at level 0. Null
    // data of length 0 still gets its "(Len=0)" header.
    if (level > 4 || (length != 0 && data == nullptr))
        return "";
    if (level <= 0 || length > 0x7FFFFFFF)
        return opening(level, tty) + reset_if(tty);
    std::string out = opening(level, tty) + prefix(tag, level) + (label ? label : "(null)") +
                      " (Len=" + std::to_string(length) + ")";
    static const char hex[] = "0123456789ABCDEF";
    // Rows hold 16 bytes in groups of 4. Byte 0x1F becomes "1F ", so groups stand four spaces
    // apart and each row ends in a space.
    for (uint64_t i = 0; i < length; i++) {
        if (i % 16 == 0)
            out += "\n      ";
        else if (i % 4 == 0)
            out += "   ";
        out += hex[data[i] >> 4];
        out += hex[data[i] & 15];
        out += ' ';
    }
    return out + reset_if(tty) + "\n";
}

} // namespace qjtest
