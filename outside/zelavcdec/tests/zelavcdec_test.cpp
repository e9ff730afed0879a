// The decoder library against FFmpeg's own decoders: the same pixels, packed as Y0 Cb Y1 Cr, and
// never a byte past the buffer it is given.
#include "outside/zelavcdec/avcdec.h"
#include "platform/os/library.h"
#include "reference_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zelavcdec_test;

namespace {

// libjpeg-turbo's accurate integer inverse DCT and FFmpeg's differ in rounding by one level on a
// few samples; H.264's transform is exact, so its pictures must match bit for bit.
constexpr int kJpegIdctTolerance = 1;

class ZelavcdecTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zelavcdec-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        std::string error;
        lib_ = zel::os::loadLibraryBesideProgram("zelavcdec.dll", &error);
        ASSERT_NE(lib_, nullptr) << error;
        getDecoder_ = reinterpret_cast<avcdec::GetDecoderExFn>(zel::os::libraryProc(lib_, "GetDecoderEx"));
        ASSERT_NE(getDecoder_, nullptr);
    }
    void TearDown() override {
        if (lib_)
            zel::os::freeLibrary(lib_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::vector<uint8_t> makeJpeg(const std::string& size, const std::string& pixFmt) {
        const fs::path out = dir_ / ("pic_" + pixFmt + ".jpg");
        EXPECT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=" + size + ":rate=1 -frames:v 1 -pix_fmt " + pixFmt +
                              " -q:v 3 \"" + out.string() + "\""));
        return readFile(out);
    }

    // Decodes through the library: GetFrameInfo, then GetFrame into a buffer of the announced size.
    int32_t decode(avcdec::IDecoder* d, std::vector<uint8_t>& sample, avcdec::DImageData& out,
                   std::vector<uint8_t>& picture) {
        avcdec::DMediaData in;
        in.Data = sample.data();
        in.Size = in.Size2 = static_cast<int32_t>(sample.size());
        int32_t r = d->GetFrameInfo(&in, &out);
        if (r == avcdec::kOk) {
            picture.assign(static_cast<size_t>(out.Width) * (out.PixFormat > 1 ? 2 : 1) * out.Height, 0);
            out.Data = picture.data();
            out.Size = static_cast<int32_t>(picture.size());
        } else if (r != avcdec::kNoPicture) {
            return r;
        }
        return d->GetFrame(&in, &out);
    }

    fs::path dir_;
    void* lib_ = nullptr;
    avcdec::GetDecoderExFn getDecoder_ = nullptr;
};

// Compares a packed 4:2:2 picture with reference planes: every luma sample, and for each pixel
// pair the chroma sample that covers its left pixel. maxDiff allows for a different inverse DCT.
void expectSamePixels(const std::vector<uint8_t>& packed, const Planes& ref, int maxDiff = 0) {
    ASSERT_EQ(packed.size(), static_cast<size_t>(ref.width) * ref.height * 2);
    size_t diffs = 0;
    int worst = 0;
    for (int y = 0; y < ref.height; ++y) {
        const uint8_t* row = packed.data() + static_cast<size_t>(y) * ref.width * 2;
        for (int x = 0; x < ref.width; ++x) {
            const int dy = std::abs(row[2 * x] - ref.y[static_cast<size_t>(y) * ref.width + x]);
            const int pairLeft = x & ~1;
            const size_t c = static_cast<size_t>(y >> ref.shiftY) * ref.chromaWidth + (pairLeft >> ref.shiftX);
            const int want = ref.grey ? 128 : ((x & 1) ? ref.cr[c] : ref.cb[c]);
            const int dc = std::abs(row[2 * x + 1] - want);
            diffs += (dy != 0) + (dc != 0);
            worst = std::max({worst, dy, dc});
        }
    }
    EXPECT_LE(worst, maxDiff);
    // Rounding differences stay rare: at most one sample in a hundred.
    EXPECT_LE(diffs, maxDiff ? packed.size() / 100 : 0u);
}

