#pragma once
// A user at a desktop that a real window manager (openbox) runs, on a private X server: the
// manager's close box, minimise, maximise and stacking seen through its own connection, and the title the
// manager shows for a window, which says when the window does not answer its ping (_NET_WM_PING).
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zel::ui::testing {

// Lets the X server, the window manager and Qt pass their messages on for `ms` of wall-clock time.
inline void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Lets them pass their messages on until `done` holds, for at most `ms`: the window manager of a
// busy machine takes its time. Whether it came to hold.
inline bool settleUntil(const std::function<bool()>& done, int ms = 30'000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Keys by their X symbols (as X11/keysymdef.h names them).
inline constexpr xcb_keysym_t kTabKey = 0xff09, kShiftKey = 0xffe1, kReturnKey = 0xff0d, kSuperKey = 0xffeb;

class X11Connection {
  public:
    // On DISPLAY, or on the display named.
    explicit X11Connection(const char* display = nullptr) : c_(xcb_connect(display, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~X11Connection() { xcb_disconnect(c_); }
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }
    // A client message about `window`, sent to `to` as the window manager asks for them.
    void send(xcb_window_t to, xcb_window_t window, xcb_atom_t type, std::initializer_list<uint32_t> data) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window;
        e.type = type;
        int i = 0;
        for (uint32_t d : data)
            e.data.data32[i++] = d;
        xcb_send_event(c_, 0, to,
                       to == root_ ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
                                   : XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(c_);
    }
    xcb_connection_t* c_;
    xcb_window_t root_;
};

class Desktop : public X11Connection {
  public:
    // The close box of the window's frame, as openbox carries it out (it also pings the window).
    void close(QWidget* window) { close(xcb_window_t(window->winId())); }
    void close(xcb_window_t window) { send(root_, window, atom("_NET_CLOSE_WINDOW"), {0, 2}); }
    // The mouse moved to a point of the screen and its left button clicked there, through the X
    // server as a real mouse's click comes.
    void click(QPoint at) { pressAt(at, 1); }
    // A drag with the left button, in three acts as a hand does it: pressed at a point of the
    // screen, the mouse moved with it held a few pixels a step, released. Each act waits until the
    // window manager has taken the one before, as a hand follows what it drags (a manager given
    // the release before it took the press and the moves misses the drag); whether it was taken.
    // A key given (weston's Super) is held down from before the press until after the release.
    bool press(QPoint at, xcb_keysym_t held = XCB_NO_SYMBOL) {
        return step(XCB_MOTION_NOTIFY, 0, at) && (held == XCB_NO_SYMBOL || step(XCB_KEY_PRESS, keycode(held), at)) &&
               step(XCB_BUTTON_PRESS, 1, at);
    }
    bool moveHeld(QPoint from, QPoint to) {
        constexpr int kSteps = 8;
        bool taken = true;
        for (int i = 1; i <= kSteps && taken; ++i)
            taken = step(XCB_MOTION_NOTIFY, 0, from + (to - from) * i / kSteps);
        return taken;
    }
    bool release(QPoint at, xcb_keysym_t held = XCB_NO_SYMBOL) {
        const bool released = step(XCB_BUTTON_RELEASE, 1, at);
        return (held == XCB_NO_SYMBOL || step(XCB_KEY_RELEASE, keycode(held), at)) && released;
    }
    // The window manager's name, as it tells it on its check window (_NET_SUPPORTING_WM_CHECK):
    // "Openbox", "KWin", "Weston WM"; "" where none tells one.
    std::string managerName() {
        const std::vector<uint32_t> check = cardinals(root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
        if (check.size() != 1)
            return "";
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, check[0], atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 64), nullptr);
        const std::string name =
            p ? std::string(static_cast<const char*>(xcb_get_property_value(p)), size_t(xcb_get_property_value_length(p)))
              : std::string();
        free(p);
        return name;
    }
    // Whether the user's mouse and keyboard reach this display through a compositor shown on
    // another (ZEL_TEST_INPUT_DISPLAY), which shows a window some while after the X server maps it.
    bool nested() const { return nested_ != nullptr; }
    // The mouse moved to a point of the screen, with whatever button the hand holds held on.
    void moveTo(QPoint at) {
        xcb_test_fake_input(input_.c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, input_.root_, int16_t(at.x()),
                            int16_t(at.y()), 0);
        xcb_flush(input_.c_);
    }
    // The mouse moved to a point of the screen and its wheel turned there by one notch, away from
    // the user (up) or towards (down): X's buttons 4 and 5.
    void wheel(QPoint at, bool up) { pressAt(at, up ? 4 : 5); }
    // A key pressed and released on the keyboard, with another held down for it when given (a
    // shift), through the X server as a real keyboard's keys come: to the window that has the focus.
    void key(xcb_keysym_t key, xcb_keysym_t held = XCB_NO_SYMBOL) {
        if (held != XCB_NO_SYMBOL)
            keyEvent(XCB_KEY_PRESS, held);
        keyEvent(XCB_KEY_PRESS, key);
        keyEvent(XCB_KEY_RELEASE, key);
        if (held != XCB_NO_SYMBOL)
            keyEvent(XCB_KEY_RELEASE, held);
        xcb_flush(input_.c_);
    }
    // The minimise box of the window's frame.
    void minimise(QWidget* window) {
        send(root_, xcb_window_t(window->winId()), atom("WM_CHANGE_STATE"), {3});
    }
    // The maximise box of the window's frame.
    void maximise(QWidget* window) {
        send(root_, xcb_window_t(window->winId()), atom("_NET_WM_STATE"),
             {1, atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 2});
    }
    // A pager's request that the window manager move the window's own area to `to` (static
    // gravity: the window's own area, not its frame, is placed).
    void moveByPager(QWidget* window, QPoint to) {
        constexpr uint32_t kStatic = 10, kX = 1u << 8, kY = 1u << 9, kFromAPager = 2u << 12;
        send(root_, xcb_window_t(window->winId()), atom("_NET_MOVERESIZE_WINDOW"),
             {kStatic | kX | kY | kFromAPager, uint32_t(to.x()), uint32_t(to.y()), 0, 0});
    }
    // A click on the window's button in a taskbar: the window manager restores it where it was
    // minimised and makes it the active window.
    void activate(QWidget* window) {
        send(root_, xcb_window_t(window->winId()), atom("_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0});
    }
    // Where the X server has the window now: its place on the screen and its size.
    QRect geometry(xcb_window_t window) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
        const QRect r = g && t ? QRect(t->dst_x, t->dst_y, g->width, g->height) : QRect();
        free(g);
        free(t);
        return r;
    }
    // The window manager's frame around the window (title bar and borders included) where the X
    // server has it now: the root window's child that holds the window. An empty rectangle when the
    // window has none (it is not shown). An opaque frame window larger than the frame the manager
    // tells (_NET_FRAME_EXTENTS) holds borders that nobody sees, which the compositor leaves out
    // (mutter's invisible borders to resize by): the frame is the one it tells. A frame window with
    // an alpha channel of a manager that tells no frame (weston's) draws a shadow around it: the
    // frame is its opaque part (opaquePart) once it is drawn.
    QRect frame(QWidget* window) { return frame(xcb_window_t(window->winId())); }
    QRect frame(xcb_window_t own) {
        const xcb_window_t w = frameWindow(own);
        if (w == XCB_WINDOW_NONE || w == own)
            return QRect();
        // With the frame window's own border, which twm draws around its frames.
        const int border = borderWidth(w);
        const QRect outer = geometry(w).adjusted(-border, -border, border, border);
        const std::vector<uint32_t> told = cardinals(own, atom("_NET_FRAME_EXTENTS"));
        if (told.size() != 4 && depth(w) == 32)
            return opaquePart(w).value_or(outer);
        if (told.size() != 4 || depth(w) == 32)
            return outer;
        const QRect visible = geometry(own).adjusted(-int(told[0]), -int(told[2]), int(told[1]), int(told[3]));
        return outer.contains(visible) ? visible : outer;
    }
    // What the user sees of a window with an alpha channel (a frame with its shadow) where the X
    // server has it: the opaque run along its middle row and its middle column; nullopt while
    // nothing of it is opaque (a frame not drawn yet).
    std::optional<QRect> opaquePart(xcb_window_t w) {
        const QRect r = geometry(w);
        const auto opaque = [&](const QImage& strip) {
            std::pair<int, int> run{-1, -1};
            for (int i = 0; i < strip.width() * strip.height(); ++i)
                if (qAlpha(strip.pixel(i % strip.width(), i / strip.width())) == 0xFF)
                    run = {run.first < 0 ? i : run.first, i};
            return run;
        };
        const auto across = opaque(picture(w, QRect(0, r.height() / 2, r.width(), 1))),
                   down = opaque(picture(w, QRect(r.width() / 2, 0, 1, r.height())));
        if (across.first < 0 || down.first < 0)
            return std::nullopt;
        return QRect(r.x() + across.first, r.y() + down.first, across.second - across.first + 1,
                     down.second - down.first + 1);
    }
    // The window's picture in the X server, its part `at` (the window's own coordinates); a null
    // image where none came.
    QImage picture(xcb_window_t w, QRect at) {
        auto* image = xcb_get_image_reply(c_,
                                          xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, int16_t(at.x()),
                                                        int16_t(at.y()), uint16_t(at.width()),
                                                        uint16_t(at.height()), ~0u),
                                          nullptr);
        QImage copy;
        if (image && xcb_get_image_data_length(image) == at.width() * at.height() * 4)
            copy = QImage(xcb_get_image_data(image), at.width(), at.height(), QImage::Format_ARGB32).copy();
        free(image);
        return copy;
    }
    // The whole screen.
    QRect screen() { return geometry(root_); }
    // The boxes of a frame's title bar, from its right end: close, maximise (restore while the
    // window is maximised), minimise, as openbox lays them out by default for a window that has
    // all three.
    enum class Box { Close, Maximise, Minimise };
    // The middle of the box on the screen, where a user clicks it; nullopt when the frame shows no
    // such box. The boxes are the small square windows that openbox shows in the title bar, above
    // the window; the window's own icon stands at the bar's left end, past the boxes.
    std::optional<QPoint> box(QWidget* window, Box which) {
        const xcb_window_t own = xcb_window_t(window->winId()), frame = frameWindow(window);
        if (frame == XCB_WINDOW_NONE || frame == own)
            return std::nullopt;
        const QRect client = geometry(own);
        std::vector<QRect> boxes;
        std::vector<xcb_window_t> parents{frame};
        while (!parents.empty()) {
            const xcb_window_t w = parents.back();
            parents.pop_back();
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
            if (!tree)
                continue;
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                if (children[i] == own || !viewable(children[i]))
                    continue;
                const QRect r = geometry(children[i]);
                if (r.width() == r.height() && r.width() >= 8 && r.width() <= 32 && r.bottom() < client.top())
                    boxes.push_back(r);
                parents.push_back(children[i]);
            }
            free(tree);
        }
        std::sort(boxes.begin(), boxes.end(), [](const QRect& a, const QRect& b) { return a.x() > b.x(); });
        const size_t index = size_t(which);
        if (index + 1 >= boxes.size()) // the icon stands left of them all
            return std::nullopt;
        return boxes[index].center();
    }
    // Whether a click or the wheel at the point of the screen goes to the window (or to a window
    // in it): it shows there, above the others, as the X server has the windows now.
    bool showsAt(QWidget* window, QPoint at) {
        const xcb_window_t target = xcb_window_t(window->winId());
        xcb_window_t w = root_;
        while (w != XCB_WINDOW_NONE && w != target) {
            xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
                c_, xcb_translate_coordinates(c_, root_, w, int16_t(at.x()), int16_t(at.y())), nullptr);
            w = t ? t->child : xcb_window_t(XCB_WINDOW_NONE);
            free(t);
        }
        return w == target;
    }
    // Whether the window is on the screen: mapped, in a frame that is mapped too (the window manager
    // maps a window that its program shows once it has framed it).
    bool shown(QWidget* window) { return viewable(xcb_window_t(window->winId())); }
    // The managed window on top of all others.
    xcb_window_t topmost() {
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root_, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 1024),
            nullptr);
        xcb_window_t top = XCB_WINDOW_NONE;
        if (p && xcb_get_property_value_length(p) >= 4) {
            const auto* list = static_cast<const xcb_window_t*>(xcb_get_property_value(p));
            top = list[xcb_get_property_value_length(p) / 4 - 1]; // bottom first
        }
        free(p);
        return top;
    }
    bool onTop(QWidget* window) { return topmost() == xcb_window_t(window->winId()); }
    // Whether the window manager holds the window in a state of _NET_WM_STATE (such as
    // "_NET_WM_STATE_MODAL"), as it has set the window's property.
    bool inState(QWidget* window, const char* state) {
        const auto w = xcb_window_t(window->winId());
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
        bool held = false;
        if (p) {
            const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(p));
            held = std::count(states, states + xcb_get_property_value_length(p) / 4, atom(state)) > 0;
        }
        free(p);
        return held;
    }
    // The window that the window manager has made the active one (none: XCB_WINDOW_NONE).
    xcb_window_t activeWindow() {
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1), nullptr);
        xcb_window_t active = XCB_WINDOW_NONE;
        if (p && xcb_get_property_value_length(p) >= 4)
            active = *static_cast<const xcb_window_t*>(xcb_get_property_value(p));
        free(p);
        return active;
    }
    // The window that has the keyboard's focus in the X server (none: XCB_WINDOW_NONE, the root
    // window's pointer root: XCB_INPUT_FOCUS_POINTER_ROOT).
    xcb_window_t focusWindow() {
        xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t focus = f ? f->focus : xcb_window_t(XCB_WINDOW_NONE);
        free(f);
        return focus;
    }
    // The window manager has taken the window over (it lists it among its clients): what the
    // user does to it through the manager is carried out from then on, not before.
    bool managed(QWidget* window) {
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr);
        bool listed = false;
        if (p) {
            const auto* list = static_cast<const xcb_window_t*>(xcb_get_property_value(p));
            listed = std::count(list, list + xcb_get_property_value_length(p) / 4, xcb_window_t(window->winId())) > 0;
        }
        free(p);
        return listed;
    }
    // The window manager has let a window that its program hid go (ICCCM's withdrawal): it lists
    // it no more and has taken its WM_STATE away or set it to withdrawn (ICCCM lets it do either;
    // mutter does the latter). What the program sets on the window for its next showing is its own
    // from then on, not undone by the manager's clean-up.
    bool released(QWidget* window) {
        const xcb_window_t w = xcb_window_t(window->winId());
        xcb_get_property_reply_t* p = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, atom("WM_STATE"), XCB_GET_PROPERTY_TYPE_ANY, 0, 2), nullptr);
        constexpr uint32_t kWithdrawn = 0;
        const bool state = p && p->type != XCB_ATOM_NONE &&
                           !(p->format == 32 && xcb_get_property_value_length(p) >= 4 &&
                             *static_cast<const uint32_t*>(xcb_get_property_value(p)) == kWithdrawn);
        free(p);
        return !state && !managed(window);
    }
    // The program has caught up with the window: it answers a ping of the window manager's kind
    // (_NET_WM_PING) sent now, which it reads after everything the X server told it before. Once
    // the manager has taken a new window over, the window's mapping and focus have been told, so
    // what the program asks of the manager on them (Qt activates a modal window once it sees it
    // mapped, and passes the focus of the window it blocks on to it) reaches the manager before
    // whatever the user does next. A user acts on a window the program shows, not on the frame of
    // a window its busy program has not shown yet (a minimise would be undone by that activation).
    bool answers(QWidget* window) { return answers(xcb_window_t(window->winId())); }
    // The same for a window of any program (Qt answers the ping for each of its top-level windows).
    bool answers(xcb_window_t w) {
        // The answer goes to the root window: to the manager and to whoever watches the root's own
        // changes (Qt sends it so).
        X11Connection pongs;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(pongs.c_, pongs.root_, XCB_CW_EVENT_MASK, &mask);
        const xcb_atom_t protocols = pongs.atom("WM_PROTOCOLS"), ping = pongs.atom("_NET_WM_PING");
        // Far from the numbers the window manager counts its own pings with.
        static uint32_t pings = 0x7A000000;
        const uint32_t id = ++pings;
        const auto isAnswer = [&](const xcb_generic_event_t* e) {
            const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
            return (e->response_type & 0x7F) == XCB_CLIENT_MESSAGE && m->type == protocols &&
                   m->data.data32[0] == ping && m->data.data32[1] == id && m->data.data32[2] == w;
        };
        pongs.send(w, w, protocols, {ping, id, w});
        bool answered = false;
        settleUntil([&] {
            while (xcb_generic_event_t* e = xcb_poll_for_event(pongs.c_)) {
                answered = answered || isAnswer(e);
                free(e);
            }
            return answered;
        });
        return answered;
    }
    // The window manager has carried out everything the X server gave it before now (a drag's
    // release included): a window of this connection's own, never shown, asked to take another
    // size, has taken it. A manager carries such asks out in their turn (ICCCM), every one of them
    // (kwin and weston's answer no frame question); with no manager the X server does it at once.
    bool managerCaughtUp() {
        if (probe_ == XCB_WINDOW_NONE) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
            probe_ = xcb_generate_id(c_);
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, probe_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        }
        probeSize_ = probeSize_ == 1 ? 2 : 1;
        const uint32_t size[] = {probeSize_, probeSize_};
        xcb_configure_window(c_, probe_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_flush(c_);
        bool taken = false;
        settleUntil([&] {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                const auto* n = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
                taken = taken || ((e->response_type & 0x7F) == XCB_CONFIGURE_NOTIFY && n->window == probe_ &&
                                  n->width == probeSize_);
                free(e);
            }
            return taken;
        });
        return taken;
    }
    // Another program's window over the whole screen, in front of the others as a new window is.
    xcb_window_t coverScreen() {
        const xcb_window_t w = xcb_generate_id(c_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
                          nullptr);
        xcb_map_window(c_, w);
        xcb_flush(c_);
        return w;
    }
    void destroy(xcb_window_t w) {
        xcb_destroy_window(c_, w);
        xcb_flush(c_);
    }

  private:
    // One act of the mouse, once the window manager has taken it.
    bool step(uint8_t type, uint8_t detail, QPoint at) {
        const xcb_window_t on = type == XCB_MOTION_NOTIFY ? input_.root_ : xcb_window_t(XCB_WINDOW_NONE);
        xcb_test_fake_input(input_.c_, type, detail, XCB_CURRENT_TIME, on, int16_t(at.x()), int16_t(at.y()), 0);
        xcb_flush(input_.c_);
        // A compositor shown on another display reads the hand from there, in the order it came:
        // the moves reach it after the press, as the release does after them. A manager that
        // speaks none of the EWMH (twm) reads the hand's acts in their order too, and answers
        // nothing else while it moves a window.
        return nested_ || !speaksEwmh() ? roundTrip(input_) : managerCaughtUp();
    }
    // Whether the window manager names a window of its own as the EWMH's managers do.
    bool speaksEwmh() { return cardinals(root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).size() == 1; }
    // The display that shows a nested compositor, which reads the user's mouse and keyboard from it
    // (ZEL_TEST_INPUT_DISPLAY); none where the hand acts on this display itself.
    static std::unique_ptr<X11Connection> nestedInput() {
        const char* input = std::getenv("ZEL_TEST_INPUT_DISPLAY");
        return input && *input ? std::make_unique<X11Connection>(input) : nullptr;
    }
    // The X server has carried out every request of the connection so far.
    static bool roundTrip(X11Connection& x) {
        auto* r = xcb_get_input_focus_reply(x.c_, xcb_get_input_focus(x.c_), nullptr);
        free(r);
        return r != nullptr;
    }
    std::unique_ptr<X11Connection> nested_ = nestedInput();
    X11Connection& input_ = nested_ ? *nested_ : *this;
    // The window that managerCaughtUp asks to change its size, and the size it asked last.
    xcb_window_t probe_ = XCB_WINDOW_NONE;
    uint32_t probeSize_ = 1;
    // The root window's child that holds the window (the window itself when it has no frame).
    xcb_window_t frameWindow(QWidget* window) { return frameWindow(xcb_window_t(window->winId())); }
    xcb_window_t frameWindow(xcb_window_t w) {
        for (;;) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
            const xcb_window_t parent = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
            free(tree);
            if (parent == XCB_WINDOW_NONE || parent == root_)
                return parent == root_ ? w : xcb_window_t(XCB_WINDOW_NONE);
            w = parent;
        }
    }
    std::vector<uint32_t> cardinals(xcb_window_t w, xcb_atom_t property, xcb_atom_t type = XCB_ATOM_CARDINAL) {
        xcb_get_property_reply_t* p =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, property, type, 0, 16), nullptr);
        std::vector<uint32_t> values;
        if (p && p->format == 32) {
            const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
            values.assign(v, v + xcb_get_property_value_length(p) / 4);
        }
        free(p);
        return values;
    }
    int borderWidth(xcb_window_t w) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        const int width = g ? g->border_width : 0;
        free(g);
        return width;
    }
    int depth(xcb_window_t w) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        const int d = g ? g->depth : 0;
        free(g);
        return d;
    }
    bool viewable(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        return shown;
    }
    void keyEvent(uint8_t type, xcb_keysym_t key) {
        xcb_test_fake_input(input_.c_, type, keycode(key), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    }
    // The key that bears the symbol unshifted on the server's keyboard map; 0 (no key) when none.
    xcb_keycode_t keycode(xcb_keysym_t key) {
        xcb_connection_t* c_ = input_.c_; // the keyboard's map is the display's that takes the keys
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, count), nullptr);
        xcb_keycode_t found = 0;
        if (map) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
            for (int i = 0; i < count && !found; ++i)
                if (syms[i * map->keysyms_per_keycode] == key)
                    found = xcb_keycode_t(setup->min_keycode + i);
            free(map);
        }
        return found;
    }
    void pressAt(QPoint at, uint8_t button) {
        xcb_test_fake_input(input_.c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, input_.root_, int16_t(at.x()),
                            int16_t(at.y()), 0);
        xcb_test_fake_input(input_.c_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(input_.c_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_flush(input_.c_);
    }
};

// The close requests (WM_DELETE_WINDOW) that reached a window of the program, as Qt's X11 layer
// takes them: a close under a modal window has been heard once one is counted.
class CloseRequests : public QAbstractNativeEventFilter {
  public:
    CloseRequests(QWidget* window, X11Connection& x)
        : window_(xcb_window_t(window->winId())), protocols_(x.atom("WM_PROTOCOLS")), delete_(x.atom("WM_DELETE_WINDOW")) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~CloseRequests() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    int count() const { return count_; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const auto* e = static_cast<const xcb_client_message_event_t*>(message);
        if (type == "xcb_generic_event_t" && (e->response_type & 0x7F) == XCB_CLIENT_MESSAGE && e->window == window_ &&
            e->type == protocols_ && e->format == 32 && e->data.data32[0] == delete_)
            ++count_;
        return false;
    }

  private:
    xcb_window_t window_;
    xcb_atom_t protocols_, delete_;
    int count_ = 0;
};

// Where the pointer was last seen moving over one of the program's windows. The X server hands a
// window the pointer's events in the order they came, the window manager's grab of a click on a
// window included: once a move that came after a click is seen, the click has reached the window.
class PointerWatch : public QObject {
  public:
    PointerWatch() { QCoreApplication::instance()->installEventFilter(this); }
    bool seenAt(QPoint at) const { return seen_ == at; }

  protected:
    bool eventFilter(QObject* to, QEvent* e) override {
        if (e->type() == QEvent::MouseMove && to->isWindowType())
            seen_ = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        return false;
    }

  private:
    QPoint seen_{-1, -1};
};

// A user's hands from a thread of their own, on the wall clock whatever the program does: each
// step acts at its moment (ms after the start) on a desktop connection of the thread's own.
class Hands {
  public:
    struct Step {
        int atMs;
        std::function<void(Desktop&)> act;
    };
    explicit Hands(std::vector<Step> steps) : thread_([this, steps = std::move(steps)] { run(steps); }) {}
    ~Hands() { join(); }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

  private:
    void run(const std::vector<Step>& steps) {
        Desktop desktop;
        const auto start = std::chrono::steady_clock::now();
        for (const Step& step : steps) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(step.atMs));
            step.act(desktop);
        }
    }
    std::thread thread_;
};

// Reads the title that the window manager shows for a window every 100 ms from its own thread and
// connection (the window's own loop may be held): openbox adds "Not Responding" to it when the window
// does not answer the ping of a close within its time.
class TitleWatch : public X11Connection {
  public:
    explicit TitleWatch(QWidget* window) : window_(xcb_window_t(window->winId())) {
        visibleName_ = atom("_NET_WM_VISIBLE_NAME");
        thread_ = std::thread([this] { run(); });
    }
    ~TitleWatch() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // The titles shown besides the window's own, in order (only after stop).
    const std::vector<std::string>& shown() const { return shown_; }
    int reads() const { return reads_; }

  private:
    void run() {
        while (!stop_) {
            xcb_get_property_reply_t* p = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, window_, visibleName_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                nullptr);
            if (p) {
                const std::string title(static_cast<const char*>(xcb_get_property_value(p)),
                                        size_t(xcb_get_property_value_length(p)));
                if (!title.empty() && (shown_.empty() || shown_.back() != title))
                    shown_.push_back(title);
                ++reads_;
                free(p);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    xcb_window_t window_;
    xcb_atom_t visibleName_ = XCB_ATOM_NONE;
    std::vector<std::string> shown_;
    std::atomic<int> reads_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace zel::ui::testing
