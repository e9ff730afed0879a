// The meter's main dialog headless in virtual time, without a picture source: start and close with
// its settings, the modes and their panels, the spin, the live view's window path, and screenshots
// through the Qt backend.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <fstream>
#include <vector>

#include "outside/zeldll/tests/scripted_server.h"
#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/os/perf_counter.h"
#include "platform/registry/registry.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/caption_fit.h"
#include "platform/ui/tests/screen_checks.h"
#include "sigmeter/CDlgPopup.h"
#include "sigmeter/CServerList.h"
#include "sigmeter/Capp01App.h"
#include "sigmeter/Snapshot.h"
#include "sigmeter/tests/meter_on_screen.h"
#include "sigmeter/tests/target_picture.h"
#include "sigmeter/tests/video_server.h"

namespace fs = std::filesystem;
using namespace zel::ui::mfc;

namespace {

struct Box {
    std::string text, caption;
};

class MeterDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        zel::os::setVirtualCounter(true);
        zel::os::setMessageBoxHook([this](const std::string& text, const std::string& caption, uint32_t) {
            boxes.push_back({text, caption});
            return IDOK;
        });
    }
    void TearDown() override {
        zel::os::setMessageBoxHook({});
        zel::os::setVirtualCounter(false);
    }
    // Runs the dialog; `script` runs on its loop once it is up, then the dialog is closed.
    void Run(const std::function<void(CMeterRun&)>& script) {
        Capp01App app;
        run = std::make_unique<CMeterRun>();
        app.loop().after(200, [&] {
            script(*run);
            run->dialog.PostMessage(WM_CLOSE);
        });
        run->dialog.DoModal();
    }
    // The meter on real windows (Qt's offscreen platform). The backend takes the message boxes, so
    // the fixture takes them back for the test to answer.
    struct OnScreen : sgm_test::MeterOnScreen {
        explicit OnScreen(MeterDialog& test) : MeterOnScreen([&test] { test.SetUp(); }) {}
    };
    // Where the screen tests leave their pictures.
    static fs::path ScreenshotFolder() {
        const fs::path folder = fs::path(ZEL_BINARY_DIR) / "screenshots";
        fs::create_directories(folder);
        return folder;
    }
    static void Click(CDialog& d, int id) { d.GetDlgItem(id)->control()->Click(); }
    static std::string Value(const char* name) {
        auto key = zel::reg::Key::open(zel::reg::Hive::LocalMachine, "software\\qx\\ZEL_SGM");
        auto v = key ? key->readString(name) : std::nullopt;
        return v ? *v : "(missing)";
    }

    zel::os::ScopedMachineRoot root;
    std::vector<Box> boxes;
    std::unique_ptr<CMeterRun> run;
};

