// The library against real camera server software started here on loopback: GStreamer's RTSP server
// (H.264 and JPEG, RTP interleaved over TCP, no authentication, Basic or Digest). A relay between
// the two keeps what the library sent, so credentials are checked on the wire.
#include "host_fixture.h"
#include "server_process.h"
#include "tcp_relay.h"

#include "platform/registry/registry.h"

#include <chrono>
#include <regex>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kApixBox = 0x80012FE7; // RTSP video at "/<codec>"
const std::string kUser = "viewer";
const std::string kPassword = "s3cret pw";

class RealServerTest : public IpCamLinkHost {
protected:
    void SetUp() override { pixels_.resize(12'000'000); }

    void TearDown() override {
        IpCamLinkHost::TearDown();
        if (relay_)
            relay_->stop();
        camera_.stop();
    }

    void startServer(const std::string& auth, const std::string& password = kPassword, uint16_t port = 0) {
        std::string error;
        ASSERT_TRUE(camera_.start(gstCameraArgs(auth, kUser, password, port), 20000, &error))
            << "GStreamer's RTSP server did not start: " << error;
    }

    void startRelay() {
        relay_ = std::make_unique<TcpRelay>(camera_.port());
        ASSERT_TRUE(relay_->start()) << "the relay cannot listen on loopback";
    }

    // One camera in one group, its video codec 0 (JPEG) or 2 (H.264), through the relay when there is one.
    void openCamera(int videoCodec, const std::string& password = kPassword) {
        writeSettings({CameraSlot{kApixBox, "127.0.0.1", 1, kUser, password}});
        const auto slot = zel::reg::Key::create("HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\ipcam\\Slot0");
        slot.writeDword("PortRTSP", relay_ ? relay_->port() : camera_.port());
        slot.writeDword("VideoCodec", static_cast<uint32_t>(videoCodec));
        load();
        TIpCamLayout l = layout({1});
        ASSERT_EQ(open_(1, 1, &l), 1);
        opened_ = true;
        TDigReq item{};
        item.Tag = 5;
        item.Width = 320;
        item.Colour = 1;
        ASSERT_EQ(digReq_(0, 1, &item, 0), 0);
    }

    void closeCamera() {
        EXPECT_EQ(close_(), 0);
        opened_ = false;
        unload();
    }

    bool waitForPicture(int timeoutMs = 15000) {
        TVideoOut desc{};
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            if (getVideoOut_(0, &desc, pixels_.data()) == 1)
                return desc.Width == 320 && desc.LastLine == 240;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Status codes the camera reports within timeoutMs, until `until` shows up.
    std::vector<int> statusesUntil(int until, int timeoutMs) {
        std::vector<int> seen;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            const int s = getStatus_(0);
            if (s != 0)
                seen.push_back(s);
            if (s == until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return seen;
    }

    std::string log() { return readLog("IPCam_0.log"); }

    ServerProcess camera_;
    std::unique_ptr<TcpRelay> relay_;
    std::vector<uint8_t> pixels_;
};

std::vector<std::string> authorizationLines(const std::string& wire) {
    std::vector<std::string> out;
    const std::regex re("Authorization: ([^\r\n]*)");
    for (auto it = std::sregex_iterator(wire.begin(), wire.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

} // namespace

// GStreamer's session ids hold characters beyond letters and digits about half the time; every
// start must still reach PLAY and pictures.
TEST_F(RealServerTest, EveryColdStartDeliversPictures) {
    startServer("none");
    for (int start = 0; start < 20; ++start) {
        openCamera(start % 2 ? 0 : 2);
        ASSERT_TRUE(waitForPicture()) << "start " << start << "\n" << log();
        closeCamera();
    }
}

TEST_F(RealServerTest, CameraKilledAndRestartedDeliversAgain) {
    startServer("none");
    const uint16_t port = camera_.port();
    openCamera(2);
    ASSERT_TRUE(waitForPicture()) << log();
    camera_.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    startServer("none", kPassword, port);
    // Within the longest back-off between tries (8 s), plus the session set-up.
    ASSERT_TRUE(waitForPicture(8000 + 6000)) << log();
}

TEST_F(RealServerTest, StatusLineInASegmentOfItsOwn) {
    startServer("none");
    startRelay();
    relay_->splitReplies(30);
    openCamera(2);
    ASSERT_TRUE(waitForPicture()) << log();
}

struct AuthCase {
    const char* server;
    const char* scheme;
};

class RealServerAuthTest : public RealServerTest, public ::testing::WithParamInterface<AuthCase> {};

// Credentials cross the wire only in the scheme the server's challenge names, never before it.
TEST_P(RealServerAuthTest, PicturesWithCredentialsOnlyInTheChallengedScheme) {
    startServer(GetParam().server);
    startRelay();
    openCamera(2);
    ASSERT_TRUE(waitForPicture()) << log();
    const std::string wire = relay_->sent();
    const auto first = wire.substr(0, wire.find("\r\n\r\n"));
    EXPECT_EQ(first.find("Authorization"), std::string::npos) << first;
    const auto lines = authorizationLines(wire);
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines)
        EXPECT_EQ(l.rfind(GetParam().scheme, 0), 0u) << l;
}

TEST_P(RealServerAuthTest, WrongPasswordIsReportedAtOnceAsAccessDenied) {
    startServer(GetParam().server);
    openCamera(2, "wrong");
    const auto seen = statusesUntil(31, 4000);
    ASSERT_FALSE(seen.empty()) << log();
    EXPECT_EQ(seen.back(), 31) << log();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 33), 0);
}

INSTANTIATE_TEST_SUITE_P(Schemes, RealServerAuthTest,
                         ::testing::Values(AuthCase{"basic", "Basic "}, AuthCase{"digest", "Digest "}),
                         [](const auto& info) { return std::string(info.param.server); });
