#include "platform/hw/test_pattern.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The whole of a regular file of at most kMaxImageBytes. The name comes from a machine description
// that anyone may write: a link, a device (/dev/zero), a FIFO or a folder is refused before it is
// opened, since opening a device or a FIFO already acts on it (a FIFO's writer is let go); and,
// should the name be swapped meanwhile, after the open as well, which neither follows a link nor
// waits for a FIFO's writer.
std::vector<uint8_t> readImageFile(const std::string& path)
{
    auto checkKind = [&](const struct stat& st) {
        if (!S_ISREG(st.st_mode))
            throw std::runtime_error("image file " + path + " is not a regular file");
        if (st.st_size > kMaxImageBytes)
            throw std::runtime_error("image file " + path + " is larger than " +
                                     std::to_string(kMaxImageBytes >> 20) + " MiB");
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot open image file " + path + ": " + std::strerror(errno));
    checkKind(st);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw std::runtime_error("cannot open image file " + path + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0)
        throw std::runtime_error("cannot look at image file " + path + ": " + std::strerror(errno));
    checkKind(st);
    std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("cannot read image file " + path + ": " + std::strerror(errno));
        if (n == 0)
            break; // shrunk meanwhile: the checks below see a short file
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    return data;
}

} // namespace

std::array<FieldPicture, 2> loadImagePicture(const std::string& path)
{
    const std::vector<uint8_t> data = readImageFile(path);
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