TEST_F(MeterDialog, FirstStartOnTheNetworkSourceRunsAndStoresItsSettings) {
    bool type1 = false, type2 = true, network = false;
    std::string number;
    Run([&](CMeterRun& r) {
        network = r.dialog.ServerLink() != nullptr && r.dialog.GetDlgItem(1000)->IsWindowVisible();
        type1 = r.dialog.IsDlgButtonChecked(1102), type2 = r.dialog.IsDlgButtonChecked(1101);
        number = r.dialog.GetDlgItemText(1003);
        EXPECT_EQ(r.dialog.form()->Width, 1020);
        EXPECT_EQ(r.dialog.form()->Height, 615);
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(network);
    EXPECT_TRUE(type1);
    EXPECT_FALSE(type2);
    EXPECT_EQ(number, "1");
    EXPECT_EQ(Value("LastCamLink"), "1");
    EXPECT_EQ(Value("mx"), "100");
    EXPECT_EQ(Value("maximized"), "0");
}

TEST_F(MeterDialog, SpinStaysInsideItsLimits) {
    std::vector<std::string> seen;
    Run([&](CMeterRun& r) {
        r.dialog.SendMessage(0x0115, 1 /* line down */, 1037);
        seen.push_back(r.dialog.GetDlgItemText(1003));
        r.dialog.SetDlgItemText(1003, "1024");
        r.dialog.SendMessage(0x0115, 0 /* line up */, 1037);
        seen.push_back(r.dialog.GetDlgItemText(1003));
        r.dialog.SendMessage(0x0115, 1, 1037);
        seen.push_back(r.dialog.GetDlgItemText(1003));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "1024", "1023"}));
}

// The modes exclude each other and show their own panels; with neither, pictures go to the live view.
TEST_F(MeterDialog, ModesSwitchPanelsAndTheLiveViewShowsPictures) {
    Run([&](CMeterRun& r) {
        std::vector<uint8_t> grey(720 * 576, 200);
        r.store.OnGreyFrame(grey.data(), 720, 576);
        ASSERT_TRUE(r.view.Present());
        EXPECT_EQ(r.graph.Picture().pixel(10, 10), 0xFFC8C8C8u);

        Click(r.dialog, 1044); // "Линии"
        EXPECT_TRUE(r.graph.GraphVisible());
        EXPECT_TRUE(r.info.IsWindowVisible());
        EXPECT_TRUE(r.store.signalMeasurement);
        Click(r.dialog, 1045); // "Камеры"
        EXPECT_FALSE(r.dialog.IsDlgButtonChecked(1044));
        EXPECT_FALSE(r.graph.GraphVisible());
        EXPECT_TRUE(r.info2.IsWindowVisible());
        EXPECT_FALSE(r.info.IsWindowVisible());
        EXPECT_TRUE(r.store.frequencyResponse);
        EXPECT_FALSE(r.store.signalMeasurement);
    });
}

// Screenshots of both modes show what a blank dialog would not: the graph's grid on its own
// background in the lines mode, the grey ramp from black to white in the cameras mode, and no
// caption cut, the camera range of a full chain included.
TEST_F(MeterDialog, Screenshots) {
    OnScreen screen(*this);
    Capp01App& app = screen.app;
    zel::ui::qt::QtBackend& backend = screen.backend;
    CMeterRun& r = *screen.meter;
    const fs::path folder = ScreenshotFolder();
    CRect picture{};
    app.loop().after(300, [&] {
        std::vector<uint8_t> grey(720 * 576);
        for (size_t i = 0; i < grey.size(); ++i)
            grey[i] = uint8_t((i % 720) * 255 / 720);
        r.store.OnGreyFrame(grey.data(), 720, 576);
        Click(r.dialog, 1044);
        app.loop().after(1200, [&, grey] { // the picture outlives this step
            backend.screenshot(*r.dialog.form(), folder / "zel_sgm-lines-min.png");
            r.dialog.SetDlgItemText(1036, "Камера (1-128)"); // the widest range a chain gives
            zel::ui::testing::expectNoCutLabels(backend, *r.dialog.form(), folder / "zel_sgm-label.png");
            Click(r.dialog, 1045);
            r.dialog.SetClientSize(1400, 900);
            r.store.OnGreyFrame(grey.data(), 720, 576);
            app.loop().after(600, [&] {
                backend.screenshot(*r.dialog.form(), folder / "zel_sgm-cameras-large.png");
                picture = r.dialog.DlgItemRect(1009);
                r.dialog.PostMessage(WM_CLOSE);
            });
        });
    });
    r.dialog.DoModal();
    app.loop().setBackend(nullptr);
    const QImage lines((folder / "zel_sgm-lines-min.png").c_str());
    const QImage cameras((folder / "zel_sgm-cameras-large.png").c_str());
    ASSERT_FALSE(lines.isNull());
    ASSERT_FALSE(cameras.isNull());
    EXPECT_EQ(lines.size(), QSize(1020, 615));
    EXPECT_EQ(cameras.size(), QSize(1400, 900));

    // The graphs' own background, crossed by their grid lines.
    int background = 0, grid = 0;
    for (int y = 0; y < lines.height(); ++y)
        for (int x = 0; x < lines.width(); ++x) {
            const QRgb p = lines.pixel(x, y) & 0xFFFFFF;
            background += p == 0xF5FAFFu;
            grid += p != 0xF5FAFFu && x > 0 && (lines.pixel(x - 1, y) & 0xFFFFFF) == 0xF5FAFFu &&
                    x + 1 < lines.width() && (lines.pixel(x + 1, y) & 0xFFFFFF) == 0xF5FAFFu;
        }
    EXPECT_GT(background, lines.width() * lines.height() / 4);
    EXPECT_GT(grid, 1000);

    ASSERT_GT(picture.Width(), 100);
    const int row = (picture.top + picture.bottom) / 2 + 20; // clear of the centre mark
    auto lumaAt = [&](int percent) {
        return qGray(cameras.pixel(picture.left + picture.Width() * percent / 100, row));
    };
    EXPECT_LT(lumaAt(5), 60);
    EXPECT_GT(lumaAt(50), lumaAt(5) + 40);
    EXPECT_GT(lumaAt(95), lumaAt(50) + 40);
}

// The lines-mode parameter table in its frame `frame` of the dialog's picture: its columns are name,
// value and norm under their headers, its rows a ninth of its height apart from the header's.
struct LinesTable {
    static constexpr QRgb kGround = 0xF5F7FA;
    LinesTable(const QImage& shot, const CRect& frame)
        : image(shot.copy(frame.left + 1, frame.top + 1, frame.Width() - 2, frame.Height() - 2)),
          step(image.height() / 9), letters(std::min(step, 17)) {}
    // Whether column x holds ink in the band of `letters` rows from y.
    bool Ink(int x, int y) const {
        for (int i = y; i < y + letters && i < image.height(); ++i)
            if ((image.pixel(x, i) & 0xFFFFFF) != kGround)
                return true;
        return false;
    }
    // The rows whose name runs into its value: only the name and value columns are looked at, left
    // of where the norm column's header starts (the header's third run of ink, parted by 4 blank
    // columns or more: each header is one word).
    std::vector<int> NamesIntoValues() const {
        std::vector<int> starts;
        for (int x = 0, blank = 4; x < image.width(); ++x) {
            const bool ink = Ink(x, 5);
            if (ink && blank >= 4)
                starts.push_back(x);
            blank = ink ? 0 : blank + 1;
        }
        if (starts.size() != 3)
            return {-1};
        return zel::ui::testing::rowsWithoutAGap(image.copy(0, 0, starts[2] - 1, image.height()), kGround, 0,
                                                 5 + step, step, letters, 7, 8);
    }
    // The rows, the header as 0, whose text reaches the table's right edge: cut there.
    std::vector<int> CutAtTheRight() const {
        std::vector<int> found;
        for (int r = 0; r <= 7; ++r)
            if (Ink(image.width() - 2, 5 + r * step) || Ink(image.width() - 1, 5 + r * step))
                found.push_back(r);
        return found;
    }
    QImage image;
    int step, letters;
};

// Every caption fits its control in both modes, the size of an IP camera's pictures at its widest
// included, and the tables' names keep clear of their values at the smallest window, with the widest
// values the tables show.
TEST_F(MeterDialog, CaptionsFitTheirControlsAndTableNamesKeepClearOfTheirValues) {
    OnScreen screen(*this);
    Capp01App& app = screen.app;
    zel::ui::qt::QtBackend& backend = screen.backend;
    CMeterRun& r = *screen.meter;
    const fs::path folder = ScreenshotFolder();
    using zel::ui::testing::captionsWiderThanTheirControls;
    using zel::ui::testing::rowsWithoutAGap;
    std::vector<std::string> cut[3];
    std::vector<int> crowded, crowdedLines, cutLines;
    int tableWidth = 0;
    app.loop().after(300, [&] {
        cut[0] = captionsWiderThanTheirControls(backend, *r.dialog.form(), folder / "zel_sgm-captions.png");
        Click(r.dialog, 1044);
        app.loop().after(300, [&] {
            cut[1] =
                captionsWiderThanTheirControls(backend, *r.dialog.form(), folder / "zel_sgm-captions.png");
            const LinesTable table(
                zel::ui::testing::shot(backend, *r.dialog.form(), folder / "zel_sgm-lines-table.png"),
                r.dialog.DlgItemRect(1023));
            crowdedLines = table.NamesIntoValues();
            cutLines = table.CutAtTheRight();
            Click(r.dialog, 1045);
            app.loop().after(300, [&] {
                // The largest picture the frame store takes, as the dialog names an IP camera's size.
                r.dialog.SetDlgItemText(1092, "IP (3000 x 2000)");
                cut[2] = captionsWiderThanTheirControls(backend, *r.dialog.form(),
                                                        folder / "zel_sgm-captions.png");
                r.info2.SetLineResolution(1152, 1152);
                r.info2.SetDmin(0.0123);
                r.info2.SetDmax(399);
                r.info2.RedrawWindow();
                const QImage shot =
                    zel::ui::testing::shot(backend, *r.dialog.form(), folder / "zel_sgm-camera-table.png");
                const CRect frame = r.dialog.DlgItemRect(1053);
                const QImage table =
                    shot.copy(frame.left + 1, frame.top + 1, frame.Width() - 2, frame.Height() - 2);
                tableWidth = table.width();
                // Names from width - 200 (or left of it), values after them: rows from y 10, 18 apart.
                crowded = rowsWithoutAGap(table, 0xF5F7FA, table.width() - 200, 10, 18, 17, 7, 8);
                r.dialog.PostMessage(WM_CLOSE);
            });
        });
    });
    r.dialog.DoModal();
    app.loop().setBackend(nullptr);
    const char* modes[] = {"at start", "lines", "cameras"};
    for (int m = 0; m < 3; ++m)
        EXPECT_EQ(cut[m], std::vector<std::string>{}) << modes[m];
    ASSERT_GT(tableWidth, 250);
    EXPECT_EQ(crowded, std::vector<int>{}) << "camera table rows whose name runs into its value";
    EXPECT_EQ(crowdedLines, std::vector<int>{}) << "lines table rows whose name runs into its value";
    EXPECT_EQ(cutLines, std::vector<int>{}) << "lines table rows cut at its right edge";
}

// The cameras mode's response curves fall far below the graph's lowest -24 dB: they are cut at the
// plot's edge, and nothing of them lands on the numbers and the caption around it. Compared are the
// graph before a target came (its axes alone) and with the target's curves.
TEST_F(MeterDialog, ResponseCurvesStayInsideTheirPlot) {
    OnScreen screen(*this);
    Capp01App& app = screen.app;
    zel::ui::qt::QtBackend& backend = screen.backend;
    CMeterRun& r = *screen.meter;
    const fs::path folder = ScreenshotFolder();
    const sgm::test::TargetPicture t;
    const std::vector<uint8_t> ground(size_t(t.width) * t.height, uint8_t(t.bright));
    const std::vector<uint8_t> target = sgm::test::RenderTarget(t);
    QImage before, after;
    CRect frame{};
    app.loop().after(300, [&] {
        Click(r.dialog, 1045);
        r.store.OnGreyFrame(ground.data(), t.width, t.height);
        app.loop().after(600, [&] {
            before = zel::ui::testing::shot(backend, *r.dialog.form(), folder / "zel_sgm-graph-before.png");
            r.store.OnGreyFrame(target.data(), t.width, t.height);
            app.loop().after(600, [&] {
                after =
                    zel::ui::testing::shot(backend, *r.dialog.form(), folder / "zel_sgm-graph-curves.png");
                frame = r.dialog.DlgItemRect(1011);
                r.dialog.PostMessage(WM_CLOSE);
            });
        });
    });
    r.dialog.DoModal();
    app.loop().setBackend(nullptr);
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(after.isNull());
    // The graph fills its frame but for the frame's line; its plot leaves 30 pixels left and below.
    const QRect graph(frame.left + 1, frame.top + 1, frame.Width() - 2, frame.Height() - 2);
    const QRect plot(graph.left() + 30, graph.top(), graph.width() - 30, graph.height() - 30);
    const std::vector<std::string> outside = zel::ui::testing::drawnOutside(before, after, graph, plot);
    EXPECT_TRUE(outside.empty()) << outside.size() << " pixels drawn outside the plot, the first at "
                                 << outside.front();
    EXPECT_GT(zel::ui::testing::drawnOutside(before, after, plot, QRect()).size(), 100u) << "no curve drawn";
}

// Started on its own, with a server in its list that does not answer, the picture window says so
// instead of staying blank.
TEST_F(MeterDialog, SaysThatNoServerAnswers) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &n), 0);
    close(s); // a port with nobody behind it
    ASSERT_TRUE(SaveServerRows({{"127.0.0.1", "", "524288", std::to_string(ntohs(a.sin_port))}}));
    zel::os::setVirtualCounter(false); // the dialog's timers and the server checks on one clock
    int black = 0, white = 0, pixels = 0;
    Capp01App app;
    run = std::make_unique<CMeterRun>();
    CMeterRun& r = *run;
    // Once the server checks have found nobody, whenever that is on a busy machine, the picture
    // window is looked at.
    std::function<void()> look = [&] {
        if (r.view.NoticeShown() != CLiveView::kNoServerText)
            return app.loop().after(100, look);
        r.view.Present();
        const zel::ui::Bitmap& p = r.graph.Picture();
        pixels = p.width() * p.height();
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x) {
                black += (p.pixel(x, y) & 0xFFFFFF) == 0;
                white += (p.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
            }
        r.dialog.PostMessage(WM_CLOSE);
    };
    app.loop().after(100, look);
    r.dialog.DoModal();
    ASSERT_GT(pixels, 10000);
    EXPECT_GT(black, pixels / 2) << "the picture window stays blank";
    EXPECT_GT(white, 50) << "no word in the picture window";
}

