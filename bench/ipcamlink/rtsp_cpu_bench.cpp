// CPU per delivered picture of an H.264 RTSP stream (640x480 or 1920x1080, 25 a second, RTP
// interleaved over TCP from GStreamer's RTSP server), IpCamLink beside the ffmpeg program doing the
// same work, both measured the same way: a host process runs for the same wall time from its start,
// polling every 10 or 5 ms as a recording program does. IpCamLink decodes with one thread and packs
// each picture to YCbCr 4:2:2, a chroma sample for each pixel pair and line taken as it stands; its
// host takes every picture ready from the output ring through the export. ffmpeg decodes with one
// thread (`-threads 1`) into nothing (`-f null`), once decoding alone and once converting every
// picture to packed 4:2:2 by the nearest chroma sample as well (`-sws_flags neighbor -pix_fmt
// yuyv422`); its host reads its progress report. A side's cost is the user and system time of its
// host and everything under it (ffmpeg is reaped by its host), start-up included, over the pictures
// delivered. The host's own cost, the same polling with nothing behind it, is printed beside the
// ratios. The counters "ratio_decode" and "ratio_decode_pack" are IpCamLink's cost over ffmpeg's
// decoding alone and over its decoding and packing (medians of several rounds, the sides taking
// turns).
#include "common/IpCamLinkApi.h"
#include "platform/os/library.h"
#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"
#include "tests/tied_child.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSeconds = 8;
constexpr int kRounds = 3;

double cpuSeconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Tied to the benchmark, so that a benchmark that is killed leaves no server behind.
pid_t spawn(const std::vector<std::string>& argv, int outFd, int errFd) {
    std::vector<const char*> args;
    for (const auto& a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    zel::test::TiedStart how;
    how.searchPath = true;
    how.output = outFd;
    how.error = errFd;
    pid_t pid = -1;
    return zel::test::startTied(pid, args.data(), how) == 0 ? pid : -1;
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

// The work asked of ffmpeg beside IpCamLink's: decoding alone, or decoding and the conversion to
// packed 4:2:2 that IpCamLink's packer makes, each pixel pair taking the chroma sample that covers
// it (swscale's nearest-sample conversion; its default, bicubic, filters every chroma sample).
enum class FfmpegWork { Decode, DecodeAndPack };

const char* nameOf(FfmpegWork work) {
    return work == FfmpegWork::Decode ? "decoding alone" : "decoding and packing 4:2:2 (nearest sample)";
}

// The last "frame=N" of ffmpeg's progress report, read line by line as it comes.
struct ProgressReader {
    void take(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (data[i] != '\n') {
                line += data[i];
                continue;
            }
            if (line.rfind("frame=", 0) == 0)
                frames = std::atol(line.c_str() + 6);
            line.clear();
        }
    }
    std::string line;
    long frames = 0;
};

// ffmpeg with one decoding thread, as IpCamLink decodes, under a host that polls for its
// progress; the pictures are those ffmpeg reports at its end (it is stopped with SIGTERM, so that
// it reports every picture it made).
Cost ffmpegCost(const Camera& cam, FfmpegWork work, int pollMs) {
    return hostCost([&](Clock::time_point end) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return 0L;
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::string> argv = {"ffmpeg",    "-nostdin", "-hide_banner",    "-nostats",
                                         "-loglevel", "error",    "-progress",       "pipe:1",
                                         "-threads",  "1",        "-rtsp_transport", "tcp"};
        argv.insert(argv.end(), {"-i", cam.url()});
        if (work == FfmpegWork::DecodeAndPack)
            argv.insert(argv.end(), {"-sws_flags", "neighbor", "-pix_fmt", "yuyv422"});
        argv.insert(argv.end(), {"-f", "null", "-"});
        const pid_t pid = spawn(argv, out[1], null);
        ::close(out[1]);
        ::close(null);
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        ProgressReader progress;
        char buf[4096];
        const auto drain = [&] {
            for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
                progress.take(buf, static_cast<size_t>(n));
        };
        while (pid > 0 && nextPoll(end, pollMs))
            drain();
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            // Its last report comes as it ends; one that does not end in a few seconds is killed.
            pollfd p{out[0], POLLIN, 0};
            const auto giveUp = Clock::now() + std::chrono::seconds(5);
            for (ssize_t n = 1; n != 0 && Clock::now() < giveUp;) {
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                if ((n = ::read(out[0], buf, sizeof buf)) > 0)
                    progress.take(buf, static_cast<size_t>(n));
            }
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(out[0]);
        return progress.frames;
    });
}

