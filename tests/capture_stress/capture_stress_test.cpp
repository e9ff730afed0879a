// The board picture path as a client sees it on a large machine under load: CapHub's exports, the
// driver host in real time, 32 Bt878 chips each weaving field pairs of its four cameras, and twice
// as many busy processes as the machine has cores, at normal priority, for the whole run. Every
// woven frame must have its fields in order and show the camera of its tag. How many fields the
// chips were served late for, the fields a second and the clock threads' processor use are printed,
// not asserted: they depend on what else the machine runs.
//
// ZEL_STRESS_SECONDS sets the length of the run (default 8); ZEL_STRESS_NO_LOAD=1 runs it on an
// idle machine, for the clock threads' own processor use.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "caphub/CapHub.h"
#include "common/TDdllStatus.h"
#include "drivers/bt878cap/tests/driver_fixture.h"
#include "platform/hw/bt878_chip.h"
#include "platform/hw/test_pattern.h"
#include "platform/kernel/host.h"
#include "tests/board_picture/large_machine.h"
#include "tests/capture_stress/woven_pairs.h"

using namespace std::chrono_literals;

namespace {

constexpr int kChips = zel::test::kStressChips;
constexpr int kWidth = zel::test::kStressWidth;

int runSeconds() {
    const char* s = std::getenv("ZEL_STRESS_SECONDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 8;
}

// Busy processes at normal priority, two for every core, running until they are destroyed: a
// loaded capture PC, where the capture work has to get its share against everything else. Started
// before the host has threads; each ends with this process whatever happens to it.
class BusyProcesses {
public:
    BusyProcesses() {
        const unsigned n = 2 * std::max(1u, std::thread::hardware_concurrency());
        const pid_t parent = getpid();
        for (unsigned k = 0; k < n; ++k) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                volatile uint64_t x = 0;
                for (;;)
                    x = x * 6364136223846793005ull + 1;
            }
            if (pid > 0)
                pids_.push_back(pid);
        }
    }
    ~BusyProcesses() {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
    }
    size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// The code of the rows of one field of a woven frame (rows `first`, first + 2, ...).
std::optional<zel::hw::PatternCode> codeOfRows(const std::vector<uint8_t>& pixels, int first) {
    for (int row = first; row < 40; row += 2)
        if (auto c = zel::hw::readCode(pixels.data() + size_t(row) * kWidth, kWidth, 1, 0))
            return c;
    return std::nullopt;
}

struct ChipFigures {
    int frames = 0;
    int swapped = 0;     // the parity-1 field on the even rows
    int wrongCamera = 0; // a field that shows another camera than the tag's
    int unreadable = 0;  // no code found in a field
};

TEST(CaptureStress, ThirtyTwoChipsUnderFullLoadWeaveEveryFrameInOrderWithItsCamera) {
    std::optional<BusyProcesses> load;
    if (!std::getenv("ZEL_STRESS_NO_LOAD"))
        load.emplace();
    zel::test::LargeMachineFile file(kChips);
    bt878cap::test::DriverMachine host(file.path(), zel::kernel::ClockMode::RealTime);
    ASSERT_EQ(host.startStatus(), 0u) << zel::kernel::traceText("Host");

    DDLLInit(1);
    TDdllOpenInfo info{};
    ASSERT_EQ(DDLLOpen(&info), kChips + 1);
    for (int chip = 0; chip < kChips; ++chip) {
        ASSERT_EQ(DDLLDigInit(chip, 3, 0, 0, 0, 0), 0) << chip;
        std::vector<TDigReq> items = zel::test::wovenPairsOfChip(chip);
        ASSERT_EQ(DDLLDigReq(chip, int(items.size()), items.data(), 0), 0) << chip;
    }

    std::vector<zel::hw::Bt878Chip*> chips = host.machine().bt878Chips();
    std::vector<ChipFigures> figures(kChips);
    std::vector<uint8_t> pixels(size_t(576) * kWidth);
    int64_t worstLagNs = 0, lateSamples = 0, samples = 0;
    const zel::kernel::ClockThreadUse clockBefore = zel::kernel::clockThreadUse();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(runSeconds());
    while (std::chrono::steady_clock::now() < end) {
        for (int chip = 0; chip < kChips; ++chip) {
            TVideoOut d{};
            while (DDLLGetVideoOut(chip, &d, pixels.data()) == 1) {
                ChipFigures& f = figures[chip];
                ++f.frames;
                ASSERT_EQ(d.Kind, 2) << "chip " << chip;
                const auto even = codeOfRows(pixels, 0), odd = codeOfRows(pixels, 1);
                if (!even || !odd) {
                    ++f.unreadable;
                    continue;
                }
                const int camera = int(d.Tag) + 1;
                f.wrongCamera += (even->camera != camera) + (odd->camera != camera);
                f.swapped += even->parity != 0 || odd->parity != 1;
            }
        }
        // How far behind the wall clock the chips are served.
        const int64_t now = zel::kernel::hostTimeNs();
        for (zel::hw::Bt878Chip* c : chips) {
            const int64_t lag = now - c->currentTime();
            worstLagNs = std::max(worstLagNs, lag);
            lateSamples += lag > zel::hw::kFieldPeriodNs;
            ++samples;
        }
        std::this_thread::sleep_for(2ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const zel::kernel::ClockThreadUse clockAfter = zel::kernel::clockThreadUse();
    DDLLClose();
    const size_t busy = load ? load->count() : 0;
    load.reset();

    ChipFigures all;
    int fewest = INT32_MAX, most = 0;
    for (const ChipFigures& f : figures) {
        all.frames += f.frames;
        all.swapped += f.swapped;
        all.wrongCamera += f.wrongCamera;
        all.unreadable += f.unreadable;
        fewest = std::min(fewest, f.frames);
        most = std::max(most, f.frames);
    }
    std::printf("capture stress: %d chips, %zu busy processes at nice 0 on %u cores, %.1f s\n", kChips, busy,
                std::thread::hardware_concurrency(), seconds);
    std::printf("  woven frames %d: swapped %d, wrong camera %d, unreadable %d\n", all.frames, all.swapped,
                all.wrongCamera, all.unreadable);
    std::printf("  fields a second per chip: %.1f mean, %.1f fewest, %.1f most\n", 2.0 * all.frames / kChips / seconds,
                2.0 * fewest / seconds, 2.0 * most / seconds);
    const double missed = samples ? 100.0 * double(lateSamples) / double(samples) : 0.0;
    std::printf("  missed fields (chips served over a field late): %.2f %% of samples, worst lag %.1f ms\n", missed,
                worstLagNs / 1e6);
    std::printf("  clock threads: %d, %.1f %% of one core together\n", clockAfter.threads,
                100.0 * double(clockAfter.cpuNs - clockBefore.cpuNs) / 1e9 / seconds);

    EXPECT_EQ(all.swapped, 0);
    EXPECT_EQ(all.wrongCamera, 0);
    EXPECT_EQ(all.unreadable, 0);
    for (int chip = 0; chip < kChips; ++chip)
        EXPECT_GT(figures[chip].frames, 0) << "chip " << chip;
}

} // namespace
