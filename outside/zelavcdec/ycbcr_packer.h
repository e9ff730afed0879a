#pragma once
// Planar 8-bit YCbCr of any chroma subsampling to packed 4:2:2 (Y0 Cb Y1 Cr).
#include <cstddef>
#include <cstdint>

namespace zelavcdec {

struct PlanarPicture {
    const uint8_t* plane[3] = {}; // Y, Cb, Cr; Cb and Cr null for a grey picture
    int stride[3] = {};
    int width = 0;
    int height = 0;
    int chromaShiftX = 1; // log2 of the horizontal chroma subsampling
    int chromaShiftY = 1; // log2 of the vertical chroma subsampling
};

// Bytes of the packed picture; 0 when the geometry is not acceptable.
size_t packedSize(int width, int height);

// Packs into dst, which holds at least packedSize(width, height) bytes. Each pixel pair takes the
// chroma sample that covers its left pixel; an odd last pixel is paired with itself.
void packYCbCr422(const PlanarPicture& src, uint8_t* dst);

} // namespace zelavcdec