double msPerPicture(const Cost& c) {
    return c.cpu / static_cast<double>(c.pictures) * 1000.0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

constexpr FfmpegWork kWorks[] = {FfmpegWork::Decode, FfmpegWork::DecodeAndPack};
constexpr size_t kWorkCount = std::size(kWorks);

// Arguments: picture width, height, the host's polling interval in ms. IpCamLink and ffmpeg at
// each of its works take turns for kRounds rounds, each round's ratios from the runs next to each
// other, so a change in the machine's other load between rounds does not land on one side.
void BM_RtspH264CpuPerPicture(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int pollMs = static_cast<int>(state.range(2));
    Camera cam(width, height);
    Cost host;
    std::vector<Cost> ours;
    std::vector<Cost> theirs[kWorkCount];
    for (auto _ : state) {
        host = hostAloneCost(pollMs);
        for (int round = 0; round < kRounds; ++round) {
            ours.push_back(ipcamlinkCost(cam, width, height, pollMs));
            for (size_t w = 0; w < kWorkCount; ++w)
                theirs[w].push_back(ffmpegCost(cam, kWorks[w], pollMs));
        }
    }
    std::vector<double> oursMs, theirMs[kWorkCount], ratios[kWorkCount];
    for (size_t i = 0; i < ours.size(); ++i) {
        for (size_t w = 0; w < kWorkCount; ++w)
            if (ours[i].pictures == 0 || theirs[w][i].pictures == 0) {
                state.SkipWithError("a side delivered no picture");
                return;
            }
        oursMs.push_back(msPerPicture(ours[i]));
        for (size_t w = 0; w < kWorkCount; ++w) {
            theirMs[w].push_back(msPerPicture(theirs[w][i]));
            ratios[w].push_back(oursMs.back() / theirMs[w].back());
        }
    }
    const double hostMs = host.cpu * 1000.0;
    state.counters["ipcamlink_ms_per_picture"] = median(oursMs);
    state.counters["ffmpeg_decode_ms_per_picture"] = median(theirMs[0]);
    state.counters["ffmpeg_decode_pack_ms_per_picture"] = median(theirMs[1]);
    state.counters["ipcamlink_pictures"] = static_cast<double>(ours.front().pictures);
    state.counters["host_alone_ms"] = hostMs;
    state.counters["ratio_decode"] = median(ratios[0]);
    state.counters["ratio_decode_pack"] = median(ratios[1]);
    std::printf(
        "%dx%d, host polling every %d ms for %d s (host alone: %.1f ms CPU), CPU per picture, medians of "
        "%d rounds: IpCamLink %.3f ms",
        width, height, pollMs, kSeconds, hostMs, kRounds, median(oursMs));
    for (size_t w = 0; w < kWorkCount; ++w)
        std::printf("; ffmpeg -threads 1 %s %.3f ms", nameOf(kWorks[w]), median(theirMs[w]));
    std::printf("\n  IpCamLink / ffmpeg %s: %.3f; IpCamLink / ffmpeg %s: %.3f\n  rounds (IpCamLink ms, "
                "pictures | each ffmpeg work's ms, pictures: ratio):",
                nameOf(kWorks[0]), median(ratios[0]), nameOf(kWorks[1]), median(ratios[1]));
    for (size_t i = 0; i < ours.size(); ++i) {
        std::printf(" [%.3f ms, %ld", oursMs[i], ours[i].pictures);
        for (size_t w = 0; w < kWorkCount; ++w)
            std::printf(" | %.3f ms, %ld: %.3f", theirMs[w][i], theirs[w][i].pictures, ratios[w][i]);
        std::printf("]");
    }
    std::printf("\n");
}

BENCHMARK(BM_RtspH264CpuPerPicture)
    ->Args({640, 480, 10})
    ->Args({640, 480, 5})
    ->Args({1920, 1080, 5})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
