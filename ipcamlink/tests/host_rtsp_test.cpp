// Live pictures from an RTSP camera on loopback: RTP interleaved on the RTSP connection, pictures
// depacketised and decoded as the source made them.
#include "host_fixture.h"
#include "mjpeg_server.h"
#include "reference_jpeg.h"
#include "rtsp_server.h"

#include "ipcamlink/TextCodecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kAxis = 0x529CB32F; // RTSP video, settings and PTZ over HTTP
const std::string kUser = "viewer";
const std::string kPassword = "rt:sp&pw";

std::vector<uint8_t> readBytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The luma planes of an H.264 Annex B stream as FFmpeg decodes it.
std::vector<std::vector<uint8_t>> referenceLuma(const std::vector<uint8_t>& stream) {
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->thread_count = 1;
    avcodec_open2(ctx, c, nullptr);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, f) == 0) {
            std::vector<uint8_t> y(static_cast<size_t>(f->width * f->height));
            for (int r = 0; r < f->height; ++r)
                std::memcpy(&y[static_cast<size_t>(r * f->width)], f->data[0] + r * f->linesize[0],
                            static_cast<size_t>(f->width));
            out.push_back(std::move(y));
        }
    };
    const uint8_t* data = stream.data();
    int left = static_cast<int>(stream.size());
    for (;;) {
        uint8_t* unit = nullptr;
        int unitSize = 0;
        const int used = av_parser_parse2(parser, ctx, &unit, &unitSize, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        data += used;
        left -= used;
        if (unitSize > 0) {
            pkt->data = unit;
            pkt->size = unitSize;
            avcodec_send_packet(ctx, pkt);
            drain();
        }
        if (left == 0 && unitSize == 0)
            break;
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&f);
    av_packet_free(&pkt);
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return out;
}

class RtspTest : public IpCamLinkHost {
protected:
    void SetUp() override {
        http_ = std::make_unique<MjpegServer>(std::vector<std::vector<uint8_t>>{{0xFF, 0xD8, 0xFF, 0xD9}},
                                              MjpegServer::Auth::Basic, kUser, kPassword);
        ASSERT_TRUE(http_->start());
        http_->setAnswer("/axis-cgi/admin/param.cgi", "root.Properties.Image.Resolution=320x240\r\n");
        pixels_.resize(12'000'000);
    }

    void TearDown() override {
        IpCamLinkHost::TearDown();
        if (rtsp_)
            rtsp_->stop();
        http_->stop();
    }

    // One Axis camera whose video comes from `rtsp_` with the given codec setting (0 JPEG, 2 H.264).
    void startCamera(int videoCodec) {
        ASSERT_TRUE(rtsp_->start());
        writeSettings({CameraSlot{kAxis, "127.0.0.1", http_->port(), kUser, kPassword, rtsp_->port(), videoCodec}});
        startOneCamera();
    }

    bool waitForPicture(TVideoOut& desc, int timeoutMs = kHangMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            if (getVideoOut_(0, &desc, pixels_.data()) == 1)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    void expectSessionAndNoCredentialsInLogs(const std::string& setupUrlEnd) {
        const auto r = rtsp_->requests();
        ASSERT_GE(r.size(), 4u);
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(rtsp_->port()) + "/axis-media/media.amp?";
        EXPECT_EQ(r[0].rfind("OPTIONS " + url, 0), 0u) << r[0];
        EXPECT_EQ(r[1].rfind("DESCRIBE " + url, 0), 0u) << r[1];
        EXPECT_EQ(r[2].rfind("SETUP rtsp://127.0.0.1:" + std::to_string(rtsp_->port()) +
                                 "/axis-media/media.amp/trackID=1?videocodec=" + setupUrlEnd, 0),
                  0u)
            << r[2];
        EXPECT_EQ(r[3].rfind("PLAY " + url, 0), 0u) << r[3];
        // A camera that asks for no credentials gets none.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(r[i].find(" +auth"), std::string::npos) << r[i];
        for (const auto& e : fs::directory_iterator(logFolder())) {
            std::ifstream f(e.path(), std::ios::binary);
            const std::string text(std::istreambuf_iterator<char>(f), {});
            EXPECT_EQ(text.find(kPassword), std::string::npos) << e.path();
            EXPECT_EQ(text.find(PercentEncode(kPassword)), std::string::npos) << e.path();
        }
    }

    std::unique_ptr<MjpegServer> http_;
    std::unique_ptr<RtspServer> rtsp_;
    std::vector<uint8_t> pixels_;
};

} // namespace

