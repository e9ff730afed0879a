// H.264 through libavcodec, one access unit a sample, pictures packed to 4:2:2.
#include "outside/zelavcdec/decoder_object.h"
#include "outside/zelavcdec/ycbcr_packer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace zelavcdec {
namespace {

class H264Decoder final : public DecoderObject {
public:
    H264Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec)
            return;
        ctx_ = avcodec_alloc_context3(codec);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!ctx_ || !packet_ || !frame_)
            return;
        ctx_->thread_count = 1; // a picture for every access unit, no frame-thread delay
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        opened_ = avcodec_open2(ctx_, codec, nullptr) == 0;
    }

    ~H264Decoder() override {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&ctx_);
    }

    int32_t Init(int32_t) override { return opened_ ? avcdec::kOk : avcdec::kError; }

    int32_t GetFrameInfo(avcdec::DMediaData* in, avcdec::DImageData* out) override {
        if (!out)
            return avcdec::kBadArgument;
        const int32_t rc = decode(in);
        sampleTaken_ = true;
        if (rc != avcdec::kOk)
            return rc;
        setGeometry(out);
        return avcdec::kOk;
    }

    int32_t GetFrame(avcdec::DMediaData* in, avcdec::DImageData* out) override {
        if (!out)
            return avcdec::kBadArgument;
        if (!sampleTaken_) {
            const int32_t rc = decode(in);
            if (rc != avcdec::kOk && rc != avcdec::kNoPicture)
                return rc;
        }
        sampleTaken_ = false;
        if (!pending_)
            return avcdec::kNoPicture;
        const size_t need = packedSize(frame_->width, frame_->height);
        if (!out->Data || out->Size < 0 || static_cast<size_t>(out->Size) < need)
            return avcdec::kBufferTooSmall;
        PlanarPicture p;
        p.width = frame_->width;
        p.height = frame_->height;
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format));
        p.chromaShiftX = d->log2_chroma_w;
        p.chromaShiftY = d->log2_chroma_h;
        for (int i = 0; i < 3; ++i) {
            p.plane[i] = i < d->nb_components ? frame_->data[i] : nullptr;
            p.stride[i] = frame_->linesize[i];
        }
        packYCbCr422(p, out->Data);
        setGeometry(out);
        pending_ = false;
        return avcdec::kOk;
    }

private:
    // Feeds one access unit; kOk with a pending picture, kNoPicture while the decoder waits.
    int32_t decode(const avcdec::DMediaData* in) {
        if (!opened_ || !validInput(in))
            return avcdec::kError;
        packet_->data = in->Data;
        packet_->size = in->Size;
        int rc = avcodec_send_packet(ctx_, packet_);
        av_packet_unref(packet_);
        if (rc < 0 && rc != AVERROR(EAGAIN))
            return avcdec::kError;
        rc = avcodec_receive_frame(ctx_, frame_);
        if (rc == AVERROR(EAGAIN))
            return pending_ ? avcdec::kOk : avcdec::kNoPicture;
        if (rc < 0)
            return avcdec::kError;
        if (!supported()) {
            av_frame_unref(frame_);
            pending_ = false;
            return avcdec::kError;
        }
        pending_ = true;
        return avcdec::kOk;
    }

    bool supported() const {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format));
        if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE)))
            return false;
        if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) && d->nb_components != 1)
            return false;
        for (int i = 0; i < d->nb_components; ++i)
            if (d->comp[i].depth != 8)
                return false;
        return (d->nb_components == 1 || d->nb_components == 3) && packedSize(frame_->width, frame_->height) != 0;
    }

    void setGeometry(avcdec::DImageData* out) const {
        out->Width = frame_->width;
        out->Height = frame_->height;
        out->PixFormat = avcdec::kPixFmtYCbCr422;
        out->PixSize = 1;
    }

    AVCodecContext* ctx_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    bool opened_ = false;
    bool pending_ = false;
    bool sampleTaken_ = false;
};

} // namespace

DecoderObject* makeH264Decoder() {
    return new H264Decoder();
}

} // namespace zelavcdec
