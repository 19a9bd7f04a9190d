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
    if (write(reportFd, s.data(), s.size()) != (ssize_t)s.size())
        _exit(2);
}

} // namespace

void child_note(const std::string &line)
{
    send(line + "\n");
}

std::string in_child(const std::function<std::string()> &body, unsigned seconds)
{
    fflush(stdout);
    int p[2];
    if (pipe(p) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        reportFd = p[1];
        alarm(seconds);
        send(body());
        _exit(0);
    }
    close(p[1]);
    std::string report = read_all(p[0]);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        report += "[child hung: ended by its alarm after " + std::to_string(seconds) + " s]";
    else if (WIFSIGNALED(status))
        report += "[child killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    else if (WEXITSTATUS(status) != 0)
        report += "[child exited " + std::to_string(WEXITSTATUS(status)) + "]";
    return report;
}

} // namespace qjtest
