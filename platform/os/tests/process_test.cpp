#include "helper.h"
#include "platform/os/machine_root.h"
#include "platform/os/named_event.h"
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace zel::os;
using zel::os::test::kLongWait;

namespace {

bool listed(pid_t pid, const std::string& image) {
    const auto list = processList();
    return std::any_of(list.begin(), list.end(),
                       [&](const ProcessEntry& e) { return e.pid == pid && e.imageName == image; });
}

} // namespace

TEST(Process, StartWithWaitGivesTheExitCodeAndPassesArgumentsAsTheyAre) {
    ScopedMachineRoot root;
    EXPECT_EQ(test::startHelper({"exit", "7"}, true).exitCode, 7);

    const auto file = root.path() / "args.txt";
    const std::vector<std::string> args{" -name", " \"serial\" ", "$(touch pwned)", "a;b", ""};
    std::vector<std::string> all{"args", file.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto r = test::startHelper(all, true);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_EQ(r.exitCode, 0);
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "os_test_helper.exe") << "argv[0] is the name the caller gave";
    for (const auto& a : args) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, a);
    }
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(Process, StartWithoutWaitAppearsInTheListUntilItEnds) {
    ScopedMachineRoot root;
    auto go = NamedEvent::create("go", NamedEvent::Reset::Manual, false);
    auto child = test::startHelper({"wait-event", "go"}, false);
    ASSERT_TRUE(child.started) << child.error;
    EXPECT_TRUE(listed(child.pid, "os_test_helper.exe"));
    EXPECT_TRUE(listed(::getpid(), "os_tests.exe"));

    {
        ScopedMachineRoot other;
        EXPECT_FALSE(listed(child.pid, "os_test_helper.exe")) << "another machine root does not see it";
    }
    go->set();
    EXPECT_EQ(waitProgram(child.pid, kLongWait), 0);
    EXPECT_FALSE(listed(child.pid, "os_test_helper.exe"));
}

// A program is listed from the moment its start returns, though it may still be laying out its
// arguments and environment then: a very long argument list keeps it at that for a while, and the
// list is taken at once each time.
TEST(Process, AProgramIsListedFromTheMomentItWasStarted) {
    ScopedMachineRoot root;
    std::vector<std::string> args{"wait-event", "go"};
    args.resize(100000, "x");
    constexpr int kStarts = 30;
    int missed = 0;
    for (int i = 0; i < kStarts; ++i) {
        auto go = NamedEvent::create("go", NamedEvent::Reset::Manual, false);
        auto child = test::startHelper(args, false);
        ASSERT_TRUE(child.started) << child.error;
        missed += listed(child.pid, "os_test_helper.exe") ? 0 : 1;
        go->set();
        EXPECT_EQ(waitProgram(child.pid, kLongWait), 0);
    }
    EXPECT_EQ(missed, 0) << "of " << kStarts << " programs just started";
}

// The error output of a program is kept for its caller when asked, whether the caller waits for it
// or looks later, up to kKeptErrorOutput bytes; otherwise it goes where this program's goes.
TEST(Process, AProgramsErrorOutputIsKeptWhenAsked) {
    ScopedMachineRoot root;
    const auto waited = startProgram("os_test_helper.exe", {"complain", "line\n", "2"}, true, true);
    EXPECT_EQ(waited.exitCode, 5);
    EXPECT_EQ(waited.errorOutput, "line\nline\n");

    const auto later =
        startProgram("os_test_helper.exe", {"complain", "0123456789abcdef", "5000"}, false, true);
    ASSERT_TRUE(later.started) << later.error;
    const auto end = waitProgramEnd(later.pid, kLongWait);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exitCode, 5);
    EXPECT_EQ(end->errorOutput.size(), kKeptErrorOutput);
    EXPECT_EQ(end->errorOutput.substr(0, 32), "0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(waitProgramEnd(later.pid, 0)) << "told once";

    const auto notKept = startProgram("os_test_helper.exe", {"complain", "", "1"}, false);
    const auto plain = waitProgramEnd(notKept.pid, kLongWait);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->exitCode, 5);
    EXPECT_EQ(plain->errorOutput, "");
}

// The process's state letter from its stat line ('Z' for a zombie), or 0 when it is gone.
char processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

TEST(Process, AProgramStartedWithoutWaitIsReapedWhenItEndsAndKeepsItsExitCode) {
    ScopedMachineRoot root;
    auto child = test::startHelper({"exit", "3"}, false);
    ASSERT_TRUE(child.started) << child.error;
    // Nothing of this layer is called meanwhile: the program leaves no zombie all the same.
    char state = 'R';
    for (int i = 0; i < 1000 && state != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = processState(child.pid);
    }
    EXPECT_EQ(state, 0) << "the ended program stays as a zombie";
    EXPECT_EQ(waitProgram(child.pid, kLongWait), 3);
}

// A program started without waiting that ends while its starter ends, after the starter's static
// objects are gone, is reaped without touching them (the sanitizer build saw a use after free
// there, whose report could hang the ending process).
TEST(Process, AProgramEndingWhileItsStarterEndsIsReapedCleanly) {
    ScopedMachineRoot root;
    auto starter = test::startHelper({"start-ending-at-exit"}, false);
    ASSERT_TRUE(starter.started) << starter.error;
    const auto code = waitProgram(starter.pid, kLongWait);
    if (!code)
        ::kill(starter.pid, SIGKILL);
    EXPECT_EQ(code, 0);
}

TEST(Process, MissingProgramsAndEscapesFailClearly) {
    ScopedMachineRoot root;
    auto missing = startProgram("ZEL_SGM_missing.exe", {}, false);
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.error.find("ZEL_SGM_missing"), std::string::npos) << missing.error;
    EXPECT_FALSE(startProgram("..\\..\\bin\\sh", {}, true).started);
    EXPECT_FALSE(startProgram("", {}, true).started);

    EXPECT_EQ(programPath("ZEL_SGM.exe"), programFolder() / "ZEL_SGM");
    EXPECT_EQ(programPath("wdreg\\wdreg.exe"), programFolder() / "wdreg" / "wdreg");
    EXPECT_EQ(programPath((programFolder() / "wdreg\\wdreg.exe").string()),
              programFolder() / "wdreg" / "wdreg");
    EXPECT_EQ(programPath("c:\\Tools\\x.exe"), root.path() / "drive_c" / "Tools" / "x");
}

TEST(Process, ProgramsOfOurFolderStartedElsewhereBelongToTheDefaultRoot) {
    ScopedMachineRoot guard; // restores the variable afterwards
    ScopedMachineRoot data;  // a real folder for XDG_DATA_HOME
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    unsetenv(kMachineRootEnv);
    ASSERT_EQ(machineRoot(), defaultMachineRoot());

    // Started the way a desktop would: no root in its environment.
    auto go = NamedEvent::create("go", NamedEvent::Reset::Manual, false);
    const std::string helper = (programFolder() / "os_test_helper").string();
    std::vector<std::string> argv{"os_test_helper", "wait-event", "go"};
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, helper.c_str(), nullptr, nullptr, args.data(), env.data()), 0);

    EXPECT_TRUE(listed(pid, "os_test_helper.exe"));
    {
        ScopedMachineRoot other;
        EXPECT_FALSE(listed(pid, "os_test_helper.exe"));
    }
    go->set();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    unsetenv("XDG_DATA_HOME");
}
