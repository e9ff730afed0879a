#include "sigmeter/CVidDataLink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/os/message_box.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/MeterShared.h"
#include "sigmeter/MeterThreads.h"

namespace {

constexpr const char* kReportText[] = {
    "VIDDATA was cut short by the other process; pictures wait",
    "a VIDDATA picture does not fit the shared memory; such pictures are skipped",
    "VIDDATA was cut short during a copy; such pictures are skipped",
    "VIDDATA was cut or its picture withdrawn during a copy; such pictures are skipped",
    "VIDDATA was made anew by the other process; the meter went over to the new one",
};

// The words the writer owns (the marks, the range, the source and the picture's words) are the same
// in both: the offer copied is the offer that was made.
bool SameOffer(const VidDataHeader& a, const VidDataHeader& b) {
    const auto* x = reinterpret_cast<const char*>(&a);
    const auto* y = reinterpret_cast<const char*>(&b);
    const size_t request = offsetof(VidDataHeader, ReaderMark), ready = offsetof(VidDataHeader, FrameReady);
    return std::memcmp(x, y, request) == 0 && std::memcmp(x + ready, y + ready, sizeof a - ready) == 0;
}

} // namespace

CVidDataLink::CVidDataLink(CFrameStore* store)
    : store_(store), buffer_(new uint8_t[kVidDataPictureBytes]()), log_("zel_sgm", kReportText) {
    std::string error;
    std::unique_ptr<VidDataBlock> block = VidDataBlock::Open(&error);
    if (!block) {
        // No memory at all means no ZelTest: the network is the source, without a word.
        if (error.find("does not exist") == std::string::npos) {
            std::fprintf(stderr, "zel_sgm: %s\n", error.c_str()); // the box has no room for why
            zel::os::messageBox(error.find(": map") != std::string::npos ? "MapViewOfFile error"
                                                                         : "CreateFileMapping error",
                                "Error", zel::os::MB_ICONERROR);
        }
        return;
    }
    VidDataHeader header{};
    if (!block->ReadHeader(&header) || header.WriterMark != kVidWriterPresent)
        return;
    attached_ = true;
    // Channel numbers from the other process: held to what a camera number can be, so that the
    // dialog's arithmetic on the range stays in range.
    first_ = std::clamp(header.FirstChan, 0, kMaxChannel);
    last_ = std::clamp(header.LastChan, 0, kMaxChannel);
    Greet(*block);
    block_ = std::move(block);
    lastOffer_ = lastLook_ = Clock::now();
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
    if (block_)
        block_->WriteWord(offsetof(VidDataHeader, ReaderMark), kVidLinkEnd);
    log_.TellCounts(true);
}

void CVidDataLink::Greet(const VidDataBlock& block) const {
    block.WriteWord(offsetof(VidDataHeader, ReqChan), channel_);
    block.WriteHalf(VidDataBlock::kFilterHalf, filter_);
    block.WriteWord(offsetof(VidDataHeader, ReaderMark), kVidReaderPresent);
}

void CVidDataLink::GetChannelRange(int32_t* first, int32_t* last) const {
    *first = first_;
    *last = last_;
}

void CVidDataLink::SelectChannel(int32_t n) {
    std::lock_guard hold(blockLock_);
    if (!block_)
        return;
    channel_ = n < first_ ? first_ : n > last_ ? last_ : n;
    block_->WriteWord(offsetof(VidDataHeader, ReqChan), channel_);
}

void CVidDataLink::SetCorrection(int level) {
    std::lock_guard hold(blockLock_);
    if (!block_)
        return;
    filter_ = static_cast<uint16_t>(level < 1 ? 0 : level > 8 ? 7 : level - 1);
    block_->WriteHalf(VidDataBlock::kFilterHalf, filter_);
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
        log_.TellCounts(false);
        lock.lock();
    }
}

void CVidDataLink::Turn() {
    const VidDataBlock& block = *block_; // only this thread changes the block
    VidDataHeader header{};
    const bool whole = block.ReadHeader(&header);
    if (!whole && !shortBlock_) // once each time the block goes short
        log_.Tell(ShortBlock);
    shortBlock_ = !whole;
    if (whole && header.WriterMark == kVidLinkEnd) {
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
    if (!whole || header.FrameReady != 2) {
        FollowName();
        return;
    }
    lastOffer_ = Clock::now();
    if (intake_)
        TakePicture(block);
    const bool wide = sgm::IsAnalogueKind(sgm::SourceKind.load()) && sgm::NoiseMeasurePending.load();
    block.WriteHalf(VidDataBlock::kWidthHalf, wide ? 0 : 1);
    block.WriteWord(offsetof(VidDataHeader, ReqFrame), frameMode_ ? 1 : 0);
    block.WriteWord(offsetof(VidDataHeader, FrameReady), 0);
}

void CVidDataLink::TakePicture(const VidDataBlock& block) {
    // The words again, after the ready mark was seen: the writer puts them before the mark.
    const zel::os::SharedMemory::Extent before = block.Extent();
    VidDataHeader offer{};
    if (!block.ReadHeader(&offer))
        return Refuse(CutInCopy);
    sgm::SourceKind = offer.SourceMode;
    const int32_t w = offer.FrameWidth, h = offer.FrameLines;
    const bool packed = offer.FrameColour != 0;
    if (w == 0 || h == 0)
        return;
    // Every size comes from the other process: it must fit the picture area before it sizes a copy.
    const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * (packed ? 2 : 1);
    if (w < 0 || h < 0 || bytes > kVidDataPictureBytes || before.size < sizeof(VidDataHeader) + bytes) {
        char size[64];
        std::snprintf(size, sizeof size, "%d x %d", w, h);
        return Refuse(DoesNotFit, size);
    }
    if (!block.ReadPicture(buffer_.get(), bytes))
        return Refuse(CutInCopy);
    // A cut and a regrowth under the copy leave the size as it was but zeros in the picture; a
    // cut to below the header takes the offer's words with it.
    VidDataHeader after{};
    if (block.Extent() != before || !block.ReadHeader(&after) || !SameOffer(offer, after))
        return Refuse(ChangedInCopy);
    if (store_ && packed)
        store_->OnYuyvFrame(buffer_.get(), w, h);
    else if (store_)
        store_->OnGreyFrame(buffer_.get(), w, h);
    ++taken_;
}

// A writer may remove the name and make a new block under it: when no picture has come for a while,
// the link looks whether the name still leads to its block and, once the new one bears the
// writer's mark, goes over to it with the meter's side of the start.
void CVidDataLink::FollowName() {
    const Clock::time_point now = Clock::now();
    if (now - lastOffer_ < kQuiet || now - lastLook_ < kQuiet / 2)
        return;
    lastLook_ = now;
    if (block_->StillNamed())
        return;
    std::unique_ptr<VidDataBlock> fresh = VidDataBlock::Open();
    VidDataHeader header{};
    if (!fresh || !fresh->ReadHeader(&header) || header.WriterMark != kVidWriterPresent)
        return;
    {
        std::lock_guard hold(blockLock_);
        Greet(*fresh);
        block_.swap(fresh);
    }
    ++followed_;
    log_.Tell(MadeAnew);
}

void CVidDataLink::Refuse(Report report, const char* detail) {
    ++refused_;
    log_.Tell(report, detail);
}
