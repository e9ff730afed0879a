#pragma once
// Programs a test starts (X servers, window managers, camera servers, the program under measure)
// tied to the test process: the kernel signals them when the test process ends, however it ends
// (killed by CTest's time limit, crashed), so none outlives a test that never reached its teardown.
#include <csignal>
#include <sys/types.h>

namespace zel::test {

struct TiedStart {
    // Sent to the child when the test process ends; SIGTERM lets a server remove its lock files.
    int deathSignal = SIGTERM;
    // Look argv[0] up along PATH, as execvp does.
    bool searchPath = false;
    // Becomes the child's standard output, when not -1.
    int output = -1;
    // Becomes the child's standard error, when not -1.
    int error = -1;
    // Opened (made or emptied) as the child's standard output and error, when not null.
    const char* log = nullptr;
    // Closed in the child, when not -1 (the parent's end of a pipe the child writes).
    int closed = -1;
    // The child's environment; this process's when null.
    char* const* env = nullptr;
    // The child leads a process group of its own, which what it starts joins: a server and its
    // workers can then be stopped as one (kill(-pid, ...)).
    bool ownGroup = false;
};

// Starts argv[0] with `argv` as a child tied to the calling thread: the death signal follows the
// thread that started the child, not the process, so peers are started from the test's main
// thread. Returns 0 with the child's id in `pid`, or the errno of what failed (the program's exec
// among them: ENOENT for a missing program), as posix_spawn does; the child is reaped then.
int startTied(pid_t& pid, const char* const argv[], const TiedStart& how = {});

} // namespace zel::test
