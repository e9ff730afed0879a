// The environment every test gets keeps the programs of a window test off the user's session bus,
// and no bus is started for them: a test program that shows a window of Qt's on a private display
// of its own, run by CTest as a user runs it from a shell, reaches no bus of the user's, has none
// started where the user has none and dbus-launch is installed (Debian's dbus-x11, on which
// desktops depend; ssh, a console and sudo give no bus), and leaves nothing running or in its HOME.
#include "tests/suite/program_run.h"
#include "tests/suite/small_ctest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using zel::test::exitCode;
using zel::test::Ran;

// A session bus of the user's, as far as a program that looks for one can tell: a socket that
// takes every connection and ends it at once, counting them.
class UsersBus {
  public:
    explicit UsersBus(const fs::path& path) : path_(path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.string().size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return;
        }
        path_.string().copy(address.sun_path, sizeof address.sun_path - 1);
        socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        listening_ = socket_ >= 0 &&
                     bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     listen(socket_, 16) == 0 && pipe2(stop_, O_CLOEXEC) == 0;
        if (listening_)
            server_ = std::thread([this] { serve(); });
    }
    ~UsersBus() {
        end();
        if (socket_ >= 0)
            close(socket_);
        for (int fd : stop_)
            if (fd >= 0)
                close(fd);
        std::error_code ec;
        fs::remove(path_, ec);
    }
    bool listening() const { return listening_; }
    std::string address() const { return "unix:path=" + path_.string(); }
    // The connections made to it, those not yet taken too; it takes none after this.
    int connections() {
        end();
        for (int c; (c = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            close(c);
            ++connections_;
        }
        return connections_;
    }

  private:
    void serve() {
        for (;;) {
            pollfd p[2] = {{socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents)
                return;
            if (p[0].revents)
                if (const int c = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
                    close(c);
                    ++connections_;
                }
        }
    }
    void end() {
        if (!server_.joinable())
            return;
        [[maybe_unused]] const ssize_t n = write(stop_[1], "x", 1);
        server_.join();
        fcntl(socket_, F_SETFL, O_NONBLOCK);
    }

    fs::path path_;
    int socket_ = -1;
    int stop_[2] = {-1, -1};
    bool listening_ = false;
    std::atomic<int> connections_{0};
    std::thread server_;
};

// What a window test on a private display said, run by CTest in a folder of the build; fails the
// test when the run did not pass, or left anything.
void expectPassedLeavingNothing(const Ran& r) {
    EXPECT_EQ(exitCode(r), 0) << r.out << r.said;
    EXPECT_EQ(r.said.find("left these programs running"), std::string::npos) << r.out << r.said;
    EXPECT_EQ(r.out.find("wrote outside"), std::string::npos) << r.out;
    EXPECT_TRUE(zel::test::runFoldersLeft(r).empty()) << r.out << r.said;
}

TEST(TestEnvironment, AWindowTestReachesNoSessionBusOfTheUsers) {
    zel::test::SmallCTestFolder folder("users-bus");
    folder.add("Window", {ZEL_PRIVATE_DISPLAY_PROBE});
    UsersBus bus(folder.path() / "bus");
    ASSERT_TRUE(bus.listening()) << std::strerror(errno);
    const Ran r = folder.ctest({"--output-on-failure"}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    expectPassedLeavingNothing(r);
    EXPECT_EQ(bus.connections(), 0) << r.out << r.said;
}

// dbus-launch as Debian's answers libdbus's autolaunch where the display has no bus yet: it starts
// one for the display, which outlives the program that asked (here a program that sleeps), and
// notes its address in the user's HOME. libdbus runs /usr/bin/dbus-launch by that path.
constexpr const char* kDbusLaunch = "#!/bin/sh\n"
                                    "mkdir -p \"$HOME/.dbus/session-bus\" &&\n"
                                    "  echo \"$*\" > \"$HOME/.dbus/session-bus/autolaunched-$$\"\n"
                                    "sleep 600 </dev/null >/dev/null 2>&1 &\n"
                                    "exit 1\n";

// In a mount namespace of the calling process's own, `bin`'s programs laid over /usr/bin; 0, or
// the errno of the step that failed.
int layOverUsrBin(const fs::path& bin) {
    const std::string options = "lowerdir=" + bin.string() + ":/usr/bin";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("overlay", "/usr/bin", "overlay", 0, options.c_str()) != 0)
        return errno;
    return 0;
}

// Why dbus-launch cannot be laid over /usr/bin for this process's children, or "".
std::string cannotLayOver(const fs::path& bin) {
    const pid_t child = fork();
    if (child == 0)
        _exit(layOverUsrBin(bin) == 0 && access("/usr/bin/dbus-launch", X_OK) == 0 ? 0 : 1);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "";
    return geteuid() == 0 ? "dbus-launch cannot be laid over /usr/bin here (an overlay in a mount namespace)"
                          : "dbus-launch laid over /usr/bin needs a mount namespace, which is root's";
}

TEST(TestEnvironment, AWindowTestWithoutASessionBusHasNoneStartedWhereDbusLaunchIsInstalled) {
    zel::test::SmallCTestFolder folder("no-bus");
    folder.add("Window", {ZEL_PRIVATE_DISPLAY_PROBE});
    const fs::path bin = folder.path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "dbus-launch") << kDbusLaunch;
    fs::permissions(bin / "dbus-launch",
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    if (const std::string why = cannotLayOver(bin); !why.empty())
        GTEST_SKIP() << why;
    const Ran r = folder.ctest({"--output-on-failure"}, {"DBUS_SESSION_BUS_ADDRESS"},
                               [&] { return layOverUsrBin(bin) == 0 ? 0 : 125; });
    expectPassedLeavingNothing(r);
}

} // namespace
