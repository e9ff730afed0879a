// Live pictures from an HTTP camera on loopback: credentials, status codes, content, a camera that
// goes away and comes back.
#include "host_fixture.h"
#include "mjpeg_server.h"
#include "reference_jpeg.h"

#include "ipcamlink/TextCodecs.h"
#include "platform/os/library.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kDLinkDcs9xx = 0x1B0F7735;  // header offset 11, video /mjpeg.cgi
constexpr uint32_t kBewardNSeries = 0x913E11DC; // header offset 50, resolution list and set-up request
const std::string kUser = "viewer";
const std::string kPassword = "s3cr:et&pw";

class StreamTest : public IpCamLinkHost {
protected:
    void SetUp() override {
        const fs::path dir = root_.path() / "frames";
        fs::create_directories(dir);
        ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=320x240:rate=5 -frames:v 4 -pix_fmt yuvj420p -q:v 4 \"" +
                              (dir / "f%d.jpg").string() + "\""));
        for (int i = 1; i <= 4; ++i) {
            frames_.push_back(readBytes(dir / ("f" + std::to_string(i) + ".jpg")));
            ASSERT_GT(frames_.back().size(), 2048u);
            references_.push_back(packedReference(frames_.back()));
        }
        pixels_.resize(12'000'000);
    }

    static std::vector<uint8_t> readBytes(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

    void startCamera(uint32_t model, uint16_t port, int width) {
        writeSettings({CameraSlot{model, "127.0.0.1", port, kUser, kPassword}});
        load();
        TIpCamLayout l = layout({1});
        ASSERT_EQ(open_(1, 1, &l), 1);
        opened_ = true;
        ASSERT_EQ(digInit_(0, 100, 0, 8, 0, 0), 0);
        TDigReq item{};
        item.Tag = 7;
        item.Input = 0;
        item.Width = width;
        item.LastLine = 480;
        item.Colour = 1;
        ASSERT_EQ(digReq_(0, 1, &item, 0), 0);
    }

    // Polls the camera's status codes (the export hands out each pending code once) until `code`
    // has come; the codes seen on the way are kept.
    bool waitForStatus(int code, int timeoutMs = kHangMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            const int s = getStatus_(0);
            if (s != 0 && s != 1)
                statuses_.push_back(s);
            if (s == code)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Takes the codes still pending: a picture can arrive between a status poll and the code
    // that came with it.
    void takePendingStatuses() {
        for (int s = getStatus_(0); s != 0 && s != 1; s = getStatus_(0))
            statuses_.push_back(s);
    }

    bool waitForPicture(TVideoOut& desc, int timeoutMs = kHangMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            if (getVideoOut_(0, &desc, pixels_.data()) == 1)
                return true;
            const int s = getStatus_(0);
            if (s != 0 && s != 1)
                statuses_.push_back(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // The delivered picture is one of the source pictures (within the decoders' rounding).
    void expectSourcePicture(const TVideoOut& desc) {
        EXPECT_EQ(desc.Mode, 100);
        EXPECT_EQ(desc.Board, 0);
        EXPECT_EQ(desc.Tag, 7u);
        EXPECT_EQ(desc.Width, 320);
        EXPECT_EQ(desc.LastLine, 240);
        EXPECT_EQ(desc.Colour, 1);
        EXPECT_EQ(desc.NoVideo, 0);
        int32_t size = 0;
        std::memcpy(&size, reinterpret_cast<const uint8_t*>(&desc) + 60, 4);
        EXPECT_EQ(size, 320 * 240 * 2);
        EXPECT_NE(desc.Time, 0);
        int best = 1 << 30;
        for (const auto& ref : references_)
            best = std::min(best, differingSamples(ref, pixels_.data(), 1));
        EXPECT_LE(best, 320 * 240 * 2 / 100) << "no source picture matches";
    }

    void expectNoCredentialsInLogs() {
        const std::string basic = Base64Encode((kUser + ":" + kPassword).data(), kUser.size() + 1 + kPassword.size());
        for (const auto& e : fs::directory_iterator(logFolder())) {
            std::ifstream f(e.path(), std::ios::binary);
            const std::string text(std::istreambuf_iterator<char>(f), {});
            EXPECT_EQ(text.find(kPassword), std::string::npos) << e.path();
            EXPECT_EQ(text.find(PercentEncode(kPassword)), std::string::npos) << e.path();
            EXPECT_EQ(text.find(basic), std::string::npos) << e.path();
        }
    }

    std::vector<std::vector<uint8_t>> frames_;
    std::vector<std::vector<uint8_t>> references_;
    std::vector<uint8_t> pixels_;
    std::vector<int> statuses_;
};

} // namespace

TEST_F(StreamTest, BasicCredentialsGivePicturesOfTheSource) {
    MjpegServer server(frames_, MjpegServer::Auth::Basic, kUser, kPassword);
    ASSERT_TRUE(server.start());
    startCamera(kDLinkDcs9xx, server.port(), 320);
    TVideoOut desc{};
    ASSERT_TRUE(waitForPicture(desc));
    expectSourcePicture(desc);
    ASSERT_TRUE(waitForPicture(desc));
    expectSourcePicture(desc);
    takePendingStatuses();
    ASSERT_GE(statuses_.size(), 3u) << ::testing::PrintToString(statuses_);
    EXPECT_EQ(std::vector<int>(statuses_.begin(), statuses_.begin() + 3), (std::vector<int>{10, 20, 21}));
    EXPECT_EQ(server.challenges(), 1); // credentials go only after the camera asked for them
    EXPECT_EQ(server.requestLines().front(), "GET /mjpeg.cgi HTTP/1.0");
    expectNoCredentialsInLogs();
}

TEST_F(StreamTest, DigestChallengeIsAnsweredOnANewConnection) {
    MjpegServer server(frames_, MjpegServer::Auth::Digest, kUser, kPassword);
    ASSERT_TRUE(server.start());
    startCamera(kDLinkDcs9xx, server.port(), 320);
    TVideoOut desc{};
    ASSERT_TRUE(waitForPicture(desc));
    expectSourcePicture(desc);
    EXPECT_EQ(server.challenges(), 1);
    takePendingStatuses();
    ASSERT_GE(statuses_.size(), 3u) << ::testing::PrintToString(statuses_);
    EXPECT_EQ(std::vector<int>(statuses_.begin(), statuses_.begin() + 3), (std::vector<int>{10, 20, 21}));
    expectNoCredentialsInLogs();
}

TEST_F(StreamTest, ResolutionListAndSetUpRequestsPrecedeTheStream) {
    MjpegServer server(frames_, MjpegServer::Auth::Basic, kUser, kPassword);
    server.setAnswer("/cgi-bin/view/param", "root.Properties.Image.Resolution=640x480,320x240\r\n");
    server.setAnswer("/cgi-bin/admin/param", "OK\r\n");
    ASSERT_TRUE(server.start());
    startCamera(kBewardNSeries, server.port(), 640);
    TVideoOut desc{};
    ASSERT_TRUE(waitForPicture(desc));
    expectSourcePicture(desc);
    const auto lines = server.requestLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GET /cgi-bin/view/param?action=list&group=Properties.Image.Resolution HTTP/1.0");
    EXPECT_EQ(lines[1], "GET /cgi-bin/admin/param?action=update&Image.I0.MJPEG.Resolution=640x480 HTTP/1.0");
    EXPECT_EQ(lines[2], "GET /video.mjpg HTTP/1.0");
    EXPECT_NE(readLog("IPCam_0.log").find("|  OK |Resolution list [ 320x240 640x480 ] successfully created\r\n"),
              std::string::npos);
}

TEST_F(StreamTest, CameraThatGoesAwayIsRetriedWithBackOffAndRecovers) {
    MjpegServer server(frames_, MjpegServer::Auth::Basic, kUser, kPassword);
    ASSERT_TRUE(server.start());
    const uint16_t port = server.port();
    startCamera(kDLinkDcs9xx, port, 320);
    TVideoOut desc{};
    ASSERT_TRUE(waitForPicture(desc));
    const std::regex connecting("(\\d\\d):(\\d\\d):(\\d\\d)(?:\\.(\\d{6}))? *\\|INFO \\|in CAsioTcpClient::Connect");
    auto tryTimes = [&] {
        std::vector<double> t;
        const std::string log = readLog("IPCam_0.log");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), connecting); it != std::sregex_iterator(); ++it) {
            const auto& m = *it;
            t.push_back(std::stoi(m[1]) * 3600.0 + std::stoi(m[2]) * 60.0 + std::stoi(m[3]) +
                        (m[4].matched ? std::stoi(m[4]) / 1e6 : 0.0));
        }
        return t;
    };
    const size_t before = tryTimes().size();
    server.stop();
    statuses_.clear();
    // The stream ends, which is noticed at once (no time-out), and the tries meet a closed port.
    ASSERT_TRUE(waitForStatus(32));
    EXPECT_EQ(std::count(statuses_.begin(), statuses_.end(), 33), 0);
    // Let a few tries fail, then the camera returns on the same port.
    const auto end = Clock::now() + std::chrono::milliseconds(kHangMs);
    while (tryTimes().size() < before + 3 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto times = tryTimes();
    ASSERT_GE(times.size(), before + 3);
    // Tries after the first failure are spaced further and further apart: each gap is at least its
    // back-off, 1 s and then twice that (a tenth of a second less, as the rows are stamped): lower
    // bounds, which no delay of a busy machine breaks.
    const double gap1 = times[before + 1] - times[before], gap2 = times[before + 2] - times[before + 1];
    EXPECT_GE(gap1, 0.9);
    EXPECT_GE(gap2, 1.9);

    MjpegServer back(frames_, MjpegServer::Auth::Basic, kUser, kPassword);
    ASSERT_TRUE(back.start(port));
    statuses_.clear();
    ASSERT_TRUE(waitForStatus(21));
    ASSERT_TRUE(waitForPicture(desc));
    expectSourcePicture(desc);
}

