#pragma once
// A private X server (Xvfb) for a test process, on a free display number that the server picks
// itself, of the screen size asked, with a real desktop on it when asked:
//   openbox, with which windows get frames, the close box goes through the manager, and the manager
//     pings the windows (_NET_WM_PING) as a desktop does;
//   twm, which frames windows but speaks none of the EWMH (it tells no frame before a window shows);
//   KDE's kwin on X11 (compositing off), which keeps a window's title bar on the screen;
//   weston on its headless output with XWayland, whose X window manager frames windows with a
//     shadow around their title bar and borders and places them by its own rules; and weston
//     shown in a window of an Xvfb of its own (WestonNested), where it has a seat: the user's
//     mouse and keyboard reach it there (inputDisplay), and a drag with the Super key held moves
//     a window as on weston's desktop (its headless output has no pointer to drag with);
//   KDE's kwin and GNOME's mutter as Wayland compositors with their XWayland, each shown in a window
//     of an Xvfb of its own, through which the user's mouse and keyboard reach the compositor
//     (inputDisplay): a drag of a title bar there is the compositor's, as on a Wayland desktop.
// KDE's and GNOME's desktops run with a session bus and settings folders of their own, removed with
// the display. Qt is sent to the X server (to the compositor's XWayland), or on a Wayland desktop to
// the compositor itself (Qt's wayland platform) where asked: the programs' windows are then the
// compositor's to place, and the user's hand on them is the tests' own QTest events. A display that
// cannot start ends the test program with a failure (a failed global set-up would count the tests
// as skipped).
#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::ui::testing {

class PrivateDisplay : public ::testing::Environment {
  public:
    enum class Manager { None, Openbox, Twm, Weston, WestonNested, Kwin, KwinWayland, Mutter };
    // The platform that Qt is sent to: the X server, or the compositor of a Wayland desktop
    // (weston, kwin_wayland, mutter).
    enum class Platform { X11, Wayland };
    explicit PrivateDisplay(Manager manager = Manager::None, int width = 1280, int height = 1024,
                            Platform qt = Platform::X11)
        : manager_(manager), width_(width), height_(height), qt_(qt) {}
    void SetUp() override;
    void TearDown() override;

    // The X display that takes the user's mouse and keyboard (XTest) on this desktop: the Xvfb that
    // shows a nested compositor, where the compositor reads them; the display itself otherwise.
    static std::string inputDisplay();

  private:
    // Starts the server; false when it ended before naming its display.
    bool startServer();
    // Starts weston with its X server and waits until its X window manager frames windows: on its
    // headless output, or shown on the Xvfb started before (WestonNested).
    void startWeston();
    // Puts the Xvfb's pointer on the desktop beside where nested weston's window opens.
    void restPointerBesideWeston();
    // Starts kwin_wayland or mutter in a window of the Xvfb started before, with its XWayland,
    // and waits until its X window manager frames windows.
    void startCompositor();
    void startManager();
    // twm's settings for the test, in a file of the test's own (twmSettings_).
    void writeTwmSettings();
    // A session bus and settings folders of the desktop's own, and the environment its programs
    // start with.
    void startSession();
    std::vector<std::string> sessionEnvironment() const;
    [[noreturn]] void fail(const std::string& why);

    Manager manager_;
    int width_, height_;
    Platform qt_;
    pid_t server_ = 0;
    pid_t manager_pid_ = 0;
    pid_t bus_ = 0;
    std::string westonLog_, westonConfig_, twmSettings_;
    // The desktop's own folder (settings, runtime, its log), and its bus's address.
    std::string session_, busAddress_;
    bool managerGroup_ = false;
};

} // namespace zel::ui::testing
