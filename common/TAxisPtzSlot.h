#pragma once
// One slot of the shared memory "AxisZelMem" (1024 slots of 128 bytes): a PTZ command for one IP
// camera, written by ZelTele and taken by IpCamLink's PTZ reader.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TAxisPtzSlot {
    int32_t Stamp;        // kAxisStampWaiting when a command waits; written last
    int32_t PanSpeed;     // signed pan speed
    int32_t TiltSpeed;    // signed tilt speed
    int32_t Zoom;         // 1 tele, 2 wide, 3 stop
    int32_t Iris;         // 1 open, 2 close, 3 stop
    int32_t Focus;        // 1 far, 2 near, 3 stop
    int32_t AbsPan;       // hundredths of a degree
    int32_t AbsTilt;      // hundredths of a degree
    int32_t AbsZoom;      // zoom x 100
    int32_t PresetStore;  // preset number to store
    int32_t PresetGo;     // preset number to go to
    int32_t Unused[21];
};
#pragma pack(pop)

static_assert(sizeof(TAxisPtzSlot) == 128);
static_assert(offsetof(TAxisPtzSlot, Stamp) == 0);
static_assert(offsetof(TAxisPtzSlot, PanSpeed) == 4);
static_assert(offsetof(TAxisPtzSlot, TiltSpeed) == 8);
static_assert(offsetof(TAxisPtzSlot, Zoom) == 12);
static_assert(offsetof(TAxisPtzSlot, Iris) == 16);
static_assert(offsetof(TAxisPtzSlot, Focus) == 20);
static_assert(offsetof(TAxisPtzSlot, AbsPan) == 24);
static_assert(offsetof(TAxisPtzSlot, AbsTilt) == 28);
static_assert(offsetof(TAxisPtzSlot, AbsZoom) == 32);
static_assert(offsetof(TAxisPtzSlot, PresetStore) == 36);
static_assert(offsetof(TAxisPtzSlot, PresetGo) == 40);
static_assert(offsetof(TAxisPtzSlot, Unused) == 44);

inline constexpr const char* kAxisZelMemName = "AxisZelMem";
inline constexpr size_t kAxisZelMemBytes = 131072;
inline constexpr int kAxisSlotCount = 1024;
inline constexpr int32_t kAxisStampWaiting = 500000;
inline constexpr int32_t kAxisNoValue = 0x0FFFFFFF;
static_assert(kAxisSlotCount * sizeof(TAxisPtzSlot) == kAxisZelMemBytes);

// Slot of camera `address` (IP camera group) and `comPort` (position in the group).
constexpr int AxisSlotIndex(int address, int comPort) { return address * 32 + comPort; }
