// CPU per delivered picture of an H.264 RTSP stream (640x480 or 1920x1080, 25 a second, RTP
// interleaved over TCP from GStreamer's RTSP server), IpCamLink beside the ffmpeg program, both
// measured the same way: a host process runs for the same wall time from its start, polling every
// 10 or 5 ms as a recording program does and taking every picture that is ready, packed YCbCr 4:2:2
// (IpCamLink's output ring through the export; ffmpeg's `-f rawvideo -pix_fmt yuyv422` on a pipe).
// A side's cost is the user and system time of its host and everything under it (ffmpeg is reaped
// by its host), start-up included, over the pictures the host took. The host's own cost, the same
// polling with nothing behind it, is printed beside the ratio. The counters "ratio" and
// "ratio_threads1" are IpCamLink's cost over ffmpeg's with its own threads and with `-threads 1`
// (the latter the median of several rounds, the two sides taking turns).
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSeconds = 8;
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

// A host process: `run` polls for kSeconds from the start and returns the pictures it took, which
// go back on a pipe; the cost is the host's CPU with all it reaped.
template <class Run>
Cost hostCost(Run run) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const long pictures = run(Clock::now() + std::chrono::seconds(kSeconds));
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

// The host's pace: a sleep of pollMs between looks, until the end.
bool nextPoll(Clock::time_point end, int pollMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    return Clock::now() < end;
}

// The host alone: the same polling with nothing to take.
Cost hostAloneCost(int pollMs) {
    return hostCost([pollMs](Clock::time_point end) {
        while (nextPoll(end, pollMs)) {
        }
        return 0L;
    });
}

// IpCamLink as CapHub drives it: one camera; at every look the host takes every picture ready.
Cost ipcamlinkCost(const Camera& cam, int width, int height, int pollMs) {
    return hostCost([&](Clock::time_point end) {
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
            while (nextPoll(end, pollMs)) {
                TVideoOut desc{};
                while (getVideoOut(0, &desc, pixels.data()) == 1)
                    ++pictures;
            }
            close();
        }
        return pictures;
    });
}

// ffmpeg under a host that reads its pictures from a pipe: at every look the host takes every
// whole picture that is ready, into its picture buffer. threads 0: ffmpeg's own choice.
Cost ffmpegCost(const Camera& cam, int width, int height, int threads, int pollMs) {
    return hostCost([&](Clock::time_point end) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return 0L;
        const size_t size = static_cast<size_t>(width) * height * 2;
        // Room for a few pictures between two looks, as IpCamLink's output ring has.
        if (::fcntl(out[0], F_SETPIPE_SZ, static_cast<int>(8 * size)) < 0) {
            int most = 1 << 20;
            if (FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
                if (std::fscanf(f, "%d", &most) != 1)
                    most = 1 << 20;
                std::fclose(f);
            }
            ::fcntl(out[0], F_SETPIPE_SZ, most);
        }
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                         "-rtsp_transport", "tcp"};
        if (threads > 0)
            argv.insert(argv.end(), {"-threads", std::to_string(threads)});
        argv.insert(argv.end(), {"-i", cam.url(), "-f", "rawvideo", "-pix_fmt", "yuyv422", "pipe:1"});
        const pid_t pid = spawn(argv, out[1], null);
        ::close(out[1]);
        ::close(null);
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        std::vector<uint8_t> picture(size);
        size_t filled = 0;
        long pictures = 0;
        while (pid > 0 && nextPoll(end, pollMs)) {
            for (;;) {
                const ssize_t n = ::read(out[0], picture.data() + filled, size - filled);
                if (n <= 0)
                    break;
                filled += static_cast<size_t>(n);
                if (filled == size) {
                    ++pictures;
                    filled = 0;
                }
            }
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(out[0]);
        return pictures;
    });
}

double msPerPicture(const Cost& c) {
    return c.cpu / static_cast<double>(c.pictures) * 1000.0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Arguments: picture width, height, the host's polling interval in ms. IpCamLink and
// `ffmpeg -threads 1` take turns for kRounds rounds, each round's ratio from the two runs next to
// each other, so a change in the machine's other load between rounds does not land on one side.
void BM_RtspH264CpuPerPicture(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int pollMs = static_cast<int>(state.range(2));
    Camera cam(width, height);
    Cost ffmpeg, host;
    std::vector<Cost> ours, ffmpeg1;
    for (auto _ : state) {
        host = hostAloneCost(pollMs);
        ffmpeg = ffmpegCost(cam, width, height, 0, pollMs);
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(ipcamlinkCost(cam, width, height, pollMs));
            ffmpeg1.push_back(ffmpegCost(cam, width, height, 1, pollMs));
        }
    }
    if (ffmpeg.pictures == 0) {
        state.SkipWithError("ffmpeg delivered no picture");
        return;
    }
    std::vector<double> ratios1, oursMs, ffmpeg1Ms;
    for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i].pictures == 0 || ffmpeg1[i].pictures == 0) {
            state.SkipWithError("a side delivered no picture");
            return;
        }
        oursMs.push_back(msPerPicture(ours[i]));
        ffmpeg1Ms.push_back(msPerPicture(ffmpeg1[i]));
        ratios1.push_back(oursMs.back() / ffmpeg1Ms.back());
    }
    const double ffmpegMs = msPerPicture(ffmpeg);
    const double hostMs = host.cpu * 1000.0;
    state.counters["ipcamlink_ms_per_picture"] = median(oursMs);
    state.counters["ffmpeg_ms_per_picture"] = ffmpegMs;
    state.counters["ffmpeg_threads1_ms_per_picture"] = median(ffmpeg1Ms);
    state.counters["ipcamlink_pictures"] = static_cast<double>(ours.front().pictures);
    state.counters["host_alone_ms"] = hostMs;
    state.counters["ratio"] = median(oursMs) / ffmpegMs;
    state.counters["ratio_threads1"] = median(ratios1);
    std::printf("%dx%d, host polling every %d ms for %d s (host alone: %.1f ms CPU): IpCamLink / ffmpeg CPU per "
                "picture %.3f (%.3f ms, %ld pictures / %.3f ms, %ld pictures); / ffmpeg -threads 1: median %.3f, "
                "rounds",
                width, height, pollMs, kSeconds, hostMs, median(oursMs) / ffmpegMs, median(oursMs),
                ours.front().pictures, ffmpegMs, ffmpeg.pictures, median(ratios1));
    for (size_t i = 0; i < ratios1.size(); ++i)
        std::printf(" %.3f (%.3f ms, %ld / %.3f ms, %ld)", ratios1[i], oursMs[i], ours[i].pictures, ffmpeg1Ms[i],
                    ffmpeg1[i].pictures);
    std::printf("\n");
}

BENCHMARK(BM_RtspH264CpuPerPicture)
    ->Args({640, 480, 10})
    ->Args({640, 480, 5})
    ->Args({1920, 1080, 5})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
