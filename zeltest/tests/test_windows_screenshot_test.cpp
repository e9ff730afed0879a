// The switcher test, extended switcher test, sync check, link-chain and channel set-up windows
// rendered through the Qt backend (offscreen): what the installer is meant to see is on the screen.
#include <QColor>
#include <QImage>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "caphub/CapHub.h"
#include "platform/hw/test_pattern.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/screen_checks.h"
#include "platform/ui/tests/user_hands.h"
#include "zeltest/Nx2e.h"
#include "zeltest/ZelTI_IPtest.h"
#include "zeltest/ZelTI_TM.h"
#include "zeltest/ZelT_TestDIB.h"
#include "zeltest/ZelTI_TestAll.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_TestExt.h"
#include "zeltest/ZelTI_TestSync.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

using zel::ui::vcl::TControl;

// Pixels of a control's rectangle (in form coordinates) close to an RGB colour.
int pixelsNear(const QImage& img, const TControl* c, QRgb rgb) {
    int left = c->Left, top = c->Top;
    for (auto* p = c->Parent; p && !dynamic_cast<const zel::ui::vcl::TForm*>(p); p = p->Parent)
        left += p->Left, top += p->Top;
    const QColor want(rgb);
    int n = 0;
    for (int y = std::max(top, 0); y < std::min(top + c->Height, img.height()); ++y)
        for (int x = std::max(left, 0); x < std::min(left + c->Width, img.width()); ++x) {
            const QColor got(img.pixel(x, y));
            n += std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                     std::abs(got.blue() - want.blue()) <
                 40;
        }
    return n;
}

// Pixels of a control's rectangle dark enough to be text.
int darkPixels(const QImage& img, const TControl* c) {
    int n = 0;
    for (int y = std::max(c->Top, 0); y < std::min(c->Top + c->Height, img.height()); ++y)
        for (int x = std::max(c->Left, 0); x < std::min(c->Left + c->Width, img.width()); ++x) {
            const QColor p(img.pixel(x, y));
            n += p.red() + p.green() + p.blue() < 200;
        }
    return n;
}

int area(const TControl* c) {
    return c->Width * c->Height;
}

// The colour a window drew into its first image, and that most of each of the given images shows
// it on the screen.
void expectDrawnLikeTheFirst(const QImage& img, zel::ui::vcl::TImage* const* images,
                             std::initializer_list<int> which) {
    const QRgb drawn = images[0]->Picture.pixel(60, 200) & 0xFFFFFF;
    EXPECT_GT(qRed(drawn), 200); // the red test frame
    for (int k : which)
        EXPECT_GT(pixelsNear(img, images[k], drawn), area(images[k]) / 2) << "image " << k;
}

class TestWindowScreenshots : public ZelTestFixture {
  public:
    using ZelTestFixture::config;
    // Output `output` of switcher s wired to input 1 of `board`, which carries `cameras`.
    void link(int s, int output, int board, int32_t type, int32_t port, int cameras) {
        wire(s, output, board, type, port, cameras);
    }

  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        boards->btModels = {4, 4, 4, 4, 1};
        ASSERT_TRUE(start());
        runStartPass();
        backend = std::make_unique<zel::ui::qt::QtBackend>(program->app());
        recordBoxes(); // the backend put its own box hook in place
    }
    void TearDown() override {
        program->app().setBackend(nullptr);
        backend.reset();
        ZelTestFixture::TearDown();
    }
    QImage shot(zel::ui::vcl::TForm& form) {
        const auto png = root.path() / (form.Name + ".png");
        backend->screenshot(form, png);
        QImage img(QString::fromStdString(png.string()));
        EXPECT_FALSE(img.isNull());
        EXPECT_EQ(img.width(), form.Width);
        return img;
    }
    // A red frame of w x 256 pixels in FrameBuf, described for a tag.
    static void whiteFrame(TVideoOut& d, uint32_t tag, int w) {
        for (size_t i = 0; i < size_t(w) * 256 / 2; ++i)
            std::memcpy(zeltest::FrameBuf + 4 * i, "\x51\x5A\x51\xF0", 4);
        d = TVideoOut{};
        d.Tag = tag;
        d.Width = w;
        d.LastLine = 256;
        d.Colour = 1;
    }
    // Output `output` of switcher s wired to input 1 of `board`, which carries `cameras`.
    void wire(int s, int output, int board, int32_t type, int32_t port, int cameras) {
        ZelTestFixture::wire(s, output, board, type, port);
        config().BoardCams[board - 1] = cameras;
    }
    std::unique_ptr<zel::ui::qt::QtBackend> backend;
};

