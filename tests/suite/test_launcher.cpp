// zel_test_launcher PROGRAM [ARGS...]: runs one test program as CTest's launcher, with /tmp,
// /var/tmp and /dev/shm of its own (fresh, empty file systems in a mount namespace of its own),
// and fails it when it leaves anything there or leaves a program running.
//
// The machine's shared folders hold what every other program of the machine makes (another
// build's compiler scratch files, X servers, other users' shared memory): looked at from outside,
// what a test left cannot be told from those. Seen from inside the test's own namespace, every
// entry is one the test (or a program it started, whatever its environment) made.
//
// Where no mount namespace can be had (a user without root on a system that gives no user
// namespaces), the program runs as it is and the reason is written to the note that the suite's
// last test (TestHome.StaysEmpty) shows: the shared folders were then not checked.
#include "tests/process_table.h"
#include "tests/suite/left_behind.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The folders of the machine that every program shares.
const char* const kSharedFolders[] = {"/tmp", "/var/tmp", "/dev/shm"};
// Made by X servers on demand and shared by all of them; left in place, empty, by design.
const std::vector<std::string> kSharedEmpty = {".X11-unix"};
// Signals CTest or a user sends to stop a test; passed on to the test program.
const int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// How long programs a test left running get to end on SIGTERM before they are killed.
constexpr int kLeftProgramsEndSeconds = 5;

pid_t test = 0;
volatile sig_atomic_t stopSignal = 0;

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// A user namespace that maps only this user, with a mount namespace; "" or the reason.
std::string enterUserNamespace() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return errnoText("no mount namespace without root, nor a user namespace");
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return errnoText("the user namespace cannot map this user");
    return "";
}

// Fresh, empty shared folders in this process's mount namespace; "" or the reason.
std::string mountOwnFolders() {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errnoText("the mounts cannot be made private");
    for (const char* folder : kSharedFolders) {
        struct stat st {};
        if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (::mount("zel-test", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
            return errnoText(std::string("no folder of the test's own at ") + folder);
    }
    return "";
}

std::string ownFoldersInUserNamespace() {
    const std::string why = enterUserNamespace();
    return why.empty() ? mountOwnFolders() : why;
}

// `step` run in a child; what it returned, or why the child said nothing.
std::string inChild(std::string (*step)()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errnoText("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string why = step();
        [[maybe_unused]] const ssize_t n = ::write(fds[1], why.data(), why.size());
        _exit(0);
    }
    ::close(fds[1]);
    std::string why;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;)
        if (n > 0)
            why.append(buf, size_t(n));
        else if (errno != EINTR)
            break;
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return "the trial of a user namespace failed";
    return why;
}

// Fresh shared folders, seen only by this process and what it starts; "" or the reason.
std::string isolate() {
    if (::unshare(CLONE_NEWNS) == 0)
        return mountOwnFolders();
    if (errno != EPERM)
        return errnoText("no mount namespace");
    // Without the right to mount, a user namespace of this user's own: tried in a child first, as
    // a system that restricts them may give one and then refuse its mapping or its mounts, and a
    // process cannot leave a namespace half made.
    if (const std::string why = inChild(ownFoldersInUserNamespace); !why.empty())
        return why;
    return ownFoldersInUserNamespace();
}

void noteUnchecked(const std::string& why, const char* program) {
    std::ofstream note(ZEL_TEST_UNCHECKED_NOTE, std::ios::app);
    note << program << ": " << why << "\n";
}

void passOn(int signal) {
    stopSignal = signal;
    if (test > 0)
        ::kill(test, signal);
}

[[noreturn]] void runTest(pid_t launcher, char** argv) {
    // Killed with the launcher, whatever kills it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != launcher)
        _exit(127);
    for (int s : kPassedOn)
        ::signal(s, SIG_DFL);
    ::execvp(argv[0], argv);
    std::fprintf(stderr, "zel_test_launcher: %s cannot be started: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// The programs that are this process's children now: with the launcher the subreaper, those the
// test started and left running.
std::vector<zel::test::ProcessState> children() {
    std::vector<zel::test::ProcessState> found;
    for (auto& p : zel::test::runningProcesses())
        if (p.parent == ::getpid())
            found.push_back(std::move(p));
    return found;
}

// Reaps every child that has ended; true while any is left.
bool reapEnded() {
    for (;;) {
        const pid_t p = ::waitpid(-1, nullptr, WNOHANG);
        if (p > 0)
            continue;
        return p == 0;
    }
}

// Ends the programs the test left running (they and whatever they started come to this process):
// SIGTERM first, so that servers remove their files, then SIGKILL. Returns what was running.
std::vector<std::string> endLeftPrograms() {
    std::vector<std::string> left;
    for (int round = 0; reapEnded(); ++round) {
        const auto now = children();
        for (const auto& p : now) {
            if (round == 0)
                left.push_back(p.name + " (pid " + std::to_string(p.pid) + ")");
            ::kill(p.pid, round < kLeftProgramsEndSeconds * 10 ? SIGTERM : SIGKILL);
        }
        ::usleep(100000);
    }
    return left;
}

void report(const char* what, const std::vector<std::string>& lines) {
    if (lines.empty())
        return;
    std::fprintf(stderr, "zel_test_launcher: %s:\n", what);
    for (const auto& line : lines)
        std::fprintf(stderr, "  %s\n", zel::test::shownPath(line).c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zel_test_launcher PROGRAM [ARGS...]\n");
        return 2;
    }
    const std::string unchecked = isolate();
    if (!unchecked.empty())
        noteUnchecked(unchecked, argv[1]);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    struct sigaction pass {};
    pass.sa_handler = passOn;
    for (int s : kPassedOn)
        ::sigaction(s, &pass, nullptr);
    // CTest ending (interrupted, killed) ends the test as SIGTERM does, and what it left with it.
    const pid_t starter = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != starter)
        return 1;
    const pid_t launcher = ::getpid();
    test = ::fork();
    if (test < 0) {
        std::perror("zel_test_launcher: fork");
        return 127;
    }
    if (test == 0)
        runTest(launcher, argv + 1);
    if (stopSignal) // came before the test had its id
        ::kill(test, stopSignal);
    int status = 0;
    while (::waitpid(test, &status, 0) < 0 && errno == EINTR) {
    }
    test = 0;

    const auto programs = endLeftPrograms();
    std::vector<std::string> files;
    if (unchecked.empty())
        for (const char* folder : kSharedFolders)
            for (auto& entry : zel::test::entriesBelow(folder, kSharedEmpty))
                files.push_back(std::move(entry));
    report("the test left these programs running (now ended)", programs);
    report("the test left these in the machine's shared folders", files);

    if (WIFSIGNALED(status)) {
        // Ends as the test ended, so CTest says how.
        std::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return code == 0 && (!programs.empty() || !files.empty()) ? 1 : code;
}
