#include "platform/ui/tests/private_display.h"

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zel::ui::testing {

namespace {

// Whether a window manager runs on the display: it names its check window on the root window.
bool managerRuns() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool runs = false;
    if (!xcb_connection_has_error(c)) {
        static const char name[] = "_NET_SUPPORTING_WM_CHECK";
        if (auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr)) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            if (auto* p = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, root, a->atom, XCB_ATOM_WINDOW, 0, 1), nullptr)) {
                runs = xcb_get_property_value_length(p) == 4;
                free(p);
            }
            free(a);
        }
    }
    xcb_disconnect(c);
    return runs;
}

void stop(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

} // namespace

void PrivateDisplay::SetUp() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          "1280x1024x24", "-nolisten",  "tcp",      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    ASSERT_EQ(posix_spawnp(&server_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string display;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(fds[0]);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (manager_ == Manager::None)
        return;
    // Its own session manager and no start-up programs: only the window manager.
    const char* wm[] = {"openbox", "--sm-disable", nullptr};
    ASSERT_EQ(posix_spawnp(&manager_pid_, "openbox", nullptr, nullptr, const_cast<char**>(wm), environ), 0)
        << "openbox is not installed (scripts/install-deps)";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!managerRuns()) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "openbox did not take the display";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PrivateDisplay::TearDown() {
    stop(manager_pid_);
    stop(server_);
}

} // namespace zel::ui::testing
