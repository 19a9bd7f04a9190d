/*
 * Points standard output elsewhere and collects what was written there, from a file or through a
 * raw pseudo-terminal. The swap pair flushes before each dup2, so buffered text goes to the
 * destination it was printed for. For a terminal, open starts a thread that fills the struct until
 * the slave side closes; close joins that thread, and only then may the caller read bytes and
 * size.
 */
#define _GNU_SOURCE
#include "io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

int qjt_stdout_to(int fd)
{
    return dup2(fd, STDOUT_FILENO) < 0 ? -1 : 0;
}

int qjt_stdout_to_path(const char *path)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = qjt_stdout_to(fd);
    /* Descriptor 1 keeps the file open by itself. */
    close(fd);
    return rc;
}

void qjt_stdout_buffered(void)
{
    /* Static, because the stream goes on using it after this function returns. */
    static char buf[BUFSIZ];
    struct stat st;
    size_t size = sizeof buf;
    if (fstat(STDOUT_FILENO, &st) == 0 && st.st_blksize > 0 && (size_t)st.st_blksize < size)
        size = (size_t)st.st_blksize;
    setvbuf(stdout, buf, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, size);
}

int qjt_stdout_swap(int fd)
{
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    if (saved >= 0 && qjt_stdout_to(fd) != 0) {
        close(saved);
        return -1;
    }
    return saved;
}

void qjt_stdout_back(int saved)
{
    if (saved < 0)
        return;
    fflush(stdout);
    qjt_stdout_to(saved);
    close(saved);
}

size_t qjt_read_all(int fd, char *buf, size_t size)
{
    size_t n = 0;
    while (n < size) {
        ssize_t r = read(fd, buf + n, size - n);
        if (r > 0)
            n += (size_t)r;
        else if (r < 0 && errno == EINTR)
            continue;
        else
            break; /* end of file, or EIO once the terminal's last slave fd closed */
    }
    return n;
}

size_t qjt_read_back(int fd, char *buf, size_t size)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return 0;
    return qjt_read_all(fd, buf, size);
}

void qjt_print_visible(const char *label, const char *s, size_t n)
{
    fprintf(stderr, "  %s: \"", label);
    for (size_t i = 0; i < n; i++) {
        /* Unsigned, so that byte 0xe9 prints as \xe9 and not sign-extended as \xffffffe9. */
        unsigned char c = (unsigned char)s[i];
        if (c == '\n')
            fputs("\\n", stderr);
        else if (c < 32 || c > 126 || c == '"' || c == '\\')
            fprintf(stderr, "\\x%02x", c);
        else
            fputc(c, stderr);
    }
    fputs("\"\n", stderr);
}

int qjt_open_raw_terminal(int *master, int *slave)
{
    struct termios raw;
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return -1;
    int s = grantpt(m) == 0 && unlockpt(m) == 0 ? open(ptsname(m), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (s < 0 || tcgetattr(s, &raw) != 0) {
        /* The closes may overwrite errno, which has to reach the caller. */
        int e = errno;
        if (s >= 0)
            close(s);
        close(m);
        errno = e;
        return -1;
    }
    cfmakeraw(&raw);
    tcsetattr(s, TCSANOW, &raw);
    *master = m;
    *slave = s;
    return 0;
}

static void *read_terminal(void *arg)
{
    struct qjt_terminal *t = arg;
    size_t room = 0;
    for (;;) {
        if (t->size == room) {
            /* When realloc fails, the old block stays in t->bytes, where qjt_terminal_free still
               finds it. */
            char *more = realloc(t->bytes, room = room ? 2 * room : 4096);
            if (!more) {
                t->failed = 1;
                return NULL;
            }
            t->bytes = more;
        }
        /* A full read means that more may follow: of 5000 bytes, 4096 fill the first block, room
           doubles to 8192, and the next call brings 904 and ends the loop. */
        size_t n = qjt_read_all(t->master, t->bytes + t->size, room - t->size);
        t->size += n;
        if (t->size < room)
            return NULL;
    }
}

int qjt_terminal_open(struct qjt_terminal *t)
{
    t->bytes = NULL;
    t->size = 0;
    t->failed = 0;
    if (qjt_open_raw_terminal(&t->master, &t->slave) != 0)
        return -1;
    int e = pthread_create(&t->reader, NULL, read_terminal, t);
    if (e) {
        close(t->master);
        close(t->slave);
        /* pthread_create returns its error instead of setting errno. */
        errno = e;
        return -1;
    }
    return 0;
}

int qjt_terminal_close(struct qjt_terminal *t)
{
    /* The order matters: an open slave would keep the reader blocked in read, and the master must
       outlive the reader. */
    close(t->slave);
    pthread_join(t->reader, NULL);
    close(t->master);
    return t->failed ? -1 : 0;
}

void qjt_terminal_free(struct qjt_terminal *t)
{
    free(t->bytes);
    t->bytes = NULL;
    t->size = 0;
}
