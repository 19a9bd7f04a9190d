/*
 * Runs a function in a forked child and gathers what it wrote to a pipe and how it ended.
 * run_forked() does the forking, timing and reaping; in_child() builds on it and keeps the pipe's
 * write end in reportFd, so that child_note() and the final report share one pipe in order.
 */
#include "forked.h"

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture.h"

namespace qjtest {
namespace {

int reportFd = -1; // in the child: the write end of its report

void send(const std::string &s)
{
    // A report that cannot be written whole shows up in the parent as "[child exited 2]".
    if (write(reportFd, s.data(), s.size()) != (ssize_t)s.size())
        _exit(2);
}

} // namespace

void child_note(const std::string &line)
{
    send(line + "\n");
}

Forked run_forked(const std::function<void(int out)> &body, unsigned seconds, void (*at_fork)())
{
    int p[2];
    if (pipe(p) != 0)
        return {"", "[pipe failed]", false};
    pid_t pid = fork();
    if (at_fork)
        at_fork();
    if (pid == 0) {
        close(p[0]);
        alarm(seconds);
        body(p[1]);
        // _exit() skips the stdio flush, which would write out the buffer inherited from the
        // parent a second time.
        _exit(0);
    }
    // The read below ends only when no write end is left open, the parent's included.
    close(p[1]);
    Forked f{read_all(p[0]), "", false};
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    f.exited = WIFEXITED(status);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        f.end = "[child hung: ended by its alarm after " + std::to_string(seconds) + " s]";
    else if (WIFSIGNALED(status))
        f.end = "[child killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    else if (WEXITSTATUS(status) != 0)
        f.end = "[child exited " + std::to_string(WEXITSTATUS(status)) + "]";
    return f;
}

std::string in_child(const std::function<std::string()> &body, unsigned seconds)
{
    // Empties the buffer before the fork, so that the child does not start with a copy of the
    // parent's pending text.
    fflush(stdout);
    Forked f = run_forked([&](int report) {
        reportFd = report;
        send(body());
    }, seconds);
    return f.out + f.end;
}

} // namespace qjtest
