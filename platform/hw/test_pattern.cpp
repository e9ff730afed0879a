#include "platform/hw/test_pattern.h"

#include "platform/hw/bounded_file.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zel::hw {

std::array<bool, kCodeCells> codeBits(const PatternCode& code)
{
    std::array<bool, kCodeCells> bits{};
    bits[0] = true;
    bits[1] = false;
    bits[2] = true;
    bits[3] = false;
    for (int i = 0; i < 8; ++i)
        bits[4 + i] = (code.camera >> (7 - i)) & 1;
    bits[12] = code.parity & 1;
    for (int i = 0; i < 19; ++i)
        bits[13 + i] = (code.frame >> (18 - i)) & 1;
    return bits;
}

namespace {

Yuv fromRgb(float r, float g, float b)
{
    float y = 0.299f * r + 0.587f * g + 0.114f * b;
    return {y, 0.492f * (b - y), 0.877f * (r - y)};
}

} // namespace

FieldPicture makeTestPattern(int parity)
{
    // 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
    static const float bars[8][3] = {{.75f, .75f, .75f}, {.75f, .75f, 0}, {0, .75f, .75f}, {0, .75f, 0},
                                     {.75f, 0, .75f},    {.75f, 0, 0},    {0, 0, .75f},    {0, 0, 0}};
    FieldPicture pic;
    pic.pixels.resize(static_cast<size_t>(kFieldLines) * kPatternWidth);
    for (int line = 0; line < kFieldLines; ++line) {
        Yuv* row = pic.pixels.data() + static_cast<size_t>(line) * kPatternWidth;
        for (int x = 0; x < kPatternWidth; ++x) {
            Yuv p{};
            if (line < kCodeFirstLine + kCodeLines) {
                p = {};
            } else if (line < 200) {
                const float* c = bars[x * 8 / kPatternWidth];
                p = fromRgb(c[0], c[1], c[2]);
            } else if (line < kBarFirstLine) {
                // Staircase of six steps, with a white bar 32 pixels wide on the darkest step.
                int step = x * 6 / kPatternWidth;
                p.y = step / 5.0f;
                if (x >= 48 && x < 80)
                    p.y = 1.0f;
            } else {
                // Bar test lines: a grey bar on black and nothing brighter on the line, so that a
                // raw capture, which clips well below white, holds both its edges whole (for
                // frequency-response measurements, as the bar lines of a test generator).
                p.y = (x >= kBarLeft && x < kBarLeft + kBarWidth) ? kBarLuma : 0.0f;
            }
            row[x] = p;
        }
    }
    (void)parity; // both fields carry the same pattern; the code tells them apart
    return pic;
}

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

} // namespace

std::array<FieldPicture, 2> loadImagePicture(const std::string& path)
{
    const std::vector<uint8_t> data = readBoundedFile(path, kMaxImageBytes, "image file");
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M')
        throw std::runtime_error("not a BMP file: " + path);
    uint32_t offset = le32(&data[10]);
    int32_t w = static_cast<int32_t>(le32(&data[18]));
    int32_t h = static_cast<int32_t>(le32(&data[22]));
    uint16_t bpp = le16(&data[28]);
    uint32_t compression = le32(&data[30]);
    if ((bpp != 24 && bpp != 32) || compression != 0)
        throw std::runtime_error("only uncompressed 24- or 32-bit BMP files are supported: " + path);
    bool bottomUp = h > 0;
    // Checked before the sign goes, so that -h cannot overflow.
    if (w <= 0 || w > 16384 || h == 0 || h > 16384 || h < -16384)
        throw std::runtime_error("BMP size out of range: " + path);
    h = h < 0 ? -h : h;
    size_t stride = (static_cast<size_t>(w) * (bpp / 8) + 3) & ~size_t{3};
    if (offset > data.size() || stride * h > data.size() - offset)
        throw std::runtime_error("BMP file is truncated: " + path);
    std::array<FieldPicture, 2> fields;
    for (auto& f : fields)
        f.pixels.resize(static_cast<size_t>(kFieldLines) * kPatternWidth);
    for (int frameLine = 0; frameLine < 2 * kFieldLines; ++frameLine) {
        int sy = frameLine * h / (2 * kFieldLines);
        const uint8_t* row = &data[offset + stride * (bottomUp ? h - 1 - sy : sy)];
        Yuv* out = fields[frameLine & 1].pixels.data() + static_cast<size_t>(frameLine / 2) * kPatternWidth;
        for (int x = 0; x < kPatternWidth; ++x) {
            const uint8_t* px = row + static_cast<size_t>(x * w / kPatternWidth) * (bpp / 8);
            out[x] = fromRgb(px[2] / 255.0f, px[1] / 255.0f, px[0] / 255.0f);
        }
    }
    return fields;
}

std::optional<PatternCode> readCode(const uint8_t* pixels, int width, int step, int offset)
{
    if (width < kCodeCells * 2)
        return std::nullopt;
    int lo = 255, hi = 0;
    std::array<int, kCodeCells> v{};
    for (int c = 0; c < kCodeCells; ++c) {
        // The middle half of each cell, clear of edges softened by the bandwidth.
        int x0 = (c * 4 + 1) * width / (kCodeCells * 4);
        int x1 = (c * 4 + 3) * width / (kCodeCells * 4);
        int sum = 0, n = 0;
        for (int x = x0; x < x1; ++x, ++n)
            sum += pixels[static_cast<size_t>(x) * step + offset];
        v[c] = n ? sum / n : 0;
        lo = std::min(lo, v[c]);
        hi = std::max(hi, v[c]);
    }
    if (hi - lo < 40)
        return std::nullopt;
    int mid = (hi + lo) / 2;
    std::array<bool, kCodeCells> bits{};
    for (int c = 0; c < kCodeCells; ++c)
        bits[c] = v[c] > mid;
    if (!bits[0] || bits[1] || !bits[2] || bits[3])
        return std::nullopt;
    PatternCode code;
    for (int i = 0; i < 8; ++i)
        code.camera = code.camera << 1 | bits[4 + i];
    code.parity = bits[12];
    for (int i = 0; i < 19; ++i)
        code.frame = code.frame << 1 | bits[13 + i];
    return code;
}

} // namespace zel::hw