TEST_F(ZelavcdecTest, JpegPicturesOfEverySubsamplingMatchFfmpeg) {
    struct Case {
        const char* size;
        const char* pixFmt;
    };
    for (const Case& c : {Case{"320x240", "yuvj420p"}, Case{"320x240", "yuvj422p"}, Case{"320x240", "yuvj444p"},
                          Case{"320x240", "gray"}, Case{"321x241", "yuvj420p"}}) {
        SCOPED_TRACE(std::string(c.size) + " " + c.pixFmt);
        std::vector<uint8_t> jpeg = makeJpeg(c.size, c.pixFmt);
        ASSERT_FALSE(jpeg.empty());
        avcdec::IDecoder* d = getDecoder_(avcdec::kCodecJpeg);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->Init(2), avcdec::kOk);
        avcdec::DImageData out;
        std::vector<uint8_t> picture;
        ASSERT_EQ(decode(d, jpeg, out, picture), avcdec::kOk);
        EXPECT_EQ(out.PixFormat, avcdec::kPixFmtYCbCr422);
        EXPECT_EQ(out.PixSize, 1);
        const Planes ref = decodeJpegReference(jpeg);
        EXPECT_EQ(out.Width, ref.width);
        EXPECT_EQ(out.Height, ref.height);
        expectSamePixels(picture, ref, kJpegIdctTolerance);
        d->Destroy(1);
    }
}

TEST_F(ZelavcdecTest, JpegWithoutEndMarkerDecodesWhole) {
    std::vector<uint8_t> jpeg = makeJpeg("320x240", "yuvj420p");
    ASSERT_GE(jpeg.size(), 2u);
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg.back(), 0xD9);
    const Planes ref = decodeJpegReference(jpeg);
    jpeg.resize(jpeg.size() - 2);
    avcdec::IDecoder* d = getDecoder_(avcdec::kCodecJpeg);
    ASSERT_EQ(d->Init(2), avcdec::kOk);
    avcdec::DImageData out;
    std::vector<uint8_t> picture;
    ASSERT_EQ(decode(d, jpeg, out, picture), avcdec::kOk);
    expectSamePixels(picture, ref, kJpegIdctTolerance);
    d->Destroy(1);
}

// A picture whose scan is cut short, or whose scan data is damaged, is reported as damaged, not
// handed out with a grey or noisy part.
TEST_F(ZelavcdecTest, JpegCutShortOrDamagedIsReportedDamaged) {
    const std::vector<uint8_t> whole = makeJpeg("320x240", "yuvj420p");
    std::vector<uint8_t> half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    std::vector<uint8_t> withEnd = half;
    withEnd.insert(withEnd.end(), {0xFF, 0xD9});
    for (std::vector<uint8_t>* jpeg : {&half, &withEnd}) {
        avcdec::IDecoder* d = getDecoder_(avcdec::kCodecJpeg);
        ASSERT_EQ(d->Init(2), avcdec::kOk);
        avcdec::DImageData out;
        std::vector<uint8_t> picture;
        EXPECT_EQ(decode(d, *jpeg, out, picture), avcdec::kDamaged);
        d->Destroy(1);
    }
}

TEST_F(ZelavcdecTest, OutputBufferTooSmallIsRefusedUntouched) {
    std::vector<uint8_t> jpeg = makeJpeg("320x240", "yuvj420p");
    avcdec::IDecoder* d = getDecoder_(avcdec::kCodecJpeg);
    ASSERT_EQ(d->Init(2), avcdec::kOk);
    avcdec::DMediaData in;
    in.Data = jpeg.data();
    in.Size = in.Size2 = static_cast<int32_t>(jpeg.size());
    avcdec::DImageData out;
    ASSERT_EQ(d->GetFrameInfo(&in, &out), avcdec::kOk);
    const size_t need = static_cast<size_t>(out.Width) * 2 * out.Height;
    std::vector<uint8_t> buffer(need + 64, 0xAB);
    out.Data = buffer.data();
    out.Size = static_cast<int32_t>(need - 1);
    EXPECT_EQ(d->GetFrame(&in, &out), avcdec::kBufferTooSmall);
    for (uint8_t b : buffer)
        ASSERT_EQ(b, 0xAB);
    d->Destroy(1);
}

TEST_F(ZelavcdecTest, BrokenSamplesAreErrorsNotCrashes) {
    avcdec::IDecoder* jpegDec = getDecoder_(avcdec::kCodecJpeg);
    avcdec::IDecoder* h264Dec = getDecoder_(avcdec::kCodecH264);
    ASSERT_NE(jpegDec, nullptr);
    ASSERT_NE(h264Dec, nullptr);
    ASSERT_EQ(h264Dec->Init(2), avcdec::kOk);
    avcdec::H264DecoderParams params;
    EXPECT_EQ(h264Dec->SetParams(&params), avcdec::kOk);
    std::vector<uint8_t> junk(1000, 0x5A);
    avcdec::DImageData out;
    std::vector<uint8_t> picture;
    EXPECT_NE(decode(jpegDec, junk, out, picture), avcdec::kOk);
    avcdec::DMediaData empty;
    EXPECT_NE(jpegDec->GetFrameInfo(&empty, &out), avcdec::kOk);
    EXPECT_EQ(getDecoder_(12345), nullptr);
    jpegDec->Destroy(1);
    h264Dec->Destroy(1);
}

