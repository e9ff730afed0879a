// The private display of the window tests: it starts under openbox, and where the X server or the
// window manager cannot start the test program fails instead of counting its tests as skipped
// (which CTest would report as passed).
#include "platform/os/machine_root.h"
#include "tests/tied_child.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct ProbeRun {
    int status;
    std::string output;
};

// The probe program with `stubs` (programs that end at once with a failure) before the real ones
// on its PATH.
ProbeRun runProbe(const std::filesystem::path& folder, const std::vector<std::string>& stubs) {
    const auto bin = folder / "bin";
    std::filesystem::create_directories(bin);
    for (const std::string& name : stubs) {
        std::ofstream(bin / name) << "#!/bin/sh\nexit 1\n";
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    }
    const std::string path =
        "PATH=" + bin.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    std::vector<std::string> env{path};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const auto log = folder / "probe.log";
    const char* argv[] = {ZEL_PRIVATE_DISPLAY_PROBE, nullptr};
    pid_t pid = 0;
    ProbeRun run{-1, {}};
    if (zel::test::startTied(pid, argv, {.log = log.c_str(), .env = envp.data()}) == 0)
        waitpid(pid, &run.status, 0);
    std::ifstream in(log);
    run.output.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

TEST(PrivateDisplay, StartsUnderOpenboxOrFailsTheRun) {
    struct Case {
        std::vector<std::string> stubs;
        bool starts;
    };
    const Case cases[] = {{{}, true}, {{"openbox"}, false}, {{"Xvfb"}, false}};
    zel::os::ScopedMachineRoot root;
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stubs.empty() ? "the real programs" : c.stubs.front() + " ends at once");
        const ProbeRun run = runProbe(root.path() / std::to_string(i++), c.stubs);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status) == 0, c.starts) << run.output;
        EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
        if (!c.starts)
            EXPECT_NE(run.output.find("The private display cannot start"), std::string::npos) << run.output;
        else
            EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    }
}

} // namespace
