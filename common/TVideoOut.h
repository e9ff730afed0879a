#pragma once
// Frame descriptor: one entry of a capture device's output ring, the body of the OUTLIST reply, and
// what IpCamLink fills for IP cameras (Mode 100). CapHub hands it to the caller with the picture.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct TVideoOut {
    uint32_t FrameNo;    // Qvd: frame counter; Bt878cap: 0
    uint8_t Ready;       // 1 while the entry waits for hand-over
    uint8_t NoVideo;     // 1 when the input carried no video
    uint8_t Pad6[2];
    int32_t Board;       // Board of the set-up (CapHub raises it to the channel)
    int32_t Mode;        // Mode of the set-up
    int32_t Slot;        // capture buffer slot 0-3 holding the picture
    uint32_t Seg[9];     // caller-process addresses of the slot's picture memory
    uint8_t Pad56[8];
    int8_t FieldMark;    // Parity 0/1, or -9 / -11 for field parity 0 / 1
    uint8_t FifoErrors;
    uint8_t Pad66[2];
    uint8_t Kind;        // the request's Kind
    uint8_t Pad69[3];
    int32_t Phase;       // vertical-sync phase of the input, 0-624 lines
    uint32_t Tag;        // the request's Tag
    int32_t Width;       // pixels per line
    int32_t LastLine;    // lines
    uint8_t Colour;      // 0 grey, else YCbCr 4:2:2
    uint8_t Pad89[3];
    int32_t Spare;
    int64_t Time;        // performance counter when the capture completed
};
#pragma pack(pop)

static_assert(sizeof(TVideoOut) == 104);
static_assert(offsetof(TVideoOut, FrameNo) == 0);
static_assert(offsetof(TVideoOut, Ready) == 4);
static_assert(offsetof(TVideoOut, NoVideo) == 5);
static_assert(offsetof(TVideoOut, Pad6) == 6);
static_assert(offsetof(TVideoOut, Board) == 8);
static_assert(offsetof(TVideoOut, Mode) == 12);
static_assert(offsetof(TVideoOut, Slot) == 16);
static_assert(offsetof(TVideoOut, Seg) == 20);
static_assert(offsetof(TVideoOut, Pad56) == 56);
static_assert(offsetof(TVideoOut, FieldMark) == 64);
static_assert(offsetof(TVideoOut, FifoErrors) == 65);
static_assert(offsetof(TVideoOut, Pad66) == 66);
static_assert(offsetof(TVideoOut, Kind) == 68);
static_assert(offsetof(TVideoOut, Pad69) == 69);
static_assert(offsetof(TVideoOut, Phase) == 72);
static_assert(offsetof(TVideoOut, Tag) == 76);
static_assert(offsetof(TVideoOut, Width) == 80);
static_assert(offsetof(TVideoOut, LastLine) == 84);
static_assert(offsetof(TVideoOut, Colour) == 88);
static_assert(offsetof(TVideoOut, Pad89) == 89);
static_assert(offsetof(TVideoOut, Spare) == 92);
static_assert(offsetof(TVideoOut, Time) == 96);

// Field marks of a request with negative Parity.
inline constexpr int8_t kFieldMarkParity0 = -9;
inline constexpr int8_t kFieldMarkParity1 = -11;
