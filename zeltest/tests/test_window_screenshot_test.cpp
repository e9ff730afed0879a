// The test windows through the Qt backend (offscreen), judged by their pixels: the telemetry
// window's camera list and controls, the board test's coloured squares, the IP test's pictures.
#include <QColor>
#include <QImage>

#include <cstdlib>
#include <cstring>

#include "caphub/CapHub.h"
#include "platform/ui/qt/qt_backend.h"
#include "zeltest/ZelTI_IPtest.h"
#include "zeltest/ZelTI_TM.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelT_TestDIB.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

// Draws the program's test windows through the Qt backend and judges them by pixels. Each test
// writes its settings into the shared configuration, fills its window from them, and saves a
// picture that is read back for counting. One counter looks for a given colour and the other for
// dark text, both within a control's rectangle. The settings must be in place before the window's
// show handler runs.
class TestWindowScreenshot : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        // Qt reads the platform name when its application object is made, so this must come before
        // the backend.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        boards->btModels = {4};
        program = std::make_unique<zeltest::ZelTestApp>(std::vector<std::string>{});
        backend = std::make_unique<zel::ui::qt::QtBackend>(program->app());
        // The backend puts its own message box hook in place, so the recorder is set after it.
        recordBoxes();
        ASSERT_TRUE(program->start());
        main().Show();
        program->app().runFor(1000);
    }
    void TearDown() override {
        // The backend goes while the application it serves is still there.
        program->app().setBackend(nullptr);
        // The backend holds a reference to the program's application, so it goes before the
        // program does.
        backend.reset();
        program.reset();
        ZelTestFixture::TearDown();
    }
    // A picture that was not written or cannot be read comes back null. Callers must assert on
    // that first: a null picture has no rows, so every count would be 0 and a check for no squares
    // would pass.
    QImage shot(zel::ui::vcl::TForm& form, const std::string& name) {
        const auto png = root.path() / (name + ".png");
        backend->screenshot(form, png);
        return QImage(QString::fromStdString(png.string()));
    }
    // Pixels of a control's rectangle whose colour is near `rgb`.
    static int near(const QImage& img, const zel::ui::vcl::TControl* c, int dx, int dy, QRgb rgb) {
        // The differences of the three channels are added and must stay under 40. Against
        // 192,192,192 a pixel of 200,200,200 differs by 24 and counts, while 206,206,206 differs
        // by 42 and does not.
        int n = 0;
        const QColor want(rgb);
        for (int y = dy + c->Top; y < dy + c->Top + c->Height && y < img.height(); ++y)
            for (int x = dx + c->Left; x < dx + c->Left + c->Width && x < img.width(); ++x) {
                const QColor p(img.pixel(x, y));
                n += std::abs(p.red() - want.red()) + std::abs(p.green() - want.green()) +
                         std::abs(p.blue() - want.blue()) <
                     40;
            }
        return n;
    }
    // Pixels that are dark (text).
    static int ink(const QImage& img, const zel::ui::vcl::TControl* c) {
        // Dark means the channels add up to less than 200: 66,66,66 gives 198 and counts, a
        // 192,192,192 background gives 576 and does not.
        int n = 0;
        for (int y = c->Top; y < c->Top + c->Height && y < img.height(); ++y)
            for (int x = c->Left; x < c->Left + c->Width && x < img.width(); ++x) {
                const QColor p(img.pixel(x, y));
                n += p.red() + p.green() + p.blue() < 200;
            }
        return n;
    }

    std::unique_ptr<zel::ui::qt::QtBackend> backend;
};

TEST_F(TestWindowScreenshot, TelemetryWindowShowsItsCamerasAndSettings) {
    config().ChanBNC = 1;
    config().ChanLast = 4;
    for (int i = 0; i < 4; ++i)
        main().ChannelsCopy[8 * i] = 1;
    config().Tele[0] = TeleDataRow{{3, 2, 7, 2, 0, 0, 0, 0}};
    zeltest::TZelTM& tm = *zeltest::ZelTM;
    tm.Show();
    program->app().runFor(300);
    const QImage img = shot(tm, "telemetry");
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), tm.Width);
    EXPECT_GT(ink(img, tm.clbCams), 100) << "the camera lines are not drawn";
    EXPECT_GT(ink(img, tm.lTelem), 20);
    EXPECT_GT(ink(img, tm.bbONOFF), 20);
    EXPECT_EQ(tm.lTelem->Caption, "Телеметрия  :   есть");
    tm.Close();
}

TEST_F(TestWindowScreenshot, BoardTestWindowShowsItsSquaresInTheirColours) {
    const uint8_t record[6] = {5, 3, 11, 9, 8, 0};
    std::memcpy(config().Dib[0], record, sizeof record);
    std::memset(config().Dib[0] + 8, 0x55, 16);
    main().DibIndex = 0;
    zeltest::TFTestDIB& dib = *zeltest::FTestDIB;
    dib.OnSh(nullptr);
    // Squares 0, 2, 4, 6, 8 and 10 turn lime and the odd ones keep their colour, so neighbours 0
    // and 1 must differ in the picture.
    for (int i = 0; i < 11; i += 2)
        dib.Shape[i]->Color = zel::ui::clLime;
    const QImage img = shot(dib, "dib");
    ASSERT_FALSE(img.isNull());
    EXPECT_GT(near(img, dib.Shape[0], 0, 0, qRgb(0, 255, 0)), 100);
    EXPECT_GT(near(img, dib.Shape[1], 0, 0, qRgb(192, 192, 192)), 100);
    EXPECT_EQ(near(img, dib.Shape[33], 0, 0, qRgb(0, 255, 0)) + near(img, dib.Shape[33], 0, 0, qRgb(192, 192, 192)),
              0)
        << "the empty place shows squares";
    EXPECT_GT(ink(img, dib.Panel1), 20);
}

TEST_F(TestWindowScreenshot, IpTestWindowShowsItsPicturesAndLabels) {
    // Board numbers count from 1, so the count is also the last board's number, and the arrays
    // take it less one.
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
    // Cells count from 0, so 1 is the second. The 38400 groups of four bytes fill a 320 by 240
    // picture at two bytes a pixel.
    ip.IpImOut(1, zeltest::FrameBuf, 1, 320, 240);
    const QImage img = shot(ip, "ip");
    ASSERT_FALSE(img.isNull());
    EXPECT_GT(near(img, ip.Image[1], 0, 0, qRgb(240, 0, 0)) + near(img, ip.Image[1], 0, 0, qRgb(255, 0, 0)),
              320 * 240 / 2);
    EXPECT_GT(ink(img, ip.Label[1]), 10);
    // Three cameras take cells 0 to 2, so the fourth cell stays hidden.
    EXPECT_FALSE(ip.Image[3]->Visible);
}

} // namespace
} // namespace zeltest_test