TEST_F(TestWindowScreenshots, SwitcherTestShowsItsThumbnailsAndMonitorOutputs) {
    wire(1, 1, 5, 808, 5, 8);
    zeltest::TZELForm& form = *zeltest::ZELForm;
    QImage img;
    program->app().post([&] {
        for (uint32_t t : {0u, 7u}) {
            whiteFrame(*form.VideoDesc, t, 120);
            form.ImOut(dfBt878, t);
        }
        img = shot(form);
        form.Close();
    });
    main().BTestBClick(5);
    ASSERT_FALSE(img.isNull());
    // Two thumbnails drawn (under their labels), the others not shown.
    expectDrawnLikeTheFirst(img, form.Image, {0, 7});
    EXPECT_EQ(pixelsNear(img, form.Image[3], form.Image[0]->Picture.pixel(60, 200) & 0xFFFFFF), 0);
    EXPECT_TRUE(form.gbDopC->Visible);
    EXPECT_GT(pixelsNear(img, form.gbDopC, 0x000000), 20); // its caption and spin edits
}

TEST_F(TestWindowScreenshots, SyncCheckShowsColouredMarks) {
    config().BoardCams[1] = 4;
    zeltest::TSyncForm& form = *zeltest::SyncForm;
    QImage img;
    program->app().post([&] {
        form.PhaseTable[1] = 0;
        form.PhaseTable[2] = 4;
        form.PhaseTable[3] = -40;
        form.Marks();
        img = shot(form);
        form.Close();
    });
    main().BTestSi(2);
    ASSERT_FALSE(img.isNull());
    const QRgb lime = 0x00FF00, yellow = 0xFFFF00, red = 0xFF0000;
    const QRgb expected[4] = {lime, lime, yellow, red};
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(pixelsNear(img, form.Shape[i], expected[i]), area(form.Shape[i]) / 2) << i;
    EXPECT_EQ(pixelsNear(img, form.Shape[4], lime), 0); // a camera the board does not have
}

TEST_F(TestWindowScreenshots, ExtendedTestShowsTheOutputsAndTheConsoleKeys) {
    wire(2, 1, 4, 416, 4, 8);
    zeltest::TTestExtForm& form = *zeltest::TestExtForm;
    QImage img;
    program->app().post([&] {
        whiteFrame(*form.VideoDesc, 0, 120);
        form.ImOut(dfBt878, 0);
        form.ConsoleKey(0x2D); // monitor 3: previous
        img = shot(form);
        form.Close();
    });
    main().BTestPClick(2);
    ASSERT_FALSE(img.isNull());
    // Camera 1 is on every output: all four pictures drawn.
    expectDrawnLikeTheFirst(img, form.Image, {0, 1, 2, 3});
    // Monitors 1 and 2 idle (silver), monitor 3 shows the previous key (yellow).
    EXPECT_GT(pixelsNear(img, form.MImage[0], 0xC0C0C0), area(form.MImage[0]) / 2);
    EXPECT_GT(pixelsNear(img, form.MImage[2], 0xFFFF00), area(form.MImage[2]) / 2);
    EXPECT_EQ(form.Edit[3]->Value, 8); // wrapped from camera 1 to the last
}

