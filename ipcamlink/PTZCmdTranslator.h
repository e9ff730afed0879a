#pragma once
// ZelIP::CPTZCmdTranslator: the PTZ thread. ZelTele leaves one pending command per IP camera in a
// slot of the shared block "AxisZelMem"; each step looks at one camera's slot, turns a stamped slot
// into a TPTZCommand in the library's units, clears the slot and hands the command to the camera.
#include "ipcamlink/Workers.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace zel::os {
class SharedMemory;
}
class CLogFile;

// One PTZ command; every value is kPtzNoValue when not set. Speeds and positions are in hundredths
// of a percent of the camera parameter's range (10000 the whole range); presets are plain numbers.
struct TPTZCommand {
    int32_t PanSpeed, PanPos, TiltSpeed, TiltPos, ZoomSpeed, ZoomPos;
    int32_t IrisSpeed, IrisPos, FocusSpeed, FocusPos, PresetStore, PresetGo;
};
static_assert(sizeof(TPTZCommand) == 48);

inline constexpr int32_t kPtzNoValue = 0x0FFFFFFF;
inline constexpr int kPtzSlotCameras = 32;

// Words 0..10 of a slot as the reader took them (word 0 the stamp) into a command. The words come
// from another process: speeds and positions are bounded to the whole range, negative presets dropped.
TPTZCommand TranslatePtzWords(const int32_t (&words)[11]);

namespace ZelIP {

class CCamList;

class CPTZCmdTranslator : public CLoopThread {
public:
    CPTZCmdTranslator(std::shared_ptr<CCamList> list, std::shared_ptr<CLogFile> log);
    ~CPTZCmdTranslator() override;

    // The slot of camera list index c (0..31); -1 leaves the camera without a slot.
    void SetSlot(int32_t camera, int32_t slot);
    void ClearSlots();
    bool IsRunning() const { return _Running.load(); }
    int Start();
    int Stop();

protected:
    bool OnInit() override;
    void OnLoop() override;

private:
    std::shared_ptr<CCamList> _List;
    std::shared_ptr<CLogFile> _Log;
    std::unique_ptr<zel::os::SharedMemory> _Mapping;
    int32_t* _View = nullptr;
    int32_t _Cursor = 0;
    std::array<std::atomic<int32_t>, kPtzSlotCameras> _Slots;
    std::atomic<bool> _Running{false};
};

} // namespace ZelIP
