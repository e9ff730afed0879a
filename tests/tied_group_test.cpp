// What a test process starts, and what those programs start, ends with the test process however it
// ends; the other commands of a shell's job that it leads are left alone.
#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Far longer than a program that ignores SIGTERM is given before it is killed: reached only when
// something is never ended.
constexpr auto kEndBound = std::chrono::seconds(60);

// A process's name and the fields after it (state, parent, group, ...), empty when it is gone.
std::vector<std::string> statOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return {};
    std::vector<std::string> fields{line.substr(open + 1, close - open - 1)};
    std::istringstream rest(line.substr(close + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        const auto stat = statOf(std::stoi(name));
        if (stat.size() > 2 && std::stoi(stat[2]) == getpid())
            out.push_back(std::stoi(name));
    }
    return out;
}

// Waits for every child of this process (a subreaper: what is orphaned below it comes to it) to
// end and reaps it; what is left after the bound is named and killed, and so is what it leaves.
std::vector<std::string> leftBelow() {
    const auto deadline = Clock::now() + kEndBound;
    std::vector<std::string> named;
    for (std::vector<pid_t> children; !(children = childrenOfThisProcess()).empty();) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            for (const pid_t child : children) {
                const auto stat = statOf(child);
                named.push_back(std::to_string(child) + " " + (stat.empty() ? "?" : stat[0]));
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
            continue;
        }
        std::vector<pollfd> ends;
        for (const pid_t child : children)
            ends.push_back({int(syscall(SYS_pidfd_open, child, 0)), POLLIN, 0});
        poll(ends.data(), ends.size(), int(left.count()));
        for (size_t i = 0; i < children.size(); ++i) {
            close(ends[i].fd);
            waitpid(children[i], nullptr, WNOHANG);
        }
    }
    return named;
}

// The helper started in a child of this one: `lead` makes it lead a group of its own, as a shell
// starts a job; else it starts in its parent's group. Returns its id, and the ids of the programs
// it started in `programs`.
pid_t startHelper(const char* end, bool lead, std::vector<pid_t>& programs) {
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0)
        return -1;
    const pid_t helper = fork();
    if (helper == 0) {
        if (lead)
            setpgid(0, 0);
        dup2(told[1], STDOUT_FILENO);
        execl(TIED_GROUP_HELPER, TIED_GROUP_HELPER, end, static_cast<char*>(nullptr));
        _exit(127);
    }
    if (lead)
        setpgid(helper, helper);
    close(told[1]);
    std::string line;
    char c;
    while (read(told[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(told[0]);
    std::istringstream ids(line);
    for (pid_t pid; ids >> pid;)
        programs.push_back(pid);
    return helper;
}

// The helper's run ended each way a test process's run ends: by CTest's time limit, a crash, a
// return with programs still running, Ctrl-C at the terminal of the group it was started in (CTest's),
// and that group killed outright. Started by a starter that leads that group and waits for it, as
// CTest does; this process takes in what is orphaned below it.
TEST(TiedGroup, WhatATestStartsEndsWithItHoweverItEnds) {
    struct Case {
        const char* how;
        const char* helperEnd;
        void (*end)(pid_t starter, pid_t helper);
    };
    const Case cases[] = {
        {"killed", "killed", [](pid_t, pid_t helper) { kill(helper, SIGKILL); }},
        {"crashed", "crashed", [](pid_t, pid_t) {}},
        {"returned with its programs running", "returns", [](pid_t, pid_t) {}},
        {"Ctrl-C to the group it was started in", "killed",
         [](pid_t starter, pid_t) { kill(-starter, SIGINT); }},
        {"the group it was started in killed", "killed",
         [](pid_t starter, pid_t) { kill(-starter, SIGKILL); }},
    };
    zel::os::ScopedMachineRoot root;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        int told[2];
        ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
        const pid_t starter = fork();
        ASSERT_GE(starter, 0);
        if (starter == 0) {
            setpgid(0, 0);
            std::vector<pid_t> programs;
            const pid_t helper = startHelper(c.helperEnd, false, programs);
            programs.insert(programs.begin(), helper);
            for (const pid_t pid : programs)
                if (write(told[1], &pid, sizeof pid) != sizeof pid)
                    _exit(1);
            close(told[1]);
            waitpid(helper, nullptr, 0);
            _exit(0);
        }
        setpgid(starter, starter);
        close(told[1]);
        std::vector<pid_t> started;
        for (pid_t pid; read(told[0], &pid, sizeof pid) == sizeof pid;)
            started.push_back(pid);
        close(told[0]);
        ASSERT_EQ(started.size(), 6u);
        for (const pid_t pid : started)
            EXPECT_GT(pid, 0);
        c.end(starter, started[0]);
        EXPECT_EQ(leftBelow(), std::vector<std::string>{});
    }
}

// A test process that leads its group as a shell's job shares the group with the job's other
// commands, which their parent started: those are left running.
TEST(TiedGroup, TheOtherCommandsOfAJobTheTestLeadsAreLeftAlone) {
    zel::os::ScopedMachineRoot root;
    // What the helper started goes to init when it ends, not to this process, the job's parent.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    std::vector<pid_t> programs;
    const pid_t helper = startHelper("killed", true, programs);
    ASSERT_GT(helper, 0);
    const pid_t other = fork();
    if (other == 0) {
        setpgid(0, helper);
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(other, 0);
    setpgid(other, helper);
    ASSERT_EQ(programs.size(), 5u);
    std::vector<pollfd> ends;
    for (const pid_t pid : programs)
        ends.push_back({int(syscall(SYS_pidfd_open, pid, 0)), POLLIN, 0});
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
    const auto deadline = Clock::now() + kEndBound;
    for (pollfd& end : ends) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const bool ended = end.fd >= 0 && left.count() > 0 && poll(&end, 1, int(left.count())) == 1;
        EXPECT_TRUE(ended) << "a program the helper started was left running";
        if (!ended)
            syscall(SYS_pidfd_send_signal, end.fd, SIGKILL, nullptr, 0);
        close(end.fd);
    }
    // The program that ignores SIGTERM ended last, killed after its grace: the other command of the
    // job would have ended long before, had it been sent SIGTERM with the rest.
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the job's other command was ended";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

} // namespace
