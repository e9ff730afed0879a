#include "platform/ui/qt/frame_extents.h"

#include "platform/ui/qt/wayland_frame.h"

#include <QGuiApplication>
#include <QRect>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zel::ui::qt {

namespace {

// A manager answers at once; one stalled this long is taken for one that will not answer.
constexpr auto kAnswerWait = std::chrono::seconds(2);
constexpr auto kAnswerPoll = std::chrono::milliseconds(2);
// A manager draws a frame as it maps it; one not drawn this long after (a busy machine) is read
// without its picture (its shadow, if any, counted as frame).
constexpr auto kDrawnWait = std::chrono::seconds(2);
// A manager that places a mapped window's frame later does so at the next picture of the window;
// one that has not moved the frame this long after is taken for one that will not.
constexpr auto kMoveWait = std::chrono::seconds(2);
constexpr auto kRedrawEvery = std::chrono::milliseconds(20);

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

// The 32-bit words of a window's property (none when it has no such property).
std::vector<uint32_t> words(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr);
    std::vector<uint32_t> values;
    if (p && p->format == 32) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
        values.assign(v, v + xcb_get_property_value_length(p) / 4);
    }
    free(p);
    return values;
}

// Whether a window manager runs (its check window names itself, as the EWMH has it, so a check
// left behind by one that ended does not count) and says it answers the question.
bool managerAnswers(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<uint32_t> named = words(c, root, check, XCB_ATOM_WINDOW);
    if (named.size() != 1 || words(c, named[0], check, XCB_ATOM_WINDOW) != named)
        return false;
    const std::vector<uint32_t> supported = words(c, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    const xcb_atom_t request = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    return std::find(supported.begin(), supported.end(), request) != supported.end();
}

// Where a window stands on the screen: its own area, or with its border (outer).
std::optional<QRect> onScreen(xcb_connection_t* c, xcb_window_t w, xcb_window_t root, bool outer) {
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
    std::optional<QRect> r;
    if (g && t) {
        const int border = outer ? g->border_width : 0;
        r = QRect(t->dst_x - border, t->dst_y - border, g->width + 2 * border, g->height + 2 * border);
    }
    free(g);
    free(t);
    return r;
}

// The first and last opaque pixels of a strip of a window's picture (alpha 0xFF), nullopt when
// none is: the window is not drawn yet.
std::optional<std::pair<int, int>> opaqueRun(xcb_connection_t* c, xcb_window_t w, QRect strip) {
    auto* image = xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, int16_t(strip.x()),
                                                    int16_t(strip.y()), uint16_t(strip.width()),
                                                    uint16_t(strip.height()), ~0u),
                                      nullptr);
    std::optional<std::pair<int, int>> run;
    if (image && image->depth == 32) {
        const auto* pixels = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
        const int count = xcb_get_image_data_length(image) / 4;
        for (int i = 0; i < count; ++i)
            if (pixels[i] >> 24 == 0xFF)
                run = std::make_pair(run ? run->first : i, i);
    }
    free(image);
    return run;
}

// The shadow of a frame window with an alpha channel: its edges that are not opaque, along the
// frame's middle row and column, as soon as the manager has drawn the frame. None for a frame
// without an alpha channel (one without a shadow, as most managers draw it). `inner` is the
// window's own area within the frame: it may be opaque before the frame around it is drawn, so
// the frame counts as drawn once its title bar above that area is.
QMargins shadowOf(xcb_connection_t* c, xcb_window_t frame, QRect inner) {
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr);
    const bool alpha = g && g->depth == 32;
    const QSize size = g ? QSize(g->width, g->height) : QSize();
    free(g);
    if (!alpha || size.isEmpty() || inner.top() <= 0) // nothing above the window: no shadow either
        return QMargins();
    const auto until = std::chrono::steady_clock::now() + kDrawnWait;
    for (;;) {
        const auto across = opaqueRun(c, frame, QRect(0, inner.center().y(), size.width(), 1));
        const auto down = opaqueRun(c, frame, QRect(inner.center().x(), 0, 1, size.height()));
        // A frame drawn for a window that is not the active one may have translucent borders,
        // which are frame, not shadow: the shadow is taken as deep on every side as on its
        // shallowest (the title bar is opaque either way).
        if (across && down && down->first < inner.top()) {
            const int shadow = std::min({across->first, down->first, size.width() - 1 - across->second,
                                         size.height() - 1 - down->second});
            return QMargins(shadow, shadow, shadow, shadow);
        }
        if (std::chrono::steady_clock::now() >= until)
            return QMargins();
        std::this_thread::sleep_for(kAnswerPoll);
    }
}

// The root window's child that holds the window (its frame where a manager frames it), nullopt
// where the X server does not know the window.
std::optional<xcb_window_t> topOf(xcb_connection_t* c, xcb_window_t window) {
    for (xcb_window_t top = window;;) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        if (!tree)
            return std::nullopt;
        const xcb_window_t parent = tree->parent, root = tree->root;
        free(tree);
        if (parent == root)
            return top;
        top = parent;
    }
}

} // namespace

xcb_connection_t* x11Connection() {
    // Qt's offscreen platform may offer the X11 face too, without a connection.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && QGuiApplication::platformName() == "xcb" ? x11->connection() : nullptr;
}

std::optional<QMargins> shownFrame(const QWidget& shown) {
    xcb_connection_t* c = x11Connection();
    const auto window = xcb_window_t(shown.internalWinId());
    if (!c || !window)
        return std::nullopt;
    const std::optional<xcb_window_t> top = topOf(c, window);
    if (!top)
        return std::nullopt;
    // A shown window that nothing holds has no frame: no manager runs, or one that frames nothing.
    if (*top == window)
        return QMargins();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::optional<QRect> frame = onScreen(c, *top, root, true), own = onScreen(c, window, root, false);
    if (!frame || !own)
        return std::nullopt;
    const QMargins shadow = shadowOf(c, *top, own->translated(-frame->topLeft()));
    return QMargins(own->left() - frame->left(), own->top() - frame->top(), frame->right() - own->right(),
                    frame->bottom() - own->bottom()) -
           shadow;
}

