#include "platform/ui/tests/compositor_screen.h"

#include "platform/ui/canvas.h"
#include "tests/tied_child.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zel::ui::testing {

namespace {

// The colour of the test's own window, which nothing else on the screen shows.
constexpr QRgb kProbeColour = 0x1FA83C;

// Serves Qt until `done` holds, for a minute of a busy machine at most; whether it came to hold.
bool serveUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() >= 60'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// How long a compositor may take to show a frame that a window handed it; one that has not called
// back by then is taken for one that does not call back for that window (a window on no output).
constexpr int kPresentWait = 10'000;

void frameDone(void* data, wl_callback*, uint32_t) {
    *static_cast<bool*>(data) = true;
}
const wl_callback_listener kFrameDone{frameDone};

// Serves Qt until the compositor has shown the window as Qt draws it now: painted afresh and
// handed to the compositor with a frame callback of the test's own, which the compositor calls
// back once it has drawn its screen with that frame. Until then the screen may still show an
// earlier frame of the window, of another size, where the window's picture of now may match
// shifted (mutter shows a window that it maximised as it showed it at the size it opened at for a
// while). Qt's own update requests do not tell it: Qt hands one over when the callback that it
// waits on comes, which may be one for an earlier frame, and at once when it waits on none.
// Whether the compositor called back within kPresentWait; true at once where the window is not on
// Qt's wayland platform.
bool presented(QWidget* window) {
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    QWindow* handle = window->windowHandle();
    if (!native || !handle || !QGuiApplication::platformName().startsWith("wayland"))
        return true;
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    auto* surface = static_cast<wl_surface*>(native->nativeResourceForWindow("surface", handle));
    if (!display || !surface)
        return true;
    // On a queue of the test's own, which Qt fills as it reads the connection but never dispatches.
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* ours = static_cast<wl_surface*>(wl_proxy_create_wrapper(surface));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(ours), queue);
    wl_callback* frame = wl_surface_frame(ours);
    wl_proxy_wrapper_destroy(ours);
    bool done = false;
    wl_callback_add_listener(frame, &kFrameDone, &done);
    // The request goes with the surface's next commit: the repaint's, or, where Qt took the window
    // for one not shown, the one Qt makes once it takes it for shown again.
    window->repaint();
    wl_display_flush(display);
    QElapsedTimer waited;
    waited.start();
    while (!done && waited.elapsed() < kPresentWait) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (wl_display_dispatch_queue_pending(display, queue) < 0)
            break;
        if (!done)
            QThread::msleep(10);
    }
    wl_callback_destroy(frame);
    wl_event_queue_destroy(queue);
    return done;
}

// What Qt draws in the window now.
QImage ownPicture(QWidget* window) {
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// weston's screen, by its screenshooter, which writes the picture to the folder it runs in.
QImage westonPicture() {
    const auto folder = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
                        ("screen-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const char* argv[] = {"sh", "-c", "cd \"$0\" && exec weston-screenshooter", folder.c_str(), nullptr};
    pid_t pid = 0;
    QImage picture;
    if (zel::test::startTied(pid, argv, {.searchPath = true}) == 0 && waitpid(pid, nullptr, 0) == pid)
        for (const auto& file : std::filesystem::directory_iterator(folder))
            picture = QImage(QString::fromStdString(file.path().string()));
    std::filesystem::remove_all(folder);
    return picture.convertToFormat(QImage::Format_RGB32);
}

// The size of the screen of an X display (nullptr: DISPLAY); an empty one where none answers.
QSize screenSize(const char* display) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    QSize size;
    if (!xcb_connection_has_error(c)) {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        size = QSize(s->width_in_pixels, s->height_in_pixels);
    }
    xcb_disconnect(c);
    return size;
}

// A picture of the X server that shows a nested compositor's screen, the part that shows it: its
// top left, as large as the screen of the display the program runs on (the display may show a
// desktop around it).
QImage nestedPicture(const char* display) {
    const QSize shown = screenSize(nullptr);
    xcb_connection_t* c = xcb_connect(display, nullptr);
    QImage picture;
    if (!xcb_connection_has_error(c) && !shown.isEmpty()) {
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const QSize size = shown.boundedTo(QSize(s->width_in_pixels, s->height_in_pixels));
        auto* image = xcb_get_image_reply(c,
                                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, 0, 0,
                                                        uint16_t(size.width()), uint16_t(size.height()), ~0u),
                                          nullptr);
        if (image && image->depth == 24)
            picture = QImage(xcb_get_image_data(image), size.width(), size.height(), QImage::Format_RGB32).copy();
        free(image);
    }
    xcb_disconnect(c);
    return picture;
}

