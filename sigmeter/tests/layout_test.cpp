// The meter's main window at run time: its minimum size while the user sizes it, the layout after
// every resize (controls where the rule puts them, none over another), and its placement stored at
// close and restored at start, maximised too; headless in virtual time and through the Qt backend.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/os/perf_counter.h"
#include "platform/registry/registry.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/recording_opener.h"
#include "sigmeter/Capp01App.h"
#include "sigmeter/CZELwww.h"

namespace fs = std::filesystem;
using namespace zel::ui::mfc;
using zel::ui::vcl::TSizingEdge;

namespace zel::ui::mfc {
bool operator==(const CRect& a, const CRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::ostream& operator<<(std::ostream& o, const CRect& r) {
    return o << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}
} // namespace zel::ui::mfc

namespace {

constexpr const char* kKey = "software\\qx\\ZEL_SGM";

// The screen of the whole binary: one larger than the window, so that maximising has room to show.
// Any test that paints text makes the process's one Qt application, and with it the screen, so the
// screen is set before the first test, not by the test that needs it.
class LargeScreen : public ::testing::Environment {
  public:
    void SetUp() override {
        std::string folder = (fs::temp_directory_path() / "zel_sgm_screen.XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        folder_ = folder;
        const fs::path config = folder_ / "screen.json";
        std::ofstream(config)
            << R"({"screens":[{"name":"big","x":0,"y":0,"width":1600,"height":1000,"logicalDpi":96}]})";
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

  private:
    fs::path folder_;
};
const auto* const kLargeScreen = ::testing::AddGlobalTestEnvironment(new LargeScreen);

class MeterLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        zel::os::setVirtualCounter(true);
        zel::os::setMessageBoxHook([](const std::string&, const std::string&, uint32_t) { return IDOK; });
    }
    void TearDown() override {
        zel::os::setMessageBoxHook({});
        zel::os::setVirtualCounter(false);
    }
    // Runs the meter; `script` runs on its loop once it is up, then the window is closed.
    void Run(const std::function<void(CMeterRun&)>& script) {
        std::unique_ptr<Capp01App> app;
        if (!zel::ui::vcl::Application)
            app = std::make_unique<Capp01App>();
        auto meter = std::make_unique<CMeterRun>();
        zel::ui::vcl::Application->after(300, [&] {
            script(*meter);
            meter->dialog.PostMessage(WM_CLOSE);
        });
        meter->dialog.DoModal();
    }
    static void Store(const std::vector<std::pair<const char*, const char*>>& values) {
        auto key = zel::reg::Key::create(zel::reg::Hive::LocalMachine, kKey);
        for (auto [name, text] : values)
            key.writeString(name, text);
    }
    static std::string Value(const char* name) {
        auto key = zel::reg::Key::open(zel::reg::Hive::LocalMachine, kKey);
        auto v = key ? key->readString(name) : std::nullopt;
        return v ? *v : "(missing)";
    }