TEST_F(StreamTest, PicturesSmallerThanABlockAreReadWhole) {
    // Pictures that end inside the 2048-byte block that holds their part header, with a camera
    // that spells the header "Content-length".
    const fs::path tiny = root_.path() / "tiny.jpg";
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=16x16:rate=1 -frames:v 1 -pix_fmt yuvj420p \"" + tiny.string() +
                          "\""));
    const auto jpeg = readBytes(tiny);
    ASSERT_LT(jpeg.size(), 1500u);
    const auto ref = packedReference(jpeg);
    MjpegServer server({jpeg}, MjpegServer::Auth::Basic, kUser, kPassword);
    server.setPartHeader([](size_t n) {
        return "--myboundary\r\nContent-Type: image/jpeg\r\nContent-length: " + std::to_string(n) + "\r\n\r\n";
    });
    ASSERT_TRUE(server.start());
    startCamera(kDLinkDcs9xx, server.port(), 320);
    TVideoOut desc{};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(waitForPicture(desc));
        EXPECT_EQ(desc.Width, 16);
        EXPECT_EQ(desc.LastLine, 16);
        EXPECT_LE(differingSamples(ref, pixels_.data(), 1), 16 * 16 * 2 / 20);
    }
    EXPECT_EQ(server.streamsStarted(), 1); // read part after part on one connection
}

