#pragma once
// The frame that the window manager puts around a top-level window (its title bar and borders), as
// the manager tells it for a window that is not shown yet: a window is placed by its frame, which
// the manager adds only once the window is shown.
#include <QMargins>
#include <QPoint>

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
// not opaque: what the user sees of the frame is its opaque part). nullopt where nothing holds it
// (no X11, no manager, not shown, or the manager has not framed it yet).
std::optional<QMargins> shownFrame(const QWidget& shown);

// Whether the window manager takes a window asked to stand at the screen's very top left for one
// that names no place and puts it where it likes: weston's X window manager ("Weston WM"). False
// off X11.
bool managerTakesTopLeftForNoPlace();

// The window that holds the widget's window among the root window's children (its frame), watched
// from now on: the X server tells the program of each of its moves (a ConfigureNotify for it),
// which a manager that moves a frame without telling the window inside (weston's, as the user
// drags it) does not. nullopt where nothing frames the window (no X11, no manager, not shown).
std::optional<uint32_t> watchFrame(const QWidget& shown);

// Where the X server has the widget's window's own area on the screen now (Qt's own idea of it
// may lag); nullopt off X11 or where the window has no native window.
std::optional<QPoint> placeOnScreen(const QWidget& w);

} // namespace zel::ui::qt