TEST_F(TestWindowScreenshots, LinkChainWindowShowsItsListAndRelayGrid) {
    wire(1, 1, 1, 315, 1, 3);
    config().KommTable[0][0] = 3;
    zeltest::TFXx2e& form = *zeltest::FXx2e;
    QImage img;
    main().TestSwitcher = 1;
    program->app().post([&] {
        img = shot(form);
        form.Close();
    });
    main().ConfigXx2e(1);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(form.Caption, "Конфигурация камер коммутатора 1");
    EXPECT_EQ(img.width(), 480);
    EXPECT_GT(pixelsNear(img, form.vleAddr, 0x000000), 40); // the eight unit lines
    EXPECT_GT(pixelsNear(img, form.panRele, 0x000000), 40); // the relay check boxes
    EXPECT_FALSE(form.cbZ[0][2]->Visible);
}

TEST_F(TestWindowScreenshots, ChannelSetUpShowsItsRulerAndButtons) {
    for (int board : {1, 2, 3, 4})
        wire(1, board, board, 816, 1, 1);
    zeltest::TTestForm& form = *zeltest::TestForm;
    QImage img;
    bool startShown = false;
    program->app().post([&] {
        img = shot(form);
        startShown = form.SingStart->showing();
        form.Close();
    });
    main().JustChanClick(0);
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(form.CBc[15]->Visible);
    EXPECT_FALSE(form.CBc[16]->Visible);
    EXPECT_EQ(form.STnc->Caption.substr(form.STnc->Caption.size() - 2), "15");
    EXPECT_GT(pixelsNear(img, form.ShKurs, 0x000000), area(form.ShKurs) / 2);
    EXPECT_TRUE(startShown);
    EXPECT_GT(pixelsNear(img, form.STnc, 0x000000), 20);
}

TEST_F(TestWindowScreenshots, TelemetryWindowShowsItsCamerasAndSettings) {
    config().ChanBNC = 1;
    config().ChanLast = 4;
    for (int i = 0; i < 4; ++i)
        main().ChannelsCopy[8 * i] = 1;
    config().Tele[0] = TeleDataRow{{3, 2, 7, 2, 0, 0, 0, 0}};
    zeltest::TZelTM& tm = *zeltest::ZelTM;
    tm.Show();
    program->app().runFor(300);
    const QImage img = shot(tm);
    EXPECT_GT(darkPixels(img, tm.clbCams), 100) << "the camera lines are not drawn";
    EXPECT_GT(darkPixels(img, tm.lTelem), 20);
    EXPECT_GT(darkPixels(img, tm.bbONOFF), 20);
    EXPECT_EQ(tm.lTelem->Caption, "Телеметрия  :   есть");
    tm.Close();
}

TEST_F(TestWindowScreenshots, BoardTestWindowShowsItsSquaresInTheirColours) {
    const uint8_t record[6] = {5, 3, 11, 9, 8, 0};
    std::memcpy(config().Dib[0], record, sizeof record);
    std::memset(config().Dib[0] + 8, 0x55, 16);
    main().DibIndex = 0;
    zeltest::TFTestDIB& dib = *zeltest::FTestDIB;
    dib.OnSh(nullptr);
    for (int i = 0; i < 11; i += 2)
        dib.Shape[i]->Color = zel::ui::clLime;
    const QImage img = shot(dib);
    EXPECT_GT(pixelsNear(img, dib.Shape[0], qRgb(0, 255, 0)), 100);
    EXPECT_GT(pixelsNear(img, dib.Shape[1], qRgb(192, 192, 192)), 100);
    EXPECT_EQ(pixelsNear(img, dib.Shape[33], qRgb(0, 255, 0)) + pixelsNear(img, dib.Shape[33], qRgb(192, 192, 192)),
              0)
        << "the empty place shows squares";
    EXPECT_GT(darkPixels(img, dib.Panel1), 20);
}

