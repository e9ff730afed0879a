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
    return nullptr;
}
