#pragma once
// The meter's side of "VIDDATA": tells ZelTest the meter is there, asks for a channel, a picture
// size and a correction level, takes every picture ZelTest marks as ready into its own buffer and
// hands it to the frame store, and closes the program when ZelTest ends the link.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/os/shared_memory.h"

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
    // Pictures handed on, and pictures skipped because their sizes did not fit.
    uint64_t PicturesTaken() const { return taken_; }
    uint64_t PicturesRefused() const { return refused_; }

  private:
    void Run();
    void Turn();
    void TakePicture();
    bool Holds(size_t bytes) const;

    CFrameStore* store_;
    std::unique_ptr<zel::os::SharedMemory> memory_;
    void* view_ = nullptr;
    std::unique_ptr<uint8_t[]> buffer_;
    bool attached_ = false;
    std::atomic<bool> intake_{false};
    std::atomic<bool> frameMode_{false};
    std::atomic<int32_t> channel_{0};
    int32_t first_ = 0, last_ = 0;
    std::atomic<uint64_t> taken_{0}, refused_{0};
    std::atomic<bool> shortBlockTold_{false}, cutTold_{false};

    std::mutex ownerLock_;
    std::function<void()> postClose_;

    std::mutex stopLock_;
    std::condition_variable stopEvent_;
    bool stop_ = false;
    std::thread thread_;
};
