#pragma once
// ZelTest in this process on the default installation (machines/default.json) in real time, with
// real windows on Qt's offscreen platform: the driver host, the Bt878 capture driver and the
// simulated chips run beside the window loop as they do in the program. Shared by the idle test and
// the benchmark, which both watch a board's test window showing its cameras live.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zel_idle {

// What the loop did while the window was open.
struct LiveFigures {
    double seconds = 0;
    int64_t passes = 0;    // idle passes of the loop
    int64_t pictures = 0;  // pictures drawn into the window's images
    double mainCpuMs = 0;  // processor time of the loop's thread
    double processCpuMs = 0; // processor time of the whole process (simulated hardware included)
    std::vector<std::string> boxes;  // message boxes shown on the way
};

class LiveZelTest {
public:
    // sourceDir: the tree root, for machines/default.json.
    explicit LiveZelTest(const std::string& sourceDir);
    ~LiveZelTest();
    LiveZelTest(const LiveZelTest&) = delete;
    LiveZelTest& operator=(const LiveZelTest&) = delete;

    // Main window only: the loop's thread, measured for `ms` after the start-up pass.
    LiveFigures idleMainWindow(int ms);
    // The test window of `board` (0-based) with `cameras` inputs, measured for `ms` once it has
    // shown pictures for a second.
    LiveFigures boardTestWindow(int board, int cameras, int ms);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The machine as `make run` sets it up, in the current machine root: the description and the Bt878
// capture driver's service. sourceDir: the tree root.
void installDefaultMachine(const std::string& sourceDir);

// Processor time of the calling thread, in ms.
double threadCpuMs();

} // namespace zel_idle