TEST_F(ZelavcdecTest, H264AccessUnitsMatchFfmpeg) {
    const fs::path stream = dir_ / "clip.h264";
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 12 -c:v libx264 -bf 0 -g 6 "
                          "-pix_fmt yuv420p -f h264 \"" + stream.string() + "\""));
    const auto units = splitH264(readFile(stream));
    const auto refs = decodeH264Reference(units);
    ASSERT_GE(refs.size(), 10u);

    avcdec::IDecoder* d = getDecoder_(avcdec::kCodecH264);
    ASSERT_EQ(d->Init(2), avcdec::kOk);
    avcdec::H264DecoderParams params;
    ASSERT_EQ(d->SetParams(&params), avcdec::kOk);
    size_t pictures = 0;
    for (auto unit : units) {
        avcdec::DImageData out;
        std::vector<uint8_t> picture;
        const int32_t r = decode(d, unit, out, picture);
        if (r == avcdec::kNoPicture)
            continue;
        ASSERT_EQ(r, avcdec::kOk);
        ASSERT_LT(pictures, refs.size());
        SCOPED_TRACE("picture " + std::to_string(pictures));
        expectSamePixels(picture, refs[pictures]);
        ++pictures;
    }
    EXPECT_EQ(pictures, refs.size());
    d->Destroy(1);
}

// Where the first slice of an access unit begins its payload (past start code and NAL header).
size_t slicePayload(const std::vector<uint8_t>& unit) {
    for (size_t k = 0; k + 3 < unit.size(); ++k)
        if (unit[k] == 0 && unit[k + 1] == 0 && unit[k + 2] == 1 &&
            ((unit[k + 3] & 0x1F) == 1 || (unit[k + 3] & 0x1F) == 5))
            return k + 4;
    return unit.size();
}

// A unit of the stream damaged on its way, in one of three ways: the end of its slice data garbled
// (the decoder makes the picture and conceals what it lost), all of its slice data lost behind the
// header (the decoder conceals the whole picture: a frozen one), its slice header cut (no picture).
struct UnitDamage {
    const char* name;
    void (*damage)(std::vector<std::vector<uint8_t>>& units, size_t index);
    bool ffmpegMakesPicture; // FFmpeg's decoder hands out a picture for the damaged unit
    bool delivered;          // zelavcdec hands it out
};

void PrintTo(const UnitDamage& d, std::ostream* os) {
    *os << d.name;
}

void garbleTail(std::vector<std::vector<uint8_t>>& units, size_t index) {
    std::vector<uint8_t>& unit = units[index];
    for (size_t k = unit.size() - unit.size() / 10; k < unit.size(); k += 7)
        unit[k] ^= 0x5A;
}

// The slice cut at the shortest length from which FFmpeg still makes a picture: its header whole,
// nothing of its macroblocks left.
void loseSliceData(std::vector<std::vector<uint8_t>>& units, size_t index) {
    const std::vector<uint8_t> whole = units[index];
    for (size_t keep = 1; keep < 16; ++keep) {
        units[index].assign(whole.begin(),
                            whole.begin() + static_cast<std::ptrdiff_t>(slicePayload(whole) + keep));
        std::vector<std::vector<uint8_t>> upTo(units.begin(),
                                               units.begin() + static_cast<std::ptrdiff_t>(index + 1));
        if (decodeH264Reference(upTo).size() == index + 1)
            return;
    }
    ADD_FAILURE() << "no length of the slice gives a picture";
}

void cutSliceHeader(std::vector<std::vector<uint8_t>>& units, size_t index) {
    units[index].resize(slicePayload(units[index]) + 1);
}

class H264DamageTest : public ZelavcdecTest, public ::testing::WithParamInterface<UnitDamage> {};

