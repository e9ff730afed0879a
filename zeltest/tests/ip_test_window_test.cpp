// The IP camera picture test window against cameras on loopback: an HTTP camera serving MJPEG and
// an RTSP camera (JPEG over interleaved RTP), reached through CapHub's IP camera groups and the
// real IpCamLink. The window runs modally in virtual time; the cameras stream in real time.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ipcamlink/tests/mjpeg_server.h"
#include "ipcamlink/tests/reference_jpeg.h"
#include "ipcamlink/tests/rtsp_server.h"
#include "common/TAxisPtzSlot.h"
#include "common/TZelTeleFunction.h"
#include "platform/os/shared_memory.h"
#include "zeltest/ZelTI_IPtest.h"
#include "zeltest/ZelTI_TM.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDLinkDcs9xx = 0x1B0F7735; // MJPEG over HTTP
constexpr uint32_t kAxis = 0x529CB32F;        // RTSP video, settings over HTTP
constexpr int kIpBoard = 2;                   // the IP pseudo-board after one capture board

std::vector<uint8_t> readBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class IpTestWindow : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        const fs::path dir = root.path() / "frames";
        fs::create_directories(dir);
        ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=320x240:rate=5 -frames:v 4 -pix_fmt yuvj420p -q:v 4 "
                              "-huffman default \"" + (dir / "f%d.jpg").string() + "\""));
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 1; i <= 4; ++i)
            frames.push_back(readBytes(dir / ("f" + std::to_string(i) + ".jpg")));
        http = std::make_unique<MjpegServer>(frames, MjpegServer::Auth::None, "", "");
        ASSERT_TRUE(http->start());
        std::string sdp;
        auto packets = captureRtp("-framerate 5 -i \"" + (dir / "f%d.jpg").string() + "\" -c:v copy",
                                  (dir / "out.sdp").string(), &sdp);
        ASSERT_GT(packets.size(), 4u);
        rtsp = std::make_unique<RtspServer>(
            "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Cam\r\nt=0 0\r\nm=video 0 RTP/AVP 26\r\na=control:trackID=1\r\n",
            packets);
        ASSERT_TRUE(rtsp->start());
        boards->btModels = {1};
        ASSERT_TRUE(start());
        runStartPass();
        ASSERT_EQ(main().BoardModel[kIpBoard - 1], kModelIpBoard);
        form = zeltest::IPTestForm;
    }
    void TearDown() override {
        program.reset();
        rtsp->stop();
        http->stop();
        ZelTestFixture::TearDown();
    }
    // n IP cameras after the board's one: the first camera of the second group is the RTSP camera.
    void configure(int n) {
        HwConfigRec& c = config();
        c.ChanBNC = 1;
        c.BoardCams[0] = 1;
        c.BoardCams[kIpBoard - 1] = n;
        c.ChanLast = 1 + n;
        std::memset(c.Chan, 0, sizeof c.Chan);
        c.Chan[0] = ChanRec{1, 1, 0, {}, 0, 0};
        for (int i = 0; i < n; ++i)
            c.Chan[1 + i] = ChanRec{uint8_t(kIpBoard), kChanKindIpCam, 0, {}, 0, 0};
        c.IpCamTotal = n;
        main().WriteRegistry();
        const auto key = zel::reg::Key::create(std::string(kZelKeyPath) + "\\ipcam");
        key.writeDword("Count", uint32_t(n));
        const int firstOfGroup1 = (n + 3) / 4; // the groups take n / 4 each, the first ones one more
        for (int i = 0; i < n; ++i) {
            const bool useRtsp = i == firstOfGroup1 && n > 1;
            const auto slot = key.createSubKey("Slot" + std::to_string(i));
            slot.writeDword("ModelID", useRtsp ? kAxis : kDLinkDcs9xx);
            slot.writeString("IPAddress", "127.0.0.1");
            slot.writeDword("PortHTTP", http->port());
            slot.writeDword("PortRTSP", useRtsp ? rtsp->port() : 554);
            slot.writeString("Username", "");
            slot.writeString("Password", "");
            slot.writeDword("ChanNum", 1);
            slot.writeDword("StreamNum", 1);
            slot.writeDword("VideoCodec", 0);
        }
    }
    // Shows the window until every shown image has a picture (real time, at most 60 s).
    void showUntilPictures(int shown) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        std::function<void()> check = [&, shown] {
            int drawn = 0;
            for (int i = 0; i < shown; ++i)
                drawn += form->Image[i]->Picture.width() > 0;
            if (drawn == shown || Clock::now() > deadline) {
                form->Close();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            program->app().after(20, check);
        };
        program->app().after(1500, check);
        main().BTestBClick(kIpBoard);
    }

    std::unique_ptr<MjpegServer> http;
    std::unique_ptr<RtspServer> rtsp;
    zeltest::TIPTestForm* form = nullptr;
};

TEST_F(IpTestWindow, LoopbackCamerasArePicturedInEveryLayout) {
    struct Case {
        int cameras, shown, width, left3, top3;
    };
    // 1: one large picture; 2..4: a 2 x 2 grid; 5..16: 4 per row; 17 and more: small, rows 80 apart.
    const Case cases[] = {{1, 1, 640, 0, 0}, {3, 3, 320, 0, 0}, {5, 5, 160, 520, 30}, {17, 17, 80, 520, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cameras);
        configure(c.cameras);
        program->mainForm()->Config()->BoardCams[kIpBoard - 1] = c.cameras;
        showUntilPictures(c.shown);
        for (int i = 0; i < c.shown; ++i) {
            EXPECT_EQ(form->Image[i]->Picture.width(), 320) << i;
            EXPECT_EQ(form->Image[i]->Width, c.width) << i;
            EXPECT_EQ(form->Label[i]->Caption, "    Камера-" + std::to_string(2 + i));
        }
        EXPECT_FALSE(form->Label[c.shown]->Visible);
        if (c.left3) {
            EXPECT_EQ(form->Image[3]->Left, c.left3);
            EXPECT_EQ(form->Image[3]->Top, c.top3);
        }
        EXPECT_FALSE(form->Image[0]->Visible); // hidden again at close
    }
    EXPECT_TRUE(rtsp->waitForRequest("PLAY", 1000));
    EXPECT_TRUE(boxes.empty());
}