bool same(QRgb a, QRgb b) {
    return (a & 0xFFFFFF) == (b & 0xFFFFFF);
}

// Whether a pixel of the screen shows something else than the desktop did there: mutter dithers its
// background anew as it draws it, a step or two of each colour.
bool unlike(QRgb shown, QRgb desktop) {
    constexpr int kDither = 8;
    return std::abs(qRed(shown) - qRed(desktop)) > kDither ||
           std::abs(qGreen(shown) - qGreen(desktop)) > kDither ||
           std::abs(qBlue(shown) - qBlue(desktop)) > kDither;
}

// A pixel of a picture in Qt's RGB32 format, read without a check of its place.
QRgb at(const QImage& picture, int x, int y) {
    return reinterpret_cast<const QRgb*>(picture.constScanLine(y))[x];
}

// Whether two pictures of the screen show the same.
bool alike(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (unlike(at(a, x, y), at(b, x, y)))
                return false;
    return true;
}

// How far the frame reaches from the window's own area towards one side: the lines along that
// side, one after the other, of which at least half the pixels over the own area's span differ
// from the empty desktop's.
int reach(const QImage& shown, const QImage& desktop, const QRect& own, int dx, int dy) {
    int lines = 0;
    for (;; ++lines) {
        const int x0 = dx < 0 ? own.left() - lines - 1 : dx > 0 ? own.right() + lines + 1 : own.left();
        const int y0 = dy < 0 ? own.top() - lines - 1 : dy > 0 ? own.bottom() + lines + 1 : own.top();
        const int length = dx ? own.height() : own.width();
        if (!shown.rect().contains(x0, y0))
            return lines;
        int differ = 0;
        for (int i = 0; i < length; ++i) {
            const int x = dx ? x0 : x0 + i, y = dx ? y0 + i : y0;
            differ += shown.rect().contains(x, y) && unlike(at(shown, x, y), at(desktop, x, y));
        }
        if (differ * 2 < length)
            return lines;
    }
}

