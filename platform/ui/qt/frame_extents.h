#pragma once
// The frame that the window manager puts around a top-level window (its title bar and borders), as
// the manager tells it for a window that is not shown yet: a window is placed by its frame, which
// the manager adds only once the window is shown.
#include <QMargins>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <optional>

class QWidget;
struct xcb_connection_t;

namespace zel::ui::qt {

// Qt's connection to the X server; null on any other platform (offscreen too).
xcb_connection_t* x11Connection();

// The frame that the window manager would give the widget's window, asked on X11 as the EWMH lets
// a client ask before it shows a window (_NET_REQUEST_FRAME_EXTENTS), and on Qt's wayland platform
// of Qt and the compositor (askWaylandFrame). An empty frame where no window manager runs that
// answers such a question (a bare X server, the offscreen platform); nullopt when the manager left
// it unanswered for a long while (asked again next time). On X11 the widget's native window is
// made for the question if it has none; it is not shown.
std::optional<QMargins> askFrameExtents(QWidget& unshown);

// The frame that the window manager put around the widget's window now that it shows it: the
// window that holds it among the root window's children, less the window's own area, and less the
// frame's shadow where the manager draws one (a frame window with an alpha channel whose edges are
// not opaque: what the user sees of the frame is its opaque part). Asked once the X server has
// shown the window (mapped it): a manager frames a window before it shows it. An empty frame where
// nothing holds the window (no manager runs); nullopt off X11 or where the window is gone.
std::optional<QMargins> shownFrame(const QWidget& shown);

// Whether the window manager takes a window asked to stand at the screen's very top left for one
// that names no place and puts it where it likes: weston's X window manager ("Weston WM"). False
// off X11.
bool managerTakesTopLeftForNoPlace();

// The window that holds the widget's window among the root window's children (its frame), watched
// from now on: the X server tells the program of each of its changes (a ConfigureNotify for it),
// moves too, which a manager that moves a frame without telling the window inside (weston's, as
// the user drags it) does not tell; and where it stands now. nullopt where nothing frames the
// window (no X11, no manager, not shown).
struct WatchedFrame {
    uint32_t window;
    QPoint at;
};
std::optional<WatchedFrame> watchFrame(const QWidget& shown);

// Waits until the manager has moved the watched frame from where it stood when watched, drawing
// the window again meanwhile (weston's X window manager moves a frame it made at a picture of the
// window that its compositor takes after showing it); a frame not moved within a bound is left.
void awaitFrameMove(QWidget& shown, const WatchedFrame& frame);

// The program hears of each child of the root window from now on (its creation, each change: a
// ConfigureNotify of a frame however soon after its mapping the manager moved it), beside what Qt
// hears of the root window itself. Nothing off X11.
void watchRootChildren();

// A round trip through the window manager: a window of the program's own, never shown, asked to
// take another size. A manager carries such asks out in their turn (ICCCM), after all it did
// before, and the X server then tells the program (a ConfigureNotify of the window, which the
// program hears after what the manager did to its other windows before). Without a manager the
// X server carries the ask out at once.
class ManagerRoundTrip {
  public:
    ~ManagerRoundTrip();
    // Asks; the number of the ask, or nullopt off X11.
    std::optional<uint64_t> ask();
    // The last ask that an event of the X server answers (and every one before it), or nullopt
    // for any other event.
    std::optional<uint64_t> answered(const void* xcbEvent);

  private:
    uint32_t window_ = 0;
    uint64_t asked_ = 0;
};

// Where the X server has the widget's window's own area on the screen now, and its size (Qt's own
// idea of them may lag); nullopt off X11 or where the window has no native window.
std::optional<QRect> whereOnScreen(const QWidget& w);

// Tells Qt where the X server has the widget's window where Qt has it elsewhere, as a window
// manager tells a window it moved by its frame (ICCCM's synthetic ConfigureNotify), which one
// (weston's, as the user drags a window) leaves out. Qt then reports the move as any other.
void tellWhereItStands(const QWidget& w);

// A window manager's word on where it put a window of the program (a synthetic ConfigureNotify,
// ICCCM) stands only where the X server has the window there too; else the event keeps Qt's own
// idea of the place (it is rewritten so before Qt reads it). weston's X window manager tells a
// window it stands at its frame's first place before it puts the frame where the window shows, and
// the X server may keep that first place while weston shows the window elsewhere.
void doubtManagersWord(void* xcbEvent);

} // namespace zel::ui::qt
