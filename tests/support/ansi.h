/* The texts the library writes around its lines, as string literals that C
 * and C++ tests alike can join to their expected bytes. The warning's text
 * is the library's own output, word for word. */
#ifndef QJLOG_TEST_ANSI_H
#define QJLOG_TEST_ANSI_H

#define ESC "\x1b"
#define RED ESC "[0;31m"    /* NLOG_ERROR */
#define YELLOW ESC "[0;33m" /* NLOG_WARN */
#define BLUE ESC "[0;34m"   /* NLOG_INFO */
#define GREEN ESC "[0;32m"  /* NLOG_DEBUG */
#define RESET ESC "[0m"
#define WARNING "WARNING: Previous log was truncated due to insufficient buffer size"

#endif