// The decoder delivers every picture it makes, and only those: a damaged unit costs at most its own
// picture, never the pictures after it up to the next key frame (here: none comes). What it hands
// out is what FFmpeg's decoder makes of the same damaged stream, pixel for pixel.
TEST_P(H264DamageTest, CostsAtMostItsOwnPicture) {
    const UnitDamage& c = GetParam();
    const fs::path stream = dir_ / "one-key-frame.h264";
    ASSERT_TRUE(runFfmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 25 -c:v libx264 -threads 1 "
                          "-profile:v baseline -pix_fmt yuv420p -g 25 -bf 0 -f h264 \"" +
                          stream.string() + "\""));
    auto units = splitH264(readFile(stream));
    ASSERT_GE(units.size(), 20u);
    const auto clean = decodeH264Reference(units);
    ASSERT_EQ(clean.size(), units.size());
    constexpr size_t kDamaged = 5;
    c.damage(units, kDamaged);
    const auto refs = decodeH264Reference(units);
    ASSERT_EQ(refs.size(), units.size() - (c.ffmpegMakesPicture ? 0 : 1));

    avcdec::IDecoder* d = getDecoder_(avcdec::kCodecH264);
    ASSERT_EQ(d->Init(2), avcdec::kOk);
    avcdec::H264DecoderParams params;
    ASSERT_EQ(d->SetParams(&params), avcdec::kOk);
    size_t ref = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE("unit " + std::to_string(i));
        avcdec::DImageData out;
        std::vector<uint8_t> picture;
        const int32_t r = decode(d, units[i], out, picture);
        const bool damaged = i == kDamaged;
        if (damaged && !c.delivered) {
            EXPECT_EQ(r, avcdec::kDamaged);
        } else {
            ASSERT_EQ(r, avcdec::kOk);
            expectSamePixels(picture, refs[ref]);
        }
        if (damaged && c.delivered) {
            // The concealed picture still shows the scene: its first rows of macroblocks decoded whole.
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < out.Width; ++x)
                    ASSERT_EQ(picture[(static_cast<size_t>(y) * out.Width + x) * 2],
                              clean[i].y[static_cast<size_t>(y) * out.Width + x]);
        }
        ref += !damaged || c.ffmpegMakesPicture;
    }
    d->Destroy(1);
}

INSTANTIATE_TEST_SUITE_P(Units, H264DamageTest,
                         ::testing::Values(UnitDamage{"TailGarbled", garbleTail, true, true},
                                           UnitDamage{"SliceDataLost", loseSliceData, true, false},
                                           UnitDamage{"SliceHeaderCut", cutSliceHeader, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes bits of an H.264 unit, most significant first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void put(uint32_t value, int count) {
        while (count-- > 0) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= ((value >> count) & 1) << (7 - used++);
        }
    }
    void ue(uint32_t v) {
        int bits = 0;
        while ((v + 1) >> (bits + 1))
            ++bits;
        put(0, bits);
        put(v + 1, bits + 1);
    }
    void se(int v) { ue(v > 0 ? 2 * v - 1 : -2 * v); }
};

// libavcodec writes some messages without naming the decoder they concern (about a scaling list of
// a sequence parameter set, here): they reach the decoder's sink like its others, never stderr.
TEST_F(ZelavcdecTest, H264MessagesGoToTheSinkNeverToStderr) {
    auto setSink = reinterpret_cast<avcdec::SetDecoderMessageSinkFn>(
        zel::os::libraryProc(lib_, "SetDecoderMessageSink"));
    ASSERT_NE(setSink, nullptr);
    BitWriter sps;
    sps.put(0x00000001, 32);
    sps.put(0x67, 8); // sequence parameter set
    sps.put(100, 8);  // High profile: it may carry scaling lists
    sps.put(0, 8);
    sps.put(30, 8);
    sps.ue(0); // its id
    sps.ue(1); // 4:2:0
    sps.ue(0); // 8 bits
    sps.ue(0);
    sps.put(0, 1);
    sps.put(1, 1); // scaling matrices present
    sps.put(1, 1); // the first list present,
    sps.se(200);   // with a step out of range
    sps.put(1, 1); // end of the payload
    std::vector<std::string> lines;
    avcdec::IDecoder* d = getDecoder_(avcdec::kCodecH264);
    ASSERT_EQ(setSink(
                  d,
                  [](void* to, int32_t, const char* line) {
                      static_cast<std::vector<std::string>*>(to)->push_back(line);
                  },
                  &lines),
              avcdec::kOk);
    ASSERT_EQ(d->Init(2), avcdec::kOk);
    ::testing::internal::CaptureStderr();
    avcdec::DImageData out;
    std::vector<uint8_t> picture;
    decode(d, sps.bytes, out, picture);
    d->Destroy(1);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stderrText, "");
    std::string all;
    for (const auto& l : lines)
        all += l + "\n";
    EXPECT_NE(all.find("delta scale"), std::string::npos) << all; // libavcodec's text for that step
}

} // namespace
