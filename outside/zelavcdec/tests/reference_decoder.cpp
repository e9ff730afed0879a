/*
 * Produces the expected pictures for the tests by running libavcodec and copying its frames into
 * tightly packed planes. An H.264 stream is first cut into units, which then go in order through a
 * single Decoder, because later pictures may refer to earlier ones. A JPEG that yields no picture
 * throws, while an H.264 unit that yields none merely leaves the result shorter.
 */
#include "reference_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zelavcdec_test {

namespace {

Planes toPlanes(const AVFrame* f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    Planes p;
    p.width = f->width;
    p.height = f->height;
    p.shiftX = d->log2_chroma_w;
    p.shiftY = d->log2_chroma_h;
    p.grey = d->nb_components == 1;
    // Copied row by row because linesize may be larger than the width.
    for (int y = 0; y < f->height; ++y)
        p.y.insert(p.y.end(), f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + f->width);
    if (!p.grey) {
        // Rounds up, so a width of 321 with shift 1 gives 161 samples; a plain shift would drop
        // the last column's chroma.
        p.chromaWidth = AV_CEIL_RSHIFT(f->width, p.shiftX);
        const int ch = AV_CEIL_RSHIFT(f->height, p.shiftY);
        for (int y = 0; y < ch; ++y) {
            p.cb.insert(p.cb.end(), f->data[1] + y * f->linesize[1], f->data[1] + y * f->linesize[1] + p.chromaWidth);
            p.cr.insert(p.cr.end(), f->data[2] + y * f->linesize[2], f->data[2] + y * f->linesize[2] + p.chromaWidth);
        }
    }
    return p;
}

struct Decoder {
    explicit Decoder(AVCodecID id, bool lowDelay = false, int idct = FF_IDCT_AUTO) {
        const AVCodec* c = avcodec_find_decoder(id);
        ctx = avcodec_alloc_context3(c);
        // Frame threading would hold pictures back, and feed never drains the decoder, so the last
        // ones would be missing.
        ctx->thread_count = 1;
        ctx->idct_algo = idct;
        if (lowDelay)
            ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(ctx, c, nullptr) != 0)
            throw std::runtime_error("avcodec_open2");
        frame = av_frame_alloc();
        pkt = av_packet_alloc();
    }
    ~Decoder() {
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
    void feed(const std::vector<uint8_t>& data, std::vector<Planes>& out) {
        std::vector<uint8_t> padded(data);
        // libavcodec may read beyond the end of the data, so zeroed padding follows it; pkt->size
        // leaves the padding out.
        padded.resize(data.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = padded.data();
        pkt->size = static_cast<int>(data.size());
        // A unit FFmpeg cannot decode gives no picture; the stream goes on with the next.
        if (avcodec_send_packet(ctx, pkt) < 0)
            return;
        // One unit may release no picture or several, so frames are taken until the decoder has
        // none ready.
        while (avcodec_receive_frame(ctx, frame) == 0)
            out.push_back(toPlanes(frame));
    }
    AVCodecContext* ctx;
    AVFrame* frame;
    AVPacket* pkt;
};

} // namespace

Planes decodeJpegReference(const std::vector<uint8_t>& jpeg) {
    Decoder d(AV_CODEC_ID_MJPEG);
    std::vector<Planes> out;
    d.feed(jpeg, out);
    if (out.empty())
        throw std::runtime_error("no JPEG picture");
    return out.front();
}

std::vector<std::vector<uint8_t>> splitH264(const std::vector<uint8_t>& stream) {
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
    std::vector<std::vector<uint8_t>> units;
    const uint8_t* p = stream.data();
    int left = static_cast<int>(stream.size());
    while (true) {
        uint8_t* out = nullptr;
        int outSize = 0;
        // The parser sees the end of a unit only when the next begins, so once the input is used
        // up, a null pointer with size 0 makes it release the last one. The loop ends when such a
        // call returns nothing.
        const int used = av_parser_parse2(parser, ctx, &out, &outSize, left ? p : nullptr, left, AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        p += used;
        left -= used;
        if (outSize)
            units.emplace_back(out, out + outSize);
        if (left == 0 && outSize == 0)
            break;
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return units;
}

std::vector<Planes> decodeH264Reference(const std::vector<std::vector<uint8_t>>& units) {
    // Low delay asks for pictures without waiting for reordering, which matters as nothing is
    // drained after the last unit.
    Decoder d(AV_CODEC_ID_H264, true);
    std::vector<Planes> out;
    for (const auto& u : units)
        d.feed(u, out);
    return out;
}

// A file that cannot be opened gives an empty vector, not an exception.
std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool runFfmpeg(const std::string& args) {
    // The -y option overwrites existing output instead of stopping to ask. The line goes through
    // the shell, so callers quote their paths.
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args;
    return std::system(cmd.c_str()) == 0;
}

} // namespace zelavcdec_test