TEST_F(StreamTest, WrongCredentialsReportAccessDenied) {
    MjpegServer server(frames_, MjpegServer::Auth::Basic, kUser, "another");
    ASSERT_TRUE(server.start());
    startCamera(kDLinkDcs9xx, server.port(), 320);
    ASSERT_TRUE(waitForStatus(31));
    EXPECT_TRUE(logComesToHold("IPCam_0.log", "/mjpeg.cgi\" request returned response code 401 \"UNAUTHORIZED\""))
        << readLog("IPCam_0.log");
    expectNoCredentialsInLogs();
}

TEST_F(StreamTest, FailedSetUpRequestDoesNotHoldBackTheStream) {
    MjpegServer server(frames_, MjpegServer::Auth::Basic, kUser, kPassword);
    server.setAnswer("/cgi-bin/view/param", "root.Properties.Image.Resolution=640x480,320x240\r\n");
    server.setAnswer("/cgi-bin/admin/param", "no such page", "404 Not Found");
    ASSERT_TRUE(server.start());
    startCamera(kBewardNSeries, server.port(), 320);
    TVideoOut desc{};
    ASSERT_TRUE(waitForPicture(desc));
    expectSourcePicture(desc);
    EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), 30), statuses_.end());
    EXPECT_EQ(server.requestLines().back(), "GET /video.mjpg HTTP/1.0");
}

