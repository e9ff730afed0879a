#include "caphub/capture_family.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/TBufEmptyReq.h"
#include "common/TDigInit.h"
#include "common/TDigReqList.h"
#include "common/TOutListReply.h"
#include "common/TOutListReq.h"
#include "common/bt878_ioctl.h"

namespace caphub {

namespace {
constexpr uint32_t kSetupBytes = sizeof(TDigInit);
}

CaptureFamily::CaptureFamily(const char* namePrefix, size_t statusCopyBytes)
    : prefix_(namePrefix), statusCopyBytes_(statusCopyBytes)
{
    for (int k = 0; k < kMaxDevices; ++k)
        names_[k] = namePrefix + std::to_string(k);
    handles_.fill(zel::os::kInvalidDevice);
}

namespace {
bool deviceAnswers(const std::string& name)
{
    const zel::os::DeviceHandle h = zel::os::openDevice(name);
    if (h == zel::os::kInvalidDevice)
        return false;
    zel::os::closeDevice(h);
    return true;
}
}  // namespace

int CaptureFamily::probe()
{
    int found = 0;
    for (const std::string& name : names_)
        found += deviceAnswers(name) ? 1 : 0;
    // A device beyond the names a family has is never used: the user hears of it.
    const std::string beyond = prefix_ + std::to_string(kMaxDevices);
    if (deviceAnswers(beyond))
        std::fprintf(stderr, "CapHub: %s and the devices after it are not used (at most %d devices of a kind)\n",
                     beyond.c_str(), kMaxDevices);
    return found;
}

int CaptureFamily::open(int count)
{
    int opened = 0;
    for (int k = 0; k < std::min(count, kMaxDevices); ++k) {
        handles_[k] = zel::os::openDevice(names_[k]);
        if (handles_[k] != zel::os::kInvalidDevice)
            ++opened;
    }
    onOpened();
    return opened;
}

void CaptureFamily::close()
{
    // Every handle still open, also one behind a name that failed to open before it.
    for (zel::os::DeviceHandle& h : handles_) {
        if (h != zel::os::kInvalidDevice)
            zel::os::closeDevice(h);
        h = zel::os::kInvalidDevice;
    }
}

bool CaptureFamily::send(int device, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                         uint32_t* returned)
{
    if (device < 0 || device >= kMaxDevices || handles_[device] == zel::os::kInvalidDevice)
        return false;
    uint32_t got = 0;
    const bool ok = zel::os::deviceIoControl(handles_[device], code, in, inLen, out, outLen, &got);
    if (returned)
        *returned = got;
    return ok;
}

int32_t CaptureFamily::reset(int device)
{
    return send(device, BT878CAP_IOCTL_RESERVE3, setupBlock_.data(), kSetupBytes, reply_.data(), reply_.size()) ? 0
                                                                                                                  : 1;
}

int32_t CaptureFamily::setUp(int device, int32_t mode, int32_t link, int32_t guard, uint8_t flag, int32_t event)
{
    TDigInit init{};
    init.Board = device;
    init.Mode = mode;
    init.Link = link;
    init.WdGuard = guard;
    init.AdcFlag = flag;
    init.Event = static_cast<uint32_t>(event);
    std::memcpy(setupBlock_.data(), &init, sizeof init);
    return sendDone(device, BT878CAP_IOCTL_INIT, setupBlock_.data(), kSetupBytes) ? 0 : 1;
}

int32_t CaptureFamily::requestList(int device, int32_t n, TDigReq* items, int32_t sortByPhase)
{
    // The count travels as one byte: a longer list cannot be described to the driver.
    if (n < 0 || n > static_cast<int32_t>(kDigReqListMaxItems) || (n > 0 && !items))
        return 1;
    if (!listCanDeliver(items, n))
        return 1;
    const TDigReqListHead head{static_cast<uint8_t>(device), static_cast<uint8_t>(n)};
    std::memcpy(requestBlock_.data(), &head, sizeof head);
    size_t lineBytes = 0;
    for (int32_t k = 0; k < n; ++k) {
        TDigReq sent = items[k];
        prepareItem(items[k], sent);
        std::memcpy(requestBlock_.data() + kDigReqListItemsOffset + k * sizeof(TDigReq), &sent, sizeof sent);
        if (sent.Width > 0)
            lineBytes = std::max(lineBytes, static_cast<size_t>(sent.Width) * (sent.Colour ? 2 : 1));
    }
    std::memcpy(requestBlock_.data() + DigReqListSortOffset(n), &sortByPhase, sizeof sortByPhase);
    // A list the driver refused leaves its running list and that list's line bound in place.
    if (!sendDone(device, BT878CAP_IOCTL_DIG_REQ, requestBlock_.data(), static_cast<uint32_t>(DigReqListBytes(n))))
        return 1;
    lastSlot_.fill(0);
    requestedLineBytes_[device] = lineBytes;
    return 0;
}

int32_t CaptureFamily::releaseSlot(int device, int32_t slot)
{
    // The request carries the slot as one byte: 256 + s would free slot s.
    if (slot < 0 || slot >= zel::capture::kSlotCount)
        return 1;
    const TBufEmptyReq req{static_cast<uint8_t>(device), static_cast<uint8_t>(slot), {0, 0}};
    std::memcpy(requestBlock_.data(), &req, sizeof req);
    uint32_t got = 0;
    reply_.fill(0xFF);
    if (!send(device, BT878CAP_IOCTL_RESERVE1, requestBlock_.data(), sizeof req, reply_.data(), reply_.size(), &got))
        return 1;
    return got >= 1 && reply_[0] == zel::capture::kReplyDone ? 0 : 1;
}

bool CaptureFamily::sendDone(int device, uint32_t code, const void* in, uint32_t inLen)
{
    uint32_t got = 0;
    if (!send(device, code, in, inLen, reply_.data(), reply_.size(), &got) || got < 4)
        return false;
    uint32_t status = 0;
    std::memcpy(&status, reply_.data(), sizeof status);
    return status == zel::capture::kReplyDone;
}

int32_t CaptureFamily::status(int device, int32_t* out)
{
    reply_.fill(0);  // words the driver does not send read as 0
    if (!send(device, BT878CAP_IOCTL_GETSTATUS, setupBlock_.data(), 1024, reply_.data(), reply_.size()))
        return 1;
    if (out)
        std::memcpy(out, reply_.data(), statusCopyBytes_);
    return 0;
}

bool CaptureFamily::nextDescriptor(int device, uint8_t release, uint8_t slot, uint8_t* reply, uint32_t replyLen,
                                   TVideoOut* desc)
{
    TOutListReq req{};
    req.Board = static_cast<uint8_t>(device);
    req.Release = release;
    req.Slot = slot;
    std::memcpy(requestBlock_.data(), &req, sizeof req);
    uint32_t got = 0;
    if (!send(device, BT878CAP_IOCTL_OUTLIST, requestBlock_.data(), sizeof req, reply, replyLen, &got))
        return false;
    if (got < 1 || reply[0] == zel::capture::kOutListNone || got < sizeof(TOutListReply))
        return false;
    std::memcpy(desc, reply + offsetof(TOutListReply, Out), sizeof(TVideoOut));
    return true;
}

size_t CaptureFamily::pictureLineBytes(const TVideoOut& desc)
{
    return desc.Width > 0 ? static_cast<size_t>(desc.Width) * (desc.Colour ? 2 : 1) : 0;
}

bool CaptureFamily::segmentedPicture(int device, const TVideoOut& desc, SlotView* view) const
{
    const size_t bytes = pictureLineBytes(desc);
    if (checkedSlot(desc) < 0 || bytes == 0 || bytes > kSlotLineStride || bytes > requestedLineBytes_[device])
        return false;
    for (int s = 0; s < 9; ++s) {
        view->seg[s] = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(desc.Seg[s]));
        if (!view->seg[s])
            return false;
    }
    return true;
}

int CaptureFamily::checkedSlot(const TVideoOut& desc)
{
    return desc.Slot >= 0 && desc.Slot < zel::capture::kSlotCount ? desc.Slot : -1;
}

} // namespace caphub
