// Windows on the desktops users have, on a private display of a small screen (800 x 600 unless the
// binary is built for another): openbox; twm, which tells no frame before a window shows; no window
// manager at all; and weston's XWayland, whose frames have a shadow around the title bar and borders
// and which places windows by its own rules. On each, a window opened again stands where it stood,
// whole, its title bar on the screen; a window larger than the screen stands within it and shows
// every control of its form, scrolled; a window that the desktop makes smaller than its form after
// it opened scrolls too. What the user sees is read off the X server: a frame's shadow (the pixels
// of a frame window that are not opaque) is not part of what stands on the screen.
#include "platform/os/machine_root.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/compositor_screen.h"
#include "platform/ui/tests/desktop_user.h"
#include "platform/ui/tests/private_display.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace zel::ui::vcl;

namespace {

using zel::ui::testing::formBar;
using zel::ui::testing::windowOf;

// The colour of the forms' surface, which nothing else on the screen shows.
constexpr TColor kFormColour = 0xD07A3C;

std::string text(const QRect& r) {
    return QString::asprintf("%d,%d %dx%d", r.x(), r.y(), r.width(), r.height()).toStdString();
}

// Under weston's desktop; not under the other Wayland compositors (kwin's, mutter's), which tell
// the X server where they show a window and have no screenshooter of weston's.
bool underWeston() {
    return zel::ui::testing::PrivateDisplay::Manager::ZEL_WINDOW_MANAGER ==
           zel::ui::testing::PrivateDisplay::Manager::Weston;
}

// The top left of what the picture shows of the colour; nullopt where it shows none.
std::optional<QPoint> topLeftOf(const QImage& picture, TColor colour) {
    const QRgb wanted = qRgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    QPoint least(picture.width(), picture.height());
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            if (line[x] == wanted)
                least = QPoint(std::min(least.x(), x), std::min(least.y(), y));
    }
    return least.x() < picture.width() ? std::optional(least) : std::nullopt;
}

// What a user sees of a window on the X server: its frame (the root window's child that holds it)
// less the frame's shadow, or the window itself where nothing frames it; under weston, where a
// picture of the screen shows it (weston does not always tell the X server where it shows a
// window).
class Seen : public zel::ui::testing::Desktop {
  public:
    QRect window(QWidget* w) { return geometry(xcb_window_t(w->winId())); }
    // Where the X server shows the window's frame, less its shadow: invalid while the window is
    // not shown or its frame is not drawn yet (nothing of it opaque).
    QRect framed(QWidget* w) {
        if (!w)
            return QRect();
        const xcb_window_t own = xcb_window_t(w->winId()), top = topOf(own);
        auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, own), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        if (!viewable)
            return QRect();
        if (top == own)
            return window(w);
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, top), nullptr);
        const bool translucent = g && g->depth == 32;
        free(g);
        if (!translucent)
            return frame(w); // less the borders nobody sees, where the manager tells its frame
        return opaquePart(top).value_or(QRect());
    }
    // The frame that the X server shows (framed()) as the user sees it: under weston, moved to where
    // a picture of the screen shows the window's surface of the colour. Weston may show a window
    // that closed a while after (fading out), and a window as it was before its last drawing: the
    // picture shows this one only where its title bar shows there as the X server has it drawn
    // (each opening has a title of its own). Invalid where the picture shows none.
    QRect seenFrame(QWidget* w, const QRect& frame, TColor colour) {
        if (!frame.isValid() || !underWeston())
            return frame;
        const QImage screen = zel::ui::testing::CompositorScreen::picture();
        const std::optional<QPoint> surface = topLeftOf(screen, colour);
        if (!surface)
            return QRect();
        const QRect client = window(w), seen = frame.translated(*surface - client.topLeft());
        const xcb_window_t top = topOf(xcb_window_t(w->winId()));
        const QRect bar(frame.topLeft() - geometry(top).topLeft(), QSize(frame.width(), client.top() - frame.top()));
        return bar.isEmpty() || showsAt(screen, picture(top, bar), seen.topLeft()) ? seen : QRect();
    }
    // The program and the window manager have carried out everything the X server gave them before
    // now: the program answers a ping, and the manager then carries out an ask of this
    // connection's own that came to it after what the program asked.
    bool caughtUp(QWidget* w) { return answers(w) && managerCaughtUp(); }

  private:
    // Whether the screen's picture shows the opaque pixels of the part at the point, as far as they
    // stand on the screen.
    static bool showsAt(const QImage& screen, const QImage& part, QPoint at) {
        if (part.isNull())
            return false;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x) {
                const QRgb own = part.pixel(x, y);
                const QPoint on = at + QPoint(x, y);
                if (qAlpha(own) == 0xFF && screen.rect().contains(on) && screen.pixel(on) != own)
                    return false;
            }
        return true;
    }
    xcb_window_t topOf(xcb_window_t w) {
        for (;;) {
            auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
            if (!tree)
                return w;
            const xcb_window_t parent = tree->parent, root = tree->root;
            free(tree);
            if (parent == root)
                return w;
            w = parent;
        }
    }

};