// On its own, the meter takes its pictures from the video server of its list and shows them: once the
// user has chosen camera 3, the picture shown is camera 3's. The pictures are counted from the
// choice, however late the server answers on a busy machine: the meter's picture thread shows each
// picture before it asks for the next, so of those shown after the choice only the first can have
// been asked for before it.
TEST_F(MeterDialog, ShowsTheLivePictureOfTheSimulatedVideoServer) {
    sgm::test::VideoServer server({"--cameras", "0-3"});
    const int port = server.port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(SaveServerRows({{"127.0.0.1", "", "524288", std::to_string(port)}}));
    zel::os::setVirtualCounter(false); // the server runs in real time
    uint64_t shown = 0;
    uint32_t pixel = 0;
    Run([&](CMeterRun& r) {
        r.dialog.SetDlgItemText(1003, "3");
        r.dialog.SendMessage(0x0111, MakeWParam(1003, EN_CHANGE), 0);
        const uint64_t atTheChoice = r.view.Shown();
        // The bound only ends a hang.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             r.view.Shown() < atTheChoice + 5 && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r.view.Present();
        shown = r.view.Shown() - atTheChoice;
        pixel = r.graph.Picture().pixel(1, 1);
    });
    server.Stop();
    EXPECT_GE(shown, 5u);
    EXPECT_EQ(pixel & 0xFF, 16u + 8 * 2); // camera 3 (index 2), left edge of its gradient
}

