// zelavcdec beside FFmpeg's own decoders on the same samples, and the output ring's picture take
// beside a plain memcpy of the same picture.
#include "ipcamlink/CamTypes.h"
#include "ipcamlink/DataProcessor.h"
#include "outside/zelavcdec/avcdec.h"
#include "platform/os/library.h"
#include "platform/os/perf_counter.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The encoded inputs shared by the zelavcdec and FFmpeg benchmarks, so both sides decode identical
// bytes. Each inner vector of h264 is fed to a decoder in one call.
struct Samples {
    std::vector<uint8_t> jpeg;
    std::vector<std::vector<uint8_t>> h264; // access units
};

// A file that cannot be opened gives an empty vector rather than an error, because the stream
// iterator is then at its end from the start.
std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The parser finds where access units begin and end in the raw byte stream; its codec context is
// allocated but not opened, since nothing is decoded here. One call may use fewer bytes than it is
// offered, so p and left move on by the count it returns.
std::vector<std::vector<uint8_t>> splitH264(const std::vector<uint8_t>& stream) {
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    std::vector<std::vector<uint8_t>> units;
    const uint8_t* p = stream.data();
    int left = static_cast<int>(stream.size());
    for (;;) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, left ? p : nullptr, left, AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        p += used;
        left -= used;
        // The unit is copied because out points into memory of the parser or of the stream and
        // holds only until the next parser call. A call that merely gathers bytes leaves outSize
        // at 0 and adds nothing.
        if (outSize)
            units.emplace_back(out, out + outSize);
        if (!left && !outSize)
            break;
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return units;
}

// Built on the first call and kept for the rest of the run, with the files deleted once they are
// in memory. If the set-up throws, the static stays unset and the next call tries again.
const Samples& samples() {
    static const Samples s = [] {
        const fs::path dir = fs::temp_directory_path() / "ipcamlink_bench";
        fs::create_directories(dir);
        const std::string base = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=25 ";
        // A non-zero exit of either command ends the set-up with the exception below. The clip has
        // no B pictures (-bf 0), so decoding order is display order and no picture waits for a
        // later one; -g 25 puts a key frame at least every 25 of its 50 pictures.
        if (std::system((base + "-frames:v 1 -pix_fmt yuvj420p -q:v 3 \"" + (dir / "pic.jpg").string() + "\"").c_str()) ||
            std::system((base + "-frames:v 50 -c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p -f h264 \"" +
                         (dir / "clip.h264").string() + "\"").c_str()))
            throw std::runtime_error("ffmpeg could not make the samples");
        Samples r;
        r.jpeg = readFile(dir / "pic.jpg");
        r.h264 = splitH264(readFile(dir / "clip.h264"));
        fs::remove_all(dir);
        return r;
    }();
    return s;
}

// The library is loaded once and stays loaded, as decoders made through it run its code; only the
// export is looked up again on each call.
avcdec::GetDecoderExFn getDecoderEx() {
    static void* lib = zel::os::loadLibraryBesideProgram("zelavcdec.dll");
    if (!lib)
        throw std::runtime_error("zelavcdec not found beside the benchmark");
    return reinterpret_cast<avcdec::GetDecoderExFn>(zel::os::libraryProc(lib, "GetDecoderEx"));
}

// One sample through zelavcdec as IpCamLink drives it: frame info, then the picture.
bool decodeZel(avcdec::IDecoder* d, const std::vector<uint8_t>& sample, std::vector<uint8_t>& picture) {
    avcdec::DMediaData in;
    in.Data = const_cast<uint8_t*>(sample.data());
    in.Size = in.Size2 = static_cast<int32_t>(sample.size());
    avcdec::DImageData out;
    const int32_t r = d->GetFrameInfo(&in, &out);
    if (r == avcdec::kOk) {
        // The size comes from the frame info just read, at two bytes a pixel: 640x480 needs 614400
        // bytes. The caller keeps the vector between samples, so only a larger picture can make it
        // allocate again.
        picture.resize(static_cast<size_t>(out.Width) * 2 * out.Height);
        out.Data = picture.data();
        out.Size = static_cast<int32_t>(picture.size());
    }
    // Called even when the frame info call did not succeed, in which case no buffer has been set
    // here; the result is that of this call alone.
    return d->GetFrame(&in, &out) == avcdec::kOk;
}

