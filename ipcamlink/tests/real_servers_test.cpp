// The library against real camera server software started here on loopback: GStreamer's RTSP server
// (H.264 and JPEG, RTP interleaved over TCP, no authentication, Basic or Digest). A relay between
// the two keeps what the library sent, so credentials are checked on the wire.
#include "host_fixture.h"
#include "server_process.h"
#include "tcp_relay.h"


#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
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
        ASSERT_TRUE(camera_.start(gstCameraArgs(auth, kUser, password, port), &error))
            << "GStreamer's RTSP server did not start: " << error;
    }

    void startRelay() {
        relay_ = std::make_unique<TcpRelay>(camera_.port());
        ASSERT_TRUE(relay_->start()) << "the relay cannot listen on loopback";
    }

    // One RTSP camera in one group, its video codec 0 (JPEG) or 2 (H.264), through the relay when there is one.
    void openCamera(int videoCodec, const std::string& password = kPassword) {
        openModel(kApixBox, videoCodec, password);
    }

    void openModel(uint32_t model, int videoCodec, const std::string& password) {
        writeCamera(model, videoCodec, password);
        startLibrary();
    }

    void writeCamera(uint32_t model, int videoCodec, const std::string& password) {
        const uint16_t port = relay_ ? relay_->port() : camera_.port();
        writeSettings({CameraSlot{model, "127.0.0.1", port, kUser, password, port, videoCodec}});
    }

    void startLibrary() { startOneCamera(); }

    void closeCamera() {
        EXPECT_EQ(close_(), 0);
        opened_ = false;
        unload();
    }

    bool waitForPicture(int timeoutMs = kHangMs) { return countPictures(1, timeoutMs) == 1; }

    // Pictures taken within timeoutMs, at most `wanted`; -1 for a picture of another size.
    int countPictures(int wanted, int timeoutMs) {
        return countPicturesUntil(wanted, timeoutMs, [] { return false; });
    }

    // countPictures that ends early once `over` holds and no picture is waiting.
    int countPicturesUntil(int wanted, int timeoutMs, const std::function<bool()>& over) {
        int n = 0;
        TVideoOut desc{};
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end && n < wanted) {
            if (getVideoOut_(0, &desc, pixels_.data()) == 1) {
                if (desc.Width != 320 || desc.LastLine != 240)
                    return -1;
                ++n;
                if (relay_)
                    relay_->partTaken();
                continue;
            }
            if (over())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return n;
    }

    std::string log() { return readLog("IPCam_0.log"); }

    // Whether the camera came to report its credentials refused (access denied).
    bool reportsRefusal() {
        const auto seen = statusesUntil(31);
        return !seen.empty() && seen.back() == 31;
    }

    ServerProcess camera_;
    std::unique_ptr<TcpRelay> relay_;
    std::vector<uint8_t> pixels_;
};

// Requests on the wire that carried credentials, and those that did not.
std::pair<int, int> requestsWithAndWithoutCredentials(const std::string& wire) {
    std::pair<int, int> n{0, 0};
    for (size_t at = 0, end; (end = wire.find("\r\n\r\n", at)) != std::string::npos; at = end + 4)
        ++(wire.substr(at, end - at).find("\r\nAuthorization:") != std::string::npos ? n.first : n.second);
    return n;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at)
        ++n;
    return n;
}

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
        // Each start in a process of its own, as the host program starts.
        writeCamera(kApixBox, start % 2 ? 0 : 2, kPassword);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            load();
            TIpCamLayout l = layout({1});
            TDigReq item = colourItem();
            const bool ok = open_(1, 1, &l) == 1 && digReq_(0, 1, &item, 0) == 0 && waitForPicture();
            close_();
            std::_Exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "start " << start << "\n" << log();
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
    ASSERT_TRUE(waitForPicture()) << log();
}

TEST_F(RealServerTest, StatusLineInASegmentOfItsOwn) {
    startServer("none");
    startRelay();
    relay_->splitReplies(30);
    openCamera(2);
    ASSERT_TRUE(waitForPicture()) << log();
}

