#pragma once
// Picture moves out of a driver-mapped capture slot into the caller's buffer: the line layouts of
// the capture chips, the black-first-line test and the weave of two fields into one frame.
#include <cstddef>
#include <cstdint>

namespace caphub {

// A Bt878 or TW6801 slot: nine segments of 32 lines, 2048 bytes from one line to the next.
struct SlotView {
    const uint8_t* seg[9];
    const uint8_t* line(int k) const { return seg[k / 32] + static_cast<size_t>(k % 32) * 2048; }
};

inline constexpr int kSlotLines = 288;
inline constexpr size_t kSlotLineStride = 2048;
// SAA7134 and notebook-card slots: one contiguous picture of this many bytes.
inline constexpr size_t kFlatSlotBytes = 0xFE000;

// True when line 1 is more than three times as bright as line 0 (the picture then starts one
// line lower). Bt878: the whole line; the luma samples are every byte (grey) or every even byte.
bool firstLineBlack(const SlotView& src, int width, bool colour);
// TW6801 variant: only the first half of the line.
bool firstLineBlackHalf(const SlotView& src, int width, bool colour);

// Bt878 and TW6801 frame copy, a line in one move: 288 lines, or 287 starting at line 1 when
// black. Lines are packed in dst. Returns the bytes written.
size_t copyFrameLines(const SlotView& src, size_t bytesPerLine, bool black, uint8_t* dst);

// Weaves field A (odd picture lines) and field B into one frame: line 2k from A, 2k+1 from B, with a
// black first line skipped. Returns the number of lines written (576, 575, 574 or 0).
int interleaveFields(const SlotView& a, size_t aLineBytes, bool aBlack, const SlotView& b, size_t bLineBytes,
                     bool bBlack, uint8_t* dst);

// Copies `pixels` 16-bit pixels with the two bytes of each exchanged.
void copySwap16(const uint8_t* src, size_t pixels, uint8_t* dst);

} // namespace caphub