TEST_F(TestWindowScreenshots, IpTestWindowShowsItsPicturesAndLabels) {
    const int ipBoard = main().BoardCount; // the IP pseudo-board comes last
    ASSERT_EQ(main().BoardModel[ipBoard - 1], kModelIpBoard);
    config().BoardCams[ipBoard - 1] = 3;
    main().TestBoard = ipBoard;
    zeltest::TIPTestForm& ip = *zeltest::IPTestForm;
    ip.FormShow(nullptr);
    ip.Timer1.Enabled = false;
    // A red picture in the second cell.
    for (int p = 0; p < 320 * 240 / 2; ++p)
        std::memcpy(zeltest::FrameBuf + 4 * p, "\x51\x5A\x51\xF0", 4);
    *ip.Desc = TVideoOut{};
    ip.IpImOut(1, zeltest::FrameBuf, 1, 320, 240);
    const QImage img = shot(ip);
    const QRgb drawn = ip.Image[1]->Picture.pixel(100, 100) & 0xFFFFFF;
    EXPECT_GT(qRed(drawn), 200);
    EXPECT_GT(pixelsNear(img, ip.Image[1], drawn), area(ip.Image[1]) / 2);
    EXPECT_GT(darkPixels(img, ip.Label[1]), 10);
    EXPECT_FALSE(ip.Image[3]->Visible);
}

} // namespace
} // namespace zeltest_test

