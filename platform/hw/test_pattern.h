#pragma once
// The picture a simulated camera sends, and the code in it that names camera, field and frame.
//
// Picture: 768 x 576 (288 lines a field). Field lines 2-9 hold the code: 32 cells of 24 pixels
// across the picture, white for 1 and black for 0: cells 0-3 the marker 1010, cells 4-11 the camera
// number (8 bits, highest first), cell 12 the field parity, cells 13-31 the frame number (low 19
// bits, highest first). Below it the test pattern: eight colour bars (lines 10-199), a grey
// staircase with a narrow white bar (lines 200-249), then bar test lines (250-287): black with a
// grey bar 36 pixels wide at 40 % of white.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zel::hw {

inline constexpr int kPatternWidth = 768;
inline constexpr int kFieldLines = 288;
inline constexpr int kCodeFirstLine = 2;
inline constexpr int kCodeLines = 8;
inline constexpr int kCodeCells = 32;
inline constexpr int kCodeCellWidth = kPatternWidth / kCodeCells;
// The bar test lines: the bar stays below where raw samples of the line clip (about 420 mV above
// blanking) with room for set-up and a hot camera, and is about 2.4 us wide.
inline constexpr int kBarFirstLine = 250;
inline constexpr int kBarLeft = 48;
inline constexpr int kBarWidth = 36;
inline constexpr float kBarLuma = 0.4f;

struct PatternCode {
    int camera = 0; // 0-255
    int parity = 0; // 0 or 1
    uint32_t frame = 0; // low 19 bits of the frame number
    bool operator==(const PatternCode&) const = default;
};

// The 32 cell values of a code.
std::array<bool, kCodeCells> codeBits(const PatternCode& code);

// One pixel of the picture: luma 0 (black) to 1 (white), colour difference u, v in the same units
// (u = 0.492 (B - Y), v = 0.877 (R - Y)).
struct Yuv {
    float y = 0, u = 0, v = 0;
};

// A field's picture without the code band (the code band is black): 288 lines of 768 pixels.
struct FieldPicture {
    std::vector<Yuv> pixels; // line-major, kFieldLines x kPatternWidth
    const Yuv* line(int i) const { return pixels.data() + static_cast<size_t>(i) * kPatternWidth; }
};

// The built-in test pattern of a field parity.
FieldPicture makeTestPattern(int parity);
// The largest image file read: a 4096 x 4096 32-bit BMP with room for its headers.
inline constexpr int64_t kMaxImageBytes = int64_t{65} << 20;
// A picture from an image file (24- or 32-bit uncompressed BMP), scaled to 768 x 576 and split
// into its two fields. Throws std::runtime_error with the reason, naming the file, when the file
// cannot be used: not a regular file, larger than kMaxImageBytes, not such a BMP.
std::array<FieldPicture, 2> loadImagePicture(const std::string& path);

// Reads the code back from a captured line of the code band. `pixels` is the line, `width`
// pixels wide, the luma of pixel x at pixels[x * step + offset] (grey: step 1, offset 0;
// YCbCr 4:2:2 as Y0 Cb Y1 Cr: step 2, offset 0). The line must span the picture's width (cells
// are found at their proportional place). nullopt when the marker is not there.
std::optional<PatternCode> readCode(const uint8_t* pixels, int width, int step = 1, int offset = 0);

} // namespace zel::hw
