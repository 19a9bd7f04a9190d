/* nlog: writes qjlog lines and hex dumps from the command line, so that
 * shell scripts log exactly as the programs beside them do. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qjlog.h>

#ifndef NLOG_VERSION
#define NLOG_VERSION "unknown"
#endif

enum { EXIT_USAGE = 2 };
enum { OPT_HELP = 256, OPT_VERSION }; /* values of long options without a short form */

/* nLog keeps 254 bytes of a message and adds its warning line when it
 * is given more. Holding one byte beyond that writes the same bytes as
 * the whole line would, in bounded memory however long the line is. */
enum { LINE_KEEP = 255 };

/* The longest buffer nLog_au8 dumps; it refuses anything longer. */
#define DUMP_MAX ((size_t)INT32_MAX)

static const char usage_text[] =
    "Usage: nlog [-t TAG] [-l LEVEL] MESSAGE...\n"
    "       nlog [-t TAG] [-l LEVEL]\n"
    "       nlog [-t TAG] [-l LEVEL] -x LABEL [FILE]\n"
    "       nlog -h | --help | --version\n"
    "\n"
    "Writes one qjlog line to standard output: the words of MESSAGE joined by\n"
    "single spaces, taken as text (a '%' is written as it is). Without a\n"
    "MESSAGE, every line of standard input becomes one log line as soon as it\n"
    "is read; a NUL byte ends a line as a newline does. With -x, writes one\n"
    "hex dump of FILE (standard input when FILE is absent or '-').\n"
    "\n"
    "  -t, --tag=TAG      tag at the start of every line (default: nlog)\n"
    "  -l, --level=LEVEL  1-4 or a name, in any case (default: info): emerg, alert,\n"
    "                     crit, err, error (1); warning, warn (2); notice, info (3);\n"
    "                     debug (4)\n"
    "  -x, --hex=LABEL    hex dump with LABEL on its header line, at most 2147483647 bytes\n"
    "  --                 ends the options, so that a MESSAGE may begin with '-';\n"
    "                     options come before MESSAGE, whose words are all text\n"
    "  -h, --help         shows this help\n"
    "  --version          shows the version\n"
    "\n"
    "A message keeps at most 254 bytes; a longer one is cut and followed by\n"
    "a warning line. Lines are coloured by level when standard output is a\n"
    "terminal and plain text otherwise.\n"
    "Exit status: 0 on success, 1 if an input cannot be read or the output\n"
    "cannot be written, 2 for a usage error.\n";

struct request {
    const char *tag;
    int32_t level;
    const char *label; /* set for a hex dump */
};

static void die_usage(const char *fmt, ...) __attribute__((format(printf, 1, 2), noreturn));
static void die_usage(const char *fmt, ...)
{
    va_list ap;

    va_start(ap, fmt);
    fputs("nlog: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputs(" (see nlog --help)\n", stderr);
    va_end(ap);
    exit(EXIT_USAGE);
}

/* A failure to read an input, write standard output or allocate: what it
 * concerns, and why. */
static void die_io(const char *name, const char *reason) __attribute__((noreturn));
static void die_io(const char *name, const char *reason)
{
    fprintf(stderr, "nlog: %s: %s\n", name, reason);
    exit(EXIT_FAILURE);
}

/* Makes the lines written so far visible; an output that cannot take them
 * ends the program rather than losing the lines that follow. */
static void flush_output(void)
{
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout))
        die_io("standard output", errno ? strerror(errno) : "write error");
}

/* logger(1)'s priority names, mapped onto the library's four levels. */
static const struct {
    const char *name;
    int32_t level;
} level_names[] = {
    {"emerg", NLOG_ERROR}, {"alert", NLOG_ERROR}, {"crit", NLOG_ERROR},
    {"err", NLOG_ERROR}, {"error", NLOG_ERROR},
    {"warning", NLOG_WARN}, {"warn", NLOG_WARN},
    {"notice", NLOG_INFO}, {"info", NLOG_INFO},
    {"debug", NLOG_DEBUG},
};

static int32_t parse_level(const char *s)
{
    if (s[0] >= '1' && s[0] <= '4' && s[1] == '\0')
        return s[0] - '0';
    for (size_t i = 0; i < sizeof level_names / sizeof level_names[0]; i++)
        if (strcasecmp(s, level_names[i].name) == 0)
            return level_names[i].level;
    die_usage("bad level '%s': use 1-4, emerg, alert, crit, err, error, warning, warn, notice, info "
              "or debug", s);
}

static void log_words(const struct request *r, int count, char **words)
{
    size_t size = 1;
    for (int i = 0; i < count; i++)
        size += strlen(words[i]) + 1;

    char *message = malloc(size), *end = message;
    if (!message)
        die_io("message", strerror(errno));
    for (int i = 0; i < count; i++) {
        if (i > 0)
            *end++ = ' ';
        end = stpcpy(end, words[i]);
    }
    nLog(r->tag, r->level, "%s", message);
    free(message);
}

static void log_stream(const struct request *r, FILE *in)
{
    char line[LINE_KEEP + 1];
    size_t n = 0;
    int c;

    while ((c = getc_unlocked(in)) != EOF) {
        if (c != '\n' && c != '\0') {
            if (n < LINE_KEEP)
                line[n++] = (char)c;
            continue;
        }
        line[n] = '\0';
        nLog(r->tag, r->level, "%s", line);
        flush_output(); /* before the next read can wait for input */
        n = 0;
    }
    int error = ferror(in) ? errno : 0;
    if (n > 0) { /* a last line without its newline, or one cut short by an error */
        line[n] = '\0';
        nLog(r->tag, r->level, "%s", line);
    }
    if (error)
        die_io("standard input", strerror(error));
}

