#pragma once
// TW6801 back-end: boards served by a driver outside the system, opened as "\\.\TW6801DeviceN".
#include "caphub/capture_family.h"

namespace caphub {

class TW6801Family final : public CaptureFamily {
public:
    TW6801Family();
    uint8_t fetchFrame(int device, TVideoOut* desc, uint8_t* pixels) override;

private:
    void prepareItem(TDigReq& callerItem, TDigReq& sent) override;
};

TW6801Family& tw6801Family();

} // namespace caphub
