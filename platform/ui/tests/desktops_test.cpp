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
#include "platform/ui/tests/desktop_user.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"

#include "tests/tied_child.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace zel::ui::vcl;

namespace {

using zel::ui::testing::formBar;
using zel::ui::testing::windowOf;

// The colour of the forms' surface, which nothing else on the screen shows.
constexpr TColor kFormColour = 0xD07A3C;

// Where a picture of weston's screen shows the top left of a surface of the form's colour; nullopt
// where it shows none, or off weston.
std::optional<QPoint> westonShows() {
    if (!std::getenv("WAYLAND_DISPLAY"))
        return std::nullopt;
    const auto folder = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
                        ("screen-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The picture is written to the folder the screenshooter runs in.
    const char* argv[] = {"sh", "-c", "cd \"$0\" && exec weston-screenshooter", folder.c_str(), nullptr};
    pid_t pid = 0;
    std::optional<QPoint> at;
    if (zel::test::startTied(pid, argv, {.searchPath = true}) == 0 && waitpid(pid, nullptr, 0) == pid)
        for (const auto& file : std::filesystem::directory_iterator(folder)) {
            const QImage picture(QString::fromStdString(file.path().string()));
            const QRgb colour = qRgb(kFormColour & 0xFF, (kFormColour >> 8) & 0xFF, (kFormColour >> 16) & 0xFF);
            QPoint least(picture.width(), picture.height());
            for (int y = 0; y < picture.height(); ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
                for (int x = 0; x < picture.width(); ++x)
                    if ((line[x] & 0xFFFFFF) == (colour & 0xFFFFFF))
                        least = QPoint(std::min(least.x(), x), std::min(least.y(), y));
            }
            if (least.x() < picture.width())
                at = least;
        }
    std::filesystem::remove_all(folder);
    return at;
}

// What a user sees of a window on the X server: its frame (the root window's child that holds it)
// less the frame's shadow, or the window itself where nothing frames it; under weston, where a
// picture of the screen shows it (weston does not always tell the X server where it shows a
// window).
class Seen : public zel::ui::testing::Desktop {
  public:
    QRect window(QWidget* w) { return geometry(xcb_window_t(w->winId())); }
    // Invalid while the window is not shown or its frame is not drawn yet (nothing of it opaque).
    QRect seenFrame(QWidget* w) {
        const xcb_window_t own = xcb_window_t(w->winId()), top = topOf(own);
        auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, own), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        if (!viewable)
            return QRect();
        if (top == own)
            return window(w);
        const QRect r = geometry(top);
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, top), nullptr);
        const bool translucent = g && g->depth == 32;
        free(g);
        if (!translucent)
            return r;
        // The opaque run along the frame's middle row and middle column.
        const auto opaque = [&](int x, int y, int width, int height) -> std::pair<int, int> {
            auto* image = xcb_get_image_reply(
                c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, top, int16_t(x), int16_t(y), uint16_t(width),
                                  uint16_t(height), ~0u),
                nullptr);
            std::pair<int, int> run{-1, -1};
            if (image) {
                const auto* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
                const int n = xcb_get_image_data_length(image) / 4;
                for (int i = 0; i < n; ++i)
                    if (px[i] >> 24 == 0xFF)
                        run = {run.first < 0 ? i : run.first, i};
                free(image);
            }
            return run;
        };
        const auto across = opaque(0, r.height() / 2, r.width(), 1), down = opaque(r.width() / 2, 0, 1, r.height());
        if (across.first < 0 || down.first < 0)
            return QRect();
        const QRect frame(r.x() + across.first, r.y() + down.first, across.second - across.first + 1,
                          down.second - down.first + 1);
        if (std::getenv("WAYLAND_DISPLAY")) {
            const std::optional<QPoint> shown = westonShows();
            return shown ? frame.translated(*shown - window(w).topLeft()) : QRect();
        }
        return frame;
    }

  private:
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
        form->Caption = "Окно";
        form->SetBounds(60, 40, c.width, c.height);
        form->BorderStyle = c.border;
        form->Color = kFormColour;
        form->Position = c.position;
        zel::ui::testing::addCornerButtons(*form);
    }
    // Opened by its program, until the desktop shows it with its frame drawn and it stands still:
    // the same on the screen across passes of the program's loop a while apart (the program may
    // place it again once it sees its frame, and the manager then moves it).
    void open() {
        form->Show();
        QRect last;
        int still = 0;
        ASSERT_TRUE(serveUntil([&] {
            QWidget* w = windowOf(*form);
            const QRect now = w && w->isVisible() ? seen.seenFrame(w) : QRect();
            still = now.isValid() && now == last ? still + 1 : 0;
            last = now;
            QTest::qWait(20);
            return still >= 5;
        })) << "never shown: " << where();
    }
    // Closed by its program, until the window is gone from the screen.
    void close() {
        form->Close();
        ASSERT_TRUE(serveUntil([&] { return !seen.seenFrame(windowOf(*form)).isValid(); }))
            << "still shown: " << where();
    }
    bool shownScrolled() { return formBar(*form, Qt::Vertical) || formBar(*form, Qt::Horizontal); }
    bool serveUntil(const std::function<bool()>& done) {
        return zel::ui::testing::settleUntil([&] {
            app.ProcessMessages();
            return done();
        }, 60'000);
    }
    // The window's frame stands whole on the screen.
    bool whole() {
        const QRect frame = seen.seenFrame(windowOf(*form));
        return frame.isValid() && seen.screen().contains(frame);
    }
    std::string where() {
        QWidget* w = windowOf(*form);
        if (!w)
            return "no window";
        const auto text = [](const QRect& r) {
            return QString::asprintf("%d,%d %dx%d", r.x(), r.y(), r.width(), r.height()).toStdString();
        };
        return "window " + text(seen.window(w)) + ", seen framed " + text(seen.seenFrame(w)) + " on the screen " +
               text(seen.screen()) + "; the form " + text(QRect(form->Left, form->Top, form->Width, form->Height));
    }
    // Every control within reach: brought into view by the scroll bars, the wheel scrolls to the
    // form's end, and Tab round the window stops at none out of view.
    void expectEveryControlWithinReach() {
        QWidget* w = windowOf(*form);
        std::vector<std::string> out = zel::ui::testing::outOfSight(*form, zel::ui::testing::shownControls(*form));
        // Under weston a control in view stands on the screen where the window stands whole on it
        // (whole(), by a picture of the screen): Qt's idea of where weston put the window is the X
        // server's, which weston does not always keep.
        if (std::getenv("WAYLAND_DISPLAY"))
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
};

// Opened, closed and opened again ten times by its program, the window stands where it first stood,
// whole, with every control within reach. Under weston the first window of a kind opens before
// the program can know its frame (weston tells no frame before it shows a window) and stays where
// it showed (weston moves no window it shows): one centred on the screen is centred by its frame
// from its second opening on.
TEST_P(DesktopWindow, OpenedAgainStandsWhereItStoodWholeWithEveryControlWithinReach) {
    ASSERT_NO_FATAL_FAILURE(open());
    QRect stood = seen.seenFrame(windowOf(*form));
    EXPECT_TRUE(whole()) << "opened " << where();
    expectEveryControlWithinReach();
    const bool centredByItsFrameLater = std::getenv("WAYLAND_DISPLAY") && GetParam().position == TPosition::poScreenCenter;
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE("opened again, " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(close());
        ASSERT_NO_FATAL_FAILURE(open());
        if (i > 1 || !centredByItsFrameLater)
            EXPECT_EQ(seen.seenFrame(windowOf(*form)), stood) << where();
        stood = seen.seenFrame(windowOf(*form));
        EXPECT_TRUE(whole()) << where();
    }
    expectEveryControlWithinReach();
}

INSTANTIATE_TEST_SUITE_P(Forms, DesktopWindow, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
