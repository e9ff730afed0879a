#include "platform/kernel/interrupt.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/host_internal.h"
#include "platform/kernel/tests/fake_pci_function.h"

using namespace zel::kernel;
using namespace zel::kernel::test;

namespace {

// A fake function wired to one interrupt line, as the host wires them.
struct Wired {
    Wired() : line(std::make_shared<InterruptLine>(chip)) {
        chip.setInterruptLine([l = line](bool up) { l->lineChanged(up); });
        chip.advanceTo(0);
    }
    ~Wired() { chip.setInterruptLine(nullptr); }
    void field() { chip.advanceTo(t += zel::hw::kFieldPeriodNs); }

    FakePciFunction chip{kFakeVendor, kFakeDevice, 1};
    std::shared_ptr<InterruptLine> line;
    int64_t t = 0;
};

} // namespace

TEST(KernelInterrupt, LevelTriggeredRoutineIsCalledUntilTheLineFalls) {
    Wired w;
    std::vector<uint32_t> handled;
    ASSERT_TRUE(w.line->attach([&] {
        const uint32_t stat = w.chip.read32(kRegIntStat);
        const uint32_t bit = stat & (~stat + 1); // one event per call
        w.chip.write32(kRegIntStat, bit);
        handled.push_back(bit);
        return bit != 0;
    }));
    EXPECT_FALSE(w.line->attach([] { return true; })); // one routine per line
    w.chip.write32(kRegDmaAddr, 0x1000);               // no resolver: the transfer aborts
    w.chip.write32(kRegDmaLen, 4);
    w.chip.write32(kRegDmaGo, 1);
    w.chip.write32(kRegIntMask, kIntField | kIntDmaAbort);
    w.field();
    EXPECT_EQ(handled, (std::vector<uint32_t>{kIntField, kIntDmaAbort}));
    EXPECT_FALSE(w.chip.interruptAsserted());
    w.line->detach();
}

TEST(KernelInterrupt, SynchronizeShutsTheRoutineOutUntilItEnds) {
    Wired w;
    std::atomic<int> calls{0};
    std::atomic<bool> inBody{false};
    bool overlapped = false;
    w.line->attach([&] {
        overlapped |= inBody.load();
        w.chip.write32(kRegIntStat, kIntField);
        ++calls;
        return true;
    });
    w.chip.write32(kRegIntMask, kIntField);

    w.line->enter();
    inBody = true;
    std::thread chipThread([&] { w.field(); }); // the line rises while the body runs
    chipThread.join();
    EXPECT_EQ(calls.load(), 0);
    inBody = false;
    w.line->leave(); // the rise is served now
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(overlapped);
    w.line->detach();
}

TEST(KernelDpc, QueuedOnceUntilItRuns) {
    int runs = 0;
    Dpc dpc([&] { ++runs; });
    EXPECT_TRUE(dpc.queue());
    EXPECT_FALSE(dpc.queue());
    detail::drainDpcs();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(dpc.queue());
    EXPECT_TRUE(dpc.remove());
    detail::drainDpcs();
    EXPECT_EQ(runs, 1);
}
