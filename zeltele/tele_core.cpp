#include "zeltele/tele_core.h"

#include "zeltele/tele_encoders.h"

namespace zeltele {

bool isMoveCode(int32_t code) {
    return (code >= tfTiltUp && code <= tfPanRight) || (code >= tfUpLeft && code <= tfDownRight);
}

TeleCore::TeleCore(TeleClock& clock, FrameOutput& output, AxisBlock& axis)
    : clock_(clock), output_(output), axis_(axis),
      stateTable_(std::make_unique<std::array<std::array<TTeleCamState, kAddressCount>, kPortCount>>()),
      state_(*stateTable_) {}

TTeleCamState& TeleCore::cam(const TTeleCommand& rec) {
    // Callers check the port; the modulo only keeps a stray record inside the table.
    return state_[rec.ComPort % kPortCount][rec.Address];
}

bool TeleCore::writeTele(const TTeleCommand& rec, int32_t code) {
    TTeleCamState& s = cam(rec);
    std::lock_guard lock(teleLock_);
    const bool lensCommand = code == tfLensStop || code == tfZoomWide || code == tfZoomTele;
    if (code == tfLensStop) {
        s.ZoomCmd = rec;
        s.ZoomCode = code;
        s.DueTime = 0;
        s.ZoomPending = 1;
        s.ZoomWritten = 1;
    } else if (code == tfZoomWide || code == tfZoomTele) {
        // Only the camera's identity: the zoom encoders read nothing else, and the speeds that a
        // lens stop copied stay in the slot.
        s.ZoomCmd.Protocol = rec.Protocol;
        s.ZoomCmd.Address = rec.Address;
        s.ZoomCmd.ComPort = rec.ComPort;
        s.ZoomCode = code;
        s.ZoomWritten = 1;
    } else {
        s.MainCmd = rec;
        s.MainCode = code;
        s.DueTime = 0;
        s.MainPending = 1;
        s.MainWritten = 1;
    }
    if (lensCommand) {
        // A lens command drops a waiting non-move main command, never a running move.
        if (!isMoveCode(s.MainCode)) {
            s.MainCode = 0;
            s.MainPending = 0;
            s.MainWritten = 0;
        }
        s.ZoomPending = 1;
    }
    // Every command wakes the sender: a lens stop that waited for the time-out left the zoom
    // running for up to a quarter of a second.
    return true;
}

void TeleCore::serveTeleQueues() {
    const uint64_t now = clock_.nowMs();
    passNow_.store(now, std::memory_order_relaxed);
    for (int port = 0; port < kPortCount; ++port) {
        for (int address = 0; address < kAddressCount; ++address) {
            TTeleCamState& s = state_[port][address];
            if (s.MainPending.load(std::memory_order_relaxed) &&
                s.DueTime.load(std::memory_order_relaxed) < now) {
                TTeleCommand rec;
                int32_t code;
                {
                    std::lock_guard lock(teleLock_);
                    rec = s.MainCmd;
                    code = s.MainCode;
                    s.MainPending = 0;
                    s.MainWritten = 0;
                }
                runMainCode(code, rec);
            }
            // The main encoder may have re-armed and so moved the due time on.
            if (s.ZoomPending.load(std::memory_order_relaxed) &&
                s.DueTime.load(std::memory_order_relaxed) < now) {
                TTeleCommand rec;
                int32_t code;
                {
                    std::lock_guard lock(teleLock_);
                    rec = s.ZoomCmd;
                    code = s.ZoomCode;
                    s.ZoomPending = 0;
                    s.ZoomWritten = 0;
                }
                runZoomCode(code, rec);
            }
        }
    }
}

void TeleCore::runMainCode(int32_t code, const TTeleCommand& rec) {
    switch (code) {
    case tfStop:
        encodeStop(*this, rec);
        break;
    case tfTiltUp:
    case tfTiltDown:
    case tfPanLeft:
    case tfPanRight:
    case tfUpLeft:
    case tfDownLeft:
    case tfUpRight:
    case tfDownRight:
        encodeMove(*this, rec, code);
        break;
    case tfIrisOpen:
    case tfIrisClose:
    case tfFocusNear:
    case tfFocusFar:
        encodeLens(*this, rec, code);
        break;
    case tfPresetSet:
        encodePresetSet(*this, rec);
        break;
    case tfPresetGo:
        encodePresetGo(*this, rec);
        break;
    case tfGotoPosition:
        encodeGotoPosition(*this, rec);
        break;
    case tfMenuKey:
        encodeMenuKey(*this, rec);
        break;
    default: // 0, the position query and unknown codes are taken and dropped
        break;
    }
}

void TeleCore::runZoomCode(int32_t code, const TTeleCommand& rec) {
    if (code == tfLensStop || code == tfZoomWide || code == tfZoomTele)
        encodeLens(*this, rec, code);
}

// A slot written while its last command was being sent holds the newer command: that one replaces
// the repeat and must not wait for the repeat's due time.
void TeleCore::rearmMain(const TTeleCommand& rec, uint32_t ms) {
    TTeleCamState& s = cam(rec);
    std::lock_guard lock(teleLock_);
    if (s.MainWritten)
        return;
    s.MainPending = 1;
    s.DueTime = passNow() + ms;
}

void TeleCore::rearmZoom(const TTeleCommand& rec, uint32_t ms) {
    TTeleCamState& s = cam(rec);
    std::lock_guard lock(teleLock_);
    if (s.ZoomWritten)
        return;
    s.ZoomPending = 1;
    s.DueTime = passNow() + ms;
}

int32_t* TeleCore::axisWords(const TTeleCommand& rec) {
    const int32_t slot = cam(rec).AxisSlot;
    auto* base = static_cast<int32_t*>(axis_.base());
    if (base == nullptr || slot < 0 || slot >= kAxisSlotCount)
        return nullptr;
    return base + slot * int(sizeof(TAxisPtzSlot) / sizeof(int32_t));
}

} // namespace zeltele
