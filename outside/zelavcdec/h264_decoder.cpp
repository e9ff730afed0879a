// H.264 through libavcodec, one access unit a sample, pictures packed to 4:2:2.
#include "outside/zelavcdec/decoder_object.h"
#include "outside/zelavcdec/ycbcr_packer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zelavcdec {
namespace {

class H264Decoder;

// libavcodec writes its messages through one callback for the whole process: those of this
// library's decoders go to each decoder's sink, those of any other user of libavcodec in the
// process to libavcodec's own default.
class MessageRouter {
  public:
    static MessageRouter& instance() {
        static MessageRouter router;
        return router;
    }
    void add(const void* context, H264Decoder* decoder) {
        std::lock_guard<std::mutex> lk(lock_);
        decoders_[context] = decoder;
    }
    void remove(const void* context) {
        std::lock_guard<std::mutex> lk(lock_);
        decoders_.erase(context);
    }

  private:
    MessageRouter() { av_log_set_callback(&MessageRouter::callback); }
    ~MessageRouter() { av_log_set_callback(av_log_default_callback); }

    // The decoder whose codec context wrote the message: the context itself or, for a part of the
    // codec that logs with a context of its own, that context's parent.
    H264Decoder* find(void* context) {
        if (!context)
            return nullptr;
        if (auto it = decoders_.find(context); it != decoders_.end())
            return it->second;
        const AVClass* cls = *static_cast<const AVClass**>(context);
        if (!cls || cls->parent_log_context_offset <= 0)
            return nullptr;
        void* parent =
            *reinterpret_cast<void**>(static_cast<uint8_t*>(context) + cls->parent_log_context_offset);
        auto it = decoders_.find(parent);
        return it == decoders_.end() ? nullptr : it->second;
    }

    static void callback(void* context, int level, const char* format, va_list args);

    std::mutex lock_;
    std::unordered_map<const void*, H264Decoder*> decoders_;
};

class H264Decoder final : public DecoderObject {
public:
    H264Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (!codec)
            return;
        ctx_ = avcodec_alloc_context3(codec);
        if (ctx_)
            MessageRouter::instance().add(ctx_, this);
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
        const void* context = ctx_;
        avcodec_free_context(&ctx_);
        if (context)
            MessageRouter::instance().remove(context);
    }

    void setMessageSink(avcdec::MessageSinkFn sink, void* context) override {
        sink_ = sink;
        sinkContext_ = context;
    }

    // A piece of a message; whole lines go to the sink.
    void message(int level, const char* text) {
        line_ += text;
        for (size_t end; (end = line_.find('\n')) != std::string::npos; line_.erase(0, end + 1)) {
            if (sink_ && end > 0)
                sink_(sinkContext_, level <= AV_LOG_ERROR ? 1 : 0, line_.substr(0, end).c_str());
        }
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
            return damaged();
        rc = avcodec_receive_frame(ctx_, frame_);
        if (rc == AVERROR(EAGAIN))
            return pending_ ? avcdec::kOk : avcdec::kNoPicture;
        if (rc < 0)
            return damaged();
        if (!supported()) {
            av_frame_unref(frame_);
            pending_ = false;
            return avcdec::kError;
        }
        // A picture decoded with errors (concealed) is dropped, and so is every picture after it
        // that refers to it, up to the next key frame.
        if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
            av_frame_unref(frame_);
            return damaged();
        }
        if (awaitKeyFrame_ && !frame_->key_frame) {
            av_frame_unref(frame_);
            pending_ = false;
            return avcdec::kNoPicture;
        }
        awaitKeyFrame_ = false;
        pending_ = true;
        return avcdec::kOk;
    }

    // An access unit that does not decode whole costs its picture; the stream goes on at the next
    // key frame.
    int32_t damaged() {
        pending_ = false;
        awaitKeyFrame_ = true;
        return avcdec::kDamaged;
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
    bool awaitKeyFrame_ = false;
    avcdec::MessageSinkFn sink_ = nullptr;
    void* sinkContext_ = nullptr;
    std::string line_;
};

void MessageRouter::callback(void* context, int level, const char* format, va_list args) {
    MessageRouter& r = instance();
    std::unique_lock<std::mutex> lk(r.lock_);
    H264Decoder* decoder = r.find(context);
    if (!decoder) {
        lk.unlock();
        av_log_default_callback(context, level, format, args);
        return;
    }
    if (level > av_log_get_level())
        return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    decoder->message(level, text);
}

} // namespace

DecoderObject* makeH264Decoder() {
    return new H264Decoder();
}

} // namespace zelavcdec
