#include "sigmeter/CVidDataLink.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/VidDataHeader.h"
#include "platform/os/message_box.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/MeterShared.h"
#include "sigmeter/MeterThreads.h"

CVidDataLink::CVidDataLink(CFrameStore* store) : store_(store), buffer_(new uint8_t[kVidDataPictureBytes]()) {
    std::string error;
    memory_ = zel::os::SharedMemory::open(kVidDataName, kVidDataBytes, &error);
    if (!memory_) {
        // No memory at all means no ZelTest: the network is the source, without a word.
        if (error.find("does not exist") == std::string::npos)
            zel::os::messageBox(error.find(": map") != std::string::npos ? "MapViewOfFile error"
                                                                         : "CreateFileMapping error",
                                "Error", zel::os::MB_ICONERROR);
        return;
    }
    view_ = memory_->data();
    if (VID_WORD(view_, WriterMark).load() != kVidWriterPresent)
        return;
    attached_ = true;
    // Channel numbers from the other process: held to what a camera number can be, so that the
    // dialog's arithmetic on the range stays in range.
    first_ = std::clamp(VID_WORD(view_, FirstChan).load(), 0, kMaxChannel);
    last_ = std::clamp(VID_WORD(view_, LastChan).load(), 0, kMaxChannel);
    VID_WORD(view_, ReaderMark).store(kVidReaderPresent);
    VID_WORD(view_, ReqChan).store(0);
    VidReqOptionsHalf(view_, false).store(6);
    thread_ = sgm::StartMeterThread("VIDDATA", [this] { Run(); });
}

CVidDataLink::~CVidDataLink() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(stopLock_);
            stop_ = true;
        }
        stopEvent_.notify_all();
        thread_.join();
    }
    if (attached_ && Holds(sizeof(VidDataHeader)))
        VID_WORD(view_, ReaderMark).store(kVidLinkEnd);
    memory_.reset();
}

void CVidDataLink::GetChannelRange(int32_t* first, int32_t* last) const {
    *first = first_;
    *last = last_;
}

void CVidDataLink::SelectChannel(int32_t n) {
    if (!view_)
        return;
    n = n < first_ ? first_ : n > last_ ? last_ : n;
    channel_ = n;
    VID_WORD(view_, ReqChan).store(n);
}

void CVidDataLink::SetCorrection(int level) {
    if (!view_)
        return;
    const int value = level < 1 ? 0 : level > 8 ? 7 : level - 1;
    VidReqOptionsHalf(view_, false).store(static_cast<uint16_t>(value));
}

void CVidDataLink::SetOwnerWindow(std::function<void()> postClose) {
    std::lock_guard lock(ownerLock_);
    postClose_ = std::move(postClose);
}

void CVidDataLink::Run() {
    std::unique_lock lock(stopLock_);
    while (!stopEvent_.wait_for(lock, std::chrono::milliseconds(1), [this] { return stop_; })) {
        lock.unlock();
        Turn();
        lock.lock();
    }
}

// The other process may cut the block short under the view (a page past its end raises SIGBUS):
// nothing of the view is touched beyond what the block holds now.
bool CVidDataLink::Holds(size_t bytes) const {
    return memory_ && memory_->currentSize() >= bytes;
}

void CVidDataLink::Turn() {
    if (!Holds(sizeof(VidDataHeader))) {
        if (!shortBlockTold_.exchange(true))
            std::fprintf(stderr, "zel_sgm: VIDDATA was cut short by the other process; pictures wait\n");
        return;
    }
    if (VID_WORD(view_, WriterMark).load() == kVidLinkEnd) {
        std::function<void()> postClose;
        {
            std::lock_guard lock(ownerLock_);
            postClose.swap(postClose_);
        }
        if (postClose)
            postClose();
        intake_ = false;
        return;
    }
    if (VID_WORD(view_, FrameReady).load() != 2)
        return;
    if (intake_)
        TakePicture();
    const bool wide = sgm::IsAnalogueKind(sgm::SourceKind.load()) && sgm::NoiseMeasurePending.load();
    VidReqOptionsHalf(view_, true).store(wide ? 0 : 1);
    VID_WORD(view_, ReqFrame).store(frameMode_ ? 1 : 0);
    VID_WORD(view_, FrameReady).store(0);
}

void CVidDataLink::TakePicture() {
    sgm::SourceKind = VID_WORD(view_, SourceMode).load();
    const int32_t w = VID_WORD(view_, FrameWidth).load();
    const int32_t h = VID_WORD(view_, FrameLines).load();
    const bool packed = VID_WORD(view_, FrameColour).load() != 0;
    if (w == 0 || h == 0)
        return;
    // Every size comes from the other process: it must fit the picture area before it sizes a copy.
    const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * (packed ? 2 : 1);
    if (w < 0 || h < 0 || bytes > kVidDataPictureBytes || !Holds(sizeof(VidDataHeader) + bytes)) {
        ++refused_;
        std::fprintf(stderr, "zel_sgm: VIDDATA picture of %d x %d does not fit the shared memory; skipped\n",
                     w, h);
        return;
    }
    // Read through the block's descriptor, not the view: a block cut short during the copy gives a
    // short read, never SIGBUS, and a picture cut short is no picture.
    if (memory_->readAt(sizeof(VidDataHeader), buffer_.get(), bytes) != bytes) {
        ++refused_;
        if (!cutTold_.exchange(true))
            std::fprintf(stderr, "zel_sgm: VIDDATA was cut short during a copy; such pictures are skipped\n");
        return;
    }
    if (store_ && packed)
        store_->OnYuyvFrame(buffer_.get(), w, h);
    else if (store_)
        store_->OnGreyFrame(buffer_.get(), w, h);
    ++taken_;
}
