// CPU per delivered picture of an H.264 RTSP stream (640x480 or 1920x1080, 25 a second, RTP
// interleaved over TCP from GStreamer's RTSP server): IpCamLink as its host drives it (polling
// every 10 or 5 ms) beside `ffmpeg -rtsp_transport tcp -i URL -f null -`, with its own threads and
// with `-threads 1`, on the same server in the same run. Each side runs in a child process for the
// same time; its user and system time over the pictures it delivered is its cost. The counters
// "ratio" and "ratio_threads1" are IpCamLink's cost over FFmpeg's (the latter the median of
// several rounds).
#include "common/IpCamLinkApi.h"
#include "platform/os/library.h"
#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSeconds = 8;
constexpr int kShortSeconds = 3;
constexpr int kRounds = 3;

double cpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

pid_t spawn(const std::vector<std::string>& argv, int outFd, int errFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// GStreamer's RTSP server as the camera; its port comes as the first line of its output.
struct Camera {
    Camera(int width, int height) {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid = spawn({"/usr/bin/python3", ZEL_IPCAM_TEST_DIR "/gst_rtsp_camera.py", "--size",
                     std::to_string(width) + "x" + std::to_string(height), "--rate", "25"},
                    fds[1], -1);
        ::close(fds[1]);
        char line[32] = {};
        size_t n = 0;
        while (n + 1 < sizeof line && ::read(fds[0], line + n, 1) == 1 && line[n] != '\n')
            ++n;
        ::close(fds[0]);
        port = std::atoi(line);
        if (pid < 0 || port <= 0)
            throw std::runtime_error("GStreamer's RTSP server did not start");
    }
    ~Camera() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port) + "/h264"; }
    pid_t pid = -1;
    int port = 0;
};

struct Cost {
    double cpu = 0;
    long pictures = 0;
};

// What the IpCamLink child reports: its pictures, and its CPU and pictures after the first one.
struct Report {
    long pictures = 0;
    Cost steady;
};

double processCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuSeconds(r);
}

// FFmpeg reads the stream for kSeconds; the pictures are the frames it reports. threads 0: its own
// choice.
Cost ffmpegCost(const Camera& cam, int threads, int seconds = kSeconds) {
    char path[] = "/tmp/ipcamlink_bench_ffmpegXXXXXX";
    const int log = ::mkstemp(path);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-rtsp_transport", "tcp"};
    if (threads > 0)
        argv.insert(argv.end(), {"-threads", std::to_string(threads)});
    argv.insert(argv.end(), {"-i", cam.url(), "-t", std::to_string(seconds), "-f", "null", "-"});
    const pid_t pid = spawn(argv, -1, log);
    rusage r{};
    int status = 0;
    ::wait4(pid, &status, 0, &r);
    std::string text(static_cast<size_t>(::lseek(log, 0, SEEK_END)), '\0');
    ::pread(log, text.data(), text.size(), 0);
    ::close(log);
    ::unlink(path);
    Cost c;
    c.cpu = cpuSeconds(r);
    const std::regex frames("frame=\\s*(\\d+)");
    for (std::sregex_iterator it(text.begin(), text.end(), frames), end; it != end; ++it)
        c.pictures = std::stol((*it)[1]);
    return c;
}

// IpCamLink in a child process as CapHub drives it: one camera, pictures fetched for kSeconds from
// the first one. The host looks every pollMs, as a window refreshing its picture would; the output
// ring holds what came in between, so no picture is lost to the pace. The child reports its count.
Cost ipcamlinkCost(const Camera& cam, int width, int height, int pollMs, Cost* steady) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        zel::os::ScopedMachineRoot root;
        const auto key = zel::reg::Key::create("HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\ipcam");
        key.writeDword("Log", 0);
        key.writeDword("Count", 1);
        const auto slot = key.createSubKey("Slot0");
        slot.writeDword("ModelID", 0x80012FE7); // RTSP video at "/<codec>"
        slot.writeString("IPAddress", "127.0.0.1");
        slot.writeDword("PortHTTP", 80);
        slot.writeDword("PortRTSP", static_cast<uint32_t>(cam.port));
        slot.writeDword("VideoCodec", 2);
        slot.writeDword("ChanNum", 1);
        slot.writeDword("StreamNum", 1);
        void* lib = zel::os::loadLibraryBesideProgram(kIpCamLinkFileName);
        auto open = reinterpret_cast<TIpCamLinkOpenFn>(zel::os::libraryProc(lib, kIpCamLinkOpenName));
        auto close = reinterpret_cast<TIpCamLinkCloseFn>(zel::os::libraryProc(lib, kIpCamLinkCloseName));
        auto digReq = reinterpret_cast<TIpCamLinkDigReqFn>(zel::os::libraryProc(lib, kIpCamLinkDigReqName));
        auto getVideoOut =
            reinterpret_cast<TIpCamLinkGetVideoOutFn>(zel::os::libraryProc(lib, kIpCamLinkGetVideoOutName));
        TIpCamLayout l{};
        l.Groups = 1;
        l.FirstChannel = 3;
        l.Cameras[0] = 1;
        TDigReq item{};
        item.Width = width;
        item.Colour = 1;
        long pictures = 0;
        double startCpu = 0;
        Cost steady;
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 2);
        if (open(1, 1, &l) == 1 && digReq(0, 1, &item, 0) == 0) {
            Clock::time_point end = Clock::now() + std::chrono::seconds(30);
            bool first = true;
            while (Clock::now() < end) {
                TVideoOut desc{};
                if (getVideoOut(0, &desc, pixels.data()) == 1) {
                    ++pictures;
                    if (first) {
                        end = Clock::now() + std::chrono::seconds(kSeconds);
                        startCpu = processCpu();
                    }
                    first = false;
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
            }
            steady.cpu = processCpu() - startCpu;
            steady.pictures = pictures - 1;
            close();
        }
        const Report report{pictures, steady};
        (void)!::write(fds[1], &report, sizeof report);
        std::_Exit(0);
    }
    ::close(fds[1]);
    Report report{};
    if (::read(fds[0], &report, sizeof report) != sizeof report)
        report = Report{};
    ::close(fds[0]);
    Cost c;
    c.pictures = report.pictures;
    if (steady)
        *steady = report.steady;
    rusage r{};
    int status = 0;
    ::wait4(pid, &status, 0, &r);
    c.cpu = cpuSeconds(r);
    return c;
}

