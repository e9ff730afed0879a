// The test launcher names what a test left in the machine's shared folders, and only that: not
// what other programs of the machine make there meanwhile; and the check of the suite's own
// folders names every entry below them, as the bytes it has.
#include "platform/os/machine_root.h"
#include "tests/process_table.h"
#include "tests/suite/left_behind.h"
#include "tests/suite/program_run.h"
#include "tests/suite/small_ctest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iostream>
#include <sched.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using zel::test::cmakeArg;
using zel::test::exitCode;
using zel::test::Ran;
using zel::test::run;

// A test program: a shell script run with an environment of its own (no TMPDIR, no HOME), as a
// program a test starts may be.
std::vector<std::string> scriptProgram(const std::string& script) {
    return {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "/bin/sh", "-c", script};
}

Ran launch(const std::string& script, void (*input)(int) = nullptr, const std::function<int()>& setUp = {}) {
    std::vector<std::string> argv = {ZEL_TEST_LAUNCHER};
    for (auto& word : scriptProgram(script))
        argv.push_back(std::move(word));
    return run(argv, input, setUp);
}

// Whether the launcher can give a test folders of its own: whether this process may make a mount
// namespace (root's right).
bool launcherHasOwnFolders() {
    const pid_t child = fork();
    if (child == 0)
        _exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#define SKIP_WITHOUT_OWN_FOLDERS()                                                                       \
    if (!launcherHasOwnFolders())                                                                         \
    GTEST_SKIP() << "without the right to a mount namespace the launcher gives no folders of the test's own"

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder of the notes in which the launchers the test runs say why they did not check the
// shared folders, apart from the suite's own; removed at the end. Where any user may make it: the
// launchers make it, as whichever user they run.
class OwnNotes {
  public:
    OwnNotes() : path_("/tmp/launcher-notes-" + std::to_string(getpid())) { fs::remove_all(path_); }
    ~OwnNotes() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }
    // What the notes of the runs that the test started say.
    std::string text() const {
        std::error_code ec;
        std::string all;
        for (const auto& note : fs::directory_iterator(path_, ec))
            all += fileText(note.path());
        return all;
    }

  private:
    std::string path_;
};

// A folder of the test's own (in its temporary folder unless `in` names another), removed at the
// end however the test ends.
class Scratch {
  public:
    explicit Scratch(const std::string& name, const fs::path& in = std::getenv("TMPDIR")) : path_(in / name) {
        fs::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The exit status of launchAs when the user cannot reach the launcher (a build tree closed to it).
constexpr int kCannotReach = 125;

// In the child that is to start a program: its launchers note in `note`, and it runs as user `uid`
// (this process's, or another when root), which must reach each of `reached` (programs, folders).
int noteAndBecome(const OwnNotes& note, uid_t uid, const std::vector<std::string>& reached) {
    if (setenv("ZEL_TEST_UNCHECKED_NOTES", note.path().c_str(), 1) != 0)
        return 126;
    if (uid == geteuid())
        return 0;
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
        return 126;
    const auto reaches = [](const std::string& p) { return access(p.c_str(), X_OK) == 0; };
    return std::all_of(reached.begin(), reached.end(), reaches) ? 0 : kCannotReach;
}

// The test program `program` (and its arguments) launched as user `uid` (this process's, or another
// when root), its launcher noting in `note`.
Ran launchAs(uid_t uid, const std::vector<std::string>& program, const OwnNotes& note) {
    std::vector<std::string> argv = {ZEL_TEST_LAUNCHER};
    argv.insert(argv.end(), program.begin(), program.end());
    return run(argv, nullptr, [&] { return noteAndBecome(note, uid, {ZEL_TEST_LAUNCHER, program[0]}); });
}

Ran launchAs(uid_t uid, const std::string& script, const OwnNotes& note) {
    return launchAs(uid, scriptProgram(script), note);
}

// A user whose launcher cannot check the shared folders: this process's, or when root (whose
// launcher always can) a user without rights.
uid_t uncheckedUser() {
    return geteuid() == 0 ? 65534 : geteuid();
}

// The launchers these tests start note what they could not check in a note of this process, not
// in the suite's: the suite's counts the suite's own test programs.
class NestedLaunchersNote : public ::testing::Environment {
  public:
    void SetUp() override {
        path_ = fs::path(std::getenv("TMPDIR")) / ("nested-launchers-notes-" + std::to_string(getpid()));
        setenv("ZEL_TEST_UNCHECKED_NOTES", path_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }

  private:
    fs::path path_;
};
[[maybe_unused]] ::testing::Environment* const nestedLaunchersNote =
    ::testing::AddGlobalTestEnvironment(new NestedLaunchersNote);

TEST(TestLauncher, NamesWhatTheTestLeftInTheSharedFoldersAndFailsIt) {
    SKIP_WITHOUT_OWN_FOLDERS();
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
    SKIP_WITHOUT_OWN_FOLDERS();
    const Ran r = launch("read go; ls -A /tmp /dev/shm | grep made-by && exit 5; touch /tmp/own; rm /tmp/own",
                         makeOutsideEntries);
    std::error_code ec;
    fs::remove("/tmp/made-by-another-program", ec);
    fs::remove("/dev/shm/made-by-another-program", ec);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.said;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.said;
    EXPECT_EQ(r.said, "");
}

// A checkout under /tmp, where people try a project: the test's program, its working folder, its
// HOME, TMPDIR and runtime folder stand there (the runtime folder reached through a link there to
// a folder elsewhere).
class GivenPlaces : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* folder : {"bin", "work", "home", "tmp"})
            fs::create_directories(top / folder);
        fs::create_directories(elsewhere);
        fs::create_directory_symlink(elsewhere, top / "run");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(top, ec);
        fs::remove(top.string() + "-left", ec);
        fs::remove_all(elsewhere, ec);
    }