std::optional<WatchedFrame> watchFrame(const QWidget& shown) {
    xcb_connection_t* c = x11Connection();
    const auto window = xcb_window_t(shown.internalWinId());
    const std::optional<xcb_window_t> top = c && window ? topOf(c, window) : std::nullopt;
    if (!top || *top == window)
        return std::nullopt;
    // The manager's own choice of events on its frame is its connection's; this one's is apart.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, *top, XCB_CW_EVENT_MASK, &mask);
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, *top), nullptr);
    const QPoint at = g ? QPoint(g->x, g->y) : QPoint();
    free(g);
    return WatchedFrame{*top, at};
}

void awaitFrameMove(QWidget& shown, const WatchedFrame& frame) {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    const auto until = std::chrono::steady_clock::now() + kMoveWait;
    for (auto drawn = std::chrono::steady_clock::time_point();;) {
        auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, frame.window), nullptr);
        const bool moved = !g || QPoint(g->x, g->y) != frame.at;
        free(g);
        const auto now = std::chrono::steady_clock::now();
        if (moved || now >= until)
            return;
        // The manager places the frame at a picture of the window: the window is drawn again.
        if (now - drawn >= kRedrawEvery) {
            shown.repaint();
            drawn = now;
        }
        std::this_thread::sleep_for(kAnswerPoll);
    }
}

void watchRootChildren() {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
    const uint32_t mask = (a ? a->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    free(a);
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

bool managerTakesTopLeftForNoPlace() {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<uint32_t> named = words(c, root, check, XCB_ATOM_WINDOW);
    if (named.size() != 1)
        return false;
    auto* p = xcb_get_property_reply(
        c, xcb_get_property(c, 0, named[0], atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 0, 64), nullptr);
    const std::string name = p ? std::string(static_cast<const char*>(xcb_get_property_value(p)),
                                             size_t(xcb_get_property_value_length(p)))
                               : std::string();
    free(p);
    return name == "Weston WM";
}

// The asks' sizes run through this many widths, so that an answer names the ask it answers among
// the few that can be on their way.
constexpr uint32_t kAskWidths = 1000;

ManagerRoundTrip::~ManagerRoundTrip() {
    if (xcb_connection_t* c = window_ && qApp ? x11Connection() : nullptr) {
        xcb_destroy_window(c, window_);
        xcb_flush(c);
    }
}

std::optional<uint64_t> ManagerRoundTrip::ask() {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return std::nullopt;
    if (!window_) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window_ = xcb_generate_id(c);
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    }
    ++asked_;
    const uint32_t size[] = {1 + uint32_t(asked_ % kAskWidths), 1};
    xcb_configure_window(c, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(c);
    return asked_;
}

std::optional<uint64_t> ManagerRoundTrip::answered(const void* xcbEvent) {
    const auto* e = static_cast<const xcb_configure_notify_event_t*>(xcbEvent);
    if (!window_ || (e->response_type & 0x7F) != XCB_CONFIGURE_NOTIFY || e->window != window_ || e->width == 0)
        return std::nullopt;
    // The latest ask of that width: the ones after it are still on their way.
    const uint64_t width = (e->width - 1) % kAskWidths;
    return asked_ - (asked_ % kAskWidths + kAskWidths - width) % kAskWidths;
}

std::optional<QRect> whereOnScreen(const QWidget& w) {
    xcb_connection_t* c = x11Connection();
    const auto window = xcb_window_t(w.internalWinId());
    if (!c || !window)
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    return onScreen(c, window, root, false);
}

void tellWhereItStands(const QWidget& w) {
    xcb_connection_t* c = x11Connection();
    const std::optional<QRect> where = whereOnScreen(w);
    if (!c || !where || where->topLeft() == w.geometry().topLeft())
        return;
    xcb_configure_notify_event_t e{};
    e.response_type = XCB_CONFIGURE_NOTIFY;
    e.event = e.window = xcb_window_t(w.internalWinId());
    e.x = int16_t(where->x());
    e.y = int16_t(where->y());
    e.width = uint16_t(where->width());
    e.height = uint16_t(where->height());
    xcb_send_event(c, 0, e.window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&e));
    xcb_flush(c);
}

void doubtManagersWord(void* xcbEvent) {
    auto* e = static_cast<xcb_configure_notify_event_t*>(xcbEvent);
    if (e->response_type != (XCB_CONFIGURE_NOTIFY | 0x80) || !x11Connection())
        return;
    const QWidget* w = QWidget::find(WId(e->window));
    if (!w || !w->isWindow())
        return;
    if (const std::optional<QRect> where = whereOnScreen(*w); where && where->topLeft() != QPoint(e->x, e->y)) {
        e->x = int16_t(w->geometry().x());
        e->y = int16_t(w->geometry().y());
    }
}

std::optional<QMargins> askFrameExtents(QWidget& unshown) {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return onWayland() ? askWaylandFrame(unshown) : QMargins();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (!managerAnswers(c, root))
        return QMargins();
    const auto window = xcb_window_t(unshown.winId());
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c);
    // The answer is a property the manager puts on the window: left, right, top, bottom.
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    const auto until = std::chrono::steady_clock::now() + kAnswerWait;
    for (;;) {
        if (const std::vector<uint32_t> v = words(c, window, extents, XCB_ATOM_CARDINAL); v.size() == 4)
            return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(kAnswerPoll);
    }
}

} // namespace zel::ui::qt
