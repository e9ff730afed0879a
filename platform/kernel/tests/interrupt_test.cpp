#include "platform/kernel/interrupt.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/host.h"
#include "platform/os/perf_counter.h"

#include "platform/kernel/host_internal.h"
#include "platform/kernel/tests/fake_pci_function.h"

using namespace zel::kernel;
using namespace zel::kernel::test;

namespace {

// A fake function wired to one interrupt line, as the host wires them.
struct Wired {
    explicit Wired(int64_t start = 0) : line(std::make_shared<InterruptLine>(chip)), t(start) {
        chip.setInterruptLine([l = line](bool up) { l->lineChanged(up); });
        chip.advanceTo(start);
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

// The host got round to the chip 100 ms late (a busy machine): five fields' interrupts are served
// at once, and a deferred procedure later still. Each reads the time its field began, as on
// real hardware, not the time the host ran it: at or after its field's time, and past it by no
// more than the wall time since the host set the chip going. That bound holds however long a busy
// machine keeps the routine from running, and rules out the host's time by the fields' distance
// from that start (80 ms for the first field, 20 ms for the fourth).
TEST(KernelInterrupt, RoutineAndItsDeferredProcedureReadTheTimeTheLineRose) {
    using namespace std::chrono_literals;
    const int64_t start = hostTimeNs() - 100'000'000;
    Wired w(start);
    struct Reading {
        int64_t read = 0;  // the counter the driver read
        int64_t field = 0; // host time of the interrupt's field
        int64_t wall = 0;  // the process's own counter right after the read
    };
    std::vector<Reading> seen;
    Reading dpcSeen;
    Dpc dpc([&] {
        dpcSeen.read = queryPerformanceCounter();
        dpcSeen.wall = zel::os::queryPerformanceCounter();
    });
    w.line->attach([&] {
        const int64_t read = queryPerformanceCounter();
        seen.push_back({read, w.chip.currentTime(), zel::os::queryPerformanceCounter()});
        w.chip.write32(kRegIntStat, kIntField);
        dpc.queue();
        return true;
    });
    w.chip.write32(kRegIntMask, kIntField);
    const int64_t wallStart = zel::os::queryPerformanceCounter();
    w.chip.advanceTo(start + 100'000'000); // five fields, all of them past by now
    std::this_thread::sleep_for(20ms);
    detail::drainDpcs();
    w.line->detach();
    ASSERT_EQ(seen.size(), 5u);
    dpcSeen.field = seen.front().field; // queued by the first routine: its clock goes on

    // One counter reading against the host clock, between two host readings: it was taken at a
    // host time in [before, after], which the bounds below allow for whole.
    int64_t before = 0, counter = 0, after = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        before = hostTimeNs();
        counter = zel::os::queryPerformanceCounter();
        after = hostTimeNs();
        if (after - before < 20'000)
            break;
    }
    int64_t frequency = 0;
    queryPerformanceCounter(&frequency);
    const int64_t nsPerTick = 1'000'000'000 / frequency;
    for (const Reading& r : seen) {
        SCOPED_TRACE(r.field);
        // The read stood this far from the counter reading: its host time, less [before, after].
        const int64_t fromCounter = (r.read - counter) * nsPerTick;
        const int64_t ran = (r.wall - wallStart + 1) * nsPerTick; // wall time since the chip was set going
        EXPECT_GE(after + fromCounter + nsPerTick, r.field);
        EXPECT_LE(before + fromCounter - nsPerTick, r.field + ran);
    }
    const int64_t dpcFromCounter = (dpcSeen.read - counter) * nsPerTick;
    EXPECT_GE(after + dpcFromCounter + nsPerTick, dpcSeen.field);
    EXPECT_LE(before + dpcFromCounter - nsPerTick, dpcSeen.field + (dpcSeen.wall - wallStart + 1) * nsPerTick);
    // Outside a routine the counter is the wall clock again.
    EXPECT_GE(queryPerformanceCounter(), counter);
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
