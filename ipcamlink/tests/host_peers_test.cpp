// Cameras on loopback that misbehave, each in its own way: what the status reads and when, the
// pictures the host gets and whether the session starts again. Pictures that stop in any way are
// noticed by the picture clock alone; replies spelt in odd but lawful ways play; light damage to a
// stream costs pictures, not sessions.
#include "host_fixture.h"
#include "mjpeg_server.h"
#include "reference_jpeg.h"
#include "rtsp_server.h"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kAxis = 0x529CB32F;        // RTSP video, settings over HTTP
constexpr uint32_t kDLinkDcs9xx = 0x1B0F7735; // MJPEG over HTTP, /mjpeg.cgi
const std::string kUser = "viewer";
const std::string kPassword = "pe:er&pw";
const std::string kSdpHead = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Cam\r\nt=0 0\r\n";
const std::string kJpegTrack = "m=video 0 RTP/AVP 26\r\na=control:trackID=1\r\n";
const std::string kH264Media = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
// A short page as cameras send with a reply; like any body it may hold a blank line.
const std::string kPage =
    "<html>\r\n<head><title>ZelCam</title></head>\r\n\r\n<body>ZelCam</body>\r\n</html>\r\n";

std::vector<uint8_t> readBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The sources, made once per process in a folder of their own: JPEG pictures, and the RTP packets
// FFmpeg sends for JPEG pictures and for H.264 at 25 pictures a second with a key frame every 12.
struct Sources {
    std::vector<std::vector<uint8_t>> jpegs;
    std::vector<std::vector<uint8_t>> jpegRtp;
    std::vector<std::vector<uint8_t>> h264Rtp;
    std::string h264Fmtp;
};

