#pragma once
// One 8-byte entry of the registry value "Channels" (128 entries): one camera each.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ChanRec {
    uint8_t Board;        // board number 1..28 (0 unused); IP camera: its camera group id
    uint8_t Kind;         // board model, switcher COM port, or kChanKindIpCam
    uint8_t Input;        // input index, coded link-chain camera, or position in the IP group
    uint8_t OutBoard[3];  // boards on switcher outputs 2-4; IP camera: bytes 0-2 of its address
    uint8_t SwState;      // switcher family code; IP camera: byte 3 of its address
    uint8_t SwLink;       // switcher number 1..6
};
#pragma pack(pop)

static_assert(sizeof(ChanRec) == 8);
static_assert(offsetof(ChanRec, Board) == 0);
static_assert(offsetof(ChanRec, Kind) == 1);
static_assert(offsetof(ChanRec, Input) == 2);
static_assert(offsetof(ChanRec, OutBoard) == 3);
static_assert(offsetof(ChanRec, SwState) == 6);
static_assert(offsetof(ChanRec, SwLink) == 7);

inline constexpr uint8_t kChanKindIpCam = 0xA0;
inline constexpr int kChanRecCount = 128;
inline constexpr size_t kChannelsValueBytes = kChanRecCount * sizeof(ChanRec);  // 1024
