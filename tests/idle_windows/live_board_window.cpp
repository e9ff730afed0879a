/*
 * Runs ZelTest inside the calling process and measures what its window loop does over a span of
 * real time. The constructor prepares the machine, starts the driver host, builds the program and
 * its Qt backend, then wraps the idle handler so that passes and changed pictures are counted in
 * the shared Impl. Both measuring methods take the difference of those counters and of the
 * processor clocks at the two ends of a span. The destructor takes down the windows, the hooks and
 * the host in that order.
 */
#include "tests/idle_windows/live_board_window.h"

#include <filesystem>
#include <fstream>
#include <time.h>

#include "platform/kernel/host.h"
#include "platform/os/device_io.h"
#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/os/perf_counter.h"
#include "platform/registry/registry.h"
#include "platform/ui/qt/qt_backend.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTestApp.h"

namespace zel_idle {

// This clock belongs to whichever thread asks, so both readings of a difference must be taken on
// the loop's own thread.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

namespace {
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}
} // namespace

// root is declared first, so it exists before the constructor body writes the machine into it and
// is destroyed after the other members.
struct LiveZelTest::Impl {
    zel::os::ScopedMachineRoot root;
    std::unique_ptr<zeltest::ZelTestApp> program;
    std::unique_ptr<zel::ui::qt::QtBackend> backend;
    std::vector<std::string> boxes;
    int64_t passes = 0, pictures = 0;
    uint64_t stamps[4] = {};
};

void installDefaultMachine(const std::string& sourceDir) {
    // copy_file without options throws when the target exists, so this can run only once per
    // machine root.
    std::filesystem::copy_file(sourceDir + "/machines/default.json",
                               zel::os::machineDir("hardware") / "machine.json");
    auto key = zel::reg::Key::create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Bt878cap");
    key.writeDword("Type", 1);
    key.writeDword("Start", 3);
    key.writeString("ImagePath", "System32\\drivers\\Bt878cap.sys", zel::reg::REG_EXPAND_SZ);
}

LiveZelTest::LiveZelTest(const std::string& sourceDir) : impl_(std::make_unique<Impl>()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    zel::os::setVirtualCounter(false);
    installDefaultMachine(sourceDir);
    // The host is started here and handed to the os layer, which would otherwise look for it beside
    // the program (a benchmark lives in a folder of its own).
    zel::kernel::HostOptions options;
    options.clock = zel::kernel::ClockMode::RealTime;
    zel::kernel::startHost(options);
    // The empty deleter leaves the provider to the host, which owns it; the shared pointer only
    // lends it.
    zel::os::setDeviceProvider(
        std::shared_ptr<zel::os::DeviceProvider>(&zel::kernel::hostProvider(), [](zel::os::DeviceProvider*) {}));
    Impl& s = *impl_;
    s.program = std::make_unique<zeltest::ZelTestApp>(std::vector<std::string>{});
    s.backend = std::make_unique<zel::ui::qt::QtBackend>(s.program->app());
    // Boxes are recorded and answered with their default button, after the backend took the hook.
    zel::os::setMessageBoxHook([&s](const std::string& text, const std::string&, uint32_t flags) {
        s.boxes.push_back(text);
        return zel::os::defaultButtonResult(flags);
    });
    if (!s.program->start())
        return;
    s.program->mainForm()->Show();
    auto& app = s.program->app();
    // Every idle pass is counted, and every picture that changed in the board test window.
    auto previous = app.OnIdle;
    // The program's own handler runs first, so a picture it changes is counted in the same pass.
    // Its answer in done is left alone, so counting does not alter whether the loop sleeps.
    app.OnIdle = [&s, previous](zel::ui::vcl::TObject* sender, bool& done) {
        previous(sender, done);
        ++s.passes;
        if (!zeltest::TestForm || !zeltest::TestForm->Visible)
            return;
        // A picture counts once per pass and image, however often it changed since: a stamp going
        // from 5 to 7 adds one.
        for (int i = 0; i < 4; ++i)
            if (const uint64_t stamp = zeltest::TestForm->Image[i]->Picture.stamp(); stamp != s.stamps[i]) {
                s.stamps[i] = stamp;
                ++s.pictures;
            }
    };
    app.runFor(1500); // the start-up pass
}

LiveZelTest::~LiveZelTest() {
    // The windows go before the application that the backend serves.
    impl_->backend.reset();
    impl_->program.reset();
    // The hook refers to Impl and the provider belongs to the host, so both are withdrawn before
    // either goes.
    zel::os::setMessageBoxHook({});
    zel::os::setDeviceProvider(nullptr);
    zel::kernel::stopHost();
}

LiveFigures LiveZelTest::idleMainWindow(int ms) {
    Impl& s = *impl_;
    LiveFigures f;
    if (!s.program->mainForm())
        return f;
    auto& app = s.program->app();
    const int64_t passes = s.passes, t0 = app.now();
    const double cpu = threadCpuMs(), all = processCpuMs();
    app.runFor(ms);
    // The measured span is used instead of ms, as the loop may run a little over.
    f.seconds = double(app.now() - t0) / 1000.0;
    f.mainCpuMs = threadCpuMs() - cpu;
    f.processCpuMs = processCpuMs() - all;
    f.passes = s.passes - passes;
    // This is the whole list since construction, start-up included, not just the boxes of this
    // span.
    f.boxes = s.boxes;
    return f;
}

LiveFigures LiveZelTest::boardTestWindow(int board, int cameras, int ms) {
    Impl& s = *impl_;
    LiveFigures f;
    if (!s.program->mainForm())
        return f;
    auto& app = s.program->app();
    s.program->mainForm()->Config()->BoardCams[board] = cameras;
    int64_t passes = 0, pictures = 0, t0 = 0;
    double cpu = 0, all = 0;
    // The window is modal: the figures are taken on its loop.
    app.after(1000, [&] {
        passes = s.passes, pictures = s.pictures, t0 = app.now(), cpu = threadCpuMs(), all = processCpuMs();
    });
    // Both delays count from before the click: with ms = 10000 the figures run from about 1000 to
    // 11000, leaving out the window's first second.
    app.after(1000 + ms, [&] {
        f.mainCpuMs = threadCpuMs() - cpu;
        f.processCpuMs = processCpuMs() - all;
        f.seconds = double(app.now() - t0) / 1000.0;
        f.passes = s.passes - passes;
        f.pictures = s.pictures - pictures;
        zeltest::TestForm->Close();
    });
    // Click returns only once the second timer has closed the modal window, so the locals the
    // timers hold by reference are still alive when they fire.
    s.program->mainForm()->BTestB[board]->Click();
    f.boxes = s.boxes;
    return f;
}

} // namespace zel_idle
