#pragma once
// The meter's picture and matrix containers: one block of values with a table of row pointers.
#include <cstdint>
#include <memory>

// A picture of 16-bit values: the 8-bit grey value times 128 (0 .. 32640).
class Word_Image {
  public:
    virtual ~Word_Image() = default;

    // Nothing when either size is 0 or less; callers free an earlier allocation first.
    void Allocate(int width, int height);
    void Clear();
    void Free();
    bool Valid() const { return rows_ != nullptr && block_ != nullptr; }
    // The whole 8-bit picture of width x height bytes.
    void LoadWhole(int width, int height, const uint8_t* picture);
    // Rows y0 .. y1-1 and columns x0 .. x1-1 of an 8-bit picture of `stride` bytes a row and
    // `pictureRows` rows; a region outside the picture is refused and leaves the image empty.
    void LoadRegion(const uint8_t* picture, int stride, int pictureRows, int x0, int y0, int x1, int y1);

    uint16_t* operator[](int row) const { return rows_[row]; }
    uint16_t** rows() const { return rows_.get(); }
    int width = 0;
    int height = 0;

  private:
    std::unique_ptr<uint16_t[]> block_;
    std::unique_ptr<uint16_t*[]> rows_;
};

// The same layout with signed 32-bit values.
class Matr_Int {
  public:
    virtual ~Matr_Int() = default;

    void Allocate(int columns, int rows);
    void Clear();
    void Free();
    bool Valid() const { return rows_ != nullptr && block_ != nullptr; }

    int32_t* operator[](int row) const { return rows_[row]; }
    int columns = 0;
    int rows = 0;

  private:
    std::unique_ptr<int32_t[]> block_;
    std::unique_ptr<int32_t*[]> rows_;
};
