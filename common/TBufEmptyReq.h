#pragma once
// Input of RESERVE1: frees one capture buffer slot. The reply is one status byte.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TBufEmptyReq {
    uint8_t Board;
    uint8_t Slot;
    uint8_t Unused2[2];
};
#pragma pack(pop)

static_assert(sizeof(TBufEmptyReq) == 4);
static_assert(offsetof(TBufEmptyReq, Board) == 0);
static_assert(offsetof(TBufEmptyReq, Slot) == 1);
static_assert(offsetof(TBufEmptyReq, Unused2) == 2);
