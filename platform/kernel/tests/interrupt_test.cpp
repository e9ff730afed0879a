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
// real hardware, not the time the host ran it.
TEST(KernelInterrupt, RoutineAndItsDeferredProcedureReadTheTimeTheLineRose) {
    using namespace std::chrono_literals;
    Wired w(hostTimeNs() - 100'000'000);
    std::vector<std::pair<int64_t, int64_t>> seen; // counter read, field time
    int64_t dpcRead = 0;
    Dpc dpc([&] { dpcRead = queryPerformanceCounter(); });
    w.line->attach([&] {
        seen.emplace_back(queryPerformanceCounter(), w.chip.currentTime());
        w.chip.write32(kRegIntStat, kIntField);
        dpc.queue();
        return true;
    });
    w.chip.write32(kRegIntMask, kIntField);
    w.chip.advanceTo(hostTimeNs());
    std::this_thread::sleep_for(20ms);
    detail::drainDpcs();
    w.line->detach();

    int64_t frequency = 0;
    // One counter reading against the host clock, taken between two host readings that lie close
    // together: a thread descheduled between them would pull the pair apart.
    int64_t counterNow = 0, hostNow = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        const int64_t before = hostTimeNs();
        counterNow = zel::os::queryPerformanceCounter();
        const int64_t after = hostTimeNs();
        hostNow = before + (after - before) / 2;
        if (after - before < 20'000)
            break;
    }
    queryPerformanceCounter(&frequency);
    const int64_t nsPerTick = 1'000'000'000 / frequency;
    auto expected = [&](int64_t fieldNs) { return counterNow - (hostNow - fieldNs) / nsPerTick; };
    const int64_t slack = 1'000'000 / nsPerTick; // the routine's own running time, generously
    ASSERT_EQ(seen.size(), 5u);
    for (auto& [read, field] : seen)
        EXPECT_NEAR(read, expected(field), slack);
    EXPECT_NEAR(dpcRead, expected(seen.front().second), slack);
    // Outside a routine the counter is the wall clock again.
    EXPECT_GE(queryPerformanceCounter(), counterNow);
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
