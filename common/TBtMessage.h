#pragma once
// Input of Bt878cap's RESERVE2: a board message to a switcher channel, monitor output or relay.
// Variable length ((Count + 3) x 4 bytes); this is the fixed head, Count data words follow.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TBtMessage {
    int32_t Board;   // not compared with the unit number
    int32_t Value;   // camera number or state to set
    int32_t Count;   // data words that follow
    // int32_t Data[Count]: Data[0] selects the target
};
#pragma pack(pop)

static_assert(sizeof(TBtMessage) == 12);
static_assert(offsetof(TBtMessage, Board) == 0);
static_assert(offsetof(TBtMessage, Value) == 4);
static_assert(offsetof(TBtMessage, Count) == 8);

inline constexpr size_t kBtMessageDataOffset = 12;
// The request block is 4096 bytes: 3 head words and at most 1021 data words.
inline constexpr size_t kBtMessageBlockBytes = 4096;
inline constexpr size_t kBtMessageMaxData = kBtMessageBlockBytes / 4 - 3;
constexpr size_t BtMessageBytes(size_t count) { return (count + 3) * 4; }
static_assert(kBtMessageMaxData == 1021);