struct Case {
    const char* name;
    int width, height;
    TFormBorderStyle border;
    TPosition position;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Forms of each kind, smaller and larger than an 800 x 600 screen.
const Case kCases[] = {
    {"SizeableAtItsPlace", 640, 250, TFormBorderStyle::bsSizeable, TPosition::poDesigned},
    {"FixedCentred", 520, 380, TFormBorderStyle::bsSingle, TPosition::poScreenCenter},
    {"SizeableLargerThanTheScreen", 934, 700, TFormBorderStyle::bsSizeable, TPosition::poDesigned},
    {"FixedLargerThanTheScreen", 844, 673, TFormBorderStyle::bsSingle, TPosition::poScreenCenter},
};

class DesktopWindow : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const Case& c = GetParam();
        app.CreateForm(form);
        form->Name = "Window";
        form->SetBounds(60, 40, c.width, c.height);
        form->BorderStyle = c.border;
        form->Color = kFormColour;
        form->Position = c.position;
        zel::ui::testing::addCornerButtons(*form);
    }
    // Opened by its program, titled by its number, until the desktop shows it with its
    // frame drawn and it stands still: the same once the program and the window manager carried out
    // all that came to them before (the program may place it again once it sees its frame, and the
    // manager then moves it). Under weston, whose shell places a window once its surface comes and
    // tells the X server later or never, it also stands the same on two pictures of the screen in a
    // row, taken while the X server has it still, with that catching up between them. `shown` is
    // where it stands then.
    void open() {
        form->Caption = "Окно " + std::to_string(++openings);
        form->Show();
        shown = QRect();
        QRect framed;
        const auto standsStill = [&] {
            QWidget* w = windowOf(*form);
            if (!w || !w->isVisible() || !seen.caughtUp(w))
                return false;
            const QRect now = seen.framed(w);
            const bool stillForX = now.isValid() && now == framed;
            framed = now;
            const QRect seenNow = stillForX ? seen.seenFrame(w, now, form->Color) : QRect();
            const bool still = seenNow.isValid() && (seenNow == shown || !underWeston());
            shown = seenNow;
            return still;
        };
        bool still = false;
        ASSERT_TRUE(serveUntil([&] { return still = still || standsStill(); })) << "never stood still: " << where();
    }
    // Closed by its program, until the X server has the window unmapped: gone from the screen.
    void close() {
        form->Close();
        ASSERT_TRUE(serveUntil([&] { return !seen.framed(windowOf(*form)).isValid(); })) << "still shown: " << where();
    }
    bool shownScrolled() { return formBar(*form, Qt::Vertical) || formBar(*form, Qt::Horizontal); }
    bool serveUntil(const std::function<bool()>& done) {
        return zel::ui::testing::settleUntil([&] {
            app.ProcessMessages();
            return done();
        }, 60'000);
    }
    // The window's frame stands whole on the screen.
    bool whole() { return shown.isValid() && seen.screen().contains(shown); }
    std::string where() {
        QWidget* w = windowOf(*form);
        if (!w)
            return "no window";
        return "window " + text(seen.window(w)) + ", framed " + text(seen.framed(w)) + ", seen framed " +
               text(shown) + " on the screen " + text(seen.screen()) + "; the form " +
               text(QRect(form->Left, form->Top, form->Width, form->Height));
    }
    // Every control within reach: brought into view by the scroll bars, the wheel scrolls to the
    // form's end, and Tab round the window stops at none out of view.
    void expectEveryControlWithinReach() {
        QWidget* w = windowOf(*form);
        std::vector<std::string> out = zel::ui::testing::outOfSight(*form, zel::ui::testing::shownControls(*form));
        // Under weston a control in view stands on the screen where the window stands whole on it
        // (whole(), by a picture of the screen): Qt's idea of where weston put the window is the X
        // server's, which weston does not always keep.
        if (underWeston())
            std::erase_if(out, [](const std::string& why) { return why.ends_with(": off the screen"); });
        EXPECT_EQ(out, std::vector<std::string>{});
        if (QScrollBar* bar = formBar(*form, Qt::Vertical) ? formBar(*form, Qt::Vertical) : formBar(*form, Qt::Horizontal)) {
            zel::ui::testing::dragThumb(bar, 0);
            for (int notch = 0; notch < 100 && bar->value() < bar->maximum(); ++notch)
                zel::ui::testing::turnWheel(w, -1);
            EXPECT_EQ(bar->value(), bar->maximum()) << "the wheel does not reach the form's end";
        }
        QApplication::setActiveWindow(w);
        EXPECT_EQ(zel::ui::testing::tabAround(*form,
                                              [&] {
                                                  QWidget* focus = QApplication::focusWidget();
                                                  QTest::keyClick(focus ? focus : w, Qt::Key_Tab);
                                              }),
                  std::vector<std::string>{});
    }

    zel::os::ScopedMachineRoot root;
    TApplication app;
    zel::ui::qt::QtBackend backend{app};
    Seen seen;
    TForm* form = nullptr;
    int openings = 0;
    QRect shown;
};

// Opened, closed and opened again ten times by its program, the window stands where it first stood,
// whole, with every control within reach. Under weston and kwin the first window of a kind opens
// before the program can know its frame (neither tells a frame before it shows a window); kwin's is
// moved to its place once its frame shows, but weston moves no window it shows: one centred on the
// screen is centred by its frame there from its second opening on.
TEST_P(DesktopWindow, OpenedAgainStandsWhereItStoodWholeWithEveryControlWithinReach) {
    ASSERT_NO_FATAL_FAILURE(open());
    QRect stood = shown;
    EXPECT_TRUE(whole()) << "opened " << where();
    expectEveryControlWithinReach();
    const bool centredByItsFrameLater = underWeston() && GetParam().position == TPosition::poScreenCenter;
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE("opened again, " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(close());
        ASSERT_NO_FATAL_FAILURE(open());
        if (i > 1 || !centredByItsFrameLater) {
            EXPECT_EQ(shown, stood) << "stood " << text(stood) << "; " << where();
        }
        stood = shown;
        EXPECT_TRUE(whole()) << where();
    }
    expectEveryControlWithinReach();
}

INSTANTIATE_TEST_SUITE_P(Forms, DesktopWindow, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
