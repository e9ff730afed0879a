#include "platform/ui/qt/frame_extents.h"

#include <QGuiApplication>
#include <QRect>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace zel::ui::qt {

namespace {

// A manager answers at once; one stalled this long is taken for one that will not answer.
constexpr auto kAnswerWait = std::chrono::seconds(2);
constexpr auto kAnswerPoll = std::chrono::milliseconds(2);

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
    // Up from the window to the root window's child that holds it.
    xcb_window_t top = window;
    for (;;) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        if (!tree)
            return std::nullopt;
        const xcb_window_t parent = tree->parent, root = tree->root;
        free(tree);
        if (parent == root)
            break;
        top = parent;
    }
    if (top == window)
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::optional<QRect> frame = onScreen(c, top, root, true), own = onScreen(c, window, root, false);
    if (!frame || !own)
        return std::nullopt;
    return QMargins(own->left() - frame->left(), own->top() - frame->top(), frame->right() - own->right(),
                    frame->bottom() - own->bottom());
}

std::optional<QMargins> askFrameExtents(QWidget& unshown) {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return QMargins();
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
