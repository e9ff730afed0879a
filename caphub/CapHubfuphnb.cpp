#include "caphub/CapHubfuphnb.h"

#include <cstring>

#include "caphub/CapHubfuph.h"
#include "caphub/frame_copy.h"
#include "common/TDdllStatus.h"
#include "common/bt878_ioctl.h"

namespace caphub {

P7134nbFamily::P7134nbFamily() : CaptureFamily(zel::capture::kQvdUserPrefix, kDdllStatusCopyOther) {}

P7134nbFamily& p7134nbFamily()
{
    static P7134nbFamily family;
    return family;
}

void P7134nbFamily::prepareItem(TDigReq& callerItem, TDigReq& sent)
{
    clearUnreadItemBytes(callerItem);
    clearUnreadItemBytes(sent);
}

uint8_t P7134nbFamily::fetchFrame(int device, TVideoOut* desc, uint8_t* pixels)
{
    if (!nextDescriptor(device, 0, 0, frameReply_.data(), frameReply_.size(), desc))
        return 0;
    const uint8_t* picture = flatSlotPicture(*desc);
    // A colour picture is turned pixel by pixel; it must lie within the slot and the caller's buffer.
    const bool colour = desc->Colour != 0;
    const int64_t pixelCount = static_cast<int64_t>(desc->Width) * desc->LastLine;
    const bool fits = !colour || (desc->Width >= 0 && desc->LastLine >= 0 &&
                                  pixelCount * 2 <= static_cast<int64_t>(kFlatSlotBytes));
    if (!picture || !fits) {
        if (checkedSlot(*desc) >= 0)
            releaseSlot(device, desc->Slot);
        return 0;
    }
    if (colour)
        copySwap16(picture, static_cast<size_t>(pixelCount), pixels);
    else
        std::memcpy(pixels, picture, kFlatSlotBytes);
    releaseSlot(device, desc->Slot);
    return 1;
}

} // namespace caphub
