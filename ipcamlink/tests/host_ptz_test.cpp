// PTZ commands from ZelTele through "AxisZelMem" to an IP camera on loopback: the library loaded as
// CapHub loads it, ZelTele writing the slot, the camera receiving the model's PTZ request.
#include "host_fixture.h"
#include "mjpeg_server.h"

#include "common/TAxisPtzSlot.h"
#include "common/TTeleCommand.h"
#include "common/TZelTeleFunction.h"
#include "ipcamlink/TextCodecs.h"
#include "platform/os/shared_memory.h"
#include "zeltele/ZelTele.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kAxisDiscontinued = 0x2F328CEA; // HTTP stream, PTZ over a second HTTP client
constexpr uint32_t kDLinkDcs9xx = 0x1B0F7735;
const std::string kUser = "operator";
const std::string kPassword = "p&ss:w0rd";
const std::string kPtz = "GET /axis-cgi/com/ptz.cgi?";

class PtzTest : public IpCamLinkHost {
protected:
    void SetUp() override {
        // A token picture: what matters here is that the stream runs, not what it shows.
        server_ = std::make_unique<MjpegServer>(std::vector<std::vector<uint8_t>>{{0xFF, 0xD8, 0xFF, 0xD9}},
                                                MjpegServer::Auth::Basic, kUser, kPassword);
        ASSERT_TRUE(server_->start());
        server_->setAnswer("/axis-cgi/com/ptz.cgi", "");
        server_->setAnswer("/axis-cgi/admin/param.cgi", "root.Properties.Image.Resolution=640x480,320x240\r\n");
    }

    void TearDown() override {
        IpCamLinkHost::TearDown();
        server_->stop();
    }

    // Camera 0 in group 0 (slot 0), cameras 1 and 2 in group 1: camera 2 (slot 33) is the PTZ camera;
    // it runs, so its request texts are prepared.
    void openCameras() {
        std::vector<CameraSlot> s(3, CameraSlot{kDLinkDcs9xx, "127.0.0.1", 1, "", ""});
        s[2] = CameraSlot{kAxisDiscontinued, "127.0.0.1", server_->port(), kUser, kPassword};
        writeSettings(s);
        load();
        TIpCamLayout l = layout({1, 2});
        ASSERT_EQ(open_(1, 1, &l), 2);
        opened_ = true;
        TDigReq item{};
        item.Input = 1;
        item.Width = 640;
        item.Colour = 1;
        ASSERT_EQ(digReq_(1, 1, &item, 0), 0);
        ASSERT_TRUE(server_->waitForStreams(1, kHangMs));
        block_ = zel::os::SharedMemory::create(kAxisZelMemName, kAxisZelMemBytes);
        ASSERT_NE(block_, nullptr);
        // The reader has started when it has cleared the block.
        ASSERT_TRUE(waitFor([&] { return word(kAxisSlotCount - 1, 31) == kAxisNoValue; }));
    }

    template <class F>
    static bool waitFor(F done, int timeoutMs = kHangMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    int32_t* slot(int index) { return static_cast<int32_t*>(block_->data()) + index * 32; }
    int32_t word(int index, int w) { return __atomic_load_n(slot(index) + w, __ATOMIC_ACQUIRE); }
    bool slotIsEmpty(int index) {
        for (int w = 0; w < 32; ++w)
            if (word(index, w) != kAxisNoValue)
                return false;
        return true;
    }

    std::vector<std::string> ptzRequests() {
        std::vector<std::string> out;
        for (const auto& line : server_->requestLines())
            if (line.rfind(kPtz, 0) == 0)
                out.push_back(line.substr(kPtz.size(), line.rfind(" HTTP/") - kPtz.size()));
        return out;
    }

    bool waitForRequests(size_t n) {
        return waitFor([&] { return ptzRequests().size() >= n; });
    }

    std::unique_ptr<MjpegServer> server_;
    std::unique_ptr<zel::os::SharedMemory> block_;
};

} // namespace

// ZelTele keeps the block it mapped first for the life of the process: this test runs once per
// process (as CTest runs it).
TEST_F(PtzTest, ZelTeleMoveAndStopReachTheCamera) {
    openCameras();
    TTeleCommand rec{};
    rec.Protocol = 12;
    rec.Address = 1; // group 1
    rec.ComPort = 1; // position 1
    rec.PanSpeed = 50;
    rec.TiltSpeed = 30;
    ASSERT_EQ(ZelCamTele_Open(&rec, 0, 0), 0);

    ASSERT_EQ(ZelCamTele_WriteTele(&rec, tfPanLeft), 0);
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_TRUE(slotIsEmpty(AxisSlotIndex(1, 1)));
    ASSERT_EQ(ZelCamTele_WriteTele(&rec, tfStop), 0);
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_TRUE(slotIsEmpty(AxisSlotIndex(1, 1)));
    EXPECT_EQ(ptzRequests(), (std::vector<std::string>{"continuouspantiltmove=-50,0", "continuouspantiltmove=0,0"}));
    // The camera asked for credentials: they went in the request, never into a log.
    for (const auto& e : fs::directory_iterator(logFolder())) {
        std::ifstream f(e.path(), std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(f), {});
        EXPECT_EQ(text.find(kPassword), std::string::npos) << e.path();
        EXPECT_EQ(text.find(PercentEncode(kPassword)), std::string::npos) << e.path();
    }
}

TEST_F(PtzTest, OneSlotCarriesSpeedsPositionsAndPresetWithinRange) {
    openCameras();
    int32_t* s = slot(AxisSlotIndex(1, 1));
    const std::pair<int, int32_t> words[] = {{1, INT_MAX}, {2, INT_MIN}, {6, 9000}, {7, 4500}, {8, 5100}, {10, 3}};
    for (const auto& [w, v] : words)
        __atomic_store_n(s + w, v, __ATOMIC_RELAXED);
    __atomic_store_n(s, kAxisStampWaiting, __ATOMIC_RELEASE);
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_TRUE(slotIsEmpty(AxisSlotIndex(1, 1)));
    EXPECT_EQ(ptzRequests(), (std::vector<std::string>{"continuouspantiltmove=100,-100", "pan=90&tilt=45&zoom=9999",
                                                       "gotoserverpresetno=3"}));

    // A stamp that is not the waiting mark is no command; other cameras' slots are theirs.
    __atomic_store_n(s + 10, 5, __ATOMIC_RELAXED);
    __atomic_store_n(s, kAxisStampWaiting - 1, __ATOMIC_RELEASE);
    int32_t* other = slot(AxisSlotIndex(0, 0));
    __atomic_store_n(other + 10, 6, __ATOMIC_RELAXED);
    __atomic_store_n(other, kAxisStampWaiting, __ATOMIC_RELEASE);
    ASSERT_TRUE(waitFor([&] { return word(AxisSlotIndex(0, 0), 0) == kAxisNoValue; }));
    EXPECT_EQ(word(AxisSlotIndex(1, 1), 0), kAxisStampWaiting - 1);
    EXPECT_EQ(word(AxisSlotIndex(1, 1), 10), 5);
    EXPECT_EQ(ptzRequests().size(), 3u);
    // Camera 0 has not started, so it has no request texts: the command is refused row by row.
    EXPECT_TRUE(waitFor([&] {
        return readLog("IPCam_0.log")
                   .find("| ERR |in ZelIP::CCamera::PTZCommand - _API.ReqURL(GOTO, REQ_PTZPRESET) is empty") !=
               std::string::npos;
    }));
}
