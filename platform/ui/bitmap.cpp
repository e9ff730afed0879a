#include "platform/ui/bitmap.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zel::ui {

namespace {

void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

} // namespace

Bitmap::Bitmap(int width, int height, uint32_t fill) { resize(width, height, fill); }

void Bitmap::touch() {
    // One counter for all pictures keeps stamps unique across copies and assignments.
    static std::atomic<uint64_t> next{0};
    stamp_ = next.fetch_add(1, std::memory_order_relaxed) + 1;
}

void Bitmap::resize(int width, int height, uint32_t fill) {
    if (width < 0 || height < 0)
        throw std::invalid_argument("negative bitmap size");
    touch();
    width_ = width;
    height_ = height;
    pixels_.assign(size_t(width) * size_t(height), fill);
}

std::vector<uint8_t> Bitmap::encodeBmp() const {
    const uint32_t stride = (uint32_t(width_) * 3 + 3) & ~3u;
    const uint32_t imageSize = stride * uint32_t(height_);
    std::vector<uint8_t> out;
    out.reserve(54 + imageSize);
    out.push_back('B');
    out.push_back('M');
    put32(out, 54 + imageSize);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, uint32_t(width_));
    put32(out, uint32_t(height_));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, imageSize);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    for (int y = height_ - 1; y >= 0; --y) {
        const uint32_t* r = row(y);
        for (int x = 0; x < width_; ++x) {
            out.push_back(uint8_t(r[x]));
            out.push_back(uint8_t(r[x] >> 8));
            out.push_back(uint8_t(r[x] >> 16));
        }
        for (uint32_t pad = uint32_t(width_) * 3; pad < stride; ++pad)
            out.push_back(0);
    }
    return out;
}

void Bitmap::saveBmp(const std::filesystem::path& file) const {
    const std::vector<uint8_t> bytes = encodeBmp();
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    f.close();
    if (!f)
        throw std::runtime_error("cannot write " + file.string());
}

Bitmap Bitmap::loadBmp(const std::filesystem::path& file) {
    std::ifstream f(file, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot open " + file.string());
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return decodeBmp(bytes.data(), bytes.size(), file.string());
}

Bitmap Bitmap::decodeBmp(const uint8_t* d, size_t size, const std::string& what) {
    auto fail = [&](const char* why) { return std::runtime_error(what + ": " + why); };
    if (size < 54 || d[0] != 'B' || d[1] != 'M')
        throw fail("not a BMP file");
    const uint32_t offset = get32(d + 10), header = get32(d + 14);
    if (header < 40)
        throw fail("unsupported BMP header");
    const int32_t w = int32_t(get32(d + 18)), h = int32_t(get32(d + 22));
    const uint16_t bpp = get16(d + 28);
    const uint32_t compression = get32(d + 30);
    if (w <= 0 || h == 0 || w > 32768 || h > 32768 || h < -32768)
        throw fail("bad picture size");
    if (compression != 0 && !(compression == 3 && bpp == 32))
        throw fail("compressed BMP");
    if (bpp != 8 && bpp != 24 && bpp != 32)
        throw fail("unsupported bit depth");
    const bool bottomUp = h > 0;
    const int height = bottomUp ? h : -h;
    const uint64_t stride = (uint64_t(w) * bpp / 8 + 3) & ~uint64_t(3);
    if (offset > size || uint64_t(offset) + stride * uint64_t(height) > size)
        throw fail("file is shorter than its picture");
    std::vector<uint32_t> palette;
    if (bpp == 8) {
        uint32_t colours = get32(d + 46);
        if (colours == 0 || colours > 256)
            colours = 256;
        const uint64_t paletteAt = 14 + uint64_t(header);
        if (paletteAt + uint64_t(colours) * 4 > offset)
            throw fail("palette missing");
        for (uint32_t i = 0; i < colours; ++i)
            palette.push_back(0xFF000000u | (get32(d + paletteAt + 4 * i) & 0xFFFFFF));
        palette.resize(256, 0xFF000000u);
    }
    Bitmap bmp(w, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = d + offset + stride * uint64_t(bottomUp ? height - 1 - y : y);
        uint32_t* dst = bmp.row(y);
        for (int x = 0; x < w; ++x) {
            if (bpp == 8)
                dst[x] = palette[src[x]];
            else if (bpp == 24)
                dst[x] = 0xFF000000u | uint32_t(src[3 * x]) | uint32_t(src[3 * x + 1]) << 8 | uint32_t(src[3 * x + 2]) << 16;
            else
                dst[x] = 0xFF000000u | (get32(src + 4 * x) & 0xFFFFFF);
        }
    }
    return bmp;
}

} // namespace zel::ui
