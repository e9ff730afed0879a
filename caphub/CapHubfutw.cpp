#include "caphub/CapHubfutw.h"

#include "caphub/frame_copy.h"
#include "common/TDdllStatus.h"
#include "common/bt878_ioctl.h"

namespace caphub {

namespace {
constexpr int32_t kMaxWidth = 720;
}

TW6801Family::TW6801Family() : CaptureFamily(zel::capture::kTW6801UserPrefix, kDdllStatusCopyOther) {}

TW6801Family& tw6801Family()
{
    static TW6801Family family;
    return family;
}

void TW6801Family::prepareItem(TDigReq& callerItem, TDigReq& sent)
{
    if (sent.Width > kMaxWidth)
        sent.Width = kMaxWidth;  // the caller's item keeps its width
}

uint8_t TW6801Family::fetchFrame(int device, TVideoOut* desc, uint8_t* pixels)
{
    if (!nextDescriptor(device, 0, 0, frameReply_.data(), frameReply_.size(), desc))
        return 0;
    SlotView view{};
    if (!segmentedPicture(device, *desc, &view)) {
        if (checkedSlot(*desc) >= 0)
            releaseSlot(device, desc->Slot);
        return 0;
    }
    const bool black = firstLineBlackHalf(view, desc->Width, desc->Colour != 0);
    copyFrameLines(view, pictureLineBytes(*desc), black, pixels);
    releaseSlot(device, desc->Slot);
    return 1;
}

} // namespace caphub
