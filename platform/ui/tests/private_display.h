#pragma once
// A private X server (Xvfb) for a test process, on a free display number that the server picks
// itself, of the screen size asked, with a real window manager on it when asked: openbox, with
// which windows get frames, the close box goes through the manager, and the manager pings the
// windows (_NET_WM_PING) as a desktop does; or twm, which frames windows but speaks none of the
// EWMH (it tells no frame before a window is shown); or a Wayland desktop: weston on its headless
// output with XWayland, whose X window manager frames windows with a shadow around their title bar
// and borders and places them by its own rules. Qt is sent to the X server. A display that cannot
// start ends the test program with a failure (a failed global set-up would count the tests as
// skipped).
#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>

namespace zel::ui::testing {

class PrivateDisplay : public ::testing::Environment {
  public:
    enum class Manager { None, Openbox, Twm, Weston };
    explicit PrivateDisplay(Manager manager = Manager::None, int width = 1280, int height = 1024)
        : manager_(manager), width_(width), height_(height) {}
    void SetUp() override;
    void TearDown() override;

  private:
    // Starts the server; false when it ended before naming its display.
    bool startServer();
    // Starts weston with its X server and waits until its X window manager frames windows.
    void startWeston();
    void startManager();
    [[noreturn]] void fail(const std::string& why);

    Manager manager_;
    int width_, height_;
    pid_t server_ = 0;
    pid_t manager_pid_ = 0;
    std::string westonLog_, westonConfig_;
    bool westonGroup_ = false;
};

} // namespace zel::ui::testing
