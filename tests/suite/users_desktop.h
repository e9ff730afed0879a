#pragma once
// The user's desktop as a test of the suite's environment stands it up: what a desktop's terminal
// names to the programs started there (a session bus, a compositor, a session manager, an
// accessibility bus, a screen), each telling afterwards whether anything reached it.
#include "platform/ui/tests/private_display.h"

#include <xcb/xcb.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

// A socket that takes every connection and ends it at once, counting them: a service of the
// user's session as far as a program that looks for one can tell.
class CountingSocket {
  public:
    explicit CountingSocket(const std::filesystem::path& path);
    ~CountingSocket();
    CountingSocket(const CountingSocket&) = delete;
    CountingSocket& operator=(const CountingSocket&) = delete;

    bool listening() const { return listening_; }
    const std::filesystem::path& path() const { return path_; }
    // As D-Bus names it.
    std::string address() const { return "unix:path=" + path_.string(); }
    // The connections made to it, those not yet taken too; it takes none after this.
    int connections();

  private:
    void serve();
    void end();

    std::filesystem::path path_;
    int socket_ = -1;
    int stop_[2] = {-1, -1};
    bool listening_ = false;
    std::atomic<int> connections_{0};
    std::thread server_;
};

// The user's screen: an X server under openbox (1366 x 768), watched from its start for every
// window a program makes on it (a program's windows and those Qt makes for itself, shown or not).
// This process's DISPLAY and QT_QPA_PLATFORM stay as they were.
class UsersScreen {
  public:
    UsersScreen();
    ~UsersScreen();
    UsersScreen(const UsersScreen&) = delete;
    UsersScreen& operator=(const UsersScreen&) = delete;

    // ":N", as DISPLAY names it; empty when the watch could not start.
    const std::string& display() const { return display_; }

    struct Made {
        int windows = 0;                // made on the root window
        std::vector<std::string> shown; // the names of those shown, each once it was shown
    };
    // What programs made on the screen since it started; the watch ends.
    Made made();

  private:
    void watch();
    void take(const xcb_generic_event_t* e);
    std::string nameOf(xcb_window_t w);
    void end();

    ui::testing::PrivateDisplay server_;
    std::string display_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t netName_ = 0, utf8_ = 0;
    int stop_[2] = {-1, -1};
    Made made_;
    std::thread watcher_;
};

} // namespace zel::test
