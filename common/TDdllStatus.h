#pragma once
// Status block of a capture device (GETSTATUS): 32 words from Bt878cap, the first 30 from Qvd.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TDdllStatus {
    int32_t Counters[14];   // Bt878cap: always 0; Qvd: its counters
    int32_t SlotState[4];   // 0 free, 1 being filled, 2 filled and not released
    int32_t EntryReady[8];  // Ready byte of ring entries 0-7
    int32_t Board;          // Board of the last set-up
    int32_t Mode;           // Mode of the last set-up (1 before the first)
    int32_t Model;          // Bt878cap: 1 single-chip board, 4 chip of a four-chip board
    int32_t ReqCount;       // Count of the last DIG_REQ
    int32_t Version;        // Bt878cap only: 672
    int32_t ProbeFlags;     // Bt878cap only: I2C devices that did not acknowledge
};
#pragma pack(pop)

static_assert(sizeof(TDdllStatus) == 128);
static_assert(offsetof(TDdllStatus, Counters) == 0);
static_assert(offsetof(TDdllStatus, SlotState) == 14 * 4);
static_assert(offsetof(TDdllStatus, EntryReady) == 18 * 4);
static_assert(offsetof(TDdllStatus, Board) == 26 * 4);
static_assert(offsetof(TDdllStatus, Mode) == 27 * 4);
static_assert(offsetof(TDdllStatus, Model) == 28 * 4);
static_assert(offsetof(TDdllStatus, ReqCount) == 29 * 4);
static_assert(offsetof(TDdllStatus, Version) == 30 * 4);
static_assert(offsetof(TDdllStatus, ProbeFlags) == 31 * 4);

// DDLLGetStatus copies this many bytes into the caller's block: a Bt878 caller's block must hold
// 136 bytes (34 words, the last two undefined), the other families' 120.
inline constexpr size_t kDdllStatusCopyBt878 = 136;
inline constexpr size_t kDdllStatusCopyOther = 120;