// A server that trickles its answer to the meter's log-in holds the meter's call on it until the
// meter cuts the connection or the call gives up on its own. Closing the meter cuts its connections
// before it waits for its threads, so the call ends at once: the meter, which logs in to the servers
// of its list one after the other, never gets to the next one. A close that waited for the held call
// would let it give up, and the next server would then hear from a meter that is closing. (The server
// stands twice in the list: its second entry is that next server.)
TEST_F(MeterDialog, ClosingCutsTheCallATricklingServerHolds) {
    zeldll::test::ScriptedServer server(zeldll::test::ScriptedServer::Mode::TrickleLogin);
    const ServerRow row{"127.0.0.1", "", "524288", std::to_string(server.port())};
    ASSERT_TRUE(SaveServerRows({row, row}));
    zel::os::setVirtualCounter(false); // the server runs in real time
    int loginsAtClose = 0;
    Capp01App app;
    run = std::make_unique<CMeterRun>();
    CMeterRun& r = *run;
    // The meter is closed once it waits on the server, whenever that is on a busy machine.
    std::function<void()> closeWhenHeld = [&] {
        if (server.LoginRequests() == 0)
            return app.loop().after(50, closeWhenHeld);
        loginsAtClose = server.LoginRequests();
        r.dialog.PostMessage(WM_CLOSE);
    };
    app.loop().after(50, closeWhenHeld);
    r.dialog.DoModal();
    EXPECT_EQ(server.LoginRequests(), loginsAtClose)
        << "the closing meter logged in to the next server: the close waited for the held call";
}

