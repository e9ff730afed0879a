// The private display of the window tests: it starts under openbox, and where the X server or the
// window manager cannot start the test program fails instead of counting its tests as skipped
// (which CTest would report as passed).
#include "platform/os/machine_root.h"
#include "tests/tied_child.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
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

// The X socket of the lowest display number that no server holds, held here as a server of another
// mount namespace holds it (a test run whose /tmp is its own): its name in the machine's abstract
// socket namespace only, with no lock file and no socket file in this /tmp.
class HeldDisplay {
  public:
    HeldDisplay() {
        for (int n = 0; n < 1000 && number_ < 0; ++n)
            if (hold(n))
                number_ = n;
    }
    ~HeldDisplay() {
        if (fd_ >= 0)
            close(fd_);
    }
    HeldDisplay(const HeldDisplay&) = delete;
    HeldDisplay& operator=(const HeldDisplay&) = delete;
    int number() const { return number_; }

  private:
    bool hold(int n) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
        name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address),
                            socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0) {
            fd_ = fd;
            return true;
        }
        if (fd >= 0)
            close(fd);
        return false;
    }

    int number_ = -1;
    int fd_ = -1;
};

// The display number the probe said it ran on, or -1.
int probeDisplay(const std::string& output) {
    static const std::string said = "The private display is :";
    const size_t at = output.find(said);
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + said.size());
}

TEST(PrivateDisplay, PassesOverADisplayWhoseSocketIsHeldWithoutALockFile) {
    const HeldDisplay held;
    ASSERT_GE(held.number(), 0);
    zel::os::ScopedMachineRoot root;
    const ProbeRun run = runProbe(root.path(), {});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_GE(probeDisplay(run.output), 0) << run.output;
    EXPECT_NE(probeDisplay(run.output), held.number()) << run.output;
}

} // namespace
