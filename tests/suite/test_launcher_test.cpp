// The test launcher names what a test left in the machine's shared folders, and only that: not
// what other programs of the machine make there meanwhile; and the check of the suite's own
// folders names every entry below them, as the bytes it has.
#include "platform/os/machine_root.h"
#include "tests/process_table.h"
#include "tests/suite/left_behind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Ran {
    int status = -1; // as waitpid gives it
    std::string said;
};

// Runs `argv` and gives its status and what it wrote on its error output; `input`, when not
// null, is called once the program runs, with its standard input's write end, then closed.
Ran run(std::vector<std::string> argv, void (*input)(int) = nullptr) {
    int err[2], in[2];
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        dup2(in[0], STDIN_FILENO);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(err[1]);
    close(in[0]);
    if (input)
        input(in[1]);
    close(in[1]);
    Ran r;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) != 0;)
        if (n > 0)
            r.said.append(buf, size_t(n));
        else if (errno != EINTR)
            break;
    close(err[0]);
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

// A test program: a shell script run with an environment of its own (no TMPDIR, no HOME), as a
// program a test starts may be.
Ran launch(const std::string& script, void (*input)(int) = nullptr) {
    return run({ZEL_TEST_LAUNCHER, "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "/bin/sh", "-c", script},
               input);
}

TEST(TestLauncher, NamesWhatTheTestLeftInTheSharedFoldersAndFailsIt) {
    struct Case {
        const char* script;
        int exit;
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {"exit 0", 0, {}},
        {"exit 3", 3, {}},
        {"touch /tmp/left; mkdir -p /var/tmp/a/b; touch /var/tmp/a/b/deep; touch /dev/shm/block",
         1,
         {"  /tmp/left\n", "  /var/tmp/a/b/deep\n", "  /dev/shm/block\n"}},
        // A name is one name, whatever it holds.
        {"touch '/tmp/zz;semi' \"/tmp/new$(printf '\\nline')\"",
         1,
         {"  /tmp/zz;semi\n", "  /tmp/new\\x0Aline\n"}},
        // A test that fails and leaves something keeps its own exit code.
        {"touch /tmp/left; exit 4", 4, {"  /tmp/left\n"}},
        // Made and removed: nothing left.
        {"touch /tmp/gone /dev/shm/gone; rm /tmp/gone /dev/shm/gone", 0, {}},
        // The X servers' socket folder stays, empty; a socket left in it is a server's leftover.
        {"mkdir -m 1777 /tmp/.X11-unix", 0, {}},
        {"mkdir -m 1777 /tmp/.X11-unix; touch /tmp/.X11-unix/X7", 1, {"  /tmp/.X11-unix/X7\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Ran r = launch(c.script);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.said;
        EXPECT_EQ(WEXITSTATUS(r.status), c.exit) << r.said;
        for (const auto& name : c.named)
            EXPECT_NE(r.said.find(name), std::string::npos) << name << " not named in:\n" << r.said;
        if (c.named.empty()) {
            EXPECT_EQ(r.said, "");
        }
    }
}

// Made in this process's /tmp while the launched test runs (the launched one waits for it).
void makeOutsideEntries(int testInput) {
    std::ofstream("/tmp/made-by-another-program") << "x";
    std::ofstream("/dev/shm/made-by-another-program") << "x";
    ASSERT_EQ(write(testInput, "go\n", 3), 3);
}

TEST(TestLauncher, WhatOtherProgramsMakeMeanwhileIsNotTheTests) {
    const Ran r = launch("read go; ls -A /tmp /dev/shm | grep made-by && exit 5; touch /tmp/own; rm /tmp/own",
                         makeOutsideEntries);
    std::error_code ec;
    fs::remove("/tmp/made-by-another-program", ec);
    fs::remove("/dev/shm/made-by-another-program", ec);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.said;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.said;
    EXPECT_EQ(r.said, "");
}

TEST(TestLauncher, EndsAndNamesProgramsTheTestLeftRunning) {
    // A child and a grandchild whose parent already ended, each with a time no other program uses.
    const Ran r = launch("sleep 86398 & (sleep 86397 &) ; exit 0");
    ASSERT_TRUE(WIFEXITED(r.status)) << r.said;
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.said;
    EXPECT_NE(r.said.find("left these programs running"), std::string::npos) << r.said;
    std::vector<pid_t> named;
    for (size_t at = 0; (at = r.said.find("sleep (pid ", at)) != std::string::npos; at += 11)
        named.push_back(std::atoi(r.said.c_str() + at + 11));
    EXPECT_EQ(named.size(), 2u) << r.said;
    // Both ended and reaped: no such process is left.
    for (pid_t pid : named)
        EXPECT_NE(kill(pid, 0), 0) << pid;
}

// The ids of the sample test process and of the programs it started, as it writes them.
std::vector<pid_t> idsOn(int from) {
    std::string line;
    char c;
    while (read(from, &c, 1) == 1 && c != '\n')
        line += c;
    std::vector<pid_t> ids;
    for (const char* at = line.c_str(); *at;) {
        char* end = nullptr;
        const long id = std::strtol(at, &end, 10);
        if (end == at)
            break;
        ids.push_back(pid_t(id));
        at = end;
    }
    return ids;
}

// What `from` gives until its writers have all closed it, or until a bound far longer than any
// launcher takes to end what a test left (then said so).
std::string readToEnd(int from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string said;
    char buf[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{from, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) == 0)
            return said + "\n(the launcher did not end)";
        const ssize_t n = read(from, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR))
            return said;
        if (n > 0)
            said.append(buf, size_t(n));
    }
}

bool running(pid_t pid) {
    const auto p = zel::test::processState(pid);
    return p && p->running();
}

// What a test started (as the system starts a program, tied, by a starter that ended since, a
// forked copy, one deaf to SIGTERM) ends with it, however the test ends: killed (by hand or by
// CTest's time limit), crashed, returned, or with CTest itself ended (the launcher's starter).
TEST(TestLauncher, WhatATestStartedEndsWithItHoweverItEnds) {
    struct Case {
        const char* how;
        const char* sampleEnd;
        bool killTest, killStarter;
    };
    zel::os::ScopedMachineRoot root; // where the system's own start looks for its programs
    const Case cases[] = {
        {"killed", "killed", true, false},
        {"crashed", "crashed", false, false},
        {"returned with its programs running", "returns", false, false},
        {"CTest ended", "killed", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        int out[2], err[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        // The starter stands for CTest: it starts the launcher and waits for it.
        const pid_t starter = fork();
        ASSERT_GE(starter, 0);
        if (starter == 0) {
            const pid_t launcher = fork();
            if (launcher == 0) {
                dup2(out[1], STDOUT_FILENO);
                dup2(err[1], STDERR_FILENO);
                execl(ZEL_TEST_LAUNCHER, ZEL_TEST_LAUNCHER, ZEL_SAMPLE_TEST_PROCESS, c.sampleEnd,
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(launcher, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        close(out[1]);
        close(err[1]);
        const std::vector<pid_t> ids = idsOn(out[0]);
        ASSERT_EQ(ids.size(), 6u);
        if (c.killTest)
            kill(ids[0], SIGKILL);
        if (c.killStarter)
            kill(starter, SIGKILL);
        // The launcher's output ends when it and the test have ended.
        const std::string said = readToEnd(err[0]);
        close(out[0]);
        close(err[0]);
        int status = 0;
        waitpid(starter, &status, 0);
        for (pid_t pid : ids)
            EXPECT_FALSE(running(pid)) << pid << " still runs; the launcher said:\n" << said;
        EXPECT_NE(said.find("left these programs running"), std::string::npos) << said;
        if (!c.killStarter) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        }
    }
}

TEST(TestLauncher, EndsAsTheTestEnded) {
    const Ran r = launch("kill -SEGV $$");
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.said;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
}

TEST(TestHomeCheck, NamesEveryEntryBelowTheSuitesFolders) {
    const fs::path top = fs::path(std::getenv("TMPDIR")) / "test-home-check";
    const std::string home = (top / "home").string(), tmp = (top / "tmp").string();
    ASSERT_EQ(run({ZEL_TEST_HOME_TOOL, "prepare", home, tmp}).status, 0);
    EXPECT_TRUE(fs::is_empty(home) && fs::is_empty(tmp));
    EXPECT_EQ(fs::status(home).permissions(), fs::perms::owner_all);
    EXPECT_EQ(run({ZEL_TEST_HOME_TOOL, "check", home, tmp}).status, 0);

    fs::create_directories(fs::path(home) / ".cache" / "deep");
    std::ofstream(fs::path(home) / ".cache" / "deep" / "a;b") << "x";
    const Ran r = run({ZEL_TEST_HOME_TOOL, "check", home, tmp});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_NE(r.said.find("  " + home + "/.cache/deep/a;b\n"), std::string::npos) << r.said;

    // Prepared again, empty again.
    EXPECT_EQ(run({ZEL_TEST_HOME_TOOL, "prepare", home, tmp}).status, 0);
    EXPECT_EQ(run({ZEL_TEST_HOME_TOOL, "check", home, tmp}).status, 0);
    fs::remove_all(top);
}

} // namespace
