// The sender thread's wake-up: commands written while a pass is running, or that used to wait for
// the time-out, go out without one. The event here never times out, so a command that would wait
// for the time-out shows as a sender gone idle with the command still unsent.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tele_test_rig.h"
#include "zeltele/Zeltele_thread.h"
#include "zeltele/tele_library.h"

namespace zeltele::test {
namespace {

constexpr auto kSafetyWait = std::chrono::seconds(20);

// A manual-reset event without time-out, a line whose writes can be held, all on one lock.
class HeldPlatform final : public TelePlatform {
  public:
    class Line final : public SerialLine {
      public:
        explicit Line(HeldPlatform& p) : p_(p) {}
        int outputQueue() override { return 0; }
        void writeByte(uint8_t b) override {
            std::unique_lock l(p_.m);
            ++p_.heldWriters;
            p_.cv.notify_all();
            p_.cv.wait(l, [&] { return !p_.hold; });
            --p_.heldWriters;
            p_.bytes.push_back(b);
            p_.cv.notify_all();
        }

      private:
        HeldPlatform& p_;
    };

    std::unique_ptr<SerialLine> openLine(int, const zel::serial::LineSettings&) override {
        return std::make_unique<Line>(*this);
    }
    void* mapAxisBlock() override { return nullptr; }
    void setWake() override {
        std::lock_guard l(m);
        set = true;
        idle = false;
        cv.notify_all();
    }
    void resetWake() override {
        std::lock_guard l(m);
        set = false;
    }
    void waitWake(uint32_t) override {
        std::unique_lock l(m);
        idle = !set;
        cv.notify_all();
        cv.wait(l, [&] { return set || ended; });
        idle = false;
    }
    // Lets a sender that waits for a time-out end.
    void end() {
        std::lock_guard l(m);
        ended = true;
        hold = false;
        cv.notify_all();
    }
    template <class Pred> bool waitFor(Pred pred) {
        std::unique_lock l(m);
        return cv.wait_for(l, kSafetyWait, pred);
    }
    std::string sent() {
        std::lock_guard l(m);
        return hexOf(bytes);
    }

    std::mutex m;
    std::condition_variable cv;
    bool set = false, ended = false, idle = false, hold = false;
    int heldWriters = 0;
    std::vector<uint8_t> bytes;
};

struct SenderRig {
    SteadyTeleClock clock;
    HeldPlatform platform;
    TeleLibrary lib{clock, platform};
    ~SenderRig() { platform.end(); }

    // Opens a Pelco-D camera and waits until the sender idles with the line quiet.
    TTeleCommand openQuiet(uint8_t address) {
        TTeleCommand r = camera(3, address, 50, 30, 1);
        EXPECT_EQ(lib.open(&r, 0), 0);
        platform.waitFor([&] { return platform.idle; });
        std::lock_guard l(platform.m);
        platform.bytes.clear();
        return r;
    }
    // True when `frame` reached the line before the sender went idle without a wake-up.
    bool sentWithoutTimeOut(const std::string& frame) {
        platform.waitFor([&] { return hexOf(platform.bytes).find(frame) != std::string::npos || platform.idle; });
        return platform.sent().find(frame) != std::string::npos;
    }
};

TEST(ZelTeleSender, StopWrittenWhileThePanFrameGoesOutFollowsAtOnce) {
    SenderRig rig;
    const TTeleCommand r = rig.openQuiet(5);
    {
        std::lock_guard l(rig.platform.m);
        rig.platform.hold = true;
    }
    rig.lib.writeTele(&r, tfPanLeft);
    ASSERT_TRUE(rig.platform.waitFor([&] { return rig.platform.heldWriters > 0; }));
    rig.lib.writeTele(&r, tfStop);
    {
        std::lock_guard l(rig.platform.m);
        rig.platform.hold = false;
        rig.platform.cv.notify_all();
    }
    EXPECT_TRUE(rig.sentWithoutTimeOut("FF 05 00 00 00 00 05")) << rig.platform.sent();
    EXPECT_EQ(rig.platform.sent(), "FF 05 00 04 1F 00 28 FF 05 00 00 00 00 05");
}

TEST(ZelTeleSender, StopForACameraAlreadyPassedFollowsAtTheEndOfThePass) {
    SenderRig rig;
    const TTeleCommand first = rig.openQuiet(1);
    const TTeleCommand later = rig.openQuiet(9);
    {
        std::lock_guard l(rig.platform.m);
        rig.platform.hold = true;
    }
    // The pass holds on camera 9's frame; camera 1's slot lies behind it.
    rig.lib.writeTele(&later, tfPresetGo);
    ASSERT_TRUE(rig.platform.waitFor([&] { return rig.platform.heldWriters > 0; }));
    rig.lib.writeTele(&first, tfStop);
    {
        std::lock_guard l(rig.platform.m);
        rig.platform.hold = false;
        rig.platform.cv.notify_all();
    }
    EXPECT_TRUE(rig.sentWithoutTimeOut("FF 01 00 00 00 00 01")) << rig.platform.sent();
}

TEST(ZelTeleSender, LensStopWakesTheSender) {
    SenderRig rig;
    const TTeleCommand r = rig.openQuiet(5);
    rig.lib.writeTele(&r, tfLensStop);
    EXPECT_TRUE(rig.sentWithoutTimeOut("FF 05 00 00 00 00 05")) << rig.platform.sent();
}

// The named wake event lives in the machine root current when it is first touched. The sender
// thread may first run after its starter's root has gone (a test's temporary root, say), so the
// starter touches it on its own thread before the sender runs.
TEST(ZelTeleSender, TheStarterTouchesTheWakeEventBeforeTheSenderRuns) {
    struct FirstToucher final : TelePlatform {
        std::unique_ptr<SerialLine> openLine(int, const zel::serial::LineSettings&) override { return nullptr; }
        void* mapAxisBlock() override { return nullptr; }
        void setWake() override { touch(); }
        void resetWake() override { touch(); }
        void waitWake(uint32_t) override {
            touch();
            ++waits;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        void touch() {
            std::lock_guard l(m);
            if (first == std::thread::id())
                first = std::this_thread::get_id();
        }
        std::mutex m;
        std::thread::id first;
        std::atomic<int> waits{0};
    } platform;
    SteadyTeleClock clock;
    TeleLibrary lib{clock, platform, false};
    {
        TTeleThread sender(lib.core(), platform);
        // The sender's own first wait, before its end touches the event again.
        for (int i = 0; i < 2000 && platform.waits.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(platform.first, std::this_thread::get_id());
}

} // namespace
} // namespace zeltele::test
