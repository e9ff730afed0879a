// The whole meter under load: its main dialog with the Qt backend (offscreen), a picture thread
// giving 25 pictures a second of 768 x 576 packed 4:2:2 for ten seconds in each of "Линии",
// "Камеры" on the window path and "Камеры" on the DirectDraw path. Prints the process's CPU time
// (getrusage) over the wall time, the pictures that reached the screen, and the share of the live
// view's picture conversion measured on the same pictures.
//
//   sgm_live_load [seconds]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/ui/qt/qt_backend.h"
#include "sigmeter/Capp01App.h"

namespace {

constexpr int kWidth = 768, kHeight = 576, kLinesBox = 1044, kCamerasBox = 1045, kDirectDrawBox = 1056;
using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::vector<uint8_t> Picture(int i) {
    std::vector<uint8_t> p(size_t(kWidth) * kHeight * 2);
    for (size_t k = 0; k < p.size(); k += 2)
        p[k] = uint8_t(16 + (k / 2 % kWidth + size_t(i) * 3) % 220), p[k + 1] = uint8_t(128 + k % 7);
    return p;
}

struct Figures {
    double cpu = 0, wall = 0, conversion = 0;
    uint64_t pictures = 0, drawn = 0;
};

// One run of `seconds` with the dialog in the given mode.
Figures Run(int seconds, int mode, bool directDraw) {
    Capp01App app;
    zel::ui::qt::QtBackend backend(app.loop());
    app.loop().setBackend(&backend);
    zel::os::setMessageBoxHook(
        [](const std::string&, const std::string&, uint32_t) { return zel::os::IDOK; });
    auto meter = std::make_unique<CMeterRun>();
    CMeterRun& r = *meter;
    Figures f;
    std::thread feeder;
    app.loop().after(500, [&] {
        r.dialog.GetDlgItem(mode)->control()->Click();
        if (directDraw)
            r.dialog.GetDlgItem(kDirectDrawBox)->control()->Click();
        const uint64_t before = r.view.Drawn();
        feeder = std::thread([&, before] {
            const std::vector<uint8_t> a = Picture(0), b = Picture(1);
            const double cpu0 = CpuSeconds();
            const auto start = Clock::now();
            const int total = seconds * 25;
            for (int i = 0; i < total; ++i) {
                r.store.OnYuyvFrame((i % 2 ? b : a).data(), kWidth, kHeight);
                std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * (i + 1)));
            }
            f.cpu = CpuSeconds() - cpu0;
            f.wall = std::chrono::duration<double>(Clock::now() - start).count();
            f.pictures = uint64_t(total);
            f.drawn = r.view.Drawn() - before;
            // The conversion alone, on this thread, for the same pictures.
            const double c0 = ThreadCpuSeconds();
            zel::ui::Bitmap out(603, 523);
            CLiveView lone;
            CDDrawView ddraw;
            if (directDraw && ddraw.Init() && ddraw.CreateOverlay(1024, 768)) {
                lone.SetDDrawView(&ddraw);
                lone.SetDirectDraw(true);
                lone.SetTargetRect(zel::ui::mfc::CRect{100, 100, 703, 623});
                for (int i = 0; i < 100; ++i)
                    lone.ShowYuyvFrame((i % 2 ? b : a).data(), kWidth, kHeight, true, true);
            } else if (mode != kLinesBox) { // in "Линии" the picture window shows the graph
                for (int i = 0; i < 100; ++i)
                    CLiveView::Scale(CLiveView::Form::Yuyv, (i % 2 ? b : a).data(), kWidth, kHeight, out);
            }
            f.conversion = (ThreadCpuSeconds() - c0) / 100 * 25; // seconds of CPU a second at 25 a second
            r.dialog.PostMessage(zel::ui::mfc::WM_CLOSE);
        });
    });
    r.dialog.DoModal();
    feeder.join();
    app.loop().setBackend(nullptr);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int seconds = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 10;
    zel::os::ScopedMachineRoot root;
    struct Mode {
        const char* name;
        int box;
        bool directDraw;
    } modes[] = {{"lines", kLinesBox, false},
                 {"cameras, window path", kCamerasBox, false},
                 {"cameras, DirectDraw", kCamerasBox, true}};
    for (const Mode& m : modes) {
        const Figures f = Run(seconds, m.box, m.directDraw);
        std::printf("%-22s %3llu pictures in %.1f s, %3llu drawn; process CPU %.1f %% of a core, live-view "
                    "conversion %.1f %%\n",
                    m.name, (unsigned long long)f.pictures, f.wall, (unsigned long long)f.drawn,
                    100 * f.cpu / f.wall, 100 * f.conversion);
    }
}
