// Seeded random requests to one device's device-control dispatch while another device of the
// same board captures: nothing crashes, and the other device keeps delivering.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "common/TDigInit.h"
#include "common/TDigReqList.h"
#include "common/TOutListReq.h"
#include "common/TVideoOut.h"
#include "drivers/bt878cap/tests/driver_fixture.h"

using namespace std::chrono_literals;
using namespace bt878cap::test;

namespace {

// A request as a fuzzer would make it: mostly the driver's codes, a board byte that is often
// right, lengths around the records', and random bytes; sometimes a well-formed set-up or list.
struct RandomRequests {
    explicit RandomRequests(uint32_t seed) : rng(seed) {}
    std::mt19937 rng;

    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }

    void make(uint32_t* code, std::vector<uint8_t>* in, uint32_t* outLen) {
        *code = pick(20) == 0 ? rng() : BT878CAP_IOCTL_READRG + 4 * pick(12);
        const uint32_t lengths[] = {0, 1, 2, 4, 6, 8, 12, 16, 24, 32, 46, 86, 126, 600};
        in->assign(pick(3) == 0 ? pick(700) : lengths[pick(14)], 0);
        for (auto& b : *in)
            b = uint8_t(rng());
        if (!in->empty() && pick(2))
            (*in)[0] = 0; // this device's unit
        if (*code == BT878CAP_IOCTL_INIT && in->size() >= 24 && pick(2)) {
            // A plausible set-up: any mode, often one of the switching ones.
            int32_t mode = int32_t(pick(24)) - 1;
            std::memcpy(in->data() + 4, &mode, 4);
            std::memset(in->data(), 0, 4);
        }
        if (*code == BT878CAP_IOCTL_DIG_REQ && in->size() >= 2) {
            const uint32_t n = pick(4);
            (*in)[1] = uint8_t(n);
            if (pick(2))
                in->resize(DigReqListBytes(n));
        }
        const uint32_t outs[] = {0, 1, 4, 8, 105, 128, 256, 592, 1024};
        *outLen = outs[pick(9)];
    }
};

TEST(Bt878capDispatchFuzz, RandomRequestsLeaveTheOtherDeviceCapturing) {
    DriverMachine host(defaultMachine());
    ASSERT_EQ(host.startStatus(), 0u);
    DeviceHandle target(0), other(1);
    ASSERT_TRUE(target.valid() && other.valid());

    TDigInit setUp{1, 3, 0, 0, 0, 0, {}};
    ASSERT_EQ(as<uint32_t>(other.askRecord(BT878CAP_IOCTL_INIT, setUp)), 0u);
    std::vector<uint8_t> list(DigReqListBytes(2));
    list[0] = 1;
    list[1] = 2;
    for (int i = 0; i < 2; ++i) {
        TDigReq r{};
        r.Tag = uint32_t(i);
        r.Input = i;
        r.Width = 384;
        r.LastLine = 143;
        r.Parity = -1;
        std::memcpy(list.data() + kDigReqListItemsOffset + i * sizeof r, &r, sizeof r);
    }
    ASSERT_EQ(as<uint32_t>(other.ask(BT878CAP_IOCTL_DIG_REQ, list.data(), uint32_t(list.size()))), 0u);

    int delivered = 0;
    auto drain = [&] {
        TOutListReq out{1, 0, 0, 0, {}};
        for (;;) {
            const auto reply = other.askRecord(BT878CAP_IOCTL_OUTLIST, out);
            if (reply.size() != 105)
                return;
            const TVideoOut d = as<TVideoOut>(reply, 1);
            ++delivered;
            out.Release = 1;
            out.Slot = uint8_t(d.Slot);
        }
    };

    RandomRequests fuzz(878);
    for (int n = 0; n < 3000; ++n) {
        uint32_t code = 0, outLen = 0;
        std::vector<uint8_t> in;
        fuzz.make(&code, &in, &outLen);
        target.ask(code, in.data(), uint32_t(in.size()), outLen);
        if (n % 25 == 0) {
            zel::kernel::advanceTime(20ms);
            drain();
        }
    }
    const int before = delivered;
    host.runUntil(
        [&] {
            drain();
            return delivered >= before + 10;
        },
        2000ms);
    EXPECT_GE(delivered, before + 10);
    EXPECT_GT(before, 50);
}

} // namespace