// A camera that gives nothing (nothing answers at its address) does not leave an empty frame
// without a word: its label says so, while the camera that works shows its picture.
TEST_F(IpTestWindow, ACameraThatGivesNothingSaysSoInItsLabel) {
    configure(2);
    const auto silent = zel::reg::Key::create(std::string(kZelKeyPath) + "\\ipcam\\Slot1");
    silent.writeDword("PortHTTP", 1);
    silent.writeDword("PortRTSP", 1);
    std::string labels[2];
    int widths[2] = {};
    // Until the working camera has shown a picture and the silent one has had its time (at most
    // 60 s of real time; the cameras run in real time beside the virtual clock).
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    const int64_t shownAt = program->app().now();
    std::function<void()> check = [&] {
        for (int i = 0; i < 2; ++i)
            labels[i] = form->Label[i]->Caption, widths[i] = form->Image[i]->Picture.width();
        if ((widths[0] > 0 && program->app().now() - shownAt > 8000) || Clock::now() > deadline) {
            form->Close();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        program->app().after(20, check);
    };
    program->app().after(20, check);
    main().BTestBClick(kIpBoard);
    EXPECT_EQ(labels[0], "    Камера-2");
    EXPECT_GT(widths[0], 0);
    EXPECT_EQ(labels[1], "    Камера-3  нет изображения");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(IpTestWindow, LayoutsCaptionsAndTheCapOf32) {
    struct Case {
        int cameras, shown;
        zeltest::TIPTestForm::Group g0;
        int left, top, width, height; // of image 1 (index 1), or of image 0 when one camera
    };
    const Case cases[] = {
        {1, 1, {1, 1}, 25, 30, 640, 480},
        {3, 3, {1, 1}, 350, 30, 320, 240},
        {20, 20, {1, 5}, 180, 30, 80, 60},
        {40, 32, {1, 8}, 180, 30, 80, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cameras);
        configure(std::min(c.cameras, 32));
        config().BoardCams[kIpBoard - 1] = c.cameras;
        main().TestBoard = kIpBoard;
        form->FormShow(nullptr);
        EXPECT_EQ(main().IpCamCount, c.shown);
        EXPECT_EQ(form->Groups[0].channel, c.g0.channel);
        EXPECT_EQ(form->Groups[0].cameras, c.g0.cameras);
        const int i = c.cameras == 1 ? 0 : 1;
        EXPECT_EQ(form->Image[i]->Left, c.left);
        EXPECT_EQ(form->Image[i]->Top, c.top);
        EXPECT_EQ(form->Image[i]->Width, c.width);
        EXPECT_EQ(form->Image[i]->Height, c.height);
        EXPECT_EQ(form->Bevel[i]->Left, c.left - 2);
        EXPECT_EQ(form->Label[i]->Top, c.top - 16);
        for (int k = c.shown; k < 32; ++k)
            EXPECT_FALSE(form->Image[k]->Visible) << k;
        if (c.cameras == 20) {
            EXPECT_EQ(form->Image[19]->Top, 4 * 80 + 30);
        }
        form->Timer1.Enabled = false;
    }
}

// The telemetry window drives an IP camera through "AxisZelMem": ZelTele writes the camera's slot,
// IpCamLink reads it and sends the model's PTZ request to the camera.
TEST_F(IpTestWindow, TelemetryReachesTheIpCameraThroughItsPtzRequest) {
    http->setAnswer("/axis-cgi/com/ptz.cgi", "");
    configure(3); // camera 0 on the board; the RTSP camera is the first of the second group
    config().Tele[2] = TeleDataRow{{12, 0, 0, 0, 0, 0, 0, 0}};
    zeltest::TZelTM* tm = zeltest::ZelTM;
    std::vector<std::string> ptz;
    TTeleCommand sent{};
    auto& app = program->app();
    app.after(200, [&] { tm->clbCams->choose(2); });
    app.after(400, [&] { tm->bbONOFF->Click(); });
    app.after(500, [&] {
        sent = tm->TeleCmd;
        // The camera library reads the block once its camera streams and it has cleared the block.
        // (Failures here are reported; the window still closes at the end of the step.)
        EXPECT_TRUE(rtsp->waitForRequest("PLAY", 30000));
        auto block = zel::os::SharedMemory::create(kAxisZelMemName, kAxisZelMemBytes);
        EXPECT_TRUE(block);
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (block && Clock::now() < end &&
               std::atomic_ref(static_cast<int32_t*>(block->data())[kAxisZelMemBytes / 4 - 1]).load() != kAxisNoValue)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tm->MMDown(tm->sbRG);
        while (ptz.empty() && Clock::now() < end) {
            for (const std::string& line : http->requestLines())
                if (line.rfind("GET /axis-cgi/com/ptz.cgi?", 0) == 0)
                    ptz.push_back(line);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        tm->MMUp(tm->sbRG);
        tm->Close();
    });
    main().TelemClick(nullptr);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes[0].text);
    EXPECT_EQ(sent.Protocol, 12);
    EXPECT_EQ(sent.Address, 1); // the second IP camera group
    EXPECT_EQ(sent.ComPort, 0); // its first camera
    ASSERT_FALSE(ptz.empty());
}

} // namespace
} // namespace zeltest_test