    // The launcher on a test program that checks it reaches each place where it stands, then runs
    // `then` (a shell script, with the checkout's top as $1).
    Ran launchProbe(const std::string& then) {
        const fs::path probe = top / "bin" / "probe";
        std::ofstream(probe)
            << "#!/bin/sh\n"
               "[ \"$(pwd)\" = \"$1/work\" ] && [ -f \"$1/bin/probe\" ] && [ -d \"$HOME\" ] &&\n"
               "  [ -d \"$TMPDIR\" ] && [ -d \"$XDG_RUNTIME_DIR\" ] || exit 9\n"
            << then;
        fs::permissions(probe, fs::perms::owner_all);
        return run({ZEL_TEST_LAUNCHER, probe.string(), top.string()}, nullptr, [&] {
            return chdir((top / "work").c_str()) == 0 && setenv("HOME", (top / "home").c_str(), 1) == 0 &&
                           setenv("TMPDIR", (top / "tmp").c_str(), 1) == 0 &&
                           setenv("XDG_RUNTIME_DIR", (top / "run").c_str(), 1) == 0 &&
                           setenv("ZEL_TEST_UNCHECKED_NOTES", note.path().c_str(), 1) == 0
                       ? 0
                       : 126;
        });
    }

    static constexpr const char* kWritesItsOwn =
        "touch \"$HOME/own\" \"$TMPDIR/own\" \"$XDG_RUNTIME_DIR/own\"\n";
    const fs::path top = "/tmp/given-" + std::to_string(getpid());
    const fs::path elsewhere = fs::path(std::getenv("TMPDIR")) / ("given-run-" + std::to_string(getpid()));
    const OwnNotes note;
};

// The test reaches each place where it stands, and what it writes in them is its own.
TEST_F(GivenPlaces, ATestReachesWhatItIsGivenWhereItStands) {
    const Ran r = launchProbe(kWritesItsOwn);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.said;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.said;
    EXPECT_EQ(r.said, "");
    EXPECT_TRUE(fs::exists(elsewhere / "own")) << "the runtime folder was not reached through its link";
}

// What the test leaves beside the places it is given, or elsewhere in /tmp, is named; what it
// writes in them is not.
TEST_F(GivenPlaces, WhatATestLeavesBesideWhatItIsGivenIsNamed) {
    SKIP_WITHOUT_OWN_FOLDERS();
    const Ran r = launchProbe(std::string(kWritesItsOwn) + "touch \"$1/left\" \"$1-left\"\n");
    ASSERT_TRUE(WIFEXITED(r.status)) << r.said;
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.said;
    EXPECT_EQ(note.text(), "");
    for (const std::string& left : {top.string() + "/left", top.string() + "-left"})
        EXPECT_NE(r.said.find("  " + left + "\n"), std::string::npos) << left << " not named in:\n" << r.said;
    EXPECT_EQ(r.said.find("/own"), std::string::npos) << r.said;
    EXPECT_EQ(r.said.find(top.string() + "/work"), std::string::npos) << r.said;
}