const Sources& sources() {
    static const Sources s = [] {
        Sources out;
        const fs::path dir = fs::temp_directory_path() / ("ipcam-peers-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const std::string jpeg =
            "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 4 -pix_fmt yuvj420p -q:v 4 ";
        if (runFfmpeg(jpeg + "\"" + (dir / "f%d.jpg").string() + "\""))
            for (int i = 1; i <= 4; ++i)
                out.jpegs.push_back(readBytes(dir / ("f" + std::to_string(i) + ".jpg")));
        std::string sdp;
        out.jpegRtp = captureRtp(jpeg + "-c:v mjpeg -huffman default", (dir / "j.sdp").string(), &sdp);
        out.h264Rtp =
            captureRtp("-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 -c:v libx264 -threads 1 "
                       "-profile:v baseline -pix_fmt yuv420p -g 12 -bf 0",
                       (dir / "h.sdp").string(), &sdp);
        std::smatch m;
        if (std::regex_search(sdp, m, std::regex("a=fmtp:96 ([^\r\n]+)")))
            out.h264Fmtp = m[1];
        fs::remove_all(dir);
        return out;
    }();
    return s;
}

using Respell = std::function<std::string(std::string)>;

// A reply's head (up to its blank line) rewritten by `f`; its body stays.
Respell inHead(Respell f) {
    return [f](std::string reply) {
        const size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? f(reply) : f(reply.substr(0, end + 4)) + reply.substr(end + 4);
    };
}

// Every ": " of a head written as `separator`.
Respell headSeparator(std::string separator) {
    return inHead([separator](std::string head) { return std::regex_replace(head, std::regex(": "), separator); });
}

// Every line of a head ended in `end`.
Respell lineEnds(std::string end) {
    return inHead([end](std::string head) { return std::regex_replace(head, std::regex("\r\n"), end); });
}

// A head of `bytes` bytes in all: one long line last.
Respell headOf(size_t bytes) {
    return inHead([bytes](std::string head) {
        const std::string field = "X-Padding: \r\n";
        return head.insert(head.size() - 2,
                           "X-Padding: " + std::string(bytes - head.size() - field.size(), 'a') + "\r\n");
    });
}

// A camera whose challenge keeps the connection, with its reply heads respelt by `f`.
std::function<void(MjpegServer&)> keptChallengeAnd(Respell f) {
    return [f](MjpegServer& s) {
        s.challengeKeepsConnection();
        s.respell(f);
    };
}

// Two Content-Length fields that disagree, the first naming bytes that never come.
Respell conflictingLengths() {
    return inHead([](std::string head) {
        return head.insert(head.find("\r\n") + 2, "Content-Length: 50\r\nContent-Length: 0\r\n");
    });
}

// The part head a camera writes before each picture, rewritten by `f`.
std::function<std::string(size_t)> partHead(Respell f) {
    return [f](size_t n) {
        return f("--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n");
    };
}

// A part head whose Content-Length field is written with `separator` after the colon.
std::function<std::string(size_t)> partSeparator(std::string separator) {
    return [separator](size_t n) {
        return "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length:" + separator + std::to_string(n) +
               "\r\n\r\n";
    };
}

bool marker(const std::vector<uint8_t>& packet) {
    return packet.size() > 1 && (packet[1] & 0x80);
}

enum class Outcome {
    Stops,   // pictures stop (or never come): the status leaves 1 and the session starts again
    Plays,   // pictures come on one session
    Refused, // the camera refuses the credentials: access denied
    Damaged, // pictures come on one session though some are damaged
    Unread,  // a reply cannot be read within bounds: refused (35) and the session starts again
    Prompt,  // a slow camera: each picture reaches the host within 0.5 s of its last packet
    // Of a stream that stops after kCountedPictures, damaged on its way: at least half of them, or
    // all but one, reach the host on one session, with no time-out while they come.
    HalfCome,
    AllButOneCome,
};

constexpr int kCountedPictures = 200; // 8 s, longer than the picture clock's 5 s

struct Peer {
    const char* name;
    bool rtsp; // else MJPEG over HTTP
    bool h264; // RTSP only
    std::function<void(RtspServer&)> rtspQuirk;
    std::function<void(MjpegServer&)> mjpegQuirk;
    // What the camera sends, MJPEG pictures or RTP packets; the sources when null.
    std::vector<std::vector<uint8_t>> (*media)();
    bool wrongPassword;
    Outcome outcome;
    bool picturesFirst; // for Stops: pictures come before they stop
    int connections = 1; // for Plays: the connections the camera sees before the pictures come
};

void PrintTo(const Peer& p, std::ostream* os) {
    *os << p.name;
}

std::vector<std::vector<uint8_t>> truncatedJpegs() {
    std::vector<std::vector<uint8_t>> out;
    for (auto f : sources().jpegs) {
        f.resize(f.size() / 2);
        out.push_back(f);
    }
    return out;
}

struct Observed {
    int pictures = 0;
    double lastPicture = 0; // seconds from the start; 0 when none came
    double reconnect = -1;  // when the second session began
    std::vector<std::pair<double, int>> statuses;

    bool read(int code, double from = -1) const {
        return std::any_of(statuses.begin(), statuses.end(),
                           [&](const auto& s) { return s.second == code && s.first >= from; });
    }
    std::string text() const {
        std::string out = std::to_string(pictures) + " pictures, last at " + std::to_string(lastPicture) +
                          " s, second session at " + std::to_string(reconnect) + " s; status:";
        int last = -1;
        for (const auto& [t, code] : statuses)
            if (code != last) {
                out += " " + std::to_string(code) + "@" + std::to_string(t).substr(0, 5);
                last = code;
            }
        return out;
    }
};

class PeerTest : public IpCamLinkHost, public ::testing::WithParamInterface<Peer> {
  protected:
    void SetUp() override {
        pixels_.resize(12'000'000);
        const Peer& p = GetParam();
        ASSERT_EQ(sources().jpegs.size(), 4u);
        ASSERT_GT(sources().jpegRtp.size(), 8u);
        ASSERT_GT(sources().h264Rtp.size(), 50u);
        const std::string password = p.wrongPassword ? "another" : kPassword;
        if (p.rtsp) {
            // The camera's settings requests go to its HTTP side.
            http_ = std::make_unique<MjpegServer>(std::vector<std::vector<uint8_t>>{{0xFF, 0xD8, 0xFF, 0xD9}},
                                                  MjpegServer::Auth::Basic, kUser, password);
            http_->setAnswer("/axis-cgi/admin/param.cgi", "root.Properties.Image.Resolution=320x240\r\n");
            ASSERT_TRUE(http_->start());
            const std::string h264Track =
                kH264Media + "a=fmtp:96 " + sources().h264Fmtp + "\r\na=control:trackID=1\r\n";
            rtsp_ = std::make_unique<RtspServer>(kSdpHead + (p.h264 ? h264Track : kJpegTrack),
                                                 p.media  ? p.media()
                                                 : p.h264 ? sources().h264Rtp
                                                          : sources().jpegRtp);
            if (p.rtspQuirk)
                p.rtspQuirk(*rtsp_);
            paceByTheHost(p.outcome);
            ASSERT_TRUE(rtsp_->start());
            writeSettings({CameraSlot{kAxis, "127.0.0.1", http_->port(), kUser, kPassword, rtsp_->port(),
                                      p.h264 ? 2 : 0}});
        } else {
            http_ = std::make_unique<MjpegServer>(p.media ? p.media() : sources().jpegs,
                                                  MjpegServer::Auth::Basic, kUser, password);
            if (p.mjpegQuirk)
                p.mjpegQuirk(*http_);
            ASSERT_TRUE(http_->start());
            writeSettings({CameraSlot{kDLinkDcs9xx, "127.0.0.1", http_->port(), kUser, kPassword}});
        }
        startOneCamera();
    }

    void TearDown() override {
        IpCamLinkHost::TearDown();
        if (rtsp_)
            rtsp_->stop();
        http_->stop();
    }

    // Where the count of pictures is the verdict, the camera runs at most a few pictures ahead of
    // what the host has taken (of those that can come): fewer than the host's ring holds, so a
    // host that the machine's load holds up loses none to it, as it would at a camera's own pace.
    void paceByTheHost(Outcome outcome) {
        constexpr size_t kLead = 4;
        if (outcome == Outcome::AllButOneCome)
            rtsp_->paceBy([this](size_t sent) { return static_cast<size_t>(taken_.load()) + 1 + kLead >= sent; });
        if (outcome == Outcome::HalfCome)
            rtsp_->paceBy([this](size_t sent) { return static_cast<size_t>(taken_.load()) + kLead >= sent / 2; });
    }

    int sessions() { return rtsp_ ? rtsp_->connections() : http_->streamsStarted(); }
    std::vector<Clock::time_point> pictureTimes() { return rtsp_ ? rtsp_->pictureTimes() : http_->pictureTimes(); }
    int pictureMs() { return rtsp_ ? rtsp_->pictureIntervalMs() : http_->pictureIntervalMs(); }

    // Takes pictures as a host does and reads the status, for at most `seconds`, until `done`; the
    // first session spans `connections` connections.
    Observed watch(double seconds, const std::function<bool(const Observed&)>& done, int connections = 1) {
        Observed o;
        const auto start = Clock::now();
        auto now = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
        TVideoOut desc{};
        while (now() < seconds) {
            // Pictures of the first session only.
            if (o.reconnect < 0 && sessions() > connections)
                o.reconnect = now();
            if (o.reconnect < 0 && getVideoOut_(0, &desc, pixels_.data()) == 1) {
                taken_ = ++o.pictures;
                o.lastPicture = now();
            }
            if (const int s = getStatus_(0); s != 0)
                o.statuses.emplace_back(now(), s);
            if (done(o))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return o;
    }

    std::unique_ptr<MjpegServer> http_;
    std::unique_ptr<RtspServer> rtsp_;
    std::vector<uint8_t> pixels_;
    std::atomic<int> taken_{0}; // pictures of the first session the host has taken
};

TEST_P(PeerTest, StatusPicturesAndSessions) {
    const Peer& p = GetParam();
    switch (p.outcome) {
    case Outcome::Stops: {
        const Observed o = watch(15, [](const Observed& o) { return o.reconnect >= 0; });
        SCOPED_TRACE(o.text());
        if (p.picturesFirst) {
            EXPECT_GT(o.pictures, 0) << readLog("IPCam_0.log");
        } else {
            EXPECT_EQ(o.pictures, 0);
            EXPECT_FALSE(o.read(1)) << "normal without a picture";
        }
        ASSERT_GE(o.reconnect, 0) << "no new session" << readLog("IPCam_0.log");
        EXPECT_LE(o.reconnect - o.lastPicture, 8.0) << readLog("IPCam_0.log");
        EXPECT_TRUE(o.read(33, o.lastPicture)) << readLog("IPCam_0.log");
        break;
    }
    case Outcome::Plays: {
        const Observed o = watch(4, [](const Observed& o) { return o.pictures >= 5; }, p.connections);
        SCOPED_TRACE(o.text());
        EXPECT_GE(o.pictures, 5) << readLog("IPCam_0.log");
        EXPECT_TRUE(o.read(1));
        EXPECT_FALSE(o.read(32) || o.read(33)) << readLog("IPCam_0.log");
        EXPECT_EQ(sessions(), p.connections);
        if (!p.rtsp) {
            EXPECT_EQ(http_->challenges(), 1);
        }
        // Every byte of the stream is read as what it is: no reply's bytes taken for stream data.
        EXPECT_EQ(readLog("IPCam_0.log").find("Corrupted _Frame"), std::string::npos)
            << readLog("IPCam_0.log");
        break;
    }
    case Outcome::Unread: {
        const Observed o = watch(4, [](const Observed& o) { return o.reconnect >= 0; });
        SCOPED_TRACE(o.text());
        EXPECT_EQ(o.pictures, 0);
        EXPECT_TRUE(o.read(35)) << readLog("IPCam_0.log");
        EXPECT_GE(o.reconnect, 0) << readLog("IPCam_0.log");
        EXPECT_FALSE(o.read(33)) << "refused at once, not left to the time-out";
        break;
    }
    case Outcome::Refused: {
        const Observed o = watch(3, [](const Observed& o) { return o.read(31); });
        SCOPED_TRACE(o.text());
        EXPECT_TRUE(o.read(31)) << readLog("IPCam_0.log");
        EXPECT_FALSE(o.read(33));
        break;
    }
    case Outcome::Prompt: {
        // The host takes pictures until the camera has sent two and half a second has passed.
        std::vector<Clock::time_point> got, sent;
        const auto end = Clock::now() + std::chrono::milliseconds(kHangMs);
        TVideoOut desc{};
        while (Clock::now() < end && (sent.size() < 2 || Clock::now() - sent[1] < std::chrono::milliseconds(600))) {
            if (getVideoOut_(0, &desc, pixels_.data()) == 1)
                got.push_back(Clock::now());
            getStatus_(0);
            sent = pictureTimes();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(sent.size(), 2u) << readLog("IPCam_0.log");
        ASSERT_GE(got.size(), 2u) << readLog("IPCam_0.log");
        for (size_t i = 0; i < 2; ++i) {
            const double delay = std::chrono::duration<double>(got[i] - sent[i]).count();
            EXPECT_GE(delay, 0.0) << "picture " << i;
            EXPECT_LE(delay, 0.5) << "picture " << i << readLog("IPCam_0.log");
        }
        // A camera slower than the picture clock is started again by it; a faster one plays on.
        if (pictureMs() < 5000) {
            EXPECT_EQ(sessions(), 1) << readLog("IPCam_0.log");
        }
        break;
    }
    case Outcome::Damaged: {
        ::testing::internal::CaptureStderr();
        const Observed o = watch(6, [](const Observed&) { return false; });
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        SCOPED_TRACE(o.text());
        // Two seconds a round, one damaged picture a second, a key frame every 12 pictures.
        EXPECT_GE(o.pictures, 40) << readLog("IPCam_0.log");
        EXPECT_EQ(sessions(), 1) << readLog("IPCam_0.log");
        EXPECT_FALSE(o.read(33) || o.read(38));
        const std::string log = readLog("IPCam_0.log");
        // The decoder's own messages are the camera's, in its log.
        EXPECT_NE(log.find("| ERR |Decoder: "), std::string::npos) << log;
        EXPECT_EQ(stderrText.find("h264"), std::string::npos) << stderrText;
        break;
    }
    case Outcome::HalfCome:
    case Outcome::AllButOneCome: {
        const Observed o = watch(
            30, [](const Observed& o) { return o.pictures >= kCountedPictures - 1 || o.reconnect >= 0; });
        SCOPED_TRACE(o.text());
        EXPECT_GE(o.pictures, p.outcome == Outcome::HalfCome ? kCountedPictures / 2 : kCountedPictures - 1)
            << readLog("IPCam_0.log");
        // The picture clock ends the session only once the stream has stopped.
        const auto timeOut = std::find_if(o.statuses.begin(), o.statuses.end(),
                                          [](const auto& s) { return s.second == 33 || s.second == 38; });
        EXPECT_TRUE(timeOut == o.statuses.end() || timeOut->first > o.lastPicture);
        if (p.outcome == Outcome::AllButOneCome) {
            EXPECT_NE(readLog("IPCam_0.log").find("damaged picture dropped"), std::string::npos);
        }
        break;
    }
    }
}

// The picture each packet of a stream belongs to, counted from 0.
std::vector<size_t> pictureOfPackets(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<size_t> n;
    size_t k = 0;
    for (const auto& q : packets) {
        n.push_back(k);
        k += marker(q);
    }
    return n;
}

// The packets of every 25th picture of the H.264 stream, damaged past their first 20 bytes.
void damageOnePictureASecond(size_t index, std::vector<uint8_t>& packet) {
    static const std::vector<size_t> picture = pictureOfPackets(sources().h264Rtp);
    if (picture[index] % 25 == 10)
        for (size_t k = 20; k < packet.size(); k += 3)
            packet[k] ^= 0xA5;
}

// The camera sends the first `pictures` pictures of its stream, every packet through `damage`, then
// a frame that never ends.
std::function<void(RtspServer&)> stopAfter(std::vector<std::vector<uint8_t>> (*media)(), int pictures,
                                           void (*damage)(size_t, std::vector<uint8_t>&)) {
    return [=](RtspServer& s) {
        const auto packets = media();
        size_t n = 0;
        for (int seen = 0; seen < pictures; ++n)
            seen += marker(packets[n % packets.size()]);
        s.trickleAfter(n, 300);
        s.mangle(damage);
    };
}

std::vector<std::vector<uint8_t>> h264Rtp() {
    return sources().h264Rtp;
}

// H.264 with a key frame every 10 s, its parameter sets in the stream before it as many cameras
// send them; made the first time a camera sends it.
std::vector<std::vector<uint8_t>> h264RtpLongGop() {
    static const auto packets = [] {
        const fs::path dir = fs::temp_directory_path() / ("ipcam-gop-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string sdp;
        auto out = captureRtp(
            "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 250 -c:v libx264 -threads 1 "
            "-profile:v baseline -pix_fmt yuv420p -g 250 -bf 0 -x264-params repeat-headers=1:scenecut=0",
            (dir / "g.sdp").string(), &sdp);
        fs::remove_all(dir);
        return out;
    }();
    return packets;
}

// The end of every picture garbled, a few bytes of its last packet, as on a noisy link.
void damageEveryPictureLightly(size_t, std::vector<uint8_t>& packet) {
    if (marker(packet))
        for (size_t k = packet.size() - packet.size() / 10; k < packet.size(); k += 7)
            packet[k] ^= 0x5A;
}

// The packets of the 26th picture cut short in its slice header: no picture can be made of it.
void cutPicture26(size_t index, std::vector<uint8_t>& packet) {
    static const std::vector<size_t> picture = pictureOfPackets(h264RtpLongGop());
    if (picture[index] == 25)
        packet.resize(std::min<size_t>(packet.size(), 14));
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, PeerTest,
    ::testing::Values(
        // Pictures stop, bytes go on.
        Peer{"RtspTrickleAfterTheLastPicture", true, false, [](RtspServer& s) { s.trickleAfter(40, 300); },
             nullptr, nullptr, false, Outcome::Stops, true},
        Peer{"MjpegPartThatNeverEnds", false, false, nullptr, [](MjpegServer& s) { s.trickleAfter(10, 300); },
             nullptr, false, Outcome::Stops, true},
        Peer{"MjpegDamagedPictures", false, false, nullptr, nullptr, truncatedJpegs, false, Outcome::Stops,
             false},
        Peer{"RtspJpegDamagedPayload", true, false,
             [](RtspServer& s) {
                 s.mangle([](size_t, std::vector<uint8_t>& p) {
                     // The scan data cut by markers that end the picture early.
                     for (size_t k = p.size() / 2; k + 1 < p.size(); k += 2) {
                         p[k] = 0xFF;
                         p[k + 1] = 0xD9;
                     }
                 });
             },
             nullptr, nullptr, false, Outcome::Stops, false},
        Peer{"RtspOversizePackets", true, false,
             [](RtspServer& s) {
                 // Every packet but the last of a picture is longer than the client takes.
                 s.mangle([](size_t, std::vector<uint8_t>& p) {
                     if (!marker(p))
                         p.resize(9000, 0);
                 });
             },
             nullptr, nullptr, false, Outcome::Stops, false},
        // Reply and part heads by the grammar.
        Peer{"RtspTwoSpaces", true, false, [](RtspServer& s) { s.respell(headSeparator(":  ")); }, nullptr,
             nullptr, false, Outcome::Plays, false},
        Peer{"RtspNoSpace", true, false, [](RtspServer& s) { s.respell(headSeparator(":")); }, nullptr,
             nullptr, false, Outcome::Plays, false},
        Peer{"RtspFolded", true, false, [](RtspServer& s) { s.respell(headSeparator(":\r\n ")); }, nullptr,
             nullptr, false, Outcome::Plays, false},
        Peer{"MjpegPartTwoSpaces", false, false, nullptr,
             [](MjpegServer& s) { s.setPartHeader(partSeparator("  ")); }, nullptr, false, Outcome::Plays,
             false},
        Peer{"MjpegPartNoSpace", false, false, nullptr,
             [](MjpegServer& s) { s.setPartHeader(partSeparator("")); }, nullptr, false, Outcome::Plays,
             false},
        Peer{"MjpegPartFolded", false, false, nullptr,
             [](MjpegServer& s) { s.setPartHeader(partSeparator("\r\n\t")); }, nullptr, false, Outcome::Plays,
             false},
        // A challenge on a connection the camera keeps open.
        Peer{"ChallengeOnAKeptConnection", false, false, nullptr,
             [](MjpegServer& s) { s.challengeKeepsConnection(); }, nullptr, false, Outcome::Plays, false},
        Peer{"RefusalOnAKeptConnection", false, false, nullptr,
             [](MjpegServer& s) { s.challengeKeepsConnection(); }, nullptr, true, Outcome::Refused, false},
        // Every reply's body is read by its length, whatever the reply.
        Peer{"RtspChallengeWithABody", true, false,
             [](RtspServer& s) {
                 s.requireDigest(kUser, kPassword);
                 s.replyBody("401", kPage);
             },
             nullptr, nullptr, false, Outcome::Plays, false},
        Peer{"RtspBodyOnOptions", true, false, [](RtspServer& s) { s.replyBody("OPTIONS", kPage); }, nullptr,
             nullptr, false, Outcome::Plays, false},
        Peer{"RtspBodyOnSetup", true, false, [](RtspServer& s) { s.replyBody("SETUP", kPage); }, nullptr,
             nullptr, false, Outcome::Plays, false},
        Peer{"RtspBodyOnPlay", true, false, [](RtspServer& s) { s.replyBody("PLAY", kPage); }, nullptr,
             nullptr, false, Outcome::Plays, false},
        Peer{"RtspEmptyBody", true, false, [](RtspServer& s) { s.replyBody("SETUP", ""); }, nullptr, nullptr,
             false, Outcome::Plays, false},
        // A body of a MiB is announced and never comes: refused from its length, not waited for.
        Peer{"RtspBodyOverTheLimit", true, false, [](RtspServer& s) { s.replyBody("OPTIONS", "", 1 << 20); },
             nullptr, nullptr, false, Outcome::Unread, false},
        // One damaged H.264 access unit a second.
        Peer{"H264DamagedEverySecond", true, true, [](RtspServer& s) { s.mangle(damageOnePictureASecond); },
             nullptr, nullptr, false, Outcome::Damaged, false},
        // Damage costs the pictures the decoder cannot make, not those after them.
        Peer{"H264LightDamageInEveryPicture", true, true,
             stopAfter(h264Rtp, kCountedPictures, damageEveryPictureLightly), nullptr, nullptr, false,
             Outcome::HalfCome, false},
        Peer{"H264OneDamagedPictureKeyFrames10sApart", true, true,
             stopAfter(h264RtpLongGop, kCountedPictures, cutPicture26), nullptr, h264RtpLongGop, false,
             Outcome::AllButOneCome, false},
        // A slow camera: a picture every 4 s, or every 6 s (slower than the picture clock).
        Peer{"RtspJpegEvery4s", true, false, [](RtspServer& s) { s.pictureInterval(4000); }, nullptr, nullptr,
             false, Outcome::Prompt, false},
        Peer{"RtspJpegEvery6s", true, false, [](RtspServer& s) { s.pictureInterval(6000); }, nullptr, nullptr,
             false, Outcome::Prompt, false},
        Peer{"RtspH264Every4s", true, true, [](RtspServer& s) { s.pictureInterval(4000); }, nullptr, nullptr,
             false, Outcome::Prompt, false},
        Peer{"RtspH264Every6s", true, true, [](RtspServer& s) { s.pictureInterval(6000); }, nullptr, nullptr,
             false, Outcome::Prompt, false},
        Peer{"MjpegEvery4s", false, false, nullptr, [](MjpegServer& s) { s.setPictureInterval(4000); }, nullptr,
             false, Outcome::Prompt, false},
        Peer{"MjpegEvery6s", false, false, nullptr, [](MjpegServer& s) { s.setPictureInterval(6000); }, nullptr,
             false, Outcome::Prompt, false},
        // Heads of any legal size and line end: up to 64 KB, lines ended in LF or CR alone.
        Peer{"RtspHead8K", true, false, [](RtspServer& s) { s.respell(headOf(8192)); }, nullptr, nullptr, false,
             Outcome::Plays, false},
        Peer{"RtspHead60K", true, false, [](RtspServer& s) { s.respell(headOf(61440)); }, nullptr, nullptr, false,
             Outcome::Plays, false},
        Peer{"RtspLinesEndInLF", true, false, [](RtspServer& s) { s.respell(lineEnds("\n")); }, nullptr, nullptr,
             false, Outcome::Plays, false},
        Peer{"RtspLinesEndInCR", true, false, [](RtspServer& s) { s.respell(lineEnds("\r")); }, nullptr, nullptr,
             false, Outcome::Plays, false},
        Peer{"MjpegHead8K", false, false, nullptr, keptChallengeAnd(headOf(8192)), nullptr, false, Outcome::Plays,
             false},
        Peer{"MjpegHead60K", false, false, nullptr, keptChallengeAnd(headOf(61440)), nullptr, false, Outcome::Plays,
             false},
        Peer{"MjpegLinesEndInLF", false, false, nullptr, keptChallengeAnd(lineEnds("\n")), nullptr, false,
             Outcome::Plays, false},
        Peer{"MjpegLinesEndInCR", false, false, nullptr, keptChallengeAnd(lineEnds("\r")), nullptr, false,
             Outcome::Plays, false},
        Peer{"MjpegPartHead8K", false, false, nullptr,
             [](MjpegServer& s) { s.setPartHeader(partHead(headOf(8192))); }, nullptr, false, Outcome::Plays, false},
        Peer{"MjpegPartHead60K", false, false, nullptr,
             [](MjpegServer& s) { s.setPartHeader(partHead(headOf(61440))); }, nullptr, false, Outcome::Plays,
             false},
        Peer{"MjpegPartLinesEndInLF", false, false, nullptr,
             [](MjpegServer& s) { s.setPartHeader(partHead(lineEnds("\n"))); }, nullptr, false, Outcome::Plays,
             false},
        Peer{"MjpegPartLinesEndInCR", false, false, nullptr,
             [](MjpegServer& s) { s.setPartHeader(partHead(lineEnds("\r"))); }, nullptr, false, Outcome::Plays,
             false},
        // A head past 64 KB is refused.
        Peer{"MjpegPartHeadOverTheLimit", false, false, nullptr,
             [](MjpegServer& s) { s.setPartHeader(partHead(headOf(70000))); }, nullptr, false, Outcome::Unread,
             false},
        // A challenge that closes the connection is answered on a new one.
        Peer{"RtspChallengeClosesTheConnection", true, false,
             [](RtspServer& s) {
                 s.requireDigest(kUser, kPassword);
                 s.challengeClosesConnection();
             },
             nullptr, nullptr, false, Outcome::Plays, false, 2},
        // A kept-open challenge whose body is longer than is read past: answered on a new connection.
        Peer{"ChallengeWithAnOverlongBody", false, false, nullptr,
             [](MjpegServer& s) { s.challengeKeepsConnection(100 << 20); }, nullptr, false, Outcome::Plays, false},
        // Content-Length fields that disagree make the message invalid.
        Peer{"RtspConflictingLengths", true, false, [](RtspServer& s) { s.respell(conflictingLengths()); },
             nullptr, nullptr, false, Outcome::Unread, false},
        Peer{"MjpegPartConflictingLengths", false, false, nullptr,
             [](MjpegServer& s) { s.setPartHeader(partHead(conflictingLengths())); }, nullptr, false,
             Outcome::Unread, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
