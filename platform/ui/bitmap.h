#pragma once
// A 32-bit picture (one uint32_t 0xAARRGGBB per pixel, rows top-down) with BMP read and write.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zel::ui {

class Bitmap {
public:
    Bitmap() = default;
    Bitmap(int width, int height, uint32_t fill = 0xFF000000u);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    void resize(int width, int height, uint32_t fill = 0xFF000000u);

    // Writable access marks the picture as changed (see stamp()).
    uint32_t* row(int y) {
        touch();
        return pixels_.data() + size_t(y) * size_t(width_);
    }
    const uint32_t* row(int y) const { return pixels_.data() + size_t(y) * size_t(width_); }
    uint32_t* data() {
        touch();
        return pixels_.data();
    }
    const uint32_t* data() const { return pixels_.data(); }
    uint32_t pixel(int x, int y) const { return row(y)[x]; }
    void setPixel(int x, int y, uint32_t p) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_)
            row(y)[x] = p;
    }

    // Changes whenever the pixels may have changed; two pictures with the same stamp hold the same
    // pixels (a copy keeps its source's stamp). Lets a window repaint only what changed.
    uint64_t stamp() const { return stamp_; }

    // 24-bit BMP (bottom-up rows, padded to 4 bytes). Throws std::runtime_error naming the file.
    void saveBmp(const std::filesystem::path& file) const;
    // Reads 24- and 32-bit uncompressed BMPs and 8-bit palette BMPs; throws naming the file and reason.
    static Bitmap loadBmp(const std::filesystem::path& file);
    // The same in memory.
    std::vector<uint8_t> encodeBmp() const;
    static Bitmap decodeBmp(const uint8_t* data, size_t size, const std::string& what);

private:
    void touch();

    int width_ = 0, height_ = 0;
    uint64_t stamp_ = 0;
    std::vector<uint32_t> pixels_;
};

} // namespace zel::ui
