/*
 * Exports two C entry points: one makes an H.264 or JPEG decoder by codec number, the other hands
 * a message sink to a decoder obtained that way.
 */
#include "outside/zelavcdec/avcdec.h"
#include "outside/zelavcdec/decoder_object.h"

extern "C" __attribute__((visibility("default"))) avcdec::IDecoder* GetDecoderEx(int32_t codecType) {
    try {
        if (codecType == avcdec::kCodecH264)
            return zelavcdec::makeH264Decoder();
        if (codecType >= avcdec::kCodecJpegFirst && codecType <= avcdec::kCodecJpeg)
            return zelavcdec::makeJpegDecoder();
    } catch (...) {
    }
    // Reached for an unknown codec number and after a swallowed exception alike, so the caller
    // cannot tell them apart.
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) int32_t
SetDecoderMessageSink(avcdec::IDecoder* decoder, avcdec::MessageSinkFn sink, void* context) {
    if (!decoder)
        return avcdec::kBadArgument;
    // Every object this library hands out is one of its decoder objects.
    static_cast<zelavcdec::DecoderObject*>(decoder)->setMessageSink(sink, context);
    return avcdec::kOk;
}
