// Linked into every test binary: what a test process starts, and what those programs start in turn
// (a meter started by ZelTest's button, an installer started by a helper), ends with the test
// process however it ends: killed by CTest's time limit, crashed, or returned with a server still
// running. The programs are started as the system starts them; the test process only leads a
// process group of its own, which they join, and a keeper outside that group ends what is left of
// it once the test process has ended: SIGTERM first, so that a server removes its lock files, then
// SIGKILL for what still stands after a grace.
//
// A test process that leads its group already (a shell's job) shares it with the job's other
// commands, which its parent started: those are left alone. A test process that had to leave the
// group it was started in (CTest's, a script's) leaves a stand-in there, which passes on what is
// sent to that group (Ctrl-C at the terminal, `timeout`) to the test's group; when the stand-in is
// killed outright along with that group, the keeper ends the test's group as well.
//
// Both run in processes forked before main, while the test process has one thread, and use system
// calls only; neither is a child of the test process, whose own waits for its children they would
// otherwise meet.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long a program has to end on SIGTERM before it is killed.
constexpr int kGraceMs = 5000;
// Members of the group ended in one round; a larger group takes more rounds.
constexpr int kRoundMembers = 256;
// The signals by which a run is ended from outside, passed on by the stand-in.
constexpr int kPassedOn[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

int pidfdOpen(pid_t pid) {
    return int(syscall(SYS_pidfd_open, pid, 0));
}

bool pidfdSignal(int pidfd, int signal) {
    return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

long nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// The decimal number at `text`, moving past it and the blank after it; -1 where there is none.
long numberAt(const char*& text) {
    long n = -1;
    for (; *text >= '0' && *text <= '9'; ++text)
        n = (n < 0 ? 0 : n * 10) + (*text - '0');
    if (*text == ' ')
        ++text;
    return n;
}

// A running process that belongs to `group` (zombies and the spared parent's children do not).
bool isMember(pid_t pid, pid_t group, pid_t spared) {
    char path[32] = "/proc/";
    char digits[16];
    int n = 0;
    for (pid_t p = pid; p > 0 && n < 15; p /= 10)
        digits[n++] = char('0' + p % 10);
    int at = 6;
    while (n > 0)
        path[at++] = digits[--n];
    for (const char* tail = "/stat"; *tail;)
        path[at++] = *tail++;
    path[at] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char stat[512];
    const ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (got <= 0)
        return false;
    stat[got] = '\0';
    // The name (field 2) may hold anything; the fields after its last ')' are plain.
    const char* rest = nullptr;
    for (const char* c = stat; *c; ++c)
        if (*c == ')')
            rest = c;
    if (!rest || rest[1] != ' ' || rest[2] == '\0' || rest[3] != ' ')
        return false;
    const char state = rest[2];
    const char* fields = rest + 4;
    const long ppid = numberAt(fields);
    const long pgrp = numberAt(fields);
    return state != 'Z' && state != 'X' && pgrp == group && ppid != spared;
}

// Opens up to `most` members of `group` into `members`; how many it opened.
int openMembers(pid_t group, pid_t spared, int members[], int most) {
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return 0;
    int count = 0;
    char buffer[8192];
    for (long n; count < most && (n = syscall(SYS_getdents64, proc, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < n && count < most;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            const long pid = numberAt(name);
            if (pid <= 0 || *name != '\0' || !isMember(pid_t(pid), group, spared))
                continue;
            const int pidfd = pidfdOpen(pid_t(pid));
            // Still the member it was when it was read, now that it is held.
            if (pidfd >= 0 && isMember(pid_t(pid), group, spared))
                members[count++] = pidfd;
            else if (pidfd >= 0)
                close(pidfd);
        }
    }
    close(proc);
    return count;
}

// Waits until every member has ended or `deadline` has passed.
void waitForEnds(const int members[], int count, long deadline) {
    pollfd waits[kRoundMembers];
    for (int i = 0; i < count; ++i)
        waits[i] = {members[i], POLLIN, 0};
    for (int running = count; running > 0;) {
        const long left = deadline - nowMs();
        if (left <= 0 || (poll(waits, nfds_t(count), int(left)) < 0 && errno != EINTR))
            return;
        for (int i = 0; i < count; ++i)
            if (waits[i].fd >= 0 && (waits[i].revents & POLLIN)) {
                waits[i].fd = -1;
                --running;
            }
    }
}

// Ends every member of `group` but the spared parent's children: SIGTERM, the grace, SIGKILL; again
// for members that joined meanwhile, until none is left or none may be signalled (a program that
// took another user's rights).
void endGroup(pid_t group, pid_t spared) {
    int members[kRoundMembers];
    for (bool signalled = true; signalled;) {
        const int count = openMembers(group, spared, members, kRoundMembers);
        signalled = false;
        for (int i = 0; i < count; ++i)
            signalled = pidfdSignal(members[i], SIGTERM) || signalled;
        waitForEnds(members, count, nowMs() + kGraceMs);
        for (int i = 0; i < count; ++i) {
            pidfdSignal(members[i], SIGKILL);
            close(members[i]);
        }
    }
}

// Gives up every descriptor but `kept` (moved to 3) and the standard ones, which read and write
// nothing: a pipe the test process was given is not held open beyond it.
void keepOnly(int kept) {
    dup2(kept, 3);
    syscall(SYS_close_range, 4u, ~0u, 0u);
    const int nothing = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        dup2(nothing, fd);
    if (nothing > 3)
        close(nothing);
    [[maybe_unused]] const int moved = chdir("/");
}

// The keeper, in a session of its own: ends the group once the test process (whose end `testEnd`
// signals) has ended, or once `standIn` is gone (0: there is none).
[[noreturn]] void keep(int testEnd, pid_t group, pid_t spared, pid_t standIn) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    prctl(PR_SET_NAME, "zel-test-keeper");
    keepOnly(testEnd);
    pollfd ends[2] = {{3, POLLIN, 0}, {-1, POLLIN, 0}};
    if (standIn > 0) {
        ends[1].fd = pidfdOpen(standIn);
        // A stand-in gone already was killed outright with the group it stood in.
        if (ends[1].fd < 0 || getppid() != standIn) {
            ends[0].fd = -1;
            ends[1].fd = -1;
        }
    }
    while ((ends[0].fd >= 0 || ends[1].fd >= 0) && poll(ends, 2, -1) < 0 && errno == EINTR) {
    }
    endGroup(group, spared);
    _exit(0);
}

// The stand-in, in the group the test process was started in, the signals it passes on blocked:
// passes them on to the test's group until the test process has ended, with the keeper as its child.
[[noreturn]] void standIn(int testEnd, pid_t group, const sigset_t& passed) {
    const pid_t self = getpid();
    const pid_t keeper = fork();
    if (keeper == 0)
        keep(testEnd, group, 0, self);
    prctl(PR_SET_NAME, "zel-test-stand-in");
    keepOnly(testEnd);
    pollfd waits[2] = {{3, POLLIN, 0}, {signalfd(-1, &passed, SFD_NONBLOCK | SFD_CLOEXEC), POLLIN, 0}};
    while (poll(waits, 2, -1) >= 0 || errno == EINTR) {
        if (waits[0].revents & POLLIN)
            break;
        signalfd_siginfo got{};
        if ((waits[1].revents & POLLIN) && read(waits[1].fd, &got, sizeof got) == sizeof got)
            kill(-group, int(got.ssi_signo));
    }
    _exit(0);
}

__attribute__((constructor)) void tieWhatThisProcessStarts() {
    const pid_t self = getpid(), parent = getppid();
    const bool leads = getpgrp() == self;
    const int testEnd = pidfdOpen(self);
    if (testEnd < 0)
        return;
    // Until this process has left the group it was started in, what is sent to that group reaches
    // it there; from then on, the stand-in passes it on.
    sigset_t passed, before;
    sigemptyset(&passed);
    for (const int s : kPassedOn)
        sigaddset(&passed, s);
    sigprocmask(SIG_BLOCK, &passed, &before);
    // The keeper and the stand-in are forked by a process that ends at once, so neither is a child
    // of this one.
    const pid_t between = fork();
    if (between == 0) {
        if (fork() == 0) {
            if (leads)
                keep(testEnd, self, parent, 0);
            standIn(testEnd, self, passed);
        }
        _exit(0);
    }
    close(testEnd);
    if (between > 0)
        while (waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
        }
    if (!leads && between > 0)
        setpgid(0, 0);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

} // namespace