// The test sees the machine as it is: root's folders are root's, whoever runs the suite. An
// ordinary user gets no folders of the test's own (a user namespace would show root's as another
// user's), and the launcher says why.
constexpr const char* kOwnersAsTheyAre =
    "for f in / /usr /etc; do o=$(stat -c %u $f); [ $o = 0 ] || { echo \"$f: uid $o\" >&2; exit 9; }; done";

TEST(TestLauncher, ATestSeesTheMachinesOwnersAsTheyAre) {
    const OwnNotes note;
    const Ran r = launchAs(geteuid(), kOwnersAsTheyAre, note);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.said;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.said;
}

TEST(TestLauncher, AnOrdinaryUsersTestSeesTheMachinesOwnersAsTheyAreAndIsToldWhy) {
    const OwnNotes note;
    const Ran r = launchAs(uncheckedUser(), kOwnersAsTheyAre, note);
    if (exitCode(r) == kCannotReach)
        GTEST_SKIP() << "uid " << uncheckedUser() << " cannot reach the launcher in this build tree";
    EXPECT_EQ(exitCode(r), 0) << r.said;
    EXPECT_NE(note.text().find("no right to make a mount namespace"), std::string::npos) << note.text();
}

// The build's test discovery runs each test program through the launcher to list its tests: a
// listing runs no test, and is not counted among the test program runs left unchecked.
TEST(TestLauncher, AListingOfTestsIsNoUncheckedTestRun) {
    const OwnNotes note;
    const Ran listed =
        launchAs(uncheckedUser(), {fs::read_symlink("/proc/self/exe").string(), "--gtest_list_tests"}, note);
    if (exitCode(listed) == kCannotReach)
        GTEST_SKIP() << "uid " << uncheckedUser() << " cannot reach this test program in this build tree";
    ASSERT_EQ(exitCode(listed), 0) << listed.said;
    EXPECT_NE(listed.out.find("AListingOfTestsIsNoUncheckedTestRun"), std::string::npos) << listed.out;
    EXPECT_EQ(note.text(), "");
}

