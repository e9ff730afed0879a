// A test process in small, for the tests of the test launcher: it starts programs each way a test
// or the system under test starts them, writes its own id and theirs on one line, and ends as asked.
//   zel_sample_test_process killed|deaf|crashed|returns
// (killed: it waits to be killed; deaf: the same, and it does not end on SIGTERM).
#include "platform/os/process.h"
#include "tests/tied_child.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kSleeper[] = {"/bin/sleep", "600", nullptr};

// As ZelTest starts the meter: without waiting, tied to nothing.
pid_t startedAsTheSystemDoes() {
    const auto started = zel::os::startProgram(kSleeper[0], {kSleeper[1]}, false);
    return started.started ? started.pid : -1;
}

// As a test starts a server.
pid_t startedTied() {
    pid_t pid = -1;
    return zel::test::startTied(pid, kSleeper) == 0 ? pid : -1;
}

// As a helper process's installer run: the program's starter has ended since.
pid_t startedByAStarterThatEnded() {
    int told[2];
    if (pipe(told) != 0)
        return -1;
    const pid_t starter = fork();
    if (starter == 0) {
        const pid_t program = fork();
        if (program == 0) {
            execv(kSleeper[0], const_cast<char* const*>(kSleeper));
            _exit(127);
        }
        _exit(write(told[1], &program, sizeof program) == sizeof program ? 0 : 1);
    }
    close(told[1]);
    pid_t program = -1;
    if (read(told[0], &program, sizeof program) != sizeof program)
        program = -1;
    close(told[0]);
    waitpid(starter, nullptr, 0);
    return program;
}

// As a test's helper process that loops until it is stopped.
pid_t forkedCopy() {
    const pid_t copy = fork();
    if (copy == 0)
        for (;;)
            pause();
    return copy;
}

// A program that does not end on SIGTERM.
pid_t deafToTerm() {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGTERM, SIG_IGN);
        execv(kSleeper[0], const_cast<char* const*>(kSleeper));
        _exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string end = argv[1];
    std::vector<pid_t> started = {getpid()};
    for (pid_t (*start)() :
         {startedAsTheSystemDoes, startedTied, startedByAStarterThatEnded, forkedCopy, deafToTerm})
        started.push_back(start());
    for (const pid_t pid : started)
        std::printf("%d ", int(pid));
    std::printf("\n");
    std::fflush(stdout);
    if (end == "crashed") {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::abort();
    }
    if (end == "deaf")
        signal(SIGTERM, SIG_IGN);
    if (end == "killed" || end == "deaf")
        for (;;)
            pause();
    return end == "returns" ? 0 : 2;
}