double perPicture(const Cost& c) {
    return c.cpu / static_cast<double>(c.pictures);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Arguments: picture width, height, the host's polling interval in ms. IpCamLink and
// `ffmpeg -threads 1` take turns for kRounds rounds, each round's ratio from the two runs next to
// each other, so a change in the machine's other load between rounds does not land on one side.
// Beside the whole runs, the steady cost of a picture once the stream runs: IpCamLink's from its
// CPU after its first picture, FFmpeg's from the difference between a run of kSeconds and one of
// kShortSeconds (its start, about 0.3 s of CPU here, weighs on the whole run's figure).
void BM_RtspH264CpuPerPicture(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int pollMs = static_cast<int>(state.range(2));
    Camera cam(width, height);
    Cost ffmpeg;
    std::vector<Cost> ours, oursSteady, ffmpeg1, ffmpeg1Short;
    for (auto _ : state) {
        ffmpeg = ffmpegCost(cam, 0);
        for (int round = 0; round < kRounds; ++round) {
            Cost steady;
            ours.push_back(ipcamlinkCost(cam, width, height, pollMs, &steady));
            oursSteady.push_back(steady);
            ffmpeg1.push_back(ffmpegCost(cam, 1));
            ffmpeg1Short.push_back(ffmpegCost(cam, 1, kShortSeconds));
        }
    }
    std::vector<double> ratios1, steadyRatios1, oursMs, ffmpeg1Ms, oursSteadyMs, ffmpeg1SteadyMs;
    for (size_t i = 0; i < ours.size(); ++i) {
        const long extra = ffmpeg1[i].pictures - ffmpeg1Short[i].pictures;
        if (ours[i].pictures == 0 || oursSteady[i].pictures <= 0 || ffmpeg1[i].pictures == 0 || extra <= 0) {
            state.SkipWithError("a side delivered no picture");
            return;
        }
        oursMs.push_back(perPicture(ours[i]) * 1000.0);
        ffmpeg1Ms.push_back(perPicture(ffmpeg1[i]) * 1000.0);
        ratios1.push_back(oursMs.back() / ffmpeg1Ms.back());
        oursSteadyMs.push_back(perPicture(oursSteady[i]) * 1000.0);
        ffmpeg1SteadyMs.push_back((ffmpeg1[i].cpu - ffmpeg1Short[i].cpu) / static_cast<double>(extra) * 1000.0);
        steadyRatios1.push_back(oursSteadyMs.back() / ffmpeg1SteadyMs.back());
    }
    if (ffmpeg.pictures == 0) {
        state.SkipWithError("FFmpeg delivered no picture");
        return;
    }
    const double ffmpegMs = perPicture(ffmpeg) * 1000.0;
    state.counters["ipcamlink_ms_per_picture"] = median(oursMs);
    state.counters["ffmpeg_ms_per_picture"] = ffmpegMs;
    state.counters["ffmpeg_threads1_ms_per_picture"] = median(ffmpeg1Ms);
    state.counters["ipcamlink_pictures"] = static_cast<double>(ours.front().pictures);
    state.counters["ratio"] = median(oursMs) / ffmpegMs;
    state.counters["ratio_threads1"] = median(ratios1);
    state.counters["steady_ratio_threads1"] = median(steadyRatios1);
    std::printf("%dx%d, host polling every %d ms: IpCamLink / FFmpeg CPU per picture %.3f (%.3f / %.3f ms); "
                "/ FFmpeg -threads 1, whole runs: median %.3f, rounds",
                width, height, pollMs, median(oursMs) / ffmpegMs, median(oursMs), ffmpegMs, median(ratios1));
    for (size_t i = 0; i < ratios1.size(); ++i)
        std::printf(" %.3f (%.3f / %.3f ms)", ratios1[i], oursMs[i], ffmpeg1Ms[i]);
    std::printf("; steady: median %.3f, rounds", median(steadyRatios1));
    for (size_t i = 0; i < steadyRatios1.size(); ++i)
        std::printf(" %.3f (%.3f / %.3f ms)", steadyRatios1[i], oursSteadyMs[i], ffmpeg1SteadyMs[i]);
    std::printf("\n");
}

BENCHMARK(BM_RtspH264CpuPerPicture)
    ->Args({640, 480, 10})
    ->Args({640, 480, 5})
    ->Args({1920, 1080, 5})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
