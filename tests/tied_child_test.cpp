// A program started tied to a process ends when that process ends badly, and one that cannot be
// started gives the reason.
#include "tests/tied_child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Far longer than the kernel takes to signal the peer: reached only when the tie does not hold.
constexpr int kPeerEndMs = 60000;

// The starter: starts a tied peer, tells its id through `told`, and ends as `end` does.
[[noreturn]] void startPeerAndEnd(int told, void (*end)()) {
    const char* argv[] = {"sleep", "600", nullptr};
    pid_t peer = 0;
    if (zel::test::startTied(peer, argv, {.searchPath = true}) != 0 ||
        write(told, &peer, sizeof peer) != sizeof peer)
        _exit(1);
    end();
    _exit(0);
}

TEST(TiedChild, EndsWhenItsStarterEndsBadly) {
    struct Case {
        const char* how;
        void (*end)();
    };
    const Case cases[] = {
        {"killed", [] { raise(SIGKILL); }},
        {"crashed",
         [] {
             const rlimit noCore{0, 0};
             setrlimit(RLIMIT_CORE, &noCore);
             abort();
         }},
    };
    // The orphaned peer comes to this process, which then sees how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        const pid_t starter = fork();
        ASSERT_GE(starter, 0);
        if (starter == 0)
            startPeerAndEnd(fds[1], c.end);
        close(fds[1]);
        pid_t peer = 0;
        const bool told = read(fds[0], &peer, sizeof peer) == sizeof peer;
        close(fds[0]);
        waitpid(starter, nullptr, 0);
        ASSERT_TRUE(told);
        const int ended = int(syscall(SYS_pidfd_open, peer, 0));
        ASSERT_GE(ended, 0);
        pollfd p{ended, POLLIN, 0};
        const bool gone = poll(&p, 1, kPeerEndMs) == 1;
        close(ended);
        if (!gone)
            kill(peer, SIGKILL);
        int status = 0;
        waitpid(peer, &status, 0);
        EXPECT_TRUE(gone);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
}

TEST(TiedChild, ProgramThatCannotStartGivesTheReason) {
    struct Case {
        const char* program;
        bool searchPath;
        int error;
    };
    const Case cases[] = {
        {"zel-no-such-program", true, ENOENT}, {"/no/such/program", false, ENOENT}, {"/", false, EACCES}};
    // Searched along folders the test may enter: a folder of PATH that the user may not enter
    // (another user's home, say) makes the search end with EACCES, not ENOENT.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/usr/bin:/bin", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const char* argv[] = {c.program, nullptr};
        pid_t pid = 0;
        EXPECT_EQ(zel::test::startTied(pid, argv, {.searchPath = c.searchPath}), c.error);
        // The child that failed is reaped already.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    }
    setenv("PATH", path.c_str(), 1);
}

} // namespace
