#pragma once
// Input of OUTLIST: which device, and (Bt878cap) a slot to free before the hand-over.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TOutListReq {
    uint8_t Board;
    uint8_t Unused1;
    uint8_t Release;  // 1: free Slot first (Bt878cap only)
    uint8_t Slot;
    uint8_t Unused4[4];
};
#pragma pack(pop)

static_assert(sizeof(TOutListReq) == 8);
static_assert(offsetof(TOutListReq, Board) == 0);
static_assert(offsetof(TOutListReq, Unused1) == 1);
static_assert(offsetof(TOutListReq, Release) == 2);
static_assert(offsetof(TOutListReq, Slot) == 3);
static_assert(offsetof(TOutListReq, Unused4) == 4);
