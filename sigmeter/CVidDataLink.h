#pragma once
// The meter's side of "VIDDATA": tells ZelTest the meter is there, asks for a channel, a picture
// size and a correction level, takes every picture ZelTest marks as ready into its own buffer and
// hands it to the frame store, and closes the program when ZelTest ends the link. Every word and
// picture goes through VidDataBlock: whatever the other process does to the block, the meter
// waits, follows a block made anew under the name, and goes on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/VidDataBlock.h"
#include "common/VidDataLog.h"

class CFrameStore;

class CVidDataLink {
  public:
    // The highest camera number the dialog offers; a channel range beyond it is held to it.
    static constexpr int32_t kMaxChannel = 1024;

    // Opens the memory ZelTest made; without it (or without ZelTest's mark) the link stays detached.
    explicit CVidDataLink(CFrameStore* store);
    virtual ~CVidDataLink();
    CVidDataLink(const CVidDataLink&) = delete;
    CVidDataLink& operator=(const CVidDataLink&) = delete;

    bool IsAttached() const { return attached_; }
    void GetChannelRange(int32_t* first, int32_t* last) const;
    void SelectChannel(int32_t n);
    void SetIntake(bool on) { intake_ = on; }
    void SetFrameMode(bool frame) { frameMode_ = frame; }
    void SetCorrection(int level);
    // What closes the main window (once) when ZelTest ends the link.
    void SetOwnerWindow(std::function<void()> postClose);

    int32_t Channel() const { return channel_; }
    // Pictures handed on, and pictures skipped because their sizes did not fit or the block
    // changed under the copy.
    uint64_t PicturesTaken() const { return taken_; }
    uint64_t PicturesRefused() const { return refused_; }
    // Blocks made anew under the name that the link went over to.
    uint64_t BlocksFollowed() const { return followed_; }

    // Without a picture for this long the link looks whether its name leads to a new block.
    static constexpr std::chrono::milliseconds kQuiet{1000};

  private:
    // What the link reports on the error stream once, and after that as a count.
    enum Report { ShortBlock, DoesNotFit, CutInCopy, ChangedInCopy, MadeAnew, kReports };
    using Clock = std::chrono::steady_clock;

    void Run();
    void Turn();
    void TakePicture(const VidDataBlock& block);
    void FollowName();
    void Refuse(Report report, const char* detail = "");
    // The meter's side of the link's start on `block`: present, the channel and the filter asked.
    void Greet(const VidDataBlock& block) const;

    CFrameStore* store_;
    // The dialog's thread writes requests while the reader thread may go over to a new block.
    mutable std::mutex blockLock_;
    std::unique_ptr<VidDataBlock> block_;
    std::unique_ptr<uint8_t[]> buffer_;
    bool attached_ = false;
    std::atomic<bool> intake_{false};
    std::atomic<bool> frameMode_{false};
    std::atomic<int32_t> channel_{0};
    std::atomic<uint16_t> filter_{6};
    int32_t first_ = 0, last_ = 0;
    std::atomic<uint64_t> taken_{0}, refused_{0}, followed_{0};
    // The reader thread's own.
    Clock::time_point lastOffer_{}, lastLook_{};
    bool shortBlock_ = false;
    VidDataLog log_;

    std::mutex ownerLock_;
    std::function<void()> postClose_;

    std::mutex stopLock_;
    std::condition_variable stopEvent_;
    bool stop_ = false;
    std::thread thread_;
};
