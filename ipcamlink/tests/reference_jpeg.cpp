/*
 * Decodes a JPEG with libavcodec into a packed 4:2:2 reference and counts how far another
 * decoder's output departs from it. packedReference and the buffer given to differingSamples must
 * share that layout, two bytes a pixel with no row padding.
 */
#include "reference_jpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <stdexcept>

bool runFfmpeg(const std::string& args) {
    // The shell parses args, so quoting is up to the caller; -y overwrites an existing output
    // instead of asking.
    return std::system(("ffmpeg -hide_banner -loglevel error -y " + args).c_str()) == 0;
}

std::vector<uint8_t> packedReference(const std::vector<uint8_t>& jpeg) {
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->thread_count = 1;
    avcodec_open2(ctx, c, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    std::vector<uint8_t> padded(jpeg);
    // The decoder may read past the end of its input, so zeroed padding follows the data, while
    // pkt->size counts the JPEG alone.
    padded.resize(jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(jpeg.size());
    std::vector<uint8_t> out;
    if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, f) == 0) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
        out.resize(static_cast<size_t>(f->width) * f->height * 2);
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width; ++x) {
                uint8_t* o = &out[(static_cast<size_t>(y) * f->width + x) * 2];
                o[0] = f->data[0][y * f->linesize[0] + x];
                // Each pixel pair takes both chroma samples from its even column. With 4:2:0, x =
                // 3, y = 5 reads Cr at column 1, row 2.
                const int cy = y >> d->log2_chroma_h, cx = (x & ~1) >> d->log2_chroma_w;
                o[1] = f->data[(x & 1) ? 2 : 1][cy * f->linesize[(x & 1) ? 2 : 1] + cx];
            }
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    // Checked after the frees, so the throw leaks nothing.
    if (out.empty())
        throw std::runtime_error("reference decoding failed");
    return out;
}

// got must hold at least ref.size() bytes. With maxDiff 1, a sample off by 1 adds one to the
// count; one off by 2 ends the comparison at once.
int differingSamples(const std::vector<uint8_t>& ref, const uint8_t* got, int maxDiff) {
    int n = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const int d = std::abs(int(ref[i]) - int(got[i]));
        if (d > maxDiff)
            return 1 << 30;
        n += d != 0;
    }
    return n;
}