// Cameras that stall after PLAY are retried without holding up the good camera beside them. Each
// stalled camera times out after 5 s and starts again; a camera's shutdown may wait up to 2 s for its
// decoder, and the network thread runs the stalled cameras' shutdowns one after the other: held up
// by them, the good camera would stand still for 2 s each, 8 s for four. Going on, its pictures come
// 25 a second, or a second or two apart where the sanitizers share a busy machine. Its longest
// stand-still, from the first picture until every stalled camera has been tried again, is held to
// half of what the four shutdowns would cost.
TEST_F(RealServerTest, StalledCameraDoesNotHoldUpTheOthers) {
    constexpr int kStalled = 4;
    constexpr int kShutdownWaitMs = 2000; // the longest a camera's shutdown waits for its decoder
    startServer("none");
    startRelay();
    relay_->stallAfterPlay();
    std::vector<CameraSlot> slots{CameraSlot{kApixBox, "127.0.0.1", camera_.port(), kUser, kPassword,
                                             camera_.port(), 2}};
    for (int i = 0; i < kStalled; ++i)
        slots.push_back(
            CameraSlot{kApixBox, "127.0.0.1", relay_->port(), kUser, kPassword, relay_->port(), 2});
    writeSettings(slots);
    load();
    TIpCamLayout l = layout(std::vector<int>(slots.size(), 1));
    ASSERT_EQ(open_(1, 1, &l), int(slots.size()));
    opened_ = true;
    TDigReq item = colourItem();
    for (int group = 0; group < int(slots.size()); ++group)
        ASSERT_EQ(digReq_(group, 1, &item, 0), 0) << group;
    ASSERT_TRUE(waitForPicture()) << log();
    TVideoOut desc{};
    const auto start = Clock::now();
    auto last = start;
    auto longest = Clock::duration::zero(), longestEnded = longest;
    auto standStill = [&] {
        if (Clock::now() - last > longest)
            longest = Clock::now() - last, longestEnded = Clock::now() - start;
    };
    // Each stalled camera has been tried again once it has a second connection (a hang is CTest's).
    while (relay_->connections() < 2 * kStalled) {
        if (getVideoOut_(0, &desc, pixels_.data()) == 1) {
            standStill();
            last = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    standStill();
    using std::chrono::duration_cast, std::chrono::milliseconds;
    EXPECT_LT(duration_cast<milliseconds>(longest).count(), kStalled * kShutdownWaitMs / 2)
        << "the good camera stood still until " << duration_cast<milliseconds>(longestEnded).count()
        << " ms after the stall began";
    // Silence is a socket time-out or, as the two clocks run alike, a stream without pictures.
    for (int camera = 1; camera <= kStalled; ++camera) {
        const std::string stalled = readLog("IPCam_" + std::to_string(camera) + ".log");
        EXPECT_TRUE(stalled.find("Timeout on socket operations") != std::string::npos ||
                    stalled.find("no picture for 5 sec.") != std::string::npos)
            << stalled;
    }
}

// Pictures that arrive in bursts (a loaded camera or network) all reach the host.
TEST_F(RealServerTest, PicturesInBurstsAreNotLost) {
    startServer("none");
    startRelay();
    relay_->burst(160); // about four pictures at a time
    openCamera(0);
    ASSERT_TRUE(waitForPicture()) << log();
    // 25 pictures a second for 4 s; a burst still on its way at the end may be missing.
    EXPECT_GE(countPictures(1000, 4000), 100 - 8) << log();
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
    const auto seen = statusesUntil(31);
    ASSERT_FALSE(seen.empty()) << log();
    EXPECT_EQ(seen.back(), 31) << log();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 33), 0);
}

INSTANTIATE_TEST_SUITE_P(Schemes, RealServerAuthTest,
                         ::testing::Values(AuthCase{"basic", "Basic "}, AuthCase{"digest", "Digest "}),
                         [](const auto& info) { return std::string(info.param.server); });

// An MJPEG camera behind lighttpd's Digest authentication, which checks realm, qop, nc, cnonce and
// the request target as RFC 7616 asks.
class HttpCameraTest : public RealServerTest {
protected:
    static constexpr uint32_t kDLink = 0xBE7F81AC; // "/video/mjpg.cgi", part headers searched from 60

    void startLighttpd(int rate = 10, const std::string& algorithm = "MD5") {
        const std::string dir = (root_.path() / "lighttpd").string();
        ASSERT_EQ(renderMjpegParts(dir, rate), "");
        const uint16_t port = freeLoopbackPort();
        ASSERT_NE(port, 0);
        std::string error;
        ASSERT_TRUE(camera_.startOnPort(lighttpdCameraArgs(dir, port, kUser, kPassword, rate, algorithm), port,
                                        kHangMs, &error))
            << "lighttpd did not start: " << error;
    }
};

