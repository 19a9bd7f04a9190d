// An independent model of the bytes the library writes, built from the
// documented layout rather than from the library's code. Table tests state
// their expectations literally; tests over many generated inputs use this.
#ifndef QJLOG_TEST_MODEL_H
#define QJLOG_TEST_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace qjtest {

extern const char *const kReset;            // ESC "[0m"
extern const char *const kTruncationWarning; // the warning line's text

// The colour sequence of a level, the reset sequence for any other value.
std::string color_of(int level);

// nLog(tag, level, "%s", message); a null message stands for a null format.
std::string expected_line(const char *tag, int level, const char *message, bool tty);

// nLog(tag, level, format, ...) whose formatting produced `text` in full. A
// NUL inside it ends the message on the line, while the whole length decides
// whether the line is cut.
std::string expected_formatted(const char *tag, int level, const std::string &text, bool tty);

// The same, from what the formatter kept (the message on the line, at most
// kMaxMessage bytes, up to any NUL) and the length it would have made with
// room enough, as the C library's formatter reports them.
std::string expected_kept(const char *tag, int level, const std::string &kept, size_t length, bool tty);

// nLog(tag, level, format, ...) whose formatting failed.
std::string expected_format_error(const char *tag, int level, bool tty);

// nLog_au8(tag, level, label, data, length).
std::string expected_dump(const char *tag, int level, const char *label,
                          const uint8_t *data, uint64_t length, bool tty);

} // namespace qjtest

#endif
