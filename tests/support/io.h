/* Test fixture in plain C, shared by the C tests and the C++ ones: standard
 * output pointed elsewhere, a file read back, bytes shown readably, and a raw
 * pseudo-terminal with a thread that reads everything written to it. */
#ifndef QJLOG_TEST_IO_H
#define QJLOG_TEST_IO_H

#include <pthread.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Points descriptor 1 at fd, without flushing: what stdout's buffer holds
 * goes wherever descriptor 1 points when the buffer is written out. 0, or
 * -1 with errno set. */
int qjt_stdout_to(int fd);
/* The same for a path opened for writing, such as "/dev/null". */
int qjt_stdout_to_path(const char *path);

/* Gives stdout, before its first output, a static buffer of the mode and
 * size that the C library would give it at its first write: glibc's
 * _IO_file_doallocate() mallocs st_blksize bytes (BUFSIZ at most), and
 * makes a terminal's stream line-buffered. Nothing then allocates inside a
 * signal handler whose line is the stream's first write. (musl's stdout has
 * a static buffer of its own.) */
void qjt_stdout_buffered(void);

/* Flushes stdout and points descriptor 1 at fd; returns a descriptor of
 * where it pointed before, for qjt_stdout_back, or -1 with errno set. */
int qjt_stdout_swap(int fd);
/* Flushes stdout and points descriptor 1 back where qjt_stdout_swap found
 * it; closes `saved`. */
void qjt_stdout_back(int saved);

/* Reads fd from where it stands to its end (or EIO, on a terminal whose last
 * slave descriptor has closed), at most `size` bytes; returns how many came.
 * Less than `size` means the end was reached. */
size_t qjt_read_all(int fd, char *buf, size_t size);
/* Reads the file behind fd from its start, as qjt_read_all. */
size_t qjt_read_back(int fd, char *buf, size_t size);

/* Writes `label` and the n bytes at s to stderr, quoted, with newlines as
 * \n and other control bytes, quotes and backslashes as \xNN. */
void qjt_print_visible(const char *label, const char *s, size_t n);

/* Opens a pseudo-terminal in raw mode, so that no byte is changed on its way
 * from the slave to the master. 0, or -1 with errno set. */
int qjt_open_raw_terminal(int *master, int *slave);

/* A raw pseudo-terminal whose master a thread reads to its end, so that no
 * write to the slave ever waits for room. */
struct qjt_terminal {
    int master, slave;
    pthread_t reader;
    char *bytes; /* what the reader took, once qjt_terminal_close returned */
    size_t size;
    int failed;  /* the reader ran out of memory */
};

/* 0, or -1 with errno set. */
int qjt_terminal_open(struct qjt_terminal *t);
/* Closes the slave (descriptor 1 must no longer point at it) and waits for
 * the reader, which ends with the terminal's last slave descriptor; then
 * t->bytes holds everything written to the terminal, until qjt_terminal_free.
 * 0, or -1 if the reader failed. */
int qjt_terminal_close(struct qjt_terminal *t);
void qjt_terminal_free(struct qjt_terminal *t);

#ifdef __cplusplus
}
#endif

#endif
