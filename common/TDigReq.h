#pragma once
// One capture request item. DDLLDigReq takes an array of them; the drivers receive them in a
// TDigReqList and return Tag, Kind, Width, LastLine and Colour in every TVideoOut.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TDigReq {
    uint32_t Tag;         // caller's channel tag, echoed in TVideoOut.Tag
    int32_t FieldPeriod;  // 1: requests ordered on a 312-line period; 0: 625 lines
    int32_t Input;        // board input, camera number on the switcher, or position in an IP group
    int32_t Width;        // pixels per line (IP groups: below 32 a resolution number)
    int32_t LastLine;     // lines 0..LastLine of the field are captured (at most 287)
    int8_t Parity;        // 0 or 1: only that field parity; negative: either, marked in FieldMark
    uint8_t Unused21;
    uint8_t ChromaKill;   // colour-killer bit
    uint8_t Unused23;
    uint8_t Kind;         // 0 frame, 1 first and 2 second field of a pair
    uint8_t Unused25[3];
    uint8_t RepeatGuard;
    uint8_t Unused29;
    uint8_t Colour;       // 0: 8-bit luma; otherwise YCbCr 4:2:2
    uint8_t Bright;
    uint16_t Contrast;    // 9 bits
    uint16_t SatU;        // 9 bits
    uint16_t SatV;        // 9 bits
    uint8_t Hue;
    uint8_t Filter;       // 0..7
};
#pragma pack(pop)

static_assert(sizeof(TDigReq) == 40);
static_assert(offsetof(TDigReq, Tag) == 0);
static_assert(offsetof(TDigReq, FieldPeriod) == 4);
static_assert(offsetof(TDigReq, Input) == 8);
static_assert(offsetof(TDigReq, Width) == 12);
static_assert(offsetof(TDigReq, LastLine) == 16);
static_assert(offsetof(TDigReq, Parity) == 20);
static_assert(offsetof(TDigReq, Unused21) == 21);
static_assert(offsetof(TDigReq, ChromaKill) == 22);
static_assert(offsetof(TDigReq, Unused23) == 23);
static_assert(offsetof(TDigReq, Kind) == 24);
static_assert(offsetof(TDigReq, Unused25) == 25);
static_assert(offsetof(TDigReq, RepeatGuard) == 28);
static_assert(offsetof(TDigReq, Unused29) == 29);
static_assert(offsetof(TDigReq, Colour) == 30);
static_assert(offsetof(TDigReq, Bright) == 31);
static_assert(offsetof(TDigReq, Contrast) == 32);
static_assert(offsetof(TDigReq, SatU) == 34);
static_assert(offsetof(TDigReq, SatV) == 36);
static_assert(offsetof(TDigReq, Hue) == 38);
static_assert(offsetof(TDigReq, Filter) == 39);