// Every part of the stream is found, and none waits for a time-out: the camera's stream stops after
// 20 parts, and each of them, the last one too, becomes a picture, on the one connection that
// answered the challenge. Judged by what the camera sent, however late a busy machine connects or
// takes the pictures (the parts go out no further ahead of the pictures taken than the library's
// ring holds); a part missed or held back for more of the stream would leave the library waiting
// until its time-out, which ends the wait.
TEST_F(HttpCameraTest, EveryPictureOfADigestProtectedStream) {
    constexpr int kParts = 20;
    startLighttpd();
    startRelay();
    relay_->stopAfterParts("--ffmpeg\r\n", kParts);
    relay_->paceParts(4);
    openModel(kDLink, 0, kPassword);
    int status = 0;
    const auto ended = [&] { // broken, timed out, unreadable, started again
        if (const int s = getStatus_(0); s == 32 || s == 33 || s == 35 || s == 38)
            status = s;
        return status != 0;
    };
    EXPECT_EQ(countPicturesUntil(kParts, kHangMs, ended), kParts) << "status " << status << "\n" << log();
    EXPECT_EQ(relay_->partsPassed(), kParts);
    EXPECT_EQ(countOf(relay_->sent(), "GET /video/mjpg.cgi"), 2u) << log();
    const auto lines = authorizationLines(relay_->sent());
    ASSERT_FALSE(lines.empty());
    const std::string wire = relay_->sent();
    EXPECT_EQ(wire.substr(0, wire.find("\r\n\r\n")).find("Authorization"), std::string::npos);
    for (const auto& l : lines) {
        EXPECT_EQ(l.rfind("Digest ", 0), 0u) << l;
        EXPECT_NE(l.find("uri=\"/video/mjpg.cgi?profileid=1\""), std::string::npos) << l;
    }
}

TEST_F(HttpCameraTest, WrongPasswordIsReportedAtOnceAsAccessDenied) {
    startLighttpd();
    openModel(kDLink, 0, "wrong");
    const auto seen = statusesUntil(31);
    ASSERT_FALSE(seen.empty()) << log();
    EXPECT_EQ(seen.back(), 31) << log();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 33), 0);
}

TEST_F(HttpCameraTest, ServerGoneMidStreamIsNoticedAtOnce) {
    startLighttpd();
    openModel(kDLink, 0, kPassword);
    ASSERT_TRUE(waitForPicture()) << log();
    camera_.kill();
    const auto seen = statusesUntil(32);
    ASSERT_FALSE(seen.empty()) << log();
    EXPECT_EQ(seen.back(), 32) << log();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 33), 0) << log(); // not left to the time-out
}

// Cameras that lock an account after repeated failures must see few refused tries: each round
// starts without credentials and answers the fresh challenge once, and after a refusal the next
// round waits long (15 s, growing to 5 minutes), not the half second of a camera that is away.
// Once the refusal is reported, 4 s of that wait go by: a busy machine only holds a round back.
TEST_P(RealServerAuthTest, WrongPasswordIsTriedOncePerRound) {
    startServer(GetParam().server);
    startRelay();
    openCamera(2, "wrong");
    ASSERT_TRUE(reportsRefusal()) << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    const std::string wire = relay_->sent();
    const auto [refused, plain] = requestsWithAndWithoutCredentials(wire);
    EXPECT_LE(refused, plain) << log();
    EXPECT_EQ(countOf(wire, "OPTIONS rtsp://"), 1u) << log(); // one round
}

TEST_F(HttpCameraTest, WrongPasswordIsTriedOncePerRequest) {
    startLighttpd();
    startRelay();
    openModel(kDLink, 0, "wrong");
    ASSERT_TRUE(reportsRefusal()) << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    const std::string wire = relay_->sent();
    const auto [refused, plain] = requestsWithAndWithoutCredentials(wire);
    EXPECT_LE(refused, plain) << log();
    // One round of the stream request (without credentials, then with them), not one every few seconds.
    EXPECT_EQ(countOf(wire, "GET /video/mjpg.cgi"), 2u) << log();
}