namespace zeltest_test {
namespace {

// The link chain's camera counts typed into its list and kept by "Выход".
TEST_F(TestWindowScreenshots, LinkChainCountsAreTypedAndKept) {
    wire(1, 1, 1, 315, 1, 3);
    zeltest::TFXx2e& form = *zeltest::FXx2e;
    main().TestSwitcher = 1;
    program->app().after(3000, [&] { form.Close(); }); // whatever happens before
    program->app().after(100, [&] {
        QWidget* list = zel::ui::testing::widgetOf(form, "vleAddr");
        ASSERT_TRUE(list);
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(20, 10));
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        const char* lines[] = {"1=3", "2=2", "3=4", "4=0", "5=0", "6=0", "7=0", "8=1"};
        for (const char* line : lines) {
            QTest::keyClicks(list, line);
            if (line != lines[7])
                QTest::keyClick(list, Qt::Key_Return);
        }
        program->app().post([&] {
            QWidget* exit = zel::ui::testing::widgetOf(form, "Button1");
            QTest::mouseClick(exit, Qt::LeftButton, {}, exit->rect().center());
        });
    });
    main().ConfigXx2e(1);
    EXPECT_FALSE(form.Visible);
    EXPECT_EQ(std::vector<uint8_t>(config().KommTable[0], config().KommTable[0] + 9),
              (std::vector<uint8_t>{3, 2, 4, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(main().LinkCamTotal, 10);
}

// Each test window, opened by its launcher: a close of the main window while it is open is
// refused; once it is closed the program goes on and then ends cleanly.
struct Launcher {
    const char* form;
    std::function<void(TestWindowScreenshots&, zeltest::TMainFormT&)> open;
};

class MainClosedUnderATestWindow : public TestWindowScreenshots,
                                   public ::testing::WithParamInterface<Launcher> {};

TEST_P(MainClosedUnderATestWindow, IsRefusedAndTheProgramGoesOn) {
    const Launcher& l = GetParam();
    auto& app = program->app();
    zel::ui::vcl::TForm* window = nullptr;
    bool mainShownUnder = false;
    app.after(100, [&] {
        window = app.modalForm();
        zel::ui::testing::closeWindow(zel::ui::testing::windowOf(main()));
        app.post([&] {
            app.post([&] {
                mainShownUnder = main().Visible && !app.Terminated;
                if (window)
                    zel::ui::testing::closeWindow(zel::ui::testing::windowOf(*window));
            });
        });
    });
    app.after(5000, [&app] { // whatever happens before
        if (app.modalForm())
            app.modalForm()->Close();
    });
    l.open(*this, main());
    ASSERT_TRUE(window) << l.form << " did not open";
    EXPECT_EQ(window->Name, l.form);
    EXPECT_FALSE(window->Visible);
    EXPECT_TRUE(mainShownUnder);
    EXPECT_TRUE(main().Visible);
    zel::ui::testing::closeWindow(zel::ui::testing::windowOf(main()));
    app.runFor(100);
    EXPECT_TRUE(app.Terminated);
    EXPECT_FALSE(main().Visible);
}

INSTANTIATE_TEST_SUITE_P(
    TestWindows, MainClosedUnderATestWindow,
    ::testing::Values(
        Launcher{"TestForm", [](auto&, auto& m) { m.BTestBClick(5); }},
        Launcher{"ZELForm", [](auto& t, auto& m) { t.link(1, 1, 5, 808, 5, 8), m.BTestBClick(5); }},
        Launcher{"SyncForm", [](auto& t, auto& m) { t.config().BoardCams[1] = 4, m.BTestSi(2); }},
        Launcher{"TestExtForm", [](auto& t, auto& m) { t.link(2, 1, 4, 416, 4, 8), m.BTestPClick(2); }},
        Launcher{"FXx2e", [](auto& t, auto& m) { t.link(1, 1, 1, 315, 1, 3), m.TestSwitcher = 1, m.ConfigXx2e(1); }},
        Launcher{"IPTestForm", [](auto& t, auto& m) {
                     t.config().BoardCams[m.BoardCount - 1] = 3;
                     m.BTestBClick(m.BoardCount);
                 }},
        Launcher{"ZelTM", [](auto& t, auto& m) {
                     t.config().ChanBNC = 1, t.config().ChanLast = 4;
                     for (int i = 0; i < 4; ++i)
                         m.ChannelsCopy[8 * i] = 1;
                     m.TelemClick(nullptr);
                 }}),
    [](const ::testing::TestParamInfo<Launcher>& info) { return std::string(info.param.form); });

} // namespace
} // namespace zeltest_test

namespace zeltest_test {
namespace {

// A TW6801 frame as CapHub leaves it in FrameBuf: packed 4:2:2 lines of w pixels, each the code
// band of `camera`.
void codeFrame(TVideoOut& d, uint32_t tag, int w, int camera) {
    const auto bits = zel::hw::codeBits({camera, 0, 0});
    for (int r = 0; r < 256; ++r)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = zeltest::FrameBuf + (size_t(r) * size_t(w) + size_t(x)) * 2;
            p[0] = bits[size_t(x * zel::hw::kCodeCells / w)] ? 235 : 16;
            p[1] = 128;
        }
    d = TVideoOut{};
    d.Tag = tag;
    d.Width = w;
    d.LastLine = 256;
    d.Colour = 1;
}

// The camera whose code band a picture control shows on a row of the screen (-1: none).
int cameraOnScreen(const QImage& img, const TControl* c, int row) {
    std::vector<uint8_t> luma;
    for (int x = 0; x < c->Width; ++x)
        luma.push_back(uint8_t(QColor(img.pixel(c->Left + x, c->Top + row)).green()));
    const auto code = zel::hw::readCode(luma.data(), c->Width);
    return code ? code->camera : -1;
}

TEST_F(TestWindowScreenshots, Tw6801PicturesShowTheirCamerasCodeOnEveryRow) {
    wire(1, 1, 5, 808, 5, 8);
    zeltest::TZELForm& sw = *zeltest::ZELForm;
    QImage thumbnails;
    program->app().post([&] {
        codeFrame(*sw.VideoDesc, 0, 120, 37);
        sw.ImOut(dfTW6801, 0);
        thumbnails = shot(sw);
        sw.Close();
    });
    main().BTestBClick(5);
    ASSERT_FALSE(thumbnails.isNull());
    for (int row : {30, 60, 85}) // the thumbnail is the frame scaled to 90 rows, its label on top
        EXPECT_EQ(cameraOnScreen(thumbnails, sw.Image[0], row), 37) << "switcher test, row " << row;

    config().ChanBNC = 1;
    config().ChanLast = 4;
    for (int i = 0; i < 4; ++i)
        main().ChannelsCopy[8 * i] = 1;
    zeltest::TZelTM& tm = *zeltest::ZelTM;
    QImage live;
    program->app().after(300, [&] {
        codeFrame(*tm.VideoDesc, 0, 384, 53);
        tm.ImOut(dfTW6801, 0, 0);
        live = shot(tm);
        tm.Close();
    });
    main().TelemClick(nullptr);
    ASSERT_FALSE(live.isNull());
    for (int row : {10, 120, 250})
        EXPECT_EQ(cameraOnScreen(live, tm.Image1, row), 53) << "telemetry test, row " << row;
}

} // namespace
} // namespace zeltest_test

namespace zeltest_test {
namespace {

// The test windows at their size: every control has its own place, no caption is cut or covered,
// every choice of a drop-down list shows whole.
TEST_F(TestWindowScreenshots, TestWindowsLeaveEachControlItsPlace) {
    wire(2, 1, 4, 416, 4, 8);
    const uint8_t record[6] = {5, 3, 11, 9, 8, 0};
    std::memcpy(config().Dib[0], record, sizeof record);
    std::memset(config().Dib[0] + 8, 0x55, 16);
    main().DibIndex = 0;
    zeltest::FTestDIB->OnSh(nullptr);
    auto check = [&](zel::ui::vcl::TForm& f, const std::string& what, const std::function<void()>& shown = {}) {
        SCOPED_TRACE(what);
        f.Show();
        program->app().runFor(100);
        if (shown) {
            shown();
            program->app().runFor(100);
        }
        EXPECT_EQ(zel::ui::testing::overlaps(f), std::vector<std::string>{});
        EXPECT_EQ(zel::ui::testing::coveredCaptions(f), std::vector<std::string>{});
        EXPECT_EQ(zel::ui::testing::cutTitles(f), std::vector<std::string>{});
        EXPECT_EQ(zel::ui::testing::cutDropDownItems(f), std::vector<std::string>{});
        zel::ui::testing::expectNoCutLabels(*backend, f, root.path() / "label.png");
        f.Hide();
    };
    check(*zeltest::TestExtForm, "extended switcher test");
    check(*zeltest::FTestDIB, "DI board test");
    zeltest::TFXx2e& chain = *zeltest::FXx2e;
    chain.rgTZ->choose(0);
    check(chain, "link chain, 12x2");
    chain.rgTZ->choose(1);
    check(chain, "link chain, 6x2");
    // The telemetry set-up with every protocol in its list, and the test coordinates a camera with
    // absolute positions offers.
    config().ChanBNC = 1;
    config().ChanLast = 4;
    check(*zeltest::ZelTM, "telemetry", [] { zeltest::ZelTM->panKOOR->Visible = true; });
}

// The main window in editing with a console switcher on COM 4 and the DI and WD boards: the camera
// count shown in the switcher's panel leaves "Пульт" free, and the WD board's caption is not
// covered by its marks.
TEST_F(TestWindowScreenshots, MainWindowPanelsLeaveTheirCaptionsFree) {
    wire(2, 1, 4, 416, 4, 8);
    config().KmsFamily[1] = 4;
    config().DibWd[0] = 6, config().DibWd[1] = 1, config().DibWd[2] = 8;
    config().Dib[0][0] = 5, config().Dib[0][1] = 1, config().Dib[0][2] = 11, config().DibCount = 1;
    main().ButKon->Click();
    main().ViewConfig();
    main().Visibles();
    program->app().runFor(100);
    shot(main());
    const zel::ui::vcl::TPanel& console = *main().ExtK[1];
    ASSERT_TRUE(console.showing());
    const zel::ui::vcl::TCSpinEdit& count = *main().CSpinBn[3];
    ASSERT_TRUE(count.showing());
    const int consoleLeft = console.Left + console.Parent->Left, consoleTop = console.Top + console.Parent->Top;
    const bool covered = count.Left < consoleLeft + console.Width && consoleLeft < count.Left + count.Width &&
                         count.Top < consoleTop + console.Height && consoleTop < count.Top + count.Height;
    EXPECT_FALSE(covered) << "the camera count covers \"Пульт\"";
    std::vector<std::string> panels;
    for (const std::string& o : zel::ui::testing::overlaps(main()))
        if (o.find(" caption / ") != std::string::npos)
            panels.push_back(o);
    EXPECT_EQ(panels, std::vector<std::string>{});
    // Nor do the input indicators above the boards' rows cover what the rows show.
    EXPECT_EQ(zel::ui::testing::coveredCaptions(main()), std::vector<std::string>{});
}

} // namespace
} // namespace zeltest_test