/* Reads all of fd into *data; returns its length, or calls die_io. */
static size_t read_whole(int fd, const char *name, uint8_t **data)
{
    struct stat st;
    size_t cap = 65536, len = 0;

    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if ((uint64_t)st.st_size > DUMP_MAX)
            die_io(name, "too large for one hex dump (more than 2147483647 bytes)");
        cap = (size_t)st.st_size + 1; /* room to see the end of the file */
    }
    uint8_t *buf = malloc(cap);
    for (;;) {
        if (!buf)
            die_io(name, strerror(ENOMEM));
        if (len == cap) {
            cap = cap > DUMP_MAX / 2 ? DUMP_MAX + 1 : cap * 2;
            buf = realloc(buf, cap);
            continue;
        }
        ssize_t got = read(fd, buf + len, cap - len);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            die_io(name, strerror(errno));
        }
        len += (size_t)got;
        if (len > DUMP_MAX) /* stop reading as soon as it cannot fit */
            die_io(name, "too large for one hex dump (more than 2147483647 bytes)");
    }
    *data = buf;
    return len;
}

static void log_dump(const struct request *r, const char *file)
{
    int stdin_wanted = !file || strcmp(file, "-") == 0;
    const char *name = stdin_wanted ? "standard input" : file;
    int fd = stdin_wanted ? STDIN_FILENO : open(file, O_RDONLY | O_CLOEXEC);
    uint8_t *data;

    if (fd < 0)
        die_io(name, strerror(errno));
    size_t len = read_whole(fd, name, &data);
    nLog_au8(r->tag, r->level, r->label, data, len);
    free(data);
}

/* Bytes in the UTF-8 character that starts at s (1 for a stray byte). */
static int utf8_length(const char *s)
{
    unsigned char b = (unsigned char)*s;
    int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;

    return (int)strnlen(s, (size_t)n);
}

/* Ends with a usage error that names the option getopt refused as it was
 * written: a long one up to any '=', a short one as the whole character
 * that starts at the refused byte. arg is the argument that holds it; the
 * options before that byte in a cluster were accepted, so its first
 * occurrence is the one. */
static void die_option(const char *problem, const char *arg, int byte) __attribute__((noreturn));
static void die_option(const char *problem, const char *arg, int byte)
{
    if (arg[0] == '-' && arg[1] == '-')
        die_usage(problem, (int)strcspn(arg, "="), arg);
    const char *c = strchr(arg + 1, byte);
    if (!c || byte == 0)
        c = arg + 1;
    char name[8] = "-";
    int n = utf8_length(c);
    memcpy(name + 1, c, (size_t)n);
    name[n + 1] = '\0';
    die_usage(problem, n + 1, name);
}

/* A long option that getopt refused without naming it: an abbreviation
 * of more than one, or none at all. */
static int is_ambiguous(const struct option *longs, const char *arg)
{
    size_t n = strcspn(arg + 2, "=");
    int matches = 0;

    for (; longs->name; longs++)
        matches += strncmp(longs->name, arg + 2, n) == 0;
    return matches > 1;
}

/* Parses the options; returns the index of the first operand. */
static int parse_options(int argc, char **argv, struct request *r)
{
    static const struct option longs[] = {
        {"tag", required_argument, NULL, 't'},
        {"level", required_argument, NULL, 'l'},
        {"hex", required_argument, NULL, 'x'},
        {"help", no_argument, NULL, OPT_HELP},
        {"version", no_argument, NULL, OPT_VERSION},
        {NULL, 0, NULL, 0},
    };

    opterr = 0; /* the messages below replace getopt's own */
    for (;;) {
        int before = optind;
        int c = getopt_long(argc, argv, "+:ht:l:x:", longs, NULL);
        /* The argument that getopt was reading (it does not permute): where
         * optind ends up after a missing argument differs between C
         * libraries (musl's passes argc). */
        const char *arg = before < argc ? argv[before] : "";

        switch (c) {
        case -1: return optind;
        case 't': r->tag = optarg; break;
        case 'l': r->level = parse_level(optarg); break;
        case 'x': r->label = optarg; break;
        case 'h':
        case OPT_HELP: fputs(usage_text, stdout); flush_output(); exit(EXIT_SUCCESS);
        case OPT_VERSION: puts("nlog (qjlog) " NLOG_VERSION); flush_output(); exit(EXIT_SUCCESS);
        case ':': die_option("option %.*s needs an argument", arg, optopt);
        default:
            if (optopt == OPT_HELP || optopt == OPT_VERSION)
                die_option("option %.*s takes no argument", arg, 0);
            if (optopt == 0 && is_ambiguous(longs, arg))
                die_option("ambiguous option %.*s", arg, 0);
            die_option("unknown option %.*s", arg, optopt);
        }
    }
}

int main(int argc, char **argv)
{
    struct request r = {"nlog", NLOG_INFO, NULL};
    /* Fully buffered everywhere, terminal included, as nlog flushes after
     * every line itself: a write that fails then fails in flush_output,
     * which can name the error. (musl's standard output flushes its first
     * line inside the library's call, which keeps errno to itself.) */
    setvbuf(stdout, NULL, _IOFBF, BUFSIZ);
    int first = parse_options(argc, argv, &r);
    int operands = argc - first;

    if (r.label) {
        if (operands > 1)
            die_usage("-x takes one FILE, but '%s' follows it", argv[first + 1]);
        log_dump(&r, operands ? argv[first] : NULL);
    } else if (operands > 0) {
        log_words(&r, operands, argv + first);
    } else {
        log_stream(&r, stdin);
    }
    flush_output();
    return EXIT_SUCCESS;
}