TEST_F(StreamTest, StoppedCameraMakesNoMoreTriesAndStartsAgain) {
    // A free port to begin with: the camera is away.
    uint16_t port;
    {
        MjpegServer probe(frames_, MjpegServer::Auth::None, "", "");
        ASSERT_TRUE(probe.start());
        port = probe.port();
    }
    startCamera(kDLinkDcs9xx, port, 320);
    ASSERT_TRUE(waitForStatus(32));
    auto tries = [&] {
        const std::string log = readLog("IPCam_0.log");
        size_t n = 0;
        for (size_t pos = 0; (pos = log.find("Connecting TCP socket", pos)) != std::string::npos; ++pos)
            ++n;
        return n;
    };
    ASSERT_EQ(digReq_(0, 0, nullptr, 0), 0);
    const size_t afterStop = tries();
    // Longer than the next back-off step: a restart still scheduled at the stop would show here.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(tries(), afterStop);

    MjpegServer server(frames_, MjpegServer::Auth::Basic, kUser, kPassword);
    ASSERT_TRUE(server.start(port));
    TDigReq item = colourItem(7);
    ASSERT_EQ(digReq_(0, 1, &item, 0), 0);
    TVideoOut desc{};
    ASSERT_TRUE(waitForPicture(desc));
    expectSourcePicture(desc);
}

