#pragma once
// Input of Bt878cap's I2C request. Only Count = 4 acts: Data[0..3] form the word written to the
// chip's I2C register. Callers may put up to six bytes after Count; the last two are not read.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TI2CReq {
    uint8_t Board;
    uint8_t Count;
    uint8_t Data[4];
    uint8_t Unused6[2];
};
#pragma pack(pop)

static_assert(sizeof(TI2CReq) == 8);
static_assert(offsetof(TI2CReq, Board) == 0);
static_assert(offsetof(TI2CReq, Count) == 1);
static_assert(offsetof(TI2CReq, Data) == 2);
static_assert(offsetof(TI2CReq, Unused6) == 6);
