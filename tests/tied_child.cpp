#include "tests/tied_child.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zel::test {

namespace {

// `from` as the child's descriptor `to`; a descriptor already in place only loses close-on-exec.
bool moveTo(int from, int to) {
    if (from == to)
        return fcntl(to, F_SETFD, 0) == 0;
    return dup2(from, to) == to;
}

bool arrangeFiles(const TiedStart& how) {
    if (how.closed != -1 && close(how.closed) != 0)
        return false;
    if (how.output != -1 && !moveTo(how.output, STDOUT_FILENO))
        return false;
    if (how.error != -1 && !moveTo(how.error, STDERR_FILENO))
        return false;
    if (how.log) {
        const int log = open(how.log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log < 0 || !moveTo(log, STDOUT_FILENO) || !moveTo(STDOUT_FILENO, STDERR_FILENO))
            return false;
    }
    return true;
}

// In the child of a fork in a process with other threads: only async-signal-safe calls. Tells the
// parent why it failed through `failed`, which the exec closes.
[[noreturn]] void becomeChild(pid_t parent, int failed, const char* const argv[], const TiedStart& how) {
    const bool tied = prctl(PR_SET_PDEATHSIG, how.deathSignal) == 0;
    // A parent that ended before the tie was made sends no signal any more.
    if (tied && getppid() != parent)
        _exit(127);
    if (tied && arrangeFiles(how) && (!how.ownGroup || setpgid(0, 0) == 0)) {
        char* const* args = const_cast<char* const*>(argv);
        char* const* env = how.env ? how.env : environ;
        if (how.searchPath)
            execvpe(argv[0], args, env);
        else
            execve(argv[0], args, env);
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t told = write(failed, &error, sizeof error);
    _exit(127);
}

} // namespace

int startTied(pid_t& pid, const char* const argv[], const TiedStart& how) {
    int failed[2];
    if (pipe2(failed, O_CLOEXEC) != 0)
        return errno;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0)
        becomeChild(parent, failed[1], argv, how);
    const int forkError = errno;
    if (child > 0 && how.ownGroup)
        setpgid(child, child); // as the child does: the group stands before either goes on
    close(failed[1]);
    if (child < 0) {
        close(failed[0]);
        return forkError;
    }
    // Nothing to read once the exec succeeded; the errno when it did not.
    int error = 0;
    ssize_t n;
    while ((n = read(failed[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(failed[0]);
    if (n == sizeof error) {
        waitpid(child, nullptr, 0);
        return error;
    }
    pid = child;
    return 0;
}

} // namespace zel::test