TEST(TestLauncher, EndsAndNamesProgramsTheTestLeftRunning) {
    // A child and a grandchild whose parent already ended, each with a time no other program uses.
    const Ran r = launch("sleep 86398 & (sleep 86397 &) ; exit 0");
    ASSERT_TRUE(WIFEXITED(r.status)) << r.said;
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.said;
    EXPECT_NE(r.said.find("left these programs running"), std::string::npos) << r.said;
    // Named as they are when the test ends: a shell's fork may not have become `sleep` yet.
    std::vector<pid_t> named;
    for (size_t at = 0; (at = r.said.find(" (pid ", at)) != std::string::npos; at += 6)
        named.push_back(std::atoi(r.said.c_str() + at + 6));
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

// The launcher on the sample test process, which ends as `end`; its output and error output go
// to the write ends `out` and `err`.
pid_t startLauncherOnSample(const char* end, int out, int err) {
    const pid_t launcher = fork();
    if (launcher == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execl(ZEL_TEST_LAUNCHER, ZEL_TEST_LAUNCHER, ZEL_SAMPLE_TEST_PROCESS, end, static_cast<char*>(nullptr));
        _exit(127);
    }
    return launcher;
}

// What a test started (as the system starts a program, tied, by a starter that ended since, a
// forked copy, one deaf to SIGTERM) ends with it, however the test ends: killed (by hand or by
// CTest's time limit), crashed, returned, or with CTest itself ended (the launcher's starter),
// also when the test itself does not end on the SIGTERM passed on to it.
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
        {"CTest ended, the test deaf to SIGTERM", "deaf", false, true},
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
            const pid_t launcher = startLauncherOnSample(c.sampleEnd, out[1], err[1]);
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

// A stop that CTest or a user repeats (a SIGTERM every half second) keeps the first one's
// deadline: the test deaf to it is killed kEndSeconds after the first, while they still come.
TEST(TestLauncher, ATestDeafToSigtermEndsByTheFirstSignalsDeadlineHoweverManyFollow) {
    zel::os::ScopedMachineRoot root;
    int out[2], err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t launcher = startLauncherOnSample("deaf", out[1], err[1]);
    ASSERT_GE(launcher, 0);
    close(out[1]);
    close(err[1]);
    const std::vector<pid_t> ids = idsOn(out[0]);
    ASSERT_EQ(ids.size(), 6u);
    // Far longer than the launcher's own five seconds: the test must end while the signals come.
    constexpr int kSignals = 60;
    int sent = 0;
    for (; sent < kSignals && running(ids[0]); ++sent) {
        kill(launcher, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const std::string said = readToEnd(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(launcher, &status, 0);
    EXPECT_LT(sent, kSignals) << "the test still ran after " << sent << " SIGTERMs; the launcher said:\n" << said;
    // Killed about ten signals after the first (five seconds), however busy the machine.
    for (pid_t pid : ids)
        EXPECT_FALSE(running(pid)) << pid << " still runs; the launcher said:\n" << said;
}

TEST(TestLauncher, EndsAsTheTestEnded) {
    const Ran r = launch("kill -SEGV $$");
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.said;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
}

// The check of the suite's folders, run with a note of its own (`note`), as a test of it must:
// the suite's note is every running launcher's.
Ran homeTool(const std::vector<std::string>& args, const OwnNotes& note) {
    std::vector<std::string> argv = {ZEL_TEST_HOME_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, nullptr, [&] { return noteAndBecome(note, geteuid(), {}); });
}

// The folders are the run's own copies (here this test's, which starts the tool), made empty and
// owner-only, named in full when anything is left in them, and gone after a check that passes.
TEST(TestHomeCheck, NamesEveryEntryBelowTheRunsCopiesOfTheSuitesFolders) {
    const OwnNotes note;
    const fs::path top = fs::path(std::getenv("TMPDIR")) / "test-home-check";
    const std::string home = (top / "home").string(), tmp = (top / "tmp").string();
    ASSERT_EQ(exitCode(homeTool({"prepare", home, tmp}, note)), 0);
    EXPECT_FALSE(fs::exists(home) || fs::exists(tmp));
    std::vector<fs::path> runs;
    for (const auto& run : fs::directory_iterator(top / "test-runs"))
        runs.push_back(run.path());
    ASSERT_EQ(runs.size(), 1u);
    const fs::path ownHome = runs[0] / "home";
    EXPECT_TRUE(fs::is_empty(ownHome) && fs::is_empty(runs[0] / "tmp"));
    EXPECT_EQ(fs::status(ownHome).permissions(), fs::perms::owner_all);
    EXPECT_EQ(exitCode(homeTool({"check", home, tmp}, note)), 0);
    EXPECT_FALSE(fs::exists(top / "test-runs"));

    ASSERT_EQ(exitCode(homeTool({"prepare", home, tmp}, note)), 0);
    fs::create_directories(ownHome / ".cache" / "deep");
    std::ofstream(ownHome / ".cache" / "deep" / "a;b") << "x";
    const Ran r = homeTool({"check", home, tmp}, note);
    EXPECT_EQ(exitCode(r), 1);
    EXPECT_NE(r.said.find("  " + ownHome.string() + "/.cache/deep/a;b\n"), std::string::npos) << r.said;

    // Prepared again, empty again.
    EXPECT_EQ(exitCode(homeTool({"prepare", home, tmp}, note)), 0);
    EXPECT_EQ(exitCode(homeTool({"check", home, tmp}, note)), 0);
    fs::remove_all(top);
}

// A test program run where its launcher cannot check the shared folders (an ordinary user's: no
// mount namespace) makes the check a skip that says why, never a pass; the tool that prepares the
// next run empties the note.
TEST(TestHomeCheck, AnyTestRunUncheckedMakesTheCheckASkipThatSaysWhy) {
    const OwnNotes note;
    const fs::path top = fs::path(std::getenv("TMPDIR")) / "test-home-unchecked", folder = top / "home";
    ASSERT_EQ(exitCode(homeTool({"prepare", folder.string()}, note)), 0);
    const Ran launched = launchAs(uncheckedUser(), "exit 0", note);
    if (exitCode(launched) == kCannotReach) {
        fs::remove_all(top);
        GTEST_SKIP() << "uid " << uncheckedUser() << " cannot reach the launcher in this build tree";
    }
    ASSERT_EQ(exitCode(launched), 0) << launched.said;

    const Ran checked = homeTool({"check", folder.string()}, note);
    EXPECT_EQ(exitCode(checked), 77) << checked.said;
    // Said by the check (in CTest's log) and after the run (where the user reads).
    const Ran told = homeTool({"unchecked"}, note);
    EXPECT_EQ(exitCode(told), 0);
    for (const Ran& r : {checked, told}) {
        EXPECT_NE(r.out.find("was not checked"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("no right to make a mount namespace"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(1 test program runs, the first /usr/bin/env)"), std::string::npos) << r.out;
    }
    EXPECT_EQ(homeTool({"prepare", folder.string()}, note).status, 0);
    EXPECT_EQ(exitCode(homeTool({"check", folder.string()}, note)), 0);
    fs::remove_all(top);
}

// Whose the folder `top` and all below it are: user `uid`'s.
void giveTo(const fs::path& top, uid_t uid) {
    ASSERT_EQ(lchown(top.c_str(), uid, gid_t(-1)), 0) << top;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        ASSERT_EQ(lchown(entry.path().c_str(), uid, gid_t(-1)), 0) << entry.path();
}

// The line of `text` that holds `part`, or "".
std::string lineWith(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos)
        return "";
    const size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

// A CTest run with what it said, the first test program it ran unchecked ("" for none), and whether
// it ran TestHome.StaysEmpty.
struct RunSaid {
    const char* run;
    std::string out;
    std::string firstUnchecked;
    bool checksHome;
};

// CTest, however it is started (`cd build && ctest -R <part> --output-on-failure` as the README
// shows it, make's test targets, in a subfolder of the build), says at its end what its run could
// not check and why, and no other run says it: a listing or another CTest in the same folder while
// a run goes on (all started by the held test below) says nothing of it, nor takes it from the
// run's last test, which is still skipped; a run killed before its end leaves nothing to a later one.
TEST(TestHomeCheck, EachCTestRunSaysWhatItDidNotCheckAndNoOtherRunDoes) {
    // A build folder in small, of a user whose launchers cannot check (under /tmp: it may not reach
    // this test's own folders), whose runs end as those of the build's folders do.
    const uid_t user = uncheckedUser();
    const Scratch scratch("ctest-runs-" + std::to_string(getpid()), "/tmp");
    const fs::path& top = scratch.path();
    const OwnNotes notes;
    const std::string launcher = cmakeArg(ZEL_TEST_LAUNCHER), homeTool = cmakeArg(ZEL_TEST_HOME_TOOL),
                      home = cmakeArg((top / "home").string());
    fs::create_directories(top / "sub");
    std::ofstream(top / "CTestCustom.cmake")
        << "include(" << cmakeArg(ZEL_BINARY_DIR "/CTestCustom.cmake") << ")\n";
    std::ofstream(top / "sub" / "CTestCustom.cmake")
        << "include(" << cmakeArg(ZEL_SUITE_BINARY_DIR "/CTestCustom.cmake") << ")\n";
    std::ofstream(top / "CTestTestfile.cmake")
        << "add_test(TestHome.Prepare " << homeTool << " prepare " << home << ")\n"
        << "add_test(Held " << launcher << " /bin/sh " << cmakeArg((top / "held.sh").string()) << ")\n"
        << "add_test(Other " << launcher << " /bin/true)\n"
        << "add_test(Killer /bin/sh -c [=[kill -KILL $PPID]=])\n"
        << "add_test(TestHome.StaysEmpty " << homeTool << " check " << home << ")\n"
        << "set_tests_properties(TestHome.Prepare PROPERTIES FIXTURES_SETUP home)\n"
           "set_tests_properties(Held Other PROPERTIES FIXTURES_REQUIRED home ENVIRONMENT "
        << cmakeArg("ZEL_TEST_FOLDERS=" + (top / "home").string() + ";TMPDIR=" + (top / "home").string()) << ")\n"
           "set_tests_properties(TestHome.StaysEmpty PROPERTIES FIXTURES_CLEANUP home SKIP_RETURN_CODE 77)\n"
           "set_tests_properties(Killer PROPERTIES DEPENDS Other)\n"
           "subdirs(sub)\n";
    std::ofstream(top / "sub" / "CTestTestfile.cmake") << "add_test(Sub " << launcher << " /bin/echo)\n";
    // While its run goes on, the held test lists the tests, runs another test beside it and the
    // tests of the subfolder, judged below by what they said; it fails when what it keeps in its
    // temporary folder meanwhile is gone.
    std::ofstream(top / "held.sh") << "ctest='" ZEL_CTEST "'\n"
                                   << "cd '" << top.string() << "' || exit 1\n"
                                   << "echo kept > \"$TMPDIR/held\" || exit 1\n"
                                      "\"$ctest\" -N > listed.txt 2>&1\n"
                                      "\"$ctest\" -R '^Other$' > other.txt 2>&1\n"
                                      "cd sub && \"$ctest\" > ../sub.txt 2>&1\n"
                                      "[ \"$(cat \"$TMPDIR/held\")\" = kept ] || exit 1\n"
                                      "rm \"$TMPDIR/held\"\n";
    if (user != geteuid())
        giveTo(top, user);
    const auto ctest = [&](std::vector<std::string> args) {
        args.insert(args.begin(), ZEL_CTEST);
        return run(args, nullptr, [&] {
            const int become = noteAndBecome(
                notes, user, {ZEL_CTEST, ZEL_TEST_LAUNCHER, ZEL_TEST_HOME_TOOL, ZEL_SUITE_BINARY_DIR});
            return become != 0 ? become : chdir(top.c_str()) == 0 ? 0 : 126;
        });
    };

    const Ran held = ctest({"-R", "^Held$"});
    if (exitCode(held) == kCannotReach)
        GTEST_SKIP() << "uid " << user << " cannot reach CTest or the suite's tools in this build tree";
    ASSERT_EQ(exitCode(held), 0) << held.out << held.said;
    const RunSaid runs[] = {
        {"the held run", held.out, "/bin/sh", true},
        {"a listing meanwhile", fileText(top / "listed.txt"), "", false},
        {"another run meanwhile", fileText(top / "other.txt"), "/bin/true", true},
        {"a run in the subfolder meanwhile", fileText(top / "sub.txt"), "/bin/echo", false},
    };
    for (const RunSaid& r : runs) {
        SCOPED_TRACE(r.run);
        const std::string own = "(1 test program runs, the first " + r.firstUnchecked + ")\n";
        const size_t said = r.out.find("was not checked");
        if (r.firstUnchecked.empty()) {
            EXPECT_EQ(said, std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(r.out.find("no right to make a mount namespace", said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(own, said), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("was not checked", said + 1), std::string::npos) << r.out;
        if (r.checksHome) {
            const std::string ended = lineWith(r.out, "TestHome.StaysEmpty .");
            EXPECT_NE(ended.find("***Skipped"), std::string::npos) << r.out;
        }
    }

    // The killed run's note stays its own: a later listing neither says it nor leaves it standing.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const Ran killed = ctest({"-R", "^(Other|Killer)$"});
    // What the killed CTest left running (the test that killed it) ends before the test goes on.
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL)
        << killed.out << killed.said;
    const Ran listed = ctest({"-N"});
    EXPECT_EQ(exitCode(listed), 0) << listed.out << listed.said;
    EXPECT_EQ(listed.out.find("was not checked"), std::string::npos) << listed.out;
    EXPECT_TRUE(!fs::exists(notes.path()) || fs::is_empty(notes.path())) << "notes left standing";
}

// CTest in a folder below the build's top (or that folder's `test` target), whose run has neither
// the suite's first nor its last test, names after its tests what they left in their own folders
// (their HOME, temporary and runtime folder), fails for it and leaves none of its run's copies of
// those folders behind; a run whose tests left nothing, and a listing, say nothing of it and pass.
TEST(TestHomeCheck, CTestBelowTheBuildsTopNamesWhatItsTestsLeftAndKeepsNoRunFolder) {
    struct Case {
        const char* script;
        std::vector<std::string> args;
        std::string left; // below the run's copies of the suite's folders, "" for nothing
    };
    const Case cases[] = {
        {"true", {}, ""},
        {"touch \"$HOME/left\"", {}, "/test-home/left"},
        {"mkdir \"$TMPDIR/a\" && touch \"$TMPDIR/a/b\"", {}, "/test-tmp/a/b"},
        {"touch \"$XDG_RUNTIME_DIR/c\"", {}, "/test-runtime/c"},
        {"touch \"$HOME/left\"", {"-N"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script + std::string(c.args.empty() ? "" : ", listed"));
        zel::test::SmallCTestFolder folder("below-top");
        folder.add("Leaves", {"/bin/sh", "-c", c.script});
        const Ran r = folder.ctest(c.args);
        EXPECT_TRUE(zel::test::runFoldersLeft(r).empty()) << r.out << r.said;
        if (c.left.empty()) {
            EXPECT_EQ(exitCode(r), 0) << r.out << r.said;
            EXPECT_EQ(r.out.find("wrote outside"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(exitCode(r), 0) << r.out << r.said;
        const std::string named = "/test-runs/" + std::to_string(r.pid) + "-";
        const std::string line = lineWith(r.out, c.left + "\n");
        EXPECT_NE(line.find(named), std::string::npos) << r.out;
        EXPECT_EQ(line.find(c.left), line.size() - c.left.size()) << r.out;
    }
}

} // namespace
