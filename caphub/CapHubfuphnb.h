#pragma once
// Notebook-card back-end: the SAA7134 PCMCIA card, opened as "\\.\QvdDeviceN".
#include "caphub/capture_family.h"

namespace caphub {

class P7134nbFamily final : public CaptureFamily {
public:
    P7134nbFamily();
    uint8_t fetchFrame(int device, TVideoOut* desc, uint8_t* pixels) override;

private:
    void prepareItem(TDigReq& callerItem, TDigReq& sent) override;
};

P7134nbFamily& p7134nbFamily();

} // namespace caphub
