#pragma once
// The telemetry window on the simulated default installation: its PTZ cameras (Pelco-D on COM 7,
// Pelco-P on COM 8) and a camera of every other frame family on further COM ports decode and
// record what reaches them. The window runs modally in virtual time; ZelTele's sender writes in
// real time, so each press waits for its frame at the camera before the release.
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/hw/machine.h"
#include "platform/hw/serial_devices.h"
#include "platform/ui/tests/user_hands.h"
#include "zeltest/ZelTI_TM.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {

using Clock = std::chrono::steady_clock;

struct Camera {
    int com, protocol, address, baud;
};
// The default installation's two and one of every other frame family.
inline const Camera kCameras[] = {
    {7, 3, 1, 2400},   {8, 2, 2, 4800},   {20, 1, 3, 9600},  {21, 4, 4, 9600},  {22, 5, 5, 9600},
    {23, 6, 6, 9600},  {24, 7, 7, 9600},  {25, 8, 8, 9600},  {26, 11, 9, 9600}, {27, 14, 10, 9600},
    {28, 15, 11, 9600},
};

inline uint8_t baudCode(int baud) {
    return uint8_t(baud == 2400 ? 2 : baud == 4800 ? 4 : baud == 19200 ? 19 : 9);
}

class TelemetryWindow : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        machine = zel::hw::Machine::load(std::string(ZELTEST_SOURCE_DIR) + "/machines/default.json");
        machine->startSerial();
        nlohmann::json extra{{"serial", nlohmann::json::array()}};
        for (const Camera& c : kCameras)
            if (c.com > 8)
                extra["serial"].push_back(
                    {{"type", "ptz"}, {"com", c.com}, {"protocol", c.protocol}, {"address", c.address}, {"baud", c.baud}});
        more = zel::hw::Machine::fromJson(extra, "further cameras");
        more->startSerial();
        boards->btModels = {4};
        ASSERT_TRUE(start());
        runStartPass();
        // Eleven cameras on the four-input board's channel... as many channel-table entries.
        config().ChanBNC = 1;
        config().ChanLast = int32_t(std::size(kCameras));
        ChanRec chan[kChanRecCount] = {};
        for (size_t i = 0; i < std::size(kCameras); ++i)
            chan[i] = ChanRec{1, 4, uint8_t(i % 4), {}, 0, 0};
        std::memcpy(main().ChannelsCopy, chan, sizeof chan);
        form = zeltest::ZelTM;
        boxes.clear();
    }
    void TearDown() override {
        program.reset();
        more.reset();
        machine.reset();
        ZelTestFixture::TearDown();
    }
    zel::hw::PtzCamera& camera(int com) {
        auto* d = dynamic_cast<zel::hw::PtzCamera*>(machine->serialDevice(com));
        if (!d)
            d = dynamic_cast<zel::hw::PtzCamera*>(more->serialDevice(com));
        return *d;
    }
    // Waits (real time) until the camera has recorded more than `count` frames.
    static bool framesArrive(zel::hw::PtzCamera& cam, size_t count) {
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (cam.frames().size() <= count && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return cam.frames().size() > count;
    }
    // Sets up the rows as the installer enters them: the address entry is the line address + 1.
    void storeRows() {
        for (size_t i = 0; i < std::size(kCameras); ++i) {
            const Camera& c = kCameras[i];
            config().Tele[i] = TeleDataRow{{uint8_t(c.protocol), uint8_t(c.address + 1), uint8_t(c.com),
                                            baudCode(c.baud), 0, 0, 0, 0}};
        }
    }

    QWidget* widget(const std::string& name) { return zel::ui::testing::widgetOf(*form, name); }
    // Pan speed byte of a Pelco-D frame, and whether the frame is a stop (no command bits).
    static int panSpeed(const zel::hw::PtzFrame& f) { return f.bytes.size() == 7 ? f.bytes[4] : -1; }
    static bool isStop(const zel::hw::PtzFrame& f) { return f.bytes.size() == 7 && f.bytes[2] == 0 && f.bytes[3] == 0; }

    std::unique_ptr<zel::hw::Machine> machine, more;
    zeltest::TZelTM* form = nullptr;
};

} // namespace zeltest_test
