#pragma once
// The per-camera state table with its two pending-command slots, the pass that serves them, and
// the services the protocol encoders use (frame output, pauses, re-arming, the IP camera block).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/TAxisPtzSlot.h"
#include "common/TTeleCommand.h"
#include "common/TZelTeleFunction.h"
#include "zeltele/tele_clock.h"
#include "zeltele/tele_frames.h"
#include "zeltele/tele_protocols.h"

namespace zeltele {

inline constexpr int kPortCount = 32;     // COM port numbers 0..31 index the tables
inline constexpr int kAddressCount = 256; // an address is one byte

inline constexpr int32_t kLastZoomAtLoad = -1000;
inline constexpr int32_t kLastZoomMoved = -100000;

// One camera: its two pending-command slots and what its encoders remember. The flags, codes and
// due time are read by the pass without the lock, so they are atomics; the command copies are
// touched only under TeleLock.
struct TTeleCamState {
    std::atomic<int32_t> LastZoom{kLastZoomAtLoad};
    std::atomic<uint8_t> ReinitPending{1};
    std::atomic<uint8_t> MainPending{0};
    std::atomic<uint8_t> ZoomPending{0};
    std::atomic<uint64_t> DueTime{0}; // monotonic ms; neither slot is served before it
    // Set by a command written since the pass last took the slot; a re-arm leaves such a slot alone.
    std::atomic<uint8_t> MainWritten{0};
    std::atomic<uint8_t> ZoomWritten{0};
    TTeleCommand MainCmd{};
    TTeleCommand ZoomCmd{};
    std::atomic<int32_t> MainCode{0};
    std::atomic<int32_t> ZoomCode{0};
    std::atomic<int32_t> AxisSlot{-1}; // slot in "AxisZelMem"; -1 until a protocol-12 open
    std::atomic<int32_t> OpenFlags{0};
};

// Where the frames of a COM port go. Implementations write each frame whole, so frames from
// two threads to one port never interleave.
class FrameOutput {
  public:
    virtual ~FrameOutput() = default;
    virtual void writeFrame(int comPort, std::span<const uint8_t> frame) = 0;
};

// The 1024 slots of "AxisZelMem", or nothing when the block is not mapped.
class AxisBlock {
  public:
    virtual ~AxisBlock() = default;
    // Base of the 131072-byte block, or nullptr when it is not mapped.
    virtual void* base() = 0;
};

bool isMoveCode(int32_t code);

class TeleCore {
  public:
    TeleCore(TeleClock& clock, FrameOutput& output, AxisBlock& axis);
    TeleCore(const TeleCore&) = delete;
    TeleCore& operator=(const TeleCore&) = delete;

    // Stores a command in its slot (a new command replaces the waiting one of its kind). The record
    // must name a port below kPortCount. Returns true when the sender should be woken.
    bool writeTele(const TTeleCommand& rec, int32_t code);
    // One pass over all slots: the due ones are taken and encoded.
    void serveTeleQueues();

    // Runs the encoder of a main-slot or zoom-slot code; codes without an encoder do nothing.
    void runMainCode(int32_t code, const TTeleCommand& rec);
    void runZoomCode(int32_t code, const TTeleCommand& rec);

    // --- services of the encoders ---
    TTeleCamState& cam(const TTeleCommand& rec);
    TTeleCamState& cam(int port, int address) { return state_[port][address]; }
    void send(const TTeleCommand& rec, const Frame& frame) { output_.writeFrame(rec.ComPort, frame.bytes()); }
    void pause(uint32_t ms) { clock_.sleepMs(ms); }
    // Marks a slot pending again, due `ms` after the current pass began.
    void rearmMain(const TTeleCommand& rec, uint32_t ms);
    void rearmZoom(const TTeleCommand& rec, uint32_t ms);
    // The slot words of the record's IP camera, or nullptr when the block is not mapped or the
    // camera has no valid slot.
    int32_t* axisWords(const TTeleCommand& rec);
    CamParamTable& params() { return params_; }
    uint64_t passNow() const { return passNow_.load(std::memory_order_relaxed); }

    std::mutex& teleLock() { return teleLock_; }

  private:
    TeleClock& clock_;
    FrameOutput& output_;
    AxisBlock& axis_;
    CamParamTable params_;
    std::mutex teleLock_;
    std::atomic<uint64_t> passNow_{0};
    std::unique_ptr<std::array<std::array<TTeleCamState, kAddressCount>, kPortCount>> stateTable_;
    std::array<std::array<TTeleCamState, kAddressCount>, kPortCount>& state_;
};

} // namespace zeltele