    zel::os::ScopedMachineRoot root;
};

CRect Bounds(const zel::ui::vcl::TForm& f) { return CRect{f.Left, f.Top, f.Left + f.Width, f.Top + f.Height}; }

// Every pair of shown controls that cover each other, except a result window inside its frame.
std::vector<std::string> Overlaps(const zel::ui::vcl::TForm& form) {
    struct Shown {
        std::string name;
        CRect r;
    };
    std::vector<Shown> shown;
    for (const auto& c : form.children())
        if (c->Visible && c->Width > 0 && c->Height > 0)
            shown.push_back({c->Name, CRect{c->Left, c->Top, c->Left + c->Width, c->Top + c->Height}});
    const std::vector<std::pair<std::string, std::string>> nested = {
        {"id1009", "id1112"}, {"id1011", "id1113"}, {"id1023", "id1111"}, {"id1053", "id1116"},
        // The two tables share one place, their frames too; one table is shown at a time.
        {"id1023", "id1053"}, {"id1023", "id1116"}, {"id1053", "id1111"},
    };
    // "id1116.501" is a button of the window id1116: it lies wherever its window lies.
    auto owner = [](const std::string& name) { return name.substr(0, name.find('.')); };
    auto isNested = [&](const std::string& x, const std::string& y) {
        const std::string a = owner(x), b = owner(y);
        if (a == b)
            return true;
        for (auto& [frame, child] : nested)
            if ((a == frame && b == child) || (a == child && b == frame))
                return true;
        return false;
    };
    std::vector<std::string> found;
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const CRect &a = shown[i].r, &b = shown[j].r;
            const bool cover = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
            if (cover && !isNested(shown[i].name, shown[j].name))
                found.push_back(shown[i].name + " over " + shown[j].name);
        }
    return found;
}

// The frames where the rule puts them for the client size the window has now.
void ExpectFramesByTheRule(Capp01Dlg& d) {
    const CRect unit = d.DlgItemRect(1035);
    const int u = unit.Width(), v = unit.Height(), W = d.form()->Width, H = d.form()->Height;
    const int t = v + 20, P = (3 * W - 9 * u) / 5, Q = H - t - u, R = 2 * (W - 3 * u) / 5, S = 2 * Q / 5 - u;
    EXPECT_EQ(d.DlgItemRect(1009), (CRect{u, t, u + P, t + Q})) << W << "x" << H;
    EXPECT_EQ(d.DlgItemRect(1023), (CRect{2 * u + P, t, 2 * u + P + R, t + S}));
    EXPECT_EQ(d.DlgItemRect(1011), (CRect{2 * u + P, t + S + u, 2 * u + P + R, t + Q}));
    const CRect zel = d.DlgItemRect(1000);
    EXPECT_EQ(zel.right, W - u / 2);
    EXPECT_EQ(zel.top, u);
}

TEST_F(MeterLayout, SizingKeepsTheMinimumByMovingTheDraggedEdge) {
    struct Case {
        TSizingEdge edge;
        CRect asked, kept;
    } cases[] = {
        {TSizingEdge::Left, {300, 100, 1120, 715}, {100, 100, 1120, 715}},       // the right edge stays
        {TSizingEdge::Right, {100, 100, 900, 715}, {100, 100, 1120, 715}},       // the left edge stays
        {TSizingEdge::TopLeft, {200, 300, 1120, 715}, {100, 100, 1120, 715}},    // right and bottom stay
        {TSizingEdge::BottomRight, {100, 100, 500, 400}, {100, 100, 1120, 715}}, // left and top stay
        {TSizingEdge::Top, {100, 400, 1120, 715}, {100, 100, 1120, 715}},
        {TSizingEdge::BottomLeft, {400, 100, 1120, 300}, {100, 100, 1120, 715}},
        {TSizingEdge::BottomRight, {100, 100, 1400, 900}, {100, 100, 1400, 900}}, // larger: as asked
    };
    Run([&](CMeterRun& r) {
        zel::ui::vcl::TForm& f = *r.dialog.form();
        for (const Case& c : cases) {
            f.setWindowBounds(zel::ui::Rect(100, 100, 1120, 715));
            f.userSizing(c.edge, zel::ui::Rect(c.asked.left, c.asked.top, c.asked.right, c.asked.bottom));
            EXPECT_EQ(Bounds(f), c.kept) << int(c.edge);
            ExpectFramesByTheRule(r.dialog);
        }
    });
}

TEST_F(MeterLayout, ControlsFollowTheRuleAtEverySizeAndNoneCoversAnother) {
    Run([&](CMeterRun& r) {
        zel::ui::vcl::TForm& f = *r.dialog.form();
        for (int mode : {1044, 1045, 1045 /* off again: neither mode */}) {
            r.dialog.GetDlgItem(mode)->control()->Click();
            for (auto [w, h] : {std::pair{1020, 615}, {1100, 640}, {1366, 768}, {1920, 1080}, {2560, 1400}}) {
                f.userSizing(TSizingEdge::BottomRight, zel::ui::Rect(f.Left, f.Top, f.Left + w, f.Top + h));
                ASSERT_EQ(f.Width, w);
                ExpectFramesByTheRule(r.dialog);
                EXPECT_EQ(Overlaps(f), std::vector<std::string>{}) << "mode " << mode << " at " << w << "x" << h;
                // The result windows fill their frames less one pixel on every side.
                const CRect frame = r.dialog.DlgItemRect(1011);
                const zel::ui::vcl::TControl* graph2 = r.graph2.control();
                EXPECT_EQ(graph2->Left, frame.left + 1);
                EXPECT_EQ(graph2->Width, frame.Width() - 2);
                EXPECT_EQ(r.graph2.Picture().width(), frame.Width() - 2);
            }
        }
    });
}

TEST_F(MeterLayout, PlacementIsStoredAtCloseAndRestoredAtStart) {
    Store({{"mx", "40"}, {"my", "30"}, {"mw", "1200"}, {"mh", "700"}, {"maximized", "0"}});
    Run([&](CMeterRun& r) {
        EXPECT_EQ(Bounds(*r.dialog.form()), (CRect{40, 30, 1240, 730}));
        EXPECT_FALSE(r.dialog.IsZoomed());
        ExpectFramesByTheRule(r.dialog);
        r.dialog.form()->userSizing(TSizingEdge::Left, zel::ui::Rect(10, 30, 1240, 730));
    });
    EXPECT_EQ(Value("mx"), "10");
    EXPECT_EQ(Value("mw"), "1230");
    EXPECT_EQ(Value("mh"), "700");
    EXPECT_EQ(Value("maximized"), "0");

    // Maximised by the user: only that is stored; the normal place stays for the next start.
    Run([&](CMeterRun& r) { r.dialog.ShowWindow(SW_MAXIMIZE); });
    EXPECT_EQ(Value("maximized"), "1");
    EXPECT_EQ(Value("mx"), "10");

    // The next start is maximised over the screen's work area, laid out for it, and restores to the
    // stored place.
    Run([&](CMeterRun& r) {
        zel::ui::vcl::TForm& f = *r.dialog.form();
        EXPECT_TRUE(r.dialog.IsZoomed());
        const zel::ui::TRect area = zel::ui::vcl::screenWorkArea();
        EXPECT_EQ(Bounds(f), (CRect{area.Left, area.Top, area.Right, area.Bottom}));
        ExpectFramesByTheRule(r.dialog);
        EXPECT_EQ(Overlaps(f), std::vector<std::string>{});
        r.dialog.ShowWindow(SW_RESTORE);
        EXPECT_EQ(Bounds(f), (CRect{10, 30, 1240, 730}));
        ExpectFramesByTheRule(r.dialog);
    });
    EXPECT_EQ(Value("maximized"), "0");
}

// A stored size below the minimum (a damaged value) gives the minimum, not a broken layout.
TEST_F(MeterLayout, AStoredSizeBelowTheMinimumStartsAtTheMinimum) {
    Store({{"mx", "5"}, {"my", "6"}, {"mw", "300"}, {"mh", "200"}});
    Run([&](CMeterRun& r) { EXPECT_EQ(Bounds(*r.dialog.form()), (CRect{5, 6, 1025, 621})); });
}

// Through a real window: what the window system does to the window reaches the dialog, a size below
// the minimum goes back to it, and screenshots show the layout at a new size and maximised.
TEST_F(MeterLayout, TheWindowSystemsSizingAndAMaximisedStartOnScreen) {
    // The binary's screen is larger than the window (LargeScreen), so that maximising has room to show.
    const fs::path folder = fs::path(ZEL_BINARY_DIR) / "screenshots";
    fs::create_directories(folder);
    Capp01App app;
    zel::ui::qt::QtBackend backend(app.loop());
    SetUp(); // the backend took the message boxes
    auto window = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "ZEL-SGM v.1.0.0.9")
                return w;
        return static_cast<QWidget*>(nullptr);
    };
    auto shotOf = [&](CMeterRun& r, const char* name) {
        backend.screenshot(*r.dialog.form(), folder / name);
        return QImage(QString::fromStdString((folder / name).string())).convertToFormat(QImage::Format_RGB32);
    };
    // The graph's background shows inside its frame, where the rule puts it.
    auto expectGraphInItsFrame = [](Capp01Dlg& d, const QImage& shot) {
        const CRect frame = d.DlgItemRect(1011);
        ASSERT_GT(frame.Width(), 100);
        EXPECT_EQ(shot.pixel(frame.left + 3, frame.bottom - 3) & 0xFFFFFF, 0xF5FAFFu) << "the graph's background";
    };

    QSize shrunk, grown;
    Run([&](CMeterRun& r) {
        r.dialog.GetDlgItem(1045)->control()->Click(); // "Камеры": the frequency-response graph shows
        app.loop().runFor(200);
        QWidget* w = window();
        ASSERT_NE(w, nullptr);
        w->resize(800, 500); // the user drags the corner too far
        app.loop().runFor(200);
        shrunk = w->size();
        w->resize(1300, 820);
        app.loop().runFor(400);
        grown = w->size();
        EXPECT_EQ(r.dialog.form()->Width, 1300);
        ExpectFramesByTheRule(r.dialog);
        EXPECT_EQ(Overlaps(*r.dialog.form()), std::vector<std::string>{});
        expectGraphInItsFrame(r.dialog, shotOf(r, "zel_sgm-resized.png"));
    });
    EXPECT_EQ(shrunk, QSize(1020, 615));
    EXPECT_EQ(grown, QSize(1300, 820));
    EXPECT_EQ(Value("mw"), "1300");

    Store({{"maximized", "1"}});
    bool zoomed = false;
    QSize shown;
    Run([&](CMeterRun& r) {
        r.dialog.GetDlgItem(1045)->control()->Click();
        app.loop().runFor(300);
        QWidget* w = window();
        ASSERT_NE(w, nullptr);
        zoomed = w->isMaximized() && r.dialog.IsZoomed();
        shown = w->size();
        EXPECT_EQ(r.dialog.form()->Width, w->width());
        ExpectFramesByTheRule(r.dialog);
        EXPECT_EQ(Overlaps(*r.dialog.form()), std::vector<std::string>{});
        expectGraphInItsFrame(r.dialog, shotOf(r, "zel_sgm-maximised.png"));
    });
    EXPECT_TRUE(zoomed);
    const zel::ui::TRect area = backend.workArea().value_or(zel::ui::TRect{});
    EXPECT_LE(shown.width(), area.width()); // the work area less the window's frame
    EXPECT_GT(shown.width(), area.width() - 20);
    EXPECT_GT(shown.height(), area.height() - 40);
    EXPECT_EQ(Value("maximized"), "1");
    EXPECT_EQ(Value("mw"), "1300");
}

} // namespace