TEST(SnapshotName, IsBuiltFromTimeCameraAndCommentAndCleaned) {
    std::tm when{};
    when.tm_mday = 3, when.tm_mon = 2, when.tm_year = 110, when.tm_hour = 14, when.tm_min = 5, when.tm_sec = 9;
    const std::string prefix = "[03.03.2010]14-05-09_cam";
    struct Case {
        std::string camera, comment, name;
    } cases[] = {
        {"5", "", prefix + "5().bmp"},
        {"123456789", std::string(150, 'c'), prefix + "12345678(" + std::string(99, 'c') + ").bmp"},
        {"../..", "a/b\\c\n", prefix + "_____(a_b_c_).bmp"},
        {"1", "Камера у входа", prefix + "1(Камера у входа).bmp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sgm::SnapshotName(when, c.camera, c.comment), c.name) << c.camera << " " << c.comment;
}

// "Сохранить" and "Печать" with the Qt backend: the BMP (read by Qt's reader) holds the dialog as
// shown, and the print is a one-page PDF whose rendering shows the dialog.
TEST_F(MeterDialog, SnapshotAndPrint) {
    const fs::path home = root.path() / "home";
    fs::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    OnScreen screen(*this);
    Capp01App& app = screen.app;
    zel::ui::qt::QtBackend& backend = screen.backend;
    CMeterRun& r = *screen.meter;
    r.dialog.printFile = root.path() / "print.pdf";
    QImage shown;
    std::string popupText;
    app.loop().after(300, [&] {
        r.dialog.SetDlgItemText(1100, "вход/../x");
        Click(r.dialog, 1044);
        app.loop().after(500, [&] {
            Click(r.dialog, 1026);
            shown = backend.onScreen(*r.dialog.form()).convertToFormat(QImage::Format_RGB32);
            popupText = r.dialog.Popup()->IsWindowVisible() ? r.dialog.Popup()->Text() : "";
            r.dialog.PostMessage(WM_CLOSE);
        });
    });
    r.dialog.DoModal();
    const fs::path saved = r.dialog.LastSnapshot();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.parent_path(), home);
    EXPECT_NE(saved.filename().string().find("_cam1(вход____x).bmp"), std::string::npos) << saved;
    EXPECT_EQ(popupText, "Снимок сохранен:  " + saved.filename().string());
    QImage bmp(QString::fromStdString(saved.string()), "BMP");
    ASSERT_FALSE(bmp.isNull());
    EXPECT_EQ(bmp.convertToFormat(QImage::Format_RGB32), shown);

    const fs::path pdf = r.dialog.printFile;
    ASSERT_TRUE(fs::exists(pdf));
    FILE* info = popen(("pdfinfo '" + pdf.string() + "'").c_str(), "r");
    ASSERT_NE(info, nullptr);
    std::string text;
    for (char buffer[256]; fgets(buffer, sizeof buffer, info);)
        text += buffer;
    pclose(info);
    int pages = 0;
    const size_t at = text.find("Pages:");
    ASSERT_NE(at, std::string::npos);
    std::sscanf(text.c_str() + at, "Pages: %d", &pages);
    EXPECT_EQ(pages, 1) << text;
    EXPECT_NE(text.find("My Picture"), std::string::npos) << text;
    const fs::path page = root.path() / "page";
    ASSERT_EQ(std::system(("pdftoppm -r 30 -png -singlefile '" + pdf.string() + "' '" + page.string() + "'").c_str()), 0);
    QImage rendered(QString::fromStdString(page.string() + ".png"));
    ASSERT_FALSE(rendered.isNull());
    // The top of the page carries the dialog: its grid colour shows among the page's pixels.
    int bluish = 0;
    for (int y = 0; y < rendered.height() / 2; ++y)
        for (int x = 0; x < rendered.width(); ++x) {
            const QColor c = rendered.pixelColor(x, y);
            bluish += c.blue() > c.red() + 40;
        }
    EXPECT_GT(bluish, 50);
    app.loop().setBackend(nullptr);
}

} // namespace
