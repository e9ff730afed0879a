#pragma once
// What the compositor of a Wayland desktop shows on its screen, for window tests on Qt's wayland
// platform, where no program learns where its windows stand: pictures of the screen (weston's
// screenshooter; the X server's root window where a nested compositor shows its screen,
// ZEL_TEST_INPUT_DISPLAY). A window of the program is found in them by what it draws; the frame
// that the desktop draws around a window (Qt's own title bar and borders, or the compositor's) is
// what stands around a small window of the test's own that the empty desktop does not show.
#include <QImage>
#include <QMargins>
#include <QRect>

#include <optional>
#include <string>

class QWidget;

namespace zel::ui::testing {

class CompositorScreen {
  public:
    // Takes the empty desktop's picture, then shows a small window of its own until the frame
    // around it is seen: made before the program shows a window (it makes Qt's application where
    // there is none yet). Fails the test when the screen never shows that window.
    CompositorScreen();

    // A picture of the whole screen as the compositor shows it now.
    static QImage picture();
    // Where the screen shows the window's own area once the compositor has shown the window as Qt
    // draws it now (it may show an earlier frame of it for a while), found by what Qt draws in it:
    // a part of it past the screen's edges where a quarter of it or more is on the screen; nullopt
    // where the screen shows less of it. Needs no picture of the empty desktop: asked of any window.
    static std::optional<QRect> ownArea(QWidget* window);
    // Serves Qt until the screen shows the window's own area at the same place in two pictures a
    // while apart, taken once the compositor has shown a frame of the window at its size of then
    // (the compositor may show it before the program sized it); "" when it then
    // stands whole on the screen with the frame around it (its title bar, boxes and borders),
    // else where it stands. Waits a minute of a busy machine at most.
    std::string offScreen(QWidget* window) const;
    // The frame that the desktop draws around a window: its title bar above, its borders.
    QMargins frame() const { return frame_; }
    QRect screen() const { return desktop_.rect(); }

  private:
    QImage desktop_;
    QMargins frame_;
};

} // namespace zel::ui::testing
