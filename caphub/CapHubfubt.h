#pragma once
// Bt878 back-end: the devices of Bt878cap, one per capture chip, with the calls only this family
// has (model, result table, board messages, I2C) and the frame fetch that pairs fields.
#include <array>
#include <cstdint>

#include "caphub/capture_family.h"
#include "caphub/frame_copy.h"

namespace caphub {

class Bt878Family final : public CaptureFamily {
public:
    Bt878Family();

    int32_t model(int device);
    int32_t result(int device, void* out);
    int32_t message(int device, int32_t msg, const int32_t* data, int32_t n);
    int32_t i2c(int device, int32_t n, const uint8_t* bytes, int32_t* out);
    int32_t i2cOn(int device, int32_t* out);
    int32_t i2cOff(int device, int32_t* out);
    uint8_t fetchFrame(int device, TVideoOut* desc, uint8_t* pixels) override;
    uint8_t fetchDescriptor(int device, TVideoOut* desc);

private:
    // One field of a pair, held with its slot until paired, replaced or dropped.
    struct HeldField {
        bool pending = false;
        TVideoOut desc{};
        int device = 0;
        bool black = false;
    };
    struct PairState {
        HeldField first, second;
    };
    struct I2CStep {
        uint8_t value;
        int sleepMs;
    };

    void onOpened() override;
    bool listCanDeliver(const TDigReq* items, int32_t n) const override;
    // Checks what the descriptor says about the picture before any of it is read.
    bool pictureFits(int device, const TVideoOut& desc, SlotView* view) const;
    void drop(HeldField& field);
    uint8_t keepFirst(PairState& pair, const TVideoOut& desc, int device, bool black);
    uint8_t keepSecond(PairState& pair, const TVideoOut& desc, int device, bool black, TVideoOut* out,
                       uint8_t* pixels);
    bool withinPairTime(const TVideoOut& a, const TVideoOut& b) const;
    bool sendI2C(int device, const uint8_t* bytes, uint8_t count, int32_t* replyWord);
    int32_t i2cPattern(int device, const I2CStep* steps, size_t stepCount, int32_t* out);

    std::array<PairState, kMaxDevices> pairs_{};
    int64_t frequency_ = 0;
    alignas(16) std::array<uint8_t, 4096> messageBlock_{};
    alignas(16) std::array<uint8_t, 1024> messageReply_{};
};

Bt878Family& bt878Family();

} // namespace caphub
