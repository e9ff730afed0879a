/*
 * Holds 16-bit pictures and integer matrices, each as one zeroed block with a table of row
 * pointers into it. Both classes share the allocator; the loaders free the old picture, allocate
 * the new size and fill it from 8-bit pixels.
 */
#include "sigmeter/Word_Image.h"

#include <algorithm>
#include <cstddef>

namespace {

template <typename T>
void AllocateRows(int columns, int rows, std::unique_ptr<T[]>* block, std::unique_ptr<T*[]>* table) {
    // Rows lie end to end, so Clear can fill them in one run; with 3 columns row 2 starts at
    // element 6.
    const size_t stride = static_cast<size_t>(columns);
    block->reset(new T[stride * static_cast<size_t>(rows)]());
    table->reset(new T*[static_cast<size_t>(rows)]);
    for (int i = 0; i < rows; ++i)
        (*table)[i] = block->get() + stride * static_cast<size_t>(i);
}

} // namespace

void Word_Image::Allocate(int w, int h) {
    // A refused size leaves the present contents and size as they were.
    if (w <= 0 || h <= 0)
        return;
    AllocateRows(w, h, &block_, &rows_);
    width = w;
    height = h;
}

void Word_Image::Clear() {
    if (Valid())
        std::fill_n(block_.get(), static_cast<size_t>(width) * static_cast<size_t>(height), uint16_t{0});
}

void Word_Image::Free() {
    block_.reset();
    rows_.reset();
    width = height = 0;
}

void Word_Image::LoadWhole(int w, int h, const uint8_t* picture) {
    Free();
    Allocate(w, h);
    // A null `picture` still leaves a zeroed image of the asked size.
    if (!Valid() || !picture)
        return;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The largest pixel, 255, becomes 32640 and fits 16 bits.
    for (size_t i = 0; i < count; ++i)
        block_[i] = static_cast<uint16_t>(picture[i] * 128);
}

void Word_Image::LoadRegion(const uint8_t* picture, int stride, int pictureRows, int x0, int y0, int x1,
                            int y1) {
    Free();
    // x1 and y1 are exclusive: 10 to 20 is 10 columns. A region outside the picture leaves the
    // image freed.
    if (!picture || x0 < 0 || y0 < 0 || x1 > stride || y1 > pictureRows)
        return;
    // Corners in reverse order give a size that Allocate refuses.
    Allocate(x1 - x0, y1 - y0);
    if (!Valid())
        return;
    for (int i = 0; i < height; ++i) {
        const uint8_t* src = picture + static_cast<size_t>(stride) * static_cast<size_t>(y0 + i) + x0;
        for (int j = 0; j < width; ++j)
            rows_[i][j] = static_cast<uint16_t>(src[j] * 128);
    }
}

void Matr_Int::Allocate(int c, int r) {
    if (c <= 0 || r <= 0)
        return;
    AllocateRows(c, r, &block_, &rows_);
    columns = c;
    rows = r;
}

// Zeroes the values but keeps the size, whereas Free drops both.
void Matr_Int::Clear() {
    if (Valid())
        std::fill_n(block_.get(), static_cast<size_t>(columns) * static_cast<size_t>(rows), 0);
}

void Matr_Int::Free() {
    block_.reset();
    rows_.reset();
    columns = rows = 0;
}
