#pragma once
// Input of DIG_REQ: Board and Count bytes, Count request items, then the int32 SortByPhase.
// The record has a variable length (Count x 40 + 6 bytes); this is its fixed head, and the
// helpers below give the offsets of the parts that follow it.
#include <cstddef>
#include <cstdint>

#include "common/TDigReq.h"

#pragma pack(push, 1)
struct TDigReqListHead {
    uint8_t Board;  // unit number of the device
    uint8_t Count;  // request items that follow, 0-255
};
#pragma pack(pop)

static_assert(sizeof(TDigReqListHead) == 2);
static_assert(offsetof(TDigReqListHead, Board) == 0);
static_assert(offsetof(TDigReqListHead, Count) == 1);

inline constexpr size_t kDigReqListItemsOffset = 2;
inline constexpr size_t kDigReqListMaxItems = 255;

// Byte offset of SortByPhase in a list of `count` items.
constexpr size_t DigReqListSortOffset(size_t count) { return kDigReqListItemsOffset + count * sizeof(TDigReq); }
// Total length of a list of `count` items.
constexpr size_t DigReqListBytes(size_t count) { return DigReqListSortOffset(count) + sizeof(int32_t); }

static_assert(DigReqListBytes(0) == 6);
static_assert(DigReqListBytes(4) == 166);