TEST_F(RtspTest, JpegOverInterleavedRtpGivesTheSourcePictures) {
    const fs::path dir = root_.path() / "frames";
    fs::create_directories(dir);
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=320x240:rate=5 -frames:v 4 -pix_fmt yuvj420p -q:v 4 "
                          "-huffman default \"" + (dir / "f%d.jpg").string() + "\""));
    std::vector<std::vector<uint8_t>> references;
    for (int i = 1; i <= 4; ++i)
        references.push_back(packedReference(readBytes(dir / ("f" + std::to_string(i) + ".jpg"))));
    std::string ffmpegSdp;
    auto packets = captureRtp("-framerate 5 -i \"" + (dir / "f%d.jpg").string() + "\" -c:v copy",
                              (dir / "out.sdp").string(), &ffmpegSdp);
    ASSERT_GT(packets.size(), 8u);
    rtsp_ = std::make_unique<RtspServer>(
        "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Cam\r\nt=0 0\r\nm=video 0 RTP/AVP 26\r\na=control:trackID=1\r\n",
        packets);
    startCamera(0);

    TVideoOut desc{};
    ASSERT_TRUE(waitForPicture(desc)) << readLog("IPCam_0.log");
    EXPECT_EQ(desc.Tag, 5u);
    EXPECT_EQ(desc.Width, 320);
    EXPECT_EQ(desc.LastLine, 240);
    EXPECT_EQ(desc.Colour, 1);
    int best = 1 << 30;
    for (const auto& ref : references)
        best = std::min(best, differingSamples(ref, pixels_.data(), 1));
    EXPECT_LE(best, 320 * 240 * 2 / 100) << "no source picture matches";
    expectSessionAndNoCredentialsInLogs("jpeg");

    // Receiver reports go out on the RTCP channel every 2.5 to 7.5 s while frames arrive.
    const auto end = Clock::now() + std::chrono::milliseconds(kHangMs);
    while (rtsp_->rtcpReportsReceived() == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(rtsp_->rtcpReportsReceived(), 1);
    // The library writes the row once its send has ended, which may be after the server read the report.
    EXPECT_TRUE(logComesToHold("IPCam_0.log", "|  OK |RTCP RR packet sent")) << readLog("IPCam_0.log");
    // A stream that gives pictures runs on, whether or not the host takes them.
    EXPECT_EQ(rtsp_->connections(), 1) << readLog("IPCam_0.log");

    // A stop ends the session with TEARDOWN.
    ASSERT_EQ(digReq_(0, 0, nullptr, 0), 0);
    EXPECT_TRUE(rtsp_->waitForRequest("TEARDOWN", kHangMs));
}