// Owns its context, frame and packet from construction to destruction, and reuses the frame and
// packet for every sample, so decode does not allocate those structures again.
struct FfmpegDecoder {
    explicit FfmpegDecoder(AVCodecID id) {
        const AVCodec* c = avcodec_find_decoder(id);
        ctx = avcodec_alloc_context3(c);
        // Both settings must be in place before avcodec_open2, which sets up the threading. With
        // one thread there is no frame threading, which would hold pictures back by several
        // packets.
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(ctx, c, nullptr);
        frame = av_frame_alloc();
        pkt = av_packet_alloc();
    }
    ~FfmpegDecoder() {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
    // One packet in and at most one picture out. False means either an error or that the decoder
    // wants more input before it can give a picture. The packet only borrows the sample's bytes,
    // so the sample must live through the send.
    bool decode(const std::vector<uint8_t>& sample) {
        pkt->data = const_cast<uint8_t*>(sample.data());
        pkt->size = static_cast<int>(sample.size());
        if (avcodec_send_packet(ctx, pkt) < 0)
            return false;
        return avcodec_receive_frame(ctx, frame) == 0;
    }
    AVCodecContext* ctx;
    AVFrame* frame;
    AVPacket* pkt;
};

void BM_JpegZelavcdec(benchmark::State& state) {
    // Makes the samples before the loop, so that running ffmpeg and reading its files stay out of
    // the measured time.
    samples();
    avcdec::IDecoder* d = getDecoderEx()(avcdec::kCodecJpeg);
    d->Init(2);
    std::vector<uint8_t> picture;
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeZel(d, samples().jpeg, picture));
    d->Destroy(1);
    state.SetItemsProcessed(state.iterations());
}

void BM_JpegFfmpeg(benchmark::State& state) {
    samples();
    FfmpegDecoder d(AV_CODEC_ID_MJPEG);
    for (auto _ : state)
        benchmark::DoNotOptimize(d.decode(samples().jpeg));
    state.SetItemsProcessed(state.iterations());
}

// A pass over the clip with a fresh decoder each time, so every pass starts at a key frame.
void BM_H264Zelavcdec(benchmark::State& state) {
    std::vector<uint8_t> picture;
    for (auto _ : state) {
        // Creating, setting up and destroying the decoder fall inside the timed loop, as the
        // construction of FfmpegDecoder does in the FFmpeg counterpart, so both sides pay for
        // their start.
        avcdec::IDecoder* d = getDecoderEx()(avcdec::kCodecH264);
        d->Init(2);
        avcdec::H264DecoderParams params;
        d->SetParams(&params);
        for (const auto& unit : samples().h264)
            benchmark::DoNotOptimize(decodeZel(d, unit, picture));
        d->Destroy(1);
    }
    // Items are access units, not passes: the reported time is for the whole clip, the item rate
    // for single units.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples().h264.size()));
}

void BM_H264Ffmpeg(benchmark::State& state) {
    for (auto _ : state) {
        FfmpegDecoder d(AV_CODEC_ID_H264);
        for (const auto& unit : samples().h264)
            benchmark::DoNotOptimize(d.decode(unit));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples().h264.size()));
}

// Lets the ring be built and driven without a data source: the benchmark calls Commit and Take
// itself, so ProcessData has nothing to do.
class RingOnly : public CAsioDataProcessor<TImageProps> {
public:
    explicit RingOnly(std::shared_ptr<CRingSampleQueue> q) : CAsioDataProcessor<TImageProps>(std::move(q), nullptr, 4) {}
    bool ProcessData(const uint8_t*, int32_t) override { return true; }
};

constexpr int32_t kPictureBytes = 640 * 480 * 2;

// Commit then take of one 640x480 picture. The ring paces takes 30 ms apart on the performance
// counter; virtual time moves past the pace outside the timed part, so what is measured is the
// lock, the record and the copy.
void BM_RingTake(benchmark::State& state) {
    // Switched on before the ring exists, so that every time the ring reads comes from the virtual
    // counter, and switched off after the loop so that later benchmarks do not run on it.
    zel::os::setVirtualCounter(true);
    auto q = std::make_shared<CRingSampleQueue>();
    q->SetSize(1024);
    auto ring = std::make_shared<RingOnly>(q);
    ring->Allocate(kPictureBytes, 3);
    std::vector<uint8_t> out(kPictureBytes);
    TImageProps r{};
    r.Width = 640;
    r.Height = 480;
    r.ByteCount = kPictureBytes;
    int64_t taken = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ring->Commit(r);
        zel::os::advanceVirtualCounter(std::chrono::milliseconds(30));
        state.ResumeTiming();
        // Refused takes are counted out here and fail the run below: one that copied nothing would
        // make the ring look faster than it is.
        taken += ring->Take(r, out.data()) ? 1 : 0;
        benchmark::ClobberMemory();
    }
    zel::os::setVirtualCounter(false);
    if (taken != state.iterations())
        state.SkipWithError("a take was refused");
    state.SetBytesProcessed(taken * kPictureBytes);
}

// The floor for BM_RingTake: the same 614400 bytes copied with no lock, record or pacing around
// them.
void BM_MemcpyPicture(benchmark::State& state) {
    std::vector<uint8_t> in(kPictureBytes, 0x80), out(kPictureBytes);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kPictureBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPictureBytes);
}

// The units follow the work in one iteration: a single picture in microseconds, a whole pass over
// the clip in milliseconds.
BENCHMARK(BM_JpegZelavcdec)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JpegFfmpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_H264Zelavcdec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264Ffmpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingTake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyPicture)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
