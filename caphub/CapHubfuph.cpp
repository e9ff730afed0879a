#include "caphub/CapHubfuph.h"

#include <cstring>

#include "caphub/frame_copy.h"
#include "common/TDdllStatus.h"
#include "common/bt878_ioctl.h"

namespace caphub {

void clearUnreadItemBytes(TDigReq& item)
{
    item.Unused21 = 0;
    item.ChromaKill = 0;
    item.Unused23 = 0;
    std::memset(item.Unused25, 0, sizeof item.Unused25);
}

const uint8_t* flatSlotPicture(const TVideoOut& desc)
{
    if (desc.Slot < 0 || desc.Slot >= zel::capture::kSlotCount)
        return nullptr;
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(desc.Seg[desc.Slot]));
}

P7134Family::P7134Family() : CaptureFamily(zel::capture::kP7134UserPrefix, kDdllStatusCopyOther) {}

P7134Family& p7134Family()
{
    static P7134Family family;
    return family;
}

void P7134Family::prepareItem(TDigReq& callerItem, TDigReq& sent)
{
    clearUnreadItemBytes(callerItem);  // the caller sees its items changed
    clearUnreadItemBytes(sent);
}

uint8_t P7134Family::fetchFrame(int device, TVideoOut* desc, uint8_t* pixels)
{
    if (!nextDescriptor(device, 0, 0, frameReply_.data(), frameReply_.size(), desc))
        return 0;
    const uint8_t* picture = flatSlotPicture(*desc);
    if (!picture) {
        if (checkedSlot(*desc) >= 0)
            releaseSlot(device, desc->Slot);
        return 0;
    }
    std::memcpy(pixels, picture, kFlatSlotBytes);
    releaseSlot(device, desc->Slot);
    return 1;
}

} // namespace caphub
