#pragma once
// What the four driver-backed device families have in common: their 32 device names and handles,
// probe, open and close, and the buffered requests every family sends (set-up, request list,
// status, reset, slot release, output list). Each family unit adds its own frame fetch and quirks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "caphub/frame_copy.h"
#include "common/TDigReq.h"
#include "common/TVideoOut.h"
#include "platform/os/device_io.h"

namespace caphub {

inline constexpr int kMaxDevices = 32;

class CaptureFamily {
public:
    CaptureFamily(const char* namePrefix, size_t statusCopyBytes);
    virtual ~CaptureFamily() = default;
    CaptureFamily(const CaptureFamily&) = delete;
    CaptureFamily& operator=(const CaptureFamily&) = delete;

    // Tries all 32 names and counts those that open; closes them again at once. A device beyond
    // them is reported on stderr.
    int probe();
    // Opens names 0 .. count-1 and keeps the handles; returns how many opened.
    int open(int count);
    // Closes every handle still open.
    void close();

    int32_t reset(int device);
    int32_t setUp(int device, int32_t mode, int32_t link, int32_t guard, uint8_t flag, int32_t event);
    int32_t requestList(int device, int32_t n, TDigReq* items, int32_t sortByPhase);
    // RESERVE1: 0 when the driver freed the slot, 1 for a slot outside 0-3 (nothing sent), a failed
    // request or a refusal.
    int32_t releaseSlot(int device, int32_t slot);
    int32_t status(int device, int32_t* out);
    // 1 when a picture was delivered into pixels, 0 otherwise.
    virtual uint8_t fetchFrame(int device, TVideoOut* desc, uint8_t* pixels) = 0;

    const std::string& deviceName(int device) const { return names_[device]; }

protected:
    // Family quirk applied to each request item: the caller's own item, and the copy that is sent.
    virtual void prepareItem(TDigReq& callerItem, TDigReq& sent) {}
    // False for a list that can never deliver a picture of some item; it is refused unsent.
    virtual bool listCanDeliver(const TDigReq* items, int32_t n) const { return true; }
    virtual void onOpened() {}

    // One synchronous request on a device's handle; false on an invalid handle or a failed call.
    bool send(int device, uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
              uint32_t* returned = nullptr);
    // A request whose reply starts with the driver's status word: true when it was sent and the
    // driver answered done.
    bool sendDone(int device, uint32_t code, const void* in, uint32_t inLen);
    // OUTLIST: copies the next finished descriptor into desc. False when the request failed, nothing
    // is ready, or the reply is too short to hold a descriptor.
    bool nextDescriptor(int device, uint8_t release, uint8_t slot, uint8_t* reply, uint32_t replyLen,
                        TVideoOut* desc);
    // The picture of a segmented slot (Bt878, TW6801) that a descriptor names: false unless the slot
    // is one of the four, every segment is mapped, and a line fits both the slot's line stride and
    // the longest line that the caller's request list asked for (the caller sized its buffer so).
    bool segmentedPicture(int device, const TVideoOut& desc, SlotView* view) const;
    // Bytes of one picture line: Width, doubled in colour.
    static size_t pictureLineBytes(const TVideoOut& desc);
    // Slot number of a descriptor when it names one of the device's four buffer slots, else -1.
    static int checkedSlot(const TVideoOut& desc);

    std::array<uint8_t, 32> lastSlot_{};  // slot handed out by the last descriptor fetch

private:
    std::string prefix_;
    std::array<std::string, kMaxDevices> names_;
    std::array<zel::os::DeviceHandle, kMaxDevices> handles_;
    size_t statusCopyBytes_;
    std::array<size_t, kMaxDevices> requestedLineBytes_{};

protected:
    // Request and reply blocks of the family, sized as the drivers expect them.
    alignas(16) std::array<uint8_t, 4096> setupBlock_{};
    alignas(16) std::array<uint8_t, 16384> requestBlock_{};
    alignas(16) std::array<uint8_t, 1024> reply_{};
    alignas(16) std::array<uint8_t, 20480> frameReply_{};
};

} // namespace caphub