namespace {

// The web-link caption at its place in its colours; a click gives the address to the desktop's
// opener (a recording script here) as its one argument.
TEST_F(MeterLayout, WebLinkShowsTheAddressAndAClickOpensIt) {
    const zel::ui::testing::RecordingOpener opener(root.path());
    setenv("ZEL_URL_OPENER", opener.path().c_str(), 1);
    std::string link;
    Run([&](CMeterRun& r) {
        CZELwww* www = r.dialog.WebLink();
        ASSERT_NE(www, nullptr);
        link = www->Link();
        const zel::ui::vcl::TControl* c = www->control();
        EXPECT_EQ((CRect{c->Left, c->Top, c->Left + c->Width, c->Top + c->Height}), (CRect{44, 60, 150, 85}));
        EXPECT_EQ(c->Name, "id11112");
        EXPECT_TRUE(c->Visible);
        const zel::ui::Bitmap& p = www->Picture();
        int text = 0;
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
                text += (p.pixel(x, y) & 0xFFFFFF) == 0x5061A0;
        EXPECT_EQ(p.pixel(0, p.height() - 1) & 0xFFFFFF, 0xF5F7FAu); // the background
        EXPECT_GT(text, 30);                                        // the caption, in its colour
        // Nothing of the caption is cut at the control's edges.
        for (int y = 0; y < p.height(); ++y)
            EXPECT_EQ(p.pixel(0, y) & 0xFFFFFF, 0xF5F7FAu) << y;
        www->control()->Click();
    });
    EXPECT_EQ(opener.arguments(), "1\n" + link + "\n");
    unsetenv("ZEL_URL_OPENER");
}

} // namespace
