// The real-time host path: the clock thread runs four chips at 50 fields a second, their
// interrupts, deferred procedures and the switcher workers beside the request handlers. No
// timing is asserted; the thread-sanitizer build runs this test to check the sharing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/TDigInit.h"
#include "common/TDigReqList.h"
#include "common/TOutListReq.h"
#include "common/TVideoOut.h"
#include "drivers/bt878cap/tests/driver_fixture.h"

using namespace std::chrono_literals;
using namespace bt878cap::test;

TEST(Bt878capRealTime, FourChipsDeliverBesideEachOther) {
    DriverMachine host(defaultMachine(), zel::kernel::ClockMode::RealTime);
    ASSERT_EQ(host.startStatus(), 0u);
    std::vector<std::unique_ptr<DeviceHandle>> devices;
    for (int unit = 0; unit < 4; ++unit) {
        devices.push_back(std::make_unique<DeviceHandle>(unit));
        ASSERT_TRUE(devices.back()->valid());
        // Chips 2 and 3 run their serial switchers (modes 4 and 5) so the workers run too.
        const int32_t mode = unit == 2 ? 4 : unit == 3 ? 5 : 3;
        TDigInit setUp{unit, mode, unit == 2 ? 3 : unit == 3 ? 4 : 0, 0, 0, 0, {}};
        ASSERT_EQ(as<uint32_t>(devices.back()->askRecord(BT878CAP_IOCTL_INIT, setUp)), 0u);
        std::vector<uint8_t> list(DigReqListBytes(2));
        list[0] = uint8_t(unit);
        list[1] = 2;
        for (int i = 0; i < 2; ++i) {
            TDigReq r{};
            r.Tag = uint32_t(unit * 10 + i);
            r.Input = 1 + i;
            r.Width = 768;
            r.LastLine = 255;
            r.Parity = -1;
            std::memcpy(list.data() + kDigReqListItemsOffset + i * sizeof r, &r, sizeof r);
        }
        ASSERT_EQ(as<uint32_t>(devices.back()->ask(BT878CAP_IOCTL_DIG_REQ, list.data(), uint32_t(list.size()))), 0u);
    }
    std::vector<int> delivered(4, 0);
    std::vector<uint8_t> held(4, 0xFF);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto done = [&] {
        for (int n : delivered)
            if (n < 5)
                return false;
        return true;
    };
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        for (int unit = 0; unit < 4; ++unit) {
            TOutListReq out{uint8_t(unit), 0, uint8_t(held[unit] < 4), held[unit], {}};
            const auto reply = devices[unit]->askRecord(BT878CAP_IOCTL_OUTLIST, out);
            if (reply.size() == 105) {
                held[unit] = uint8_t(as<TVideoOut>(reply, 1).Slot);
                ++delivered[unit];
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    for (int unit = 0; unit < 4; ++unit)
        EXPECT_GE(delivered[unit], 5) << "device " << unit;
}

// Devices linked to another board's switcher keep capturing while the host stops and removes
// the devices one by one: no device reaches into one already gone.
TEST(Bt878capRealTime, LinkedDevicesStopWhileCapturing) {
    DriverMachine host(defaultMachine(), zel::kernel::ClockMode::RealTime);
    ASSERT_EQ(host.startStatus(), 0u);
    std::vector<std::unique_ptr<DeviceHandle>> devices;
    auto setUp = [&](int unit, int32_t mode, int32_t link) {
        devices.push_back(std::make_unique<DeviceHandle>(unit));
        TDigInit in{unit, mode, link, 0, 0, 0, {}};
        EXPECT_EQ(as<uint32_t>(devices.back()->askRecord(BT878CAP_IOCTL_INIT, in)), 0u);
        std::vector<uint8_t> list(DigReqListBytes(2));
        list[0] = uint8_t(unit);
        list[1] = 2;
        for (int i = 0; i < 2; ++i) {
            TDigReq r{};
            r.Tag = uint32_t(unit * 10 + i);
            r.Input = i + 1;
            r.Width = 384;
            r.LastLine = 143;
            r.Parity = -1;
            std::memcpy(list.data() + kDigReqListItemsOffset + i * sizeof r, &r, sizeof r);
        }
        EXPECT_EQ(as<uint32_t>(devices.back()->ask(BT878CAP_IOCTL_DIG_REQ, list.data(), uint32_t(list.size()))), 0u);
    };
    setUp(4, 7, 0);              // the crosspoint's master
    setUp(0, 9, 4 | (1 << 8));   // linked to its output 1
    setUp(1, 9, 4 | (2 << 8));   // and output 2
    setUp(3, 5, 4);              // the "Nx4" switcher's master
    setUp(2, 8, 3 | (1 << 8));   // linked to its channel 1
    std::this_thread::sleep_for(500ms);
    devices.clear(); // handles closed; the host then removes the devices while the others run
}