TEST_F(RtspTest, H264OverInterleavedRtpGivesTheSourcePictures) {
    const fs::path dir = root_.path() / "h264";
    fs::create_directories(dir);
    const std::string source = "-f lavfi -i testsrc=size=320x240:rate=5 -frames:v 6 -c:v libx264 -threads 1 "
                               "-profile:v baseline -pix_fmt yuv420p -g 3 -bf 0";
    ASSERT_TRUE(runFfmpeg(source + " \"" + (dir / "s.h264").string() + "\""));
    const auto references = referenceLuma(readBytes(dir / "s.h264"));
    ASSERT_GE(references.size(), 5u);
    std::string ffmpegSdp;
    auto packets = captureRtp(source, (dir / "out.sdp").string(), &ffmpegSdp);
    ASSERT_GT(packets.size(), 6u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ffmpegSdp, m, std::regex("a=fmtp:96 ([^\r\n]+)"))) << ffmpegSdp;
    rtsp_ = std::make_unique<RtspServer>("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Cam\r\nt=0 0\r\n"
                                         "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 " +
                                             std::string(m[1]) + "\r\na=control:trackID=1\r\n",
                                         packets);
    // A response inside a fragment of the second picture is cut out and the fragment rebuilt.
    size_t pictureStarts = 0, inject = 0;
    for (size_t i = 0; i < packets.size() && !inject; ++i) {
        if (pictureStarts == 1 && packets[i].size() > 200)
            inject = i;
        if (packets[i][1] & 0x80)
            ++pictureStarts;
    }
    ASSERT_NE(inject, 0u);
    rtsp_->injectResponseInto(inject);
    startCamera(2);

    // Luma of the packed Y0 Cb Y1 Cr pictures, sample for sample, against the source pictures.
    for (int n = 0; n < 4; ++n) {
        TVideoOut desc{};
        ASSERT_TRUE(waitForPicture(desc)) << readLog("IPCam_0.log");
        EXPECT_EQ(desc.Width, 320);
        EXPECT_EQ(desc.LastLine, 240);
        ASSERT_EQ(desc.Colour, 1);
        std::vector<uint8_t> luma(320 * 240);
        for (size_t i = 0; i < luma.size(); ++i)
            luma[i] = pixels_[2 * i];
        EXPECT_NE(std::find(references.begin(), references.end(), luma), references.end())
            << "picture " << n << " matches no source picture";
    }
    EXPECT_NE(readLog("IPCam_0.log").find("Recovered after incorrect RTSP-response injection in RTP packet successfully."),
              std::string::npos);
    expectSessionAndNoCredentialsInLogs("h264");
}

