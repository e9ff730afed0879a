#pragma once
// Public interface of the decoder library zelavcdec: GetDecoderEx hands out a decoder object
// for a codec type; the object is driven through the operations of IDecoder with the records below.
#include <cstdint>

namespace avcdec {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNoPicture = -996;   // the sample is taken, no picture is ready yet
inline constexpr int32_t kError = -1;         // the sample cannot be decoded
inline constexpr int32_t kBufferTooSmall = -2; // the output buffer cannot hold the picture
inline constexpr int32_t kBadArgument = -3;
inline constexpr int32_t kDamaged = -4;        // the sample does not decode whole: its picture is dropped

inline constexpr int32_t kCodecH264 = 100;
inline constexpr int32_t kCodecJpegFirst = 200;
inline constexpr int32_t kCodecJpeg = 202;

// Pixel format value of packed YCbCr 4:2:2 (bytes Y0 Cb Y1 Cr), two bytes a pixel.
inline constexpr int32_t kPixFmtYCbCr422 = 2;

struct DecoderParams {
    virtual ~DecoderParams() = default;
    int32_t Value1 = -1;
    int32_t Value2 = 2;
    int32_t Value3 = 0;
};

struct H264DecoderParams : DecoderParams {
    int32_t Value4 = 1;
    int32_t Value5 = 0;
};

struct JPEGDecoderParams : DecoderParams {};

struct DMediaData {
    virtual ~DMediaData() = default;
    uint8_t* Data = nullptr;
    int32_t Size = 0;
    int32_t Size2 = 0;
};

struct DImageData : DMediaData {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t PixFormat = -1; // above 1: two bytes a pixel
    int32_t PixSize = 0;    // bytes a pixel minus one
};

// The decoder object. Slot order is part of the interface.
class IDecoder {
public:
    virtual int32_t Destroy(int32_t flags) = 0;
    virtual int32_t Init(int32_t mode) = 0;
    virtual int32_t SetParams(DecoderParams* params) = 0;
    virtual int32_t Reserved() = 0;
    // Takes the sample and fills the geometry of the picture it gives; kNoPicture when none yet.
    virtual int32_t GetFrameInfo(DMediaData* in, DImageData* out) = 0;
    // Writes the picture into out->Data (out->Size bytes at most); kNoPicture when none yet.
    virtual int32_t GetFrame(DMediaData* in, DImageData* out) = 0;

protected:
    ~IDecoder() = default;
};

using GetDecoderExFn = IDecoder* (*)(int32_t codecType);

// Where a decoder object's own messages go (they never go to the process's stderr): one line at a
// time, without its line end, with error set for errors. Without a sink they are dropped. The sink
// is called on the thread that drives the object, from its operations only.
using MessageSinkFn = void (*)(void* context, int32_t error, const char* line);
using SetDecoderMessageSinkFn = int32_t (*)(IDecoder* decoder, MessageSinkFn sink, void* context);

} // namespace avcdec

extern "C" avcdec::IDecoder* GetDecoderEx(int32_t codecType);
extern "C" int32_t SetDecoderMessageSink(avcdec::IDecoder* decoder, avcdec::MessageSinkFn sink,
                                         void* context);
