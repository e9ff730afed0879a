#pragma once
// Input and reply of READRG and WRITERG: a chip register offset and its value.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TRegReq {
    uint32_t Reg;    // offset from the start of the register window
    uint32_t Value;  // value to write; in the reply the value read or written, masked to the width
};
#pragma pack(pop)

static_assert(sizeof(TRegReq) == 8);
static_assert(offsetof(TRegReq, Reg) == 0);
static_assert(offsetof(TRegReq, Value) == 4);