TEST_F(RtspTest, DigestChallengeIsAnsweredAndUnknownFormatRestartsTheSession) {
    // Only MP4V-ES video: every video SETUP ends in a disconnect and the session starts again.
    rtsp_ = std::make_unique<RtspServer>("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Cam\r\nt=0 0\r\n"
                                         "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
                                         "a=control:trackID=1\r\n",
                                         std::vector<std::vector<uint8_t>>{});
    rtsp_->requireDigest(kUser, kPassword);
    startCamera(0);
    const auto end = Clock::now() + std::chrono::milliseconds(kHangMs);
    auto setups = [&] {
        int n = 0;
        for (const auto& r : rtsp_->requests())
            n += r.rfind("SETUP ", 0) == 0;
        return n;
    };
    while (setups() < 4 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(setups(), 4) << readLog("IPCam_0.log");
    const auto r = rtsp_->requests();
    // The first request goes without credentials; after the challenge every request answers it.
    EXPECT_EQ(r[0].rfind("OPTIONS ", 0), 0u);
    EXPECT_EQ(r[0].find(" +auth"), std::string::npos);
    EXPECT_EQ(r[1].rfind("OPTIONS ", 0), 0u);
    EXPECT_NE(r[1].find(" +auth"), std::string::npos);
    EXPECT_EQ(r[2].rfind("DESCRIBE ", 0), 0u);
    EXPECT_NE(r[2].find(" +auth"), std::string::npos);
    EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const std::string& x) { return x.rfind("PLAY ", 0) == 0; }), 0);
    const std::string log = readLog("IPCam_0.log");
    EXPECT_NE(log.find("| ERR |in CAsioRtspClient::_AfterSETUPVideoReq - Unknown RTP video format"), std::string::npos);
    EXPECT_NE(log.find("|  OK |DESCRIBE request successfully sent."), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

namespace {

// RTP packets of four JPEG pictures as FFmpeg sends them, made once for the tests below.
const std::vector<std::vector<uint8_t>>& jpegPackets() {
    static const std::vector<std::vector<uint8_t>> packets = [] {
        const fs::path dir = fs::temp_directory_path() / ("ipcam-jpeg-rtp-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string sdp;
        auto p = captureRtp("-f lavfi -i testsrc=size=320x240:rate=5 -frames:v 4 -pix_fmt yuvj420p -c:v mjpeg "
                            "-q:v 4 -huffman default",
                            (dir / "out.sdp").string(), &sdp);
        fs::remove_all(dir);
        return p;
    }();
    return packets;
}

const std::string kSdpHead = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Cam\r\nt=0 0\r\n";
const std::string kJpegTrack = "m=video 0 RTP/AVP 26\r\na=control:trackID=1\r\n";
const std::string kH265Track = "m=video 0 RTP/AVP 97\r\na=rtpmap:97 H265/90000\r\na=control:trackID=0\r\n";

int countOf(const std::vector<int>& v, int x) {
    return static_cast<int>(std::count(v.begin(), v.end(), x));
}

const std::string kAudioTrack = "m=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n";
const std::string kMetadataTrack =
    "m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\na=control:trackID=3\r\n";

// Attribute lines of a camera's own, `bytes` long in all.
std::string sdpAttributes(size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
        std::string line = "a=x-vendor-" + std::to_string(out.size()) + ":";
        line.resize(std::min<size_t>(96, bytes - out.size()) - 2, 'z');
        out += line + "\r\n";
    }
    return out;
}

// The packets of the first picture of a JPEG stream, up to the one with the marker bit.
size_t firstPicturePackets(const std::vector<std::vector<uint8_t>>& packets) {
    for (size_t i = 0; i < packets.size(); ++i)
        if (packets[i][1] & 0x80)
            return i + 1;
    return 0;
}

// Every header name of a reply rewritten by `f` (the status line and an SDP body stay).
std::function<std::string(std::string)> headerNames(std::function<std::string(std::string)> f) {
    return [f](std::string reply) {
        const std::regex name("\r\n([A-Za-z-]+):");
        std::string out;
        auto from = reply.cbegin();
        for (std::sregex_iterator it(reply.begin(), reply.end(), name), end; it != end; ++it) {
            out.append(from, (*it)[1].first);
            out += f((*it)[1].str());
            from = (*it)[1].second;
        }
        out.append(from, reply.cend());
        return out;
    };
}

} // namespace

// Servers may send interleaved frames before a reply (RFC 2326 10.12), mostly before the PLAY
// reply when the stream of a shared media is already running: they are skipped, not taken for it.
TEST_F(RtspTest, InterleavedFramesBeforeAReplyAreSkipped) {
    ASSERT_GT(jpegPackets().size(), 4u);
    rtsp_ = std::make_unique<RtspServer>(kSdpHead + kJpegTrack, jpegPackets());
    rtsp_->frameBeforeReply("PLAY");
    startCamera(0);
    TVideoOut desc{};
    ASSERT_TRUE(waitForPicture(desc)) << readLog("IPCam_0.log");
    EXPECT_EQ(rtsp_->connections(), 1) << readLog("IPCam_0.log");
    EXPECT_EQ(readLog("IPCam_0.log").find("returned false"), std::string::npos);
}

// The first stream the library can play is taken, whatever comes before it.
TEST_F(RtspTest, FirstPlayableVideoStreamOfTheDescriptionIsTaken) {
    ASSERT_GT(jpegPackets().size(), 4u);
    rtsp_ = std::make_unique<RtspServer>(kSdpHead + kH265Track + kJpegTrack, jpegPackets());
    startCamera(0);
    TVideoOut desc{};
    ASSERT_TRUE(waitForPicture(desc)) << readLog("IPCam_0.log");
    const auto r = rtsp_->requests();
    ASSERT_GE(r.size(), 3u);
    EXPECT_NE(r[2].find("/trackID=1?"), std::string::npos) << r[2];
}

struct BadSession {
    const char* name;
    std::function<void(RtspServer&)> quirk;
    std::string sdp;
    int status;          // reported at once, not after the 5 s time-out (33)
    const char* neverSent; // a request the session must not get to, or null
};

class RtspBadSessionTest : public RtspTest, public ::testing::WithParamInterface<BadSession> {};

TEST_P(RtspBadSessionTest, IsReportedAtOnce) {
    rtsp_ = std::make_unique<RtspServer>(kSdpHead + GetParam().sdp, jpegPackets());
    if (GetParam().quirk)
        GetParam().quirk(*rtsp_);
    startCamera(0);
    const auto seen = statusesUntil(GetParam().status);
    ASSERT_FALSE(seen.empty()) << readLog("IPCam_0.log");
    EXPECT_EQ(seen.back(), GetParam().status) << readLog("IPCam_0.log");
    EXPECT_EQ(countOf(seen, 33), 0) << readLog("IPCam_0.log");
    for (const auto& r : rtsp_->requests())
        EXPECT_TRUE(!GetParam().neverSent || r.rfind(std::string(GetParam().neverSent) + " ", 0) != 0) << r;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RtspBadSessionTest,
    ::testing::Values(
        // A reply head longer than 64 KB is refused, not cut and taken for a 200.
        BadSession{"LongReplyHead", [](RtspServer& s) { s.padReply("OPTIONS", 70000); }, kJpegTrack, 35, "DESCRIBE"},
        BadSession{"ClosedAfterPlay", [](RtspServer& s) { s.closeAfterReply("PLAY"); }, kJpegTrack, 32, nullptr},
        BadSession{"ClosedInThePlayReply", [](RtspServer& s) { s.closeAfterReply("PLAY", true); }, kJpegTrack, 32,
                   nullptr},
        BadSession{"ClosedAfterSetup", [](RtspServer& s) { s.closeAfterReply("SETUP"); }, kJpegTrack, 32, "PLAY"},
        BadSession{"NoPlayableStream", nullptr, kH265Track, 37, "PLAY"},
        // A description with no video stream at all names nothing playable either.
        BadSession{"NoVideoStream", nullptr, kAudioTrack + kMetadataTrack, 37, "SETUP"},
        // Descriptions are taken up to 64 KB; a longer one is refused, not read past the bound.
        BadSession{"DescriptionBeyondTheBound", nullptr, kJpegTrack + sdpAttributes(70000), 35, "SETUP"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a delivered picture ends a run of failed tries: a camera whose pictures never decode is given
// up after the no-picture time and tried with the growing back-off (0.5, 1, 2, 4 s ...).
TEST_F(RtspTest, PicturesThatNeverDecodeDoNotResetTheBackOff) {
    std::vector<std::vector<uint8_t>> garbage;
    for (uint16_t i = 0; i < 8; ++i) {
        std::vector<uint8_t> p = {0x80, 0xE0, 0, static_cast<uint8_t>(i), 0, 0, 0, static_cast<uint8_t>(i), 1, 2, 3, 4, 0x65};
        for (int k = 0; k < 200; ++k)
            p.push_back(static_cast<uint8_t>(k * 37 + i));
        garbage.push_back(p);
    }
    rtsp_ = std::make_unique<RtspServer>(kSdpHead +
                                             "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=1\r\n",
                                         garbage);
    startCamera(2);
    const auto pauses = restartPauses(
        "no picture for", "Connecting TCP socket \"127.0.0.1:" + std::to_string(rtsp_->port()), 2);
    ASSERT_EQ(pauses.size(), 2u) << readLog("IPCam_0.log");
    // Each pause is at least its back-off, 0.5 s and then twice that (a tenth of a second less, as
    // the rows are stamped): lower bounds, which no delay of a busy machine breaks.
    EXPECT_GE(pauses[0], 0.4);
    EXPECT_GE(pauses[1], 0.9) << readLog("IPCam_0.log");
    EXPECT_NE(readLog("IPCam_0.log").find("damaged picture dropped"), std::string::npos);
}

// Cameras with video, audio and a metadata stream describe them in a few KB.
TEST_F(RtspTest, DescriptionOfSeveralStreamsIsTaken) {
    const std::string sdp = kSdpHead + kJpegTrack + kAudioTrack + kMetadataTrack;
    rtsp_ = std::make_unique<RtspServer>(sdp + sdpAttributes(2805 - sdp.size()), jpegPackets());
    startCamera(0);
    TVideoOut desc{};
    ASSERT_TRUE(waitForPicture(desc)) << readLog("IPCam_0.log");
}

// Header names are case-insensitive (RFC 2326 4.2): cameras write them in their own way.
TEST_F(RtspTest, HeaderNamesInAnyCaseAreRead) {
    const struct {
        const char* name;
        std::function<std::string(std::string)> spell;
    } cameras[] = {
        {"lower case", [](std::string n) {
             std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
             return n;
         }},
        {"upper case", [](std::string n) {
             std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::toupper(c); });
             return n;
         }},
        {"first letter only", [](std::string n) {
             std::transform(n.begin() + 1, n.end(), n.begin() + 1, [](unsigned char c) { return std::tolower(c); });
             return n; // "Content-length", "Cseq", "Session"
         }},
    };
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera.name);
        rtsp_ = std::make_unique<RtspServer>(kSdpHead + kJpegTrack, jpegPackets());
        rtsp_->respell(headerNames(camera.spell));
        startCamera(0);
        TVideoOut desc{};
        EXPECT_TRUE(waitForPicture(desc)) << readLog("IPCam_0.log");
        EXPECT_EQ(close_(), 0);
        opened_ = false;
        unload();
        rtsp_->stop();
    }
}