TEST_F(StreamTest, PerCameraPictureEntriesOfTheRecordingHost) {
    MjpegServer server(frames_, MjpegServer::Auth::Basic, kUser, kPassword);
    ASSERT_TRUE(server.start());
    startCamera(kDLinkDcs9xx, server.port(), 320);
    using GetImagePropsFn = int32_t (*)(int32_t, TImageProps*);
    using GetImagePtrFn = void (*)(int32_t, void**);
    using NextImageFn = void (*)(int32_t);
    using GetImageOutFn = int32_t (*)(int32_t, TImageProps*, void*);
    auto props = reinterpret_cast<GetImagePropsFn>(zel::os::libraryProc(lib_, "_IpCamLinkGetImageProps"));
    auto ptr = reinterpret_cast<GetImagePtrFn>(zel::os::libraryProc(lib_, "_IpCamLinkGetImagePtr"));
    auto next = reinterpret_cast<NextImageFn>(zel::os::libraryProc(lib_, "_IpCamLinkNextImage"));
    auto out = reinterpret_cast<GetImageOutFn>(zel::os::libraryProc(lib_, "_IpCamLinkGetImageOut"));
    ASSERT_TRUE(props && ptr && next && out);

    TImageProps r{};
    const auto end = Clock::now() + std::chrono::milliseconds(kHangMs);
    while (props(0, &r) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(r.Width, 320);
    EXPECT_EQ(r.Height, 240);
    EXPECT_EQ(r.SourceMode, -1);
    EXPECT_EQ(r.ByteCount, 320 * 240 * 2);
    EXPECT_EQ(r.TwoBytesPerPixel, 1);
    void* pixels = nullptr;
    while (!pixels && Clock::now() < end)
        ptr(0, &pixels);
    ASSERT_NE(pixels, nullptr);
    int best = 1 << 30;
    for (const auto& ref : references_)
        best = std::min(best, differingSamples(ref, static_cast<const uint8_t*>(pixels), 1));
    EXPECT_LE(best, 320 * 240 * 2 / 100);
    next(0);
    TImageProps taken{};
    while (out(0, &taken, pixels_.data()) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(taken.CamNum, 0);
    EXPECT_EQ(taken.Width, 320);

    // Out of range: nothing, no crash.
    EXPECT_EQ(props(1, &r), 0);
    EXPECT_EQ(props(-1, &r), 0);
    void* none = &r;
    ptr(5, &none);
    EXPECT_EQ(none, nullptr);
    next(-3);
    EXPECT_EQ(out(9, &taken, pixels_.data()), 0);
}

// A stream that cannot be read in step (no part header after the multipart head, or no picture
// kind the library knows) is reported at once and connected again, not left to the 5 s time-out.
TEST_F(StreamTest, StreamThatCannotBeReadIsReportedAtOnce) {
    constexpr int kTimeoutMs = 5000;
    const struct {
        const char* partHeader;
        int status;
        size_t preamble; // bytes of text before the first part
    } cases[] = {{"--myboundary\r\nContent-Type: image/jpeg\r\n\r\n", 35, 0},
                 {"--myboundary\r\nContent-Type: image/png\r\nContent-Length: 9\r\n\r\n", 38, 0},
                 // Text before a part is read past only up to 64 KB: one line longer than that is a
                 // head that cannot be read.
                 {"--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 9\r\n\r\n", 35, 70000}};
    for (const auto& c : cases) {
        MjpegServer server(frames_, MjpegServer::Auth::None, kUser, kPassword);
        server.setPartHeader([&](size_t) { return std::string(c.partHeader); });
        server.setPreamble(std::string(c.preamble, 'x'));
        ASSERT_TRUE(server.start());
        startCamera(kDLinkDcs9xx, server.port(), 320);
        // Told, and connected again, each before the socket time-out could have ended the connection
        // (the product's own limit, not a guess of the machine's speed); never told as a time-out.
        EXPECT_TRUE(waitForStatus(c.status, kTimeoutMs)) << c.partHeader << readLog("IPCam_0.log");
        EXPECT_EQ(std::count(statuses_.begin(), statuses_.end(), 33), 0) << c.partHeader;
        EXPECT_TRUE(server.waitForStreams(2, kTimeoutMs)) << c.partHeader;
        EXPECT_EQ(close_(), 0);
        opened_ = false;
        unload();
        statuses_.clear();
    }
}

// Only a delivered picture ends a run of failed tries: parts that never decode do not. The stream is
// given up after the no-picture time, and each new try waits longer than the one before.
TEST_F(StreamTest, PicturesThatNeverDecodeDoNotResetTheBackOff) {
    std::vector<uint8_t> garbage = {0xFF, 0xD8};
    garbage.resize(3000, 0x5A);
    garbage.insert(garbage.end(), {0xFF, 0xD9});
    MjpegServer server({garbage}, MjpegServer::Auth::None, kUser, kPassword);
    ASSERT_TRUE(server.start());
    startCamera(kDLinkDcs9xx, server.port(), 320);
    const auto pauses = restartPauses("no picture for", "Connecting TCP socket", 2);
    ASSERT_EQ(pauses.size(), 2u) << readLog("IPCam_0.log");
    // Each pause is at least its back-off, 0.5 s and then twice that (a tenth of a second less, as
    // the rows are stamped): lower bounds, which no delay of a busy machine breaks.
    EXPECT_GE(pauses[0], 0.4);
    EXPECT_GE(pauses[1], 0.9) << readLog("IPCam_0.log");
    EXPECT_NE(readLog("IPCam_0.log").find("damaged picture dropped"), std::string::npos);
}

// The camera-list exports of a set-up host: a camera added, given its settings and started, then
// deleted; indices out of range are refused with a row and change nothing.
TEST_F(StreamTest, CamerasAddedSetStartedAndDeletedThroughTheExports) {
    MjpegServer server(frames_, MjpegServer::Auth::Basic, kUser, kPassword);
    ASSERT_TRUE(server.start());
    writeSettings({CameraSlot{kDLinkDcs9xx, "127.0.0.1", 1, kUser, kPassword}});
    load();
    TIpCamLayout l = layout({1});
    ASSERT_EQ(open_(1, 1, &l), 1);
    opened_ = true;
    auto entry = [this](const char* name) { return zel::os::libraryProc(lib_, name); };
    auto add = reinterpret_cast<void (*)()>(entry("_IpCamLinkAddCamera"));
    auto setParams = reinterpret_cast<void (*)(int32_t, const TCamRegParams*)>(entry("_IpCamLinkSetParams"));
    auto setStart = reinterpret_cast<void (*)(int32_t, const TStartParams*)>(entry("_IpCamLinkSetStartParams"));
    auto del = reinterpret_cast<void (*)(int32_t)>(entry("_IpCamLinkDelCamera"));
    auto delAll = reinterpret_cast<void (*)()>(entry("_IpCamLinkDelCameraAll"));
    auto imageOut = reinterpret_cast<int32_t (*)(int32_t, TImageProps*, void*)>(entry("_IpCamLinkGetImageOut"));
    ASSERT_TRUE(add && setParams && setStart && del && delAll && imageOut);

    EXPECT_EQ(getStatus_(1), 34);
    add();
    EXPECT_EQ(getStatus_(1), 0); // made, no video client yet
    TCamRegParams rec;
    rec.ModelID = static_cast<int32_t>(kDLinkDcs9xx);
    rec.IPAddress = "127.0.0.1";
    rec.PortHTTP = server.port();
    rec.Username = kUser;
    rec.Password = kPassword;
    setParams(1, &rec);
    TStartParams start{};
    start.Color = 1;
    setStart(1, &start);
    TImageProps props{};
    const auto end = Clock::now() + std::chrono::milliseconds(kHangMs);
    while (imageOut(1, &props, pixels_.data()) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(props.Width, 320) << readLog("IPCam_1.log");
    EXPECT_EQ(props.Height, 240);
    int best = 1 << 30;
    for (const auto& ref : references_)
        best = std::min(best, differingSamples(ref, pixels_.data(), 1));
    EXPECT_LE(best, 320 * 240 * 2 / 100);

    setParams(5, &rec);
    setStart(-1, &start);
    del(5);
    EXPECT_EQ(getStatus_(2), 34);
    del(1);
    EXPECT_EQ(getStatus_(1), 34);
    EXPECT_EQ(getStatus_(0), 0);
    delAll();
    EXPECT_EQ(getStatus_(0), 34);
    const std::string main = readLog("Main.log");
    for (const char* row : {"_AddCamera() [index=1]", "_SetParams(1, Params)", "_SetStartParams( index=1, params={0, 1, 0} )",
                            "in _SetParams(5, Params) index out of range",
                            "in _SetStartParams( index=-1, Params) index out of range", "_DelCamera() [index=1]",
                            "in _DelCamera(5) index out of range", "_DeleteCameraAll"})
        EXPECT_NE(main.find(row), std::string::npos) << row;
}

// Cameras write their streams in ways of their own: a multipart preamble of some KB before the
// first part, or part headers in capitals. The pictures are found all the same, on the first stream
// (a stream read wrong would be given up and begun again, and never give a picture).
TEST_F(StreamTest, PartsWrittenTheCamerasWayAreRead) {
    std::string preamble;
    while (preamble.size() < 3000)
        preamble += "This is a multi-part message in MIME format.\r\n";
    const struct {
        const char* name;
        std::string preamble;
        std::function<std::string(size_t)> partHeader;
    } cameras[] = {
        {"preamble", preamble, nullptr},
        {"capitals", "", [](size_t n) {
             return "--myboundary\r\nCONTENT-TYPE: IMAGE/JPEG\r\nCONTENT-LENGTH: " + std::to_string(n) + "\r\n\r\n";
         }},
    };
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera.name);
        MjpegServer server(frames_, MjpegServer::Auth::None, kUser, kPassword);
        server.setPreamble(camera.preamble);
        if (camera.partHeader)
            server.setPartHeader(camera.partHeader);
        ASSERT_TRUE(server.start());
        startCamera(kDLinkDcs9xx, server.port(), 320);
        TVideoOut desc{};
        ASSERT_TRUE(waitForPicture(desc)) << readLog("IPCam_0.log");
        expectSourcePicture(desc);
        EXPECT_EQ(server.streamsStarted(), 1) << readLog("IPCam_0.log");
        EXPECT_EQ(close_(), 0);
        opened_ = false;
        unload();
    }
}

// A picture the decoder finds damaged or cut short is dropped (and counted in the log), never
// handed to the host: JPEGs cut in half, or a chunked body sent to an HTTP/1.0 request.
TEST_F(StreamTest, DamagedPicturesAreDropped) {
    std::vector<uint8_t> half = frames_[1];
    half.resize(half.size() / 2);
    const struct {
        const char* name;
        std::vector<std::vector<uint8_t>> frames;
        bool chunked;
    } cameras[] = {{"chunked body", frames_, true}, {"cut in half", {frames_[0], half}, false}};
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera.name);
        MjpegServer server(camera.frames, MjpegServer::Auth::None, kUser, kPassword);
        server.setChunked(camera.chunked);
        ASSERT_TRUE(server.start());
        startCamera(kDLinkDcs9xx, server.port(), 320);
        // Watched for as many pictures as the camera sends in two seconds, until the log tells a
        // dropped one, and, where whole pictures come between the damaged ones, until five of them
        // came; counted by what the camera sent, however long a busy machine takes to connect.
        const size_t watched = 2000 / size_t(server.pictureIntervalMs());
        const int wanted = camera.chunked ? 0 : 5;
        const auto dropped = [&] {
            return readLog("IPCam_0.log").find("damaged picture dropped") != std::string::npos;
        };
        int pictures = 0;
        TVideoOut desc{};
        for (const auto end = Clock::now() + std::chrono::milliseconds(kHangMs);
             Clock::now() < end && (server.pictureTimes().size() < watched || pictures < wanted || !dropped());) {
            if (!waitForPicture(desc, 100))
                continue;
            ++pictures;
            int best = 1 << 30;
            for (const auto& ref : references_)
                best = std::min(best, differingSamples(ref, pixels_.data(), 1));
            ASSERT_LE(best, 320 * 240 * 2 / 100) << "picture " << pictures << " is not a source picture";
        }
        EXPECT_GE(pictures, wanted) << readLog("IPCam_0.log");
        EXPECT_TRUE(dropped()) << readLog("IPCam_0.log");
        EXPECT_EQ(close_(), 0);
        opened_ = false;
        unload();
    }
}
