#pragma once
// The library as its exports see it: the camera table, the open ports, the IP camera block and
// the sender thread, with the open, close and command steps.
#include <atomic>
#include <memory>
#include <mutex>

#include "zeltele/Zeltele_thread.h"
#include "zeltele/com_ports.h"
#include "zeltele/tele_core.h"
#include "zeltele/tele_platform.h"

namespace zeltele {

class TeleLibrary {
  public:
    // With runSender false no thread is started: the caller runs the passes itself.
    TeleLibrary(TeleClock& clock, TelePlatform& platform, bool runSender = true);
    // Ends the sender thread before anything it uses goes away.
    ~TeleLibrary();
    TeleLibrary(const TeleLibrary&) = delete;
    TeleLibrary& operator=(const TeleLibrary&) = delete;

    // 0, or -1 when the camera cannot be reached: no record, a protocol or COM port outside the
    // tables, an IP camera slot outside the block or no block, or a port that does not open.
    int open(const TTeleCommand* rec, uint8_t flags);
    int close(const TTeleCommand* rec);
    int writeTele(const TTeleCommand* rec, int32_t code);

    TeleCore& core() { return core_; }
    bool senderRunning() const { return sender_ != nullptr; }

  private:
    class AxisView final : public AxisBlock {
      public:
        void* base() override { return base_.load(std::memory_order_acquire); }
        void set(void* base) { base_.store(base, std::memory_order_release); }

      private:
        std::atomic<void*> base_{nullptr};
    };

    int openAxisCamera(const TTeleCommand& rec);
    int openSerialCamera(const TTeleCommand& rec, uint8_t flags);
    void startSender();

    TeleClock& clock_;
    TelePlatform& platform_;
    const bool runSender_;
    AxisView axis_;
    ComPortTable ports_;
    TeleCore core_;
    std::mutex senderLock_;
    std::unique_ptr<TTeleThread> sender_; // declared last: it goes first
};

} // namespace zeltele
