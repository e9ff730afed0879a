#pragma once
// The decoder objects that GetDecoderEx hands out.
#include "outside/zelavcdec/avcdec.h"

#include <memory>

namespace zelavcdec {

// Common frame of both decoders: lifetime through Destroy, no parameters needed for JPEG.
class DecoderObject : public avcdec::IDecoder {
public:
    virtual ~DecoderObject() = default;
    int32_t Destroy(int32_t) override {
        delete this;
        return avcdec::kOk;
    }
    int32_t Init(int32_t) override { return avcdec::kOk; }
    int32_t SetParams(avcdec::DecoderParams* params) override {
        return params ? avcdec::kOk : avcdec::kBadArgument;
    }
    int32_t Reserved() override { return avcdec::kOk; }
    // A decoder that writes messages of its own sends them here.
    virtual void setMessageSink(avcdec::MessageSinkFn, void*) {}
};

DecoderObject* makeH264Decoder();
DecoderObject* makeJpegDecoder();

// Whether the input record names readable bytes.
inline bool validInput(const avcdec::DMediaData* in) {
    return in && in->Data && in->Size > 0;
}

} // namespace zelavcdec
