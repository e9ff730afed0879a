/*
 * Starts a program in a forked child with its three standard streams on pipes, and gathers what it
 * writes and how it ends. run feeds the input first, then readOutputs drains both outputs until
 * they close, and only then is the child waited for. inEnvironment builds a command for run, and
 * exitCode reads the status it stored.
 */
#include "tests/suite/program_run.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel::test {

namespace {

// Reads both outputs of a program until it has closed them.
void readOutputs(int err, int out, Ran& r) {
    pollfd p[2] = {{err, POLLIN, 0}, {out, POLLIN, 0}};
    std::string* into[2] = {&r.said, &r.out};
    char buf[4096];
    // Both pipes are watched together: reading one to its end first could hang once the program
    // fills the other. A finished one gets fd -1, which poll ignores.
    while (p[0].fd >= 0 || p[1].fd >= 0) {
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || p[i].revents == 0)
                continue;
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0)
                into[i]->append(buf, size_t(n));
            else if (n == 0 || errno != EINTR)
                p[i].fd = -1;
        }
    }
}

} // namespace

Ran run(std::vector<std::string> argv, void (*input)(int), const std::function<int()>& setUp) {
    int err[2], out[2], in[2];
    Ran r;
    // Close-on-exec keeps the spare pipe ends out of the program; the copies dup2 makes below do
    // not carry the flag.
    if (pipe2(err, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
        r.said = "no pipes";
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(in[0], STDIN_FILENO);
        if (const int failed = setUp ? setUp() : 0)
            _exit(failed);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        // execv does not search PATH, so the first word must be a path. 127 is also what a shell
        // gives for a command not found.
        execv(args[0], args.data());
        _exit(127);
    }
    r.pid = pid;
    // While this process held a write end, readOutputs would never see the end of the output.
    close(err[1]);
    close(out[1]);
    close(in[0]);
    if (input)
        input(in[1]);
    close(in[1]);
    readOutputs(err[0], out[0], r);
    close(err[0]);
    close(out[0]);
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

std::vector<std::string> inEnvironment(const std::vector<std::string>& env,
                                       const std::vector<std::string>& argv) {
    // env(1) takes its options before the variables it sets.
    std::vector<std::string> command = {"/usr/bin/env"}, sets;
    // {"A=1", "B"} before /bin/x becomes /usr/bin/env -u B A=1 /bin/x.
    for (const auto& entry : env) {
        if (entry.find('=') == std::string::npos)
            command.insert(command.end(), {"-u", entry});
        else
            sets.push_back(entry);
    }
    command.insert(command.end(), sets.begin(), sets.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

int exitCode(const Ran& r) {
    // A program ended by a signal gives -1, and so does the initial status when no pipes could be
    // made.
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

} // namespace zel::test
