// The environment every test gets keeps the programs of a window test off the user's session bus,
// and no bus is started for them: a test program that shows a window of Qt's on a private display
// of its own, run by CTest as a user runs it from a shell, reaches no bus of the user's, has none
// started where the user has none and dbus-launch is installed (Debian's dbus-x11, on which
// desktops depend; ssh, a console and sudo give no bus), and leaves nothing running or in its HOME.
// Nor does anything of a window test reach the desktop the user runs it at: from a desktop's
// terminal the window tests pass, show nothing on the user's screen and reach none of the session's
// services.
#include "tests/suite/left_behind.h"
#include "tests/suite/program_run.h"
#include "tests/suite/small_ctest.h"
#include "tests/suite/users_desktop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zel::test::exitCode;
using zel::test::Ran;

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
    zel::test::CountingSocket bus(folder.path() / "bus");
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

// A Qt test that asks for the offscreen platform, as the window layer's own tests and the programs
// the tests start do.
constexpr const char* kOffscreenTest = "QtBackend.FormsKeepTheirBorderStyleAndPosition";

// A shell of a desktop's terminal: what it names besides the session's services (a session bus, a
// session manager, an accessibility bus), which every such shell names.
struct DesktopShell {
    const char* name;
    bool screen;  // DISPLAY names the user's screen: an X11 desktop's, or a Wayland session's XWayland
    bool wayland; // WAYLAND_DISPLAY names the compositor, XDG_SESSION_TYPE says wayland
    std::vector<std::string> desktop; // the desktop's own variables
};

void PrintTo(const DesktopShell& shell, std::ostream* os) {
    *os << shell.name;
}

const DesktopShell kDesktopShells[] = {
    {"X11", true, false,
     {"XDG_SESSION_TYPE=x11", "XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_DESKTOP=KDE", "DESKTOP_SESSION=plasma",
      "KDE_FULL_SESSION=true"}},
    {"WaylandWithXWayland", true, true,
     {"XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_DESKTOP=KDE", "DESKTOP_SESSION=plasmawayland",
      "KDE_FULL_SESSION=true"}},
    // A user who has Qt programs take the compositor, as sway's users are told to.
    {"WaylandAskingQtForIt", false, true, {"XDG_CURRENT_DESKTOP=sway", "QT_QPA_PLATFORM=wayland"}},
};

std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + (name.empty() ? "(no name)" : "\"" + name + "\"");
    return text;
}

// The user's desktop: its screen, and its services, each a socket that counts who reached it.
class TestEnvironmentAtADesktop : public ::testing::TestWithParam<DesktopShell> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(screen_.display().empty()) << "the user's screen cannot be watched";
        for (const auto* s : {&bus_, &compositor_, &manager_, &accessibility_})
            ASSERT_TRUE(s->listening()) << s->path() << ": " << std::strerror(errno);
    }

    // The environment of a shell of a terminal on the desktop, over this process's.
    std::vector<std::string> shell() const {
        const DesktopShell& desktop = GetParam();
        // As desktops name it, reached by either transport.
        const std::string ice = hostName() + ":" + manager_.path().string();
        std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                                        "SESSION_MANAGER=local/" + ice + ",unix/" + ice,
                                        "AT_SPI_BUS_ADDRESS=" + accessibility_.address(),
                                        desktop.screen ? "DISPLAY=" + screen_.display() : "DISPLAY",
                                        "QT_QPA_PLATFORM"};
        if (desktop.wayland)
            // By its path, which reaches it wherever the runtime folder is.
            env.insert(env.end(),
                       {"WAYLAND_DISPLAY=" + compositor_.path().string(), "XDG_SESSION_TYPE=wayland"});
        else
            env.push_back("WAYLAND_DISPLAY");
        env.insert(env.end(), desktop.desktop.begin(), desktop.desktop.end());
        return env;
    }

    // Fails the test for each window made on the desktop's screen and each service reached.
    void expectNothingReached() {
        const zel::test::UsersScreen::Made made = screen_.made();
        EXPECT_EQ(made.windows, 0) << "windows made on the user's screen; shown: " << joined(made.shown);
        EXPECT_EQ(compositor_.connections(), 0) << "the user's compositor reached";
        EXPECT_EQ(manager_.connections(), 0) << "the user's session manager reached";
        EXPECT_EQ(accessibility_.connections(), 0) << "the user's accessibility bus reached";
        EXPECT_EQ(bus_.connections(), 0) << "the user's session bus reached";
    }

    zel::test::SmallCTestFolder folder_{"desktop"};
    zel::test::UsersScreen screen_;
    zel::test::CountingSocket bus_{folder_.path() / "bus"}, compositor_{folder_.path() / "wayland-0"},
        manager_{folder_.path() / "ice"}, accessibility_{folder_.path() / "at-spi"};
};

TEST_P(TestEnvironmentAtADesktop, WindowTestsPassAndReachNothing) {
    folder_.add("Window", {ZEL_PRIVATE_DISPLAY_PROBE});
    folder_.add("Offscreen", {ZEL_UI_TESTS, std::string("--gtest_filter=") + kOffscreenTest});
    const Ran r = folder_.ctest({"-V", "-j2"}, shell());
    expectPassedLeavingNothing(r);
    const bool ran = exitCode(r) == 0;
    EXPECT_TRUE(!ran || r.out.find(std::string("[       OK ] ") + kOffscreenTest) != std::string::npos)
        << kOffscreenTest << " did not run";
    expectNothingReached();
    if (ran && HasFailure())
        std::printf("The run:\n%s", r.out.c_str());
}

// Typed at the terminal, a test program keeps to the tests' environment by itself.
TEST_P(TestEnvironmentAtADesktop, AWindowTestByHandReachesNothingNorWritesIntoHome) {
    const fs::path home = folder_.path() / "home", runtime = folder_.path() / "runtime";
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // The user's own shell: HOME and the runtime folder are the session's, none of the tests' is set.
    std::vector<std::string> env = shell();
    env.insert(env.end(), {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(), "XDG_DATA_HOME",
                           "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR", "ZEL_TEST_RUN",
                           "ZEL_TEST_FOLDERS", "ZEL_TEST_UNCHECKED_NOTES"});
    const Ran r = zel::test::run(zel::test::inEnvironment(env, {ZEL_PRIVATE_DISPLAY_PROBE}));
    EXPECT_EQ(exitCode(r), 0) << r.out << r.said;
    std::string written;
    for (const auto& entry : zel::test::entriesBelow(home.string()))
        written += "\n  " + zel::test::shownPath(entry);
    EXPECT_EQ(written, "") << "written into the HOME it was started with";
    expectNothingReached();
}

INSTANTIATE_TEST_SUITE_P(Shells, TestEnvironmentAtADesktop, ::testing::ValuesIn(kDesktopShells),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