// RFC 7616: a server that asks for SHA-256 only gets SHA-256.
TEST_F(HttpCameraTest, Sha256DigestIsAnswered) {
    startLighttpd(10, "SHA-256");
    startRelay();
    openModel(kDLink, 0, kPassword);
    ASSERT_EQ(countPictures(5, kHangMs), 5) << log();
    const auto lines = authorizationLines(relay_->sent());
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines)
        EXPECT_NE(l.find("algorithm=SHA-256"), std::string::npos) << l;
}

// An installation opens all cameras of a video recorder at once: sixteen sessions on one server
// (a shared media, whose stream is already running when later sessions ask for PLAY), every one
// delivering without a failed session, start after start. The server sends 5 pictures a second,
// a key picture each second as at 25: sixteen streams at 25 a second kept the server, the
// library's network thread and its decoders so busy on a loaded machine that a session went past
// the library's 5 s time-out, which is the library's own behaviour and stands.
TEST_F(RealServerTest, SixteenCamerasOfOneServerStartedAtOnce) {
    constexpr int kGroups = 4, kCameras = 16;
    std::string error;
    ASSERT_TRUE(camera_.start(gstCameraArgs("none", kUser, kPassword, 0, "320x240", 5), &error))
        << "GStreamer's RTSP server did not start: " << error;
    std::vector<CameraSlot> slots(kCameras, CameraSlot{kApixBox, "127.0.0.1", camera_.port(), kUser, kPassword,
                                                       camera_.port(), 2});
    writeSettings(slots);
    for (int trial = 0; trial < 20; ++trial) {
        load();
        TIpCamLayout l = layout({4, 4, 4, 4});
        ASSERT_EQ(open_(1, 1, &l), kGroups);
        opened_ = true;
        // Four cameras a group, each tagged with its number, which its pictures carry.
        for (int g = 0; g < kGroups; ++g) {
            TDigReq items[4];
            for (int j = 0; j < 4; ++j) {
                items[j] = colourItem(static_cast<uint32_t>(g * 4 + j));
                items[j].Input = j;
            }
            ASSERT_EQ(digReq_(g, 4, items, 0), 0);
        }
        std::vector<bool> delivered(kCameras, false);
        std::vector<int> failures;
        TVideoOut desc{};
        const auto end = Clock::now() + std::chrono::milliseconds(kHangMs);
        while (Clock::now() < end && std::count(delivered.begin(), delivered.end(), false) > 0) {
            for (int c = 0; c < kCameras; ++c)
                if (const int s = getStatus_(c); s >= 30)
                    failures.push_back(c * 100 + s);
            for (int g = 0; g < kGroups; ++g)
                while (getVideoOut_(g, &desc, pixels_.data()) == 1)
                    if (desc.Tag < kCameras)
                        delivered[desc.Tag] = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int c = 0; c < kCameras; ++c)
            EXPECT_TRUE(delivered[c]) << "trial " << trial << ", camera " << c << "\n"
                                      << readLog("IPCam_" + std::to_string(c) + ".log");
        EXPECT_TRUE(failures.empty()) << "trial " << trial << ": camera*100+status " << ::testing::PrintToString(failures);
        closeCamera();
        if (HasFailure())
            return;
    }
}

// Interleaved packets may be as long as their 16-bit length field allows (GStreamer's JPEG
// payloader with a large packet size). Packets longer than the library takes are skipped whole and
// counted in one row a session; no picture comes of them, so the status never reads normal: the
// time-out is reported and the session starts again.
TEST_F(RealServerTest, OversizePacketsGiveATimeOutNotANormalStatus) {
    std::string error;
    ASSERT_TRUE(camera_.start(gstCameraArgs("none", kUser, kPassword, 0, "320x240", 25,
                                            {"--mtu", "60000", "--quality", "95", "--pattern", "smpte"}),
                              &error))
        << "GStreamer's RTSP server did not start: " << error;
    openCamera(0);
    const auto seen = statusesUntil(33);
    ASSERT_FALSE(seen.empty()) << log();
    EXPECT_EQ(seen.back(), 33) << log();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 0) << log();
    const auto again = statusesUntil(21);
    ASSERT_FALSE(again.empty()) << log();
    EXPECT_EQ(again.back(), 21) << log();
    const std::string text = log();
    const size_t sessions = countOf(text, "Receiving RTSP-stream started.");
    EXPECT_GE(countOf(text, "such packets are skipped and counted"), 1u) << text;
    EXPECT_LE(countOf(text, "such packets are skipped and counted"), sessions) << text;
    EXPECT_LT(text.size(), 100000u);
}
