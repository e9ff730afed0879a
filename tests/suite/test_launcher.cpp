// zel_test_launcher PROGRAM [ARGS...]: runs one test program as CTest's launcher, with /tmp,
// /var/tmp and /dev/shm of its own (fresh, empty file systems in a mount namespace of its own),
// and fails it when it leaves anything there or leaves a program running.
//
// The machine's shared folders hold what every other program of the machine makes (another
// build's compiler scratch files, X servers, other users' shared memory): looked at from outside,
// what a test left cannot be told from those. Seen from inside the test's own namespace, every
// entry is one the test (or a program it started, whatever its environment) made. What the test
// was given that stood there (a checkout under /tmp, say) stays where it stood.
//
// A mount namespace is root's to make. Without root the program runs as it is, and the reason is
// written to the note of its CTest run, which that run's last test (TestHome.StaysEmpty) shows:
// the shared folders were then not checked. A user namespace would give an ordinary user one, but in it every file
// of another user, root's /, /tmp and /usr among them, shows as the overflow user's: the test
// would check a machine no user has. A run that only lists a program's tests (the build's test
// discovery runs every test program through this launcher too) runs no test and is not noted.
//
// The suite's folders the test is given (HOME, TMPDIR, ...) are its CTest run's own copies
// (ctest_run.h), so that another run in the same build folder meanwhile never touches them.
#include "tests/process_table.h"
#include "tests/shared_folders.h"
#include "tests/suite/ctest_run.h"
#include "tests/suite/left_behind.h"
#include "tests/suite/unchecked_note.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Made by X servers on demand and shared by all of them; left in place, empty, by design.
const std::vector<std::string> kSharedEmpty = {".X11-unix"};
// Signals CTest or a user sends to stop a test; passed on to the test program.
const int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
// How long a test, and then the programs it left running, get to end on the signal passed on
// before they are killed.
constexpr int kEndSeconds = 5;

pid_t test = 0;
volatile sig_atomic_t stopSignal = 0;

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The machine's shared folders, each once, as they really stand (one may be a link to another).
std::vector<std::string> sharedFolders() {
    std::vector<std::string> folders;
    for (const char* folder : zel::test::kSharedFolders) {
        char real[PATH_MAX];
        if (::realpath(folder, real) && std::find(folders.begin(), folders.end(), real) == folders.end())
            folders.push_back(real);
    }
    return folders;
}

// Fresh shared folders, seen only by this process and what it starts, with the `places` the
// test is given where they stood; "" or the reason.
std::string isolate(const std::vector<std::string>& folders, const std::vector<std::string>& places) {
    if (::unshare(CLONE_NEWNS) != 0)
        return errno == EPERM ? "no right to make a mount namespace, which is root's (a user namespace "
                                "would show root's files as another user's)"
                              : errnoText("no mount namespace");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return errnoText("the mounts cannot be made private");
    for (auto folder = folders.begin(); folder != folders.end(); ++folder)
        if (std::string why = zel::test::coverKeeping(*folder, "", places); !why.empty()) {
            // Half a namespace would hide what the test needs: the machine's folders stand again.
            for (auto covered = folders.begin(); covered != folder; ++covered)
                ::umount2(covered->c_str(), MNT_DETACH);
            return why;
        }
    return "";
}

// A test that does not end on the signal passed on is killed kEndSeconds after the first one, so
// that nothing outlives the CTest that stopped it: a signal that follows keeps that deadline.
void passOn(int signal) {
    const bool first = stopSignal == 0;
    stopSignal = signal;
    if (test > 0) {
        ::kill(test, signal);
        if (first)
            ::alarm(kEndSeconds);
    }
}

void killTest(int) {
    if (test > 0)
        ::kill(test, SIGKILL);
}

// The signals passed on, held while the test has no id yet: one that comes meanwhile reaches the
// test as soon as it has.
sigset_t passedOn() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kPassedOn)
        sigaddset(&set, s);
    return set;
}

[[noreturn]] void runTest(pid_t launcher, char** argv) {
    // Killed with the launcher, whatever kills it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != launcher)
        _exit(127);
    for (int s : kPassedOn)
        ::signal(s, SIG_DFL);
    const sigset_t held = passedOn();
    ::sigprocmask(SIG_UNBLOCK, &held, nullptr);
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
            ::kill(p.pid, round < kEndSeconds * 10 ? SIGTERM : SIGKILL);
        }
        ::usleep(100000);
    }
    return left;
}

// Whether the run only lists the tests of a GoogleTest program.
bool listsTestsOnly(int argc, char** argv) {
    return std::any_of(argv + 2, argv + argc,
                       [](const char* arg) { return std::strcmp(arg, "--gtest_list_tests") == 0; });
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
    zel::test::useRunFolders();
    const std::vector<std::string> folders = sharedFolders();
    const std::vector<std::string> places = zel::test::givenPlaces(argv[1]);
    const std::string unchecked = isolate(folders, places);
    if (!unchecked.empty() && !listsTestsOnly(argc, argv))
        zel::test::noteUnchecked(unchecked, argv[1]);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const sigset_t held = passedOn();
    ::sigprocmask(SIG_BLOCK, &held, nullptr);
    struct sigaction pass {};
    pass.sa_handler = passOn;
    for (int s : kPassedOn)
        ::sigaction(s, &pass, nullptr);
    struct sigaction late {};
    late.sa_handler = killTest;
    ::sigaction(SIGALRM, &late, nullptr);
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
    ::sigprocmask(SIG_UNBLOCK, &held, nullptr);
    int status = 0;
    while (::waitpid(test, &status, 0) < 0 && errno == EINTR) {
    }
    // The test is gone: no signal may reach its id again, and what it left is ended below however
    // many signals come.
    sigset_t ended = held;
    sigaddset(&ended, SIGALRM);
    ::sigprocmask(SIG_BLOCK, &ended, nullptr);
    ::alarm(0);
    test = 0;

    const auto programs = endLeftPrograms();
    std::vector<std::string> files;
    if (unchecked.empty())
        for (const auto& folder : folders)
            for (auto& entry : zel::test::entriesBelow(folder, kSharedEmpty, zel::test::placesBelow(folder, places)))
                files.push_back(std::move(entry));
    report("the test left these programs running (now ended)", programs);
    report("the test left these in the machine's shared folders", files);

    if (WIFSIGNALED(status)) {
        // Ends as the test ended, so CTest says how.
        sigset_t how;
        sigemptyset(&how);
        sigaddset(&how, WTERMSIG(status));
        std::signal(WTERMSIG(status), SIG_DFL);
        ::sigprocmask(SIG_UNBLOCK, &how, nullptr);
        ::raise(WTERMSIG(status));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return code == 0 && (!programs.empty() || !files.empty()) ? 1 : code;
}
