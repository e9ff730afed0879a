#include "caphub/frame_copy.h"

#include <cstring>

namespace caphub {

namespace {

// Sum of the luma samples among the first `bytes` bytes of a line: every byte, or every even byte.
int64_t lumaSum(const uint8_t* line, size_t bytes, bool colour)
{
    int64_t sum = 0;
    const size_t step = colour ? 2 : 1;
    for (size_t x = 0; x < bytes; x += step)
        sum += line[x];
    return sum;
}

bool brighterLine1(const SlotView& src, size_t bytes, bool colour)
{
    const int64_t sum0 = lumaSum(src.line(0), bytes, colour);
    const int64_t sum1 = lumaSum(src.line(1), bytes, colour);
    return 3 * sum0 < sum1;
}

inline void copyLineBlocks(const uint8_t* from, size_t bytes, uint8_t* to)
{
    size_t x = 0;
    for (; x + 16 <= bytes; x += 16)
        std::memcpy(to + x, from + x, 16);  // one unaligned 128-bit load and store
    if (x < bytes)
        std::memcpy(to + x, from + x, bytes - x);
}

} // namespace

bool firstLineBlack(const SlotView& src, int width, bool colour)
{
    const size_t bytes = static_cast<size_t>(width) * (colour ? 2 : 1);
    return brighterLine1(src, bytes, colour);
}

bool firstLineBlackHalf(const SlotView& src, int width, bool colour)
{
    const size_t bytes = colour ? static_cast<size_t>(width) : static_cast<size_t>(width / 2);
    return brighterLine1(src, bytes, colour);
}

size_t copyFrameBlocks(const SlotView& src, size_t bytesPerLine, bool black, uint8_t* dst)
{
    uint8_t* to = dst;
    for (int k = black ? 1 : 0; k < kSlotLines; ++k, to += bytesPerLine)
        copyLineBlocks(src.line(k), bytesPerLine, to);
    return static_cast<size_t>(to - dst);
}

size_t copyFrameBytes(const SlotView& src, size_t bytesPerLine, bool black, uint8_t* dst)
{
    uint8_t* out = dst;
    for (int k = black ? 1 : 0; k < kSlotLines; ++k, out += bytesPerLine) {
        const uint8_t* from = src.line(k);
        uint8_t* to = out;
        for (size_t x = 0; x < bytesPerLine; ++x)
            to[x] = from[x];
    }
    return static_cast<size_t>(out - dst);
}

int interleaveFields(const SlotView& a, size_t aLineBytes, bool aBlack, const SlotView& b, size_t bLineBytes,
                     bool bBlack, uint8_t* dst)
{
    if (aBlack && bBlack)
        return 0;
    const int aFirst = aBlack ? 1 : 0;
    const int bFirst = bBlack ? 1 : 0;
    const int pairs = kSlotLines - aFirst - bFirst;
    uint8_t* to = dst;
    for (int k = 0; k < pairs; ++k) {
        std::memcpy(to, a.line(k + aFirst), aLineBytes);
        to += aLineBytes;
        std::memcpy(to, b.line(k + bFirst), bLineBytes);
        to += bLineBytes;
    }
    int lines = 2 * pairs;
    if (bBlack) {  // B starts one line lower: A's last line closes the frame
        std::memcpy(to, a.line(kSlotLines - 1), aLineBytes);
        ++lines;
    }
    return lines;
}

void copySwap16(const uint8_t* src, size_t pixels, uint8_t* dst)
{
    for (size_t n = 0; n < pixels; ++n) {
        dst[2 * n] = src[2 * n + 1];
        dst[2 * n + 1] = src[2 * n];
    }
}

} // namespace caphub