// The frames a camera sends before its PLAY reply begin the stream: its first picture is among them
// (whole, with the first packet of the next, which ends it for the JPEG depacketiser): nothing follows
// the reply, so they are the only pictures there are.
TEST_F(RtspTest, FramesBeforeThePlayReplyGiveTheFirstPicture) {
    const size_t first = firstPicturePackets(jpegPackets());
    ASSERT_GT(first, 0u);
    ASSERT_GT(jpegPackets().size(), first);
    rtsp_ = std::make_unique<RtspServer>(kSdpHead + kJpegTrack, jpegPackets());
    rtsp_->frameBeforeReply("PLAY", first + 1);
    rtsp_->holdStream();
    startCamera(0);
    TVideoOut desc{};
    ASSERT_TRUE(waitForPicture(desc)) << readLog("IPCam_0.log");
    EXPECT_EQ(desc.Width, 320);
    EXPECT_EQ(desc.LastLine, 240);
}

// A camera whose stream brings no picture (RTCP sender reports only) does not read normal: after
// the time-out without a picture the time-out is reported and the session starts again.
TEST_F(RtspTest, StreamWithoutPicturesIsATimeOut) {
    const std::vector<uint8_t> report = {0x80, 0xC8, 0, 6, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1, 0, 0,
                                         0,    0,    0, 0, 0,    0,    0,    0,    0, 0, 0, 0, 0, 0};
    rtsp_ = std::make_unique<RtspServer>(kSdpHead + kJpegTrack, std::vector<std::vector<uint8_t>>{report});
    rtsp_->streamOnChannel(1);
    startCamera(0);
    const auto seen = statusesUntil(33);
    ASSERT_FALSE(seen.empty()) << readLog("IPCam_0.log");
    EXPECT_EQ(seen.back(), 33) << readLog("IPCam_0.log");
    EXPECT_EQ(countOf(seen, 1), 0) << readLog("IPCam_0.log");
    const auto end = Clock::now() + std::chrono::milliseconds(kHangMs);
    while (rtsp_->connections() < 2 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(rtsp_->connections(), 2);
}

// A reply must come whole within the time-out: a camera that sends it a byte at a time is timed
// out, not waited for byte after byte.
TEST_F(RtspTest, ReplySentByteByByteTimesOut) {
    rtsp_ = std::make_unique<RtspServer>(kSdpHead + kJpegTrack, jpegPackets());
    rtsp_->trickleReply("DESCRIBE", 250);
    startCamera(0);
    const auto seen = statusesUntil(33);
    ASSERT_FALSE(seen.empty()) << readLog("IPCam_0.log");
    EXPECT_EQ(seen.back(), 33) << readLog("IPCam_0.log");
}
