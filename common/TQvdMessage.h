#pragma once
// Qvd's RESERVE2: a three-byte input and a two-byte reply (status, then the byte echoed).
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TQvdMessage {
    uint8_t Board;
    uint8_t Unused1;
    uint8_t Value;
};
#pragma pack(pop)

static_assert(sizeof(TQvdMessage) == 3);
static_assert(offsetof(TQvdMessage, Board) == 0);
static_assert(offsetof(TQvdMessage, Unused1) == 1);
static_assert(offsetof(TQvdMessage, Value) == 2);