// The bounding box of the pixels of a colour.
QRect colourBox(const QImage& shown, QRgb colour) {
    QRect box;
    for (int y = 0; y < shown.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            if (same(line[x], colour))
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

// An edge of what the window draws: two pixels side by side (or one above the other) that differ.
struct Edge {
    QPoint a, b;
};

// Edges of the window's picture, spread over it: where they match, the picture stands at that
// offset and at no other near it.
std::vector<Edge> edgesOf(const QImage& own) {
    std::vector<Edge> all;
    for (int y = 0; y + 1 < own.height(); ++y)
        for (int x = 0; x + 1 < own.width(); ++x) {
            const QRgb p = at(own, x, y);
            if (!same(p, at(own, x + 1, y)))
                all.push_back({{x, y}, {x + 1, y}});
            else if (!same(p, at(own, x, y + 1)))
                all.push_back({{x, y}, {x, y + 1}});
        }
    // Taken evenly over the picture, in an order that jumps about it: an offset that puts a part of
    // the window past the screen's edges meets edges on the screen early.
    constexpr size_t kEdges = 401, kJump = 97;
    std::vector<Edge> spread;
    for (size_t i = 0; i < kEdges && !all.empty(); ++i)
        spread.push_back(all[(i * kJump % kEdges) * all.size() / kEdges]);
    return spread;
}

// Where `own` stands in `shown`, a part of it past the edges too where a quarter of it or more
// is in: among the offsets at which its edges agree and nearly all of its pixels on the screen do
// (a blinking caret, a cursor over it, a live picture may not), the one at which the most pixels
// agree. Counted, not as a share of those on the screen: a window of a repeating pattern (a row
// of pictures) agrees nearly as well shifted by one repeat partly past an edge.
std::optional<QRect> find(const QImage& shown, const QImage& own) {
    const std::vector<Edge> edges = edgesOf(own);
    if (own.isNull() || edges.size() < 20)
        return std::nullopt;
    const int W = shown.width(), H = shown.height(), w = own.width(), h = own.height();
    std::vector<const QRgb*> screenRows(static_cast<size_t>(H)), ownRows(static_cast<size_t>(h));
    for (int y = 0; y < H; ++y)
        screenRows[size_t(y)] = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
    for (int y = 0; y < h; ++y)
        ownRows[size_t(y)] = reinterpret_cast<const QRgb*>(own.constScanLine(y));
    const auto screenAt = [&](QPoint p, int dx, int dy, QRgb& pixel) {
        const int x = p.x() + dx, y = p.y() + dy;
        if (x < 0 || y < 0 || x >= W || y >= H)
            return false;
        pixel = screenRows[size_t(y)][x];
        return true;
    };
    std::optional<QRect> best;
    int bestAgree = 0;
    for (int dy = -(h * 3 / 4); dy <= H - h / 4; ++dy)
        for (int dx = -(w * 3 / 4); dx <= W - w / 4; ++dx) {
            // At the window's own offset nearly every edge agrees: a few that do not, early on,
            // rule the offset out.
            int in = 0, wrong = 0;
            for (const Edge& e : edges) {
                QRgb a, b;
                if (!screenAt(e.a, dx, dy, a) || !screenAt(e.b, dx, dy, b))
                    continue;
                ++in;
                const bool agrees =
                    same(a, ownRows[size_t(e.a.y())][e.a.x()]) && same(b, ownRows[size_t(e.b.y())][e.b.x()]);
                if (!agrees && ++wrong > 2 + in / 10)
                    break;
            }
            if (in * 4 < int(edges.size()) || wrong > 2 + in / 10)
                continue;
            const QRect on = QRect(dx, dy, w, h) & shown.rect();
            int samples = 0, agree = 0;
            for (int y = on.top(); y <= on.bottom(); y += 2)
                for (int x = on.left(); x <= on.right(); x += 2) {
                    ++samples;
                    agree += same(screenRows[size_t(y)][x], ownRows[size_t(y - dy)][x - dx]);
                }
            if (agree > bestAgree && agree >= samples * 97 / 100) {
                bestAgree = agree;
                best = QRect(dx, dy, w, h);
            }
        }
    return best;
}

std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

} // namespace

QImage CompositorScreen::picture() {
    const char* nested = std::getenv("ZEL_TEST_INPUT_DISPLAY");
    return nested && *nested ? nestedPicture(nested) : westonPicture();
}

CompositorScreen::CompositorScreen() {
    zel::ui::ensureQtGui();
    // Once the compositor has drawn it: two pictures alike.
    const bool drawn = serveUntil([&] {
        const QImage now = picture();
        const bool still = !now.isNull() && alike(now, desktop_);
        desktop_ = now;
        return still;
    });
    if (!drawn) {
        ADD_FAILURE() << "no picture of the compositor's screen that stays";
        return;
    }
    QWidget probe;
    probe.setWindowTitle("Рамка");
    QPalette palette = probe.palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(kProbeColour));
    probe.setPalette(palette);
    probe.setAutoFillBackground(true);
    probe.resize(240, 120);
    probe.show();
    QRect own, last;
    // Whole on the screen, at the same place in two pictures.
    const bool seen = serveUntil([&] {
        const QImage shown = picture();
        own = colourBox(shown, kProbeColour);
        const bool still = own.size() == probe.size() && own == last;
        last = own;
        if (still)
            frame_ = QMargins(reach(shown, desktop_, own, -1, 0), reach(shown, desktop_, own, 0, -1),
                              reach(shown, desktop_, own, 1, 0), reach(shown, desktop_, own, 0, 1));
        return still;
    });
    EXPECT_TRUE(seen) << "the screen never showed a window of the test's own whole; last at " << text(own);
    probe.hide();
}

std::optional<QRect> CompositorScreen::ownArea(QWidget* window) {
    presented(window);
    return find(picture(), ownPicture(window));
}

std::string CompositorScreen::offScreen(QWidget* window) const {
    std::optional<QRect> at, last;
    int still = 0;
    // The window's size when the compositor last showed a frame of it: every picture after that
    // shows the window at that size, until Qt sizes it anew. A compositor that did not call back
    // for a frame of the window is not waited for again.
    QSize shown;
    bool calledBack = true;
    serveUntil([&] {
        if (calledBack && window->size() != shown) {
            shown = window->size();
            calledBack = presented(window);
        }
        at = find(picture(), ownPicture(window));
        still = at && at == last ? still + 1 : 0;
        last = at;
        return still >= 1;
    });
    if (!at)
        return "the screen does not show the window";
    const QRect framed = at->marginsAdded(frame_);
    if (still < 1)
        return "the window never stood still; last at " + text(*at);
    if (screen().contains(framed))
        return "";
    return "the window's own area stands at " + text(*at) + ", framed " + text(framed) + " on the screen " +
           text(screen());
}

} // namespace zel::ui::testing
