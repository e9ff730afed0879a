#pragma once
// SAA7134 back-end: boards served by a driver outside the system, opened as "\\.\P7134DeviceN".
#include "caphub/capture_family.h"

namespace caphub {

// The SAA7134 families (board and notebook card) clear the request bytes their drivers do not read.
void clearUnreadItemBytes(TDigReq& item);
// The one-piece picture of an SAA7134 slot, when the descriptor names a mapped slot.
const uint8_t* flatSlotPicture(const TVideoOut& desc);

class P7134Family final : public CaptureFamily {
public:
    P7134Family();
    uint8_t fetchFrame(int device, TVideoOut* desc, uint8_t* pixels) override;

private:
    void prepareItem(TDigReq& callerItem, TDigReq& sent) override;
};

P7134Family& p7134Family();

} // namespace caphub
