// The board picture path as a client sees it on a large machine under load: CapHub's exports, the
// driver host in real time, 32 Bt878 chips each weaving field pairs of its four cameras, and a
// busy thread on every core of the machine for the whole run. Every woven frame must have its
// fields in order and show the camera of its tag; the figures are printed, not asserted.
//
// ZEL_STRESS_SECONDS sets the length of the run (default 8).
#include <sys/resource.h>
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

using namespace std::chrono_literals;

namespace {

constexpr int kChips = 32;
constexpr int kWidth = 768;
constexpr int kLastLine = 255;

int runSeconds() {
    const char* s = std::getenv("ZEL_STRESS_SECONDS");
    const int n = s ? std::atoi(s) : 0;
    return n > 0 ? n : 8;
}

// A busy thread on every core, running until it is destroyed. It runs at the lowest priority a
// user can give: the machine's other work is delayed by it, as on a loaded capture PC, but not
// starved (the capture hardware the host stands in for does not share the processor at all).
class CpuLoad {
public:
    CpuLoad() {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned k = 0; k < n; ++k)
            threads_.emplace_back([this] {
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
                volatile uint64_t x = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005ull + 1;
            });
    }
    ~CpuLoad() {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Field pairs of the chip's four inputs; the tag names chip and input, camera = tag + 1.
std::vector<TDigReq> pairsOfChip(int chip) {
    std::vector<TDigReq> items;
    for (int input = 0; input < 4; ++input)
        for (uint8_t kind : {1, 2}) {
            TDigReq r{};
            r.Tag = uint32_t(chip * 4 + input);
            r.Input = input;
            r.Width = kWidth;
            r.LastLine = kLastLine;
            r.Parity = -1;
            r.Kind = kind;
            r.Contrast = 0xD8;
            r.SatU = 0xFE;
            r.SatV = 0xB4;
            items.push_back(r);
        }
    return items;
}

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
    zel::test::LargeMachineFile file(kChips);
    bt878cap::test::DriverMachine host(file.path(), zel::kernel::ClockMode::RealTime);
    ASSERT_EQ(host.startStatus(), 0u) << zel::kernel::traceText("Host");
    std::optional<CpuLoad> load;
    if (!std::getenv("ZEL_STRESS_NO_LOAD"))
        load.emplace();

    DDLLInit(1);
    TDdllOpenInfo info{};
    ASSERT_EQ(DDLLOpen(&info), kChips + 1);
    for (int chip = 0; chip < kChips; ++chip) {
        ASSERT_EQ(DDLLDigInit(chip, 3, 0, 0, 0, 0), 0) << chip;
        std::vector<TDigReq> items = pairsOfChip(chip);
        ASSERT_EQ(DDLLDigReq(chip, int(items.size()), items.data(), 0), 0) << chip;
    }

    std::vector<zel::hw::Bt878Chip*> chips = host.machine().bt878Chips();
    std::vector<ChipFigures> figures(kChips);
    std::vector<uint8_t> pixels(size_t(576) * kWidth);
    int64_t worstLagNs = 0, lateSamples = 0, samples = 0;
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
    DDLLClose();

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
    std::printf("capture stress: %d chips, %u busy threads, %.1f s\n", kChips, std::thread::hardware_concurrency(),
                seconds);
    std::printf("  woven frames %d: swapped %d, wrong camera %d, unreadable %d\n", all.frames, all.swapped,
                all.wrongCamera, all.unreadable);
    std::printf("  fields a second per chip: %.1f mean, %.1f fewest, %.1f most\n", 2.0 * all.frames / kChips / seconds,
                2.0 * fewest / seconds, 2.0 * most / seconds);
    std::printf("  missed fields (chips served over a field late): %.1f %% of samples, worst lag %.1f ms\n",
                samples ? 100.0 * double(lateSamples) / double(samples) : 0.0, worstLagNs / 1e6);

    EXPECT_EQ(all.swapped, 0);
    EXPECT_EQ(all.wrongCamera, 0);
    EXPECT_EQ(all.unreadable, 0);
    for (int chip = 0; chip < kChips; ++chip)
        EXPECT_GT(figures[chip].frames, 0) << "chip " << chip;
}

} // namespace
