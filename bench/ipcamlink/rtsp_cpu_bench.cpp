// CPU per delivered picture of an H.264 RTSP stream (640x480 or 1920x1080, 25 a second, RTP
// interleaved over TCP from GStreamer's RTSP server): IpCamLink as its host drives it (polling
// every 10 or 5 ms) beside `ffmpeg -rtsp_transport tcp -i URL -f null -`, with its own threads and
// with `-threads 1`, on the same server in the same run. Each side runs in a child process for the
// same time; its user and system time over the pictures it delivered is its cost. The counters
// "ratio" and "ratio_threads1" are IpCamLink's cost over FFmpeg's.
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

// FFmpeg reads the stream for kSeconds; the pictures are the frames it reports. threads 0: its own
// choice.
Cost ffmpegCost(const Camera& cam, int threads) {
    char path[] = "/tmp/ipcamlink_bench_ffmpegXXXXXX";
    const int log = ::mkstemp(path);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-rtsp_transport", "tcp"};
    if (threads > 0)
        argv.insert(argv.end(), {"-threads", std::to_string(threads)});
    argv.insert(argv.end(), {"-i", cam.url(), "-t", std::to_string(kSeconds), "-f", "null", "-"});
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
Cost ipcamlinkCost(const Camera& cam, int width, int height, int pollMs) {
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
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 2);
        if (open(1, 1, &l) == 1 && digReq(0, 1, &item, 0) == 0) {
            Clock::time_point end = Clock::now() + std::chrono::seconds(30);
            bool first = true;
            while (Clock::now() < end) {
                TVideoOut desc{};
                if (getVideoOut(0, &desc, pixels.data()) == 1) {
                    ++pictures;
                    if (first)
                        end = Clock::now() + std::chrono::seconds(kSeconds);
                    first = false;
                    continue;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
            }
            close();
        }
        (void)!::write(fds[1], &pictures, sizeof pictures);
        std::_Exit(0);
    }
    ::close(fds[1]);
    Cost c;
    if (::read(fds[0], &c.pictures, sizeof c.pictures) != sizeof c.pictures)
        c.pictures = 0;
    ::close(fds[0]);
    rusage r{};
    int status = 0;
    ::wait4(pid, &status, 0, &r);
    c.cpu = cpuSeconds(r);
    return c;
}

double perPicture(const Cost& c) {
    return c.cpu / static_cast<double>(c.pictures);
}

// Arguments: picture width, height, the host's polling interval in ms.
void BM_RtspH264CpuPerPicture(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int pollMs = static_cast<int>(state.range(2));
    Camera cam(width, height);
    Cost ours, ffmpeg, ffmpeg1;
    for (auto _ : state) {
        ffmpeg = ffmpegCost(cam, 0);
        ours = ipcamlinkCost(cam, width, height, pollMs);
        ffmpeg1 = ffmpegCost(cam, 1);
    }
    if (ours.pictures == 0 || ffmpeg.pictures == 0 || ffmpeg1.pictures == 0) {
        state.SkipWithError("a side delivered no picture");
        return;
    }
    state.counters["ipcamlink_ms_per_picture"] = perPicture(ours) * 1000.0;
    state.counters["ffmpeg_ms_per_picture"] = perPicture(ffmpeg) * 1000.0;
    state.counters["ffmpeg_threads1_ms_per_picture"] = perPicture(ffmpeg1) * 1000.0;
    state.counters["ipcamlink_pictures"] = static_cast<double>(ours.pictures);
    state.counters["ratio"] = perPicture(ours) / perPicture(ffmpeg);
    state.counters["ratio_threads1"] = perPicture(ours) / perPicture(ffmpeg1);
    std::printf("%dx%d, host polling every %d ms: IpCamLink / FFmpeg CPU per picture %.3f, / FFmpeg -threads 1 %.3f "
                "(%.3f ms over %ld pictures; %.3f ms over %ld; %.3f ms over %ld)\n",
                width, height, pollMs, perPicture(ours) / perPicture(ffmpeg), perPicture(ours) / perPicture(ffmpeg1),
                perPicture(ours) * 1000.0, ours.pictures, perPicture(ffmpeg) * 1000.0, ffmpeg.pictures,
                perPicture(ffmpeg1) * 1000.0, ffmpeg1.pictures);
}

BENCHMARK(BM_RtspH264CpuPerPicture)
    ->Args({640, 480, 10})
    ->Args({640, 480, 5})
    ->Args({1920, 1080, 5})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
