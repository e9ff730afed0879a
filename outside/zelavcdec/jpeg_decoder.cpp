// JPEG through libturbojpeg: the picture is decoded to its own planes (no colour conversion)
// and packed to 4:2:2. Pictures without an end marker are taken as they are; a picture whose data
// the decoder finds damaged or cut short is refused as damaged, not handed out half grey.
#include "outside/zelavcdec/decoder_object.h"
#include "outside/zelavcdec/ycbcr_packer.h"

#include <turbojpeg.h>

#include <vector>

namespace zelavcdec {
namespace {

// Handles both entry points from a fresh parse of the header: GetFrameInfo stops once the geometry
// is known, while GetFrame goes on to decode the planes and interleave them into the caller's
// buffer. GetFrame therefore needs no earlier GetFrameInfo on the same data. The planes, strides
// and patched input are members whose storage is reused from picture to picture, so one object
// must not decode on two threads at once.
class JpegDecoder final : public DecoderObject {
public:
    JpegDecoder() : tj_(tjInitDecompress()) {}
    ~JpegDecoder() override {
        if (tj_)
            tjDestroy(tj_);
    }

    // The handle is made in the constructor, which cannot return an error, so its failure is
    // reported here; the argument is ignored.
    int32_t Init(int32_t) override { return tj_ ? avcdec::kOk : avcdec::kError; }

    int32_t GetFrameInfo(avcdec::DMediaData* in, avcdec::DImageData* out) override {
        if (!out)
            return avcdec::kBadArgument;
        Header h;
        if (!readHeader(in, h))
            return avcdec::kError;
        setGeometry(h, out);
        return avcdec::kOk;
    }

    int32_t GetFrame(avcdec::DMediaData* in, avcdec::DImageData* out) override {
        if (!out)
            return avcdec::kBadArgument;
        Header h;
        if (!readHeader(in, h))
            return avcdec::kError;
        const size_t need = packedSize(h.width, h.height);
        // Checked before decoding, so a refused buffer stays untouched. A negative Size must be
        // caught before the cast, which would turn it into a huge capacity.
        if (!out->Data || out->Size < 0 || static_cast<size_t>(out->Size) < need)
            return avcdec::kBufferTooSmall;
        const int32_t rc = decodePlanes(in, h);
        if (rc != avcdec::kOk)
            return rc;
        PlanarPicture p;
        p.width = h.width;
        p.height = h.height;
        p.chromaShiftX = h.shiftX;
        p.chromaShiftY = h.shiftY;
        for (int i = 0; i < 3; ++i) {
            // A grey picture has empty chroma planes, and the null pointers tell the packer so.
            p.plane[i] = planes_[i].empty() ? nullptr : planes_[i].data();
            p.stride[i] = strides_[i];
        }
        packYCbCr422(p, out->Data);
        setGeometry(h, out);
        return avcdec::kOk;
    }

private:
    struct Header {
        int width = 0, height = 0, subsamp = 0, colorspace = 0, shiftX = 0, shiftY = 0;
    };

    bool readHeader(const avcdec::DMediaData* in, Header& h) {
        if (!tj_ || !validInput(in))
            return false;
        if (tjDecompressHeader3(tj_, in->Data, static_cast<unsigned long>(in->Size), &h.width, &h.height,
                                &h.subsamp, &h.colorspace) != 0)
            return false;
        // packedSize gives 0 for sides it does not accept. subsamp indexes the tjMCU tables below,
        // so its range must be settled first.
        if (packedSize(h.width, h.height) == 0 || h.subsamp < 0 || h.subsamp >= TJ_NUMSAMP)
            return false;
        // An MCU is measured in luma samples and a block is 8 wide: 4:2:0 has 16x16, giving shifts
        // 1 and 1; 4:4:4 has 8x8, giving 0 and 0.
        h.shiftX = log2(tjMCUWidth[h.subsamp] / 8);
        h.shiftY = log2(tjMCUHeight[h.subsamp] / 8);
        return true;
    }

    static int log2(int v) {
        int s = 0;
        while (v > 1) {
            v >>= 1;
            ++s;
        }
        return s;
    }

    int32_t decodePlanes(const avcdec::DMediaData* in, const Header& h) {
        const int planeCount = h.subsamp == TJSAMP_GRAY ? 1 : 3;
        unsigned char* dst[3] = {};
        for (int i = 0; i < 3; ++i) {
            if (i >= planeCount) {
                planes_[i].clear();
                strides_[i] = 0;
                continue;
            }
            // TurboJPEG rounds the sides up to whole chroma samples: 321x241 in 4:2:0 gives a
            // 322x242 luma plane and 161x121 chroma planes. The stride can thus exceed the picture
            // width.
            const int pw = tjPlaneWidth(i, h.width, h.subsamp);
            const int ph = tjPlaneHeight(i, h.height, h.subsamp);
            if (pw <= 0 || ph <= 0)
                return avcdec::kError;
            planes_[i].resize(static_cast<size_t>(pw) * ph);
            strides_[i] = pw;
            dst[i] = planes_[i].data();
        }
        // A whole picture that only lacks its end marker (RTP JPEG, some cameras) gets one, so
        // that any warning left means damaged data: a scan cut short runs into that marker.
        const unsigned char* data = in->Data;
        unsigned long size = static_cast<unsigned long>(in->Size);
        // The length test comes first because the other two index back from the end.
        if (size < 2 || data[size - 2] != 0xFF || data[size - 1] != 0xD9) {
            whole_.assign(data, data + size);
            whole_.insert(whole_.end(), {0xFF, 0xD9});
            data = whole_.data();
            size = static_cast<unsigned long>(whole_.size());
        }
        if (tjDecompressToYUVPlanes(tj_, data, size, dst, h.width, strides_, h.height, TJFLAG_ACCURATEDCT) == 0)
            return avcdec::kOk;
        // TurboJPEG also returns failure for mere warnings, after which it has still filled the
        // planes; the error code tells these from fatal errors.
        return tjGetErrorCode(tj_) == TJERR_WARNING ? avcdec::kDamaged : avcdec::kError;
    }

    static void setGeometry(const Header& h, avcdec::DImageData* out) {
        out->Width = h.width;
        out->Height = h.height;
        out->PixFormat = avcdec::kPixFmtYCbCr422;
        out->PixSize = 1;
    }

    tjhandle tj_;
    std::vector<unsigned char> planes_[3];
    std::vector<unsigned char> whole_;
    int strides_[3] = {};
};

} // namespace

DecoderObject* makeJpegDecoder() {
    return new JpegDecoder();
}

} // namespace zelavcdec
