// H.264 through libavcodec, one access unit a sample, pictures packed to 4:2:2.
#include "outside/zelavcdec/decoder_object.h"
#include "outside/zelavcdec/ycbcr_packer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace zelavcdec {
namespace {

class H264Decoder;

// libavcodec writes its messages through one callback for the whole process. Every message written
// while one of this library's decoders works on the thread is that decoder's, whatever context it
// names (libavcodec writes some with none): it goes to the decoder's sink or, without one, nowhere.
// Messages written on other threads come from another user of libavcodec in the process and go to
// libavcodec's own default.
class MessageRouter {
  public:
    static void install() { static MessageRouter router; }

    // While it lives, the messages of this thread are `decoder`'s.
    class Working {
      public:
        explicit Working(H264Decoder* decoder) : previous_(current_) { current_ = decoder; }
        ~Working() { current_ = previous_; }
        Working(const Working&) = delete;
        Working& operator=(const Working&) = delete;

      private:
        H264Decoder* previous_;
    };

  private:
    MessageRouter() { av_log_set_callback(&MessageRouter::callback); }
    ~MessageRouter() { av_log_set_callback(av_log_default_callback); }

    static void callback(void* context, int level, const char* format, va_list args);

    static thread_local H264Decoder* current_;
};

thread_local H264Decoder* MessageRouter::current_ = nullptr;

// What the error concealment reports of a picture: how many of its macroblocks lost their DC
// coefficients, the rest of their coefficients and their motion, in that order.
constexpr char kConcealedFormat[] = "concealing %d DC, %d AC, %d MV errors in %c frame\n";

class H264Decoder final : public DecoderObject {
public:
    H264Decoder() {
        MessageRouter::install();
        MessageRouter::Working working(this);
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
        MessageRouter::Working working(this);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&ctx_);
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

    // The error concealment's report of the picture being decoded.
    void concealed(int dc, int ac, int mv) { concealed_ = std::min({dc, ac, mv}); }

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
    // Feeds one access unit; kOk with its picture pending, kNoPicture while the decoder waits,
    // kDamaged when the unit gives no picture of its own. A picture belongs to its unit: one not
    // taken is gone with the next unit.
    int32_t decode(const avcdec::DMediaData* in) {
        pending_ = false;
        if (!opened_ || !validInput(in))
            return avcdec::kError;
        av_frame_unref(frame_);
        MessageRouter::Working working(this);
        concealed_ = 0;
        packet_->data = in->Data;
        packet_->size = in->Size;
        int rc = avcodec_send_packet(ctx_, packet_);
        av_packet_unref(packet_);
        if (rc < 0 && rc != AVERROR(EAGAIN))
            return avcdec::kDamaged;
        rc = avcodec_receive_frame(ctx_, frame_);
        if (rc == AVERROR(EAGAIN))
            return avcdec::kNoPicture;
        if (rc < 0)
            return avcdec::kDamaged;
        if (!supported())
            return avcdec::kError;
        if (!madeAnew())
            return avcdec::kDamaged;
        pending_ = true;
        return avcdec::kOk;
    }

    // Whether the picture shows anything of its own unit. The decoder makes every picture it can,
    // concealing what it lost from the pictures before; the stream goes on from the next unit in
    // any case. A picture with a lost slice concealed still shows the scene. Not so a picture from
    // before the stream's first key frame, which has nothing to be built on, nor a frozen one: every
    // macroblock concealed, nothing of it decoded anew.
    bool madeAnew() const {
        if (frame_->flags & AV_FRAME_FLAG_CORRUPT)
            return false;
        if (!frame_->decode_error_flags)
            return true;
        const int64_t macroblocks = int64_t{(ctx_->coded_width + 15) / 16} * ((ctx_->coded_height + 15) / 16);
        return concealed_ < macroblocks;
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
    int64_t concealed_ = 0; // macroblocks the concealment made up wholly in the picture being decoded
    avcdec::MessageSinkFn sink_ = nullptr;
    void* sinkContext_ = nullptr;
    std::string line_;
};

void MessageRouter::callback(void* context, int level, const char* format, va_list args) {
    H264Decoder* decoder = current_;
    if (!decoder) {
        av_log_default_callback(context, level, format, args);
        return;
    }
    if (format && std::strcmp(format, kConcealedFormat) == 0) {
        va_list counts;
        va_copy(counts, args);
        const int dc = va_arg(counts, int);
        const int ac = va_arg(counts, int);
        const int mv = va_arg(counts, int);
        va_end(counts);
        decoder->concealed(dc, ac, mv);
    }
    if (level > av_log_get_level() || !format)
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
