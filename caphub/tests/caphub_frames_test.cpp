// Frame fetch: the copies of every family pixel for pixel, the black-first-line test, and the
// pairing of two fields into one woven frame.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "caphub/frame_copy.h"
#include "caphub/tests/caphub_fixture.h"
#include "common/bt878_ioctl.h"
#include "platform/os/perf_counter.h"

namespace caphub_test {
namespace {

constexpr size_t kBufferBytes = 576 * 2048;

uint8_t pattern(int salt, int line, int x) { return static_cast<uint8_t>(40 + ((line * 7 + x * 3 + salt) % 200)); }

int64_t ms(int64_t n) { return n * zel::os::queryPerformanceFrequency() / 1000; }

class CapHubFrames : public CapHubTest {
protected:
    void SetUp() override
    {
        CapHubTest::SetUp();
        devices->add(btName(0));
        devices->add(p7134Name(0));
        devices->add(tw6801Name(0));
        devices->add(qvdName(0));
        ASSERT_EQ(open(), 5);
        buffer.assign(kBufferBytes, 0xEE);
    }
    // Requests one item of this width and colour on the channel.
    void request(int channel, int width, bool colour)
    {
        TDigReq item{};
        item.Width = width;
        item.LastLine = 287;
        item.Colour = colour ? 1 : 0;
        ASSERT_EQ(DDLLDigReq(channel, 1, &item, 0), 0);
        devices->clearLog();
    }
    // A slot filled with a pattern (line 0 dark when black), described into desc.
    LowSlot& slot(int salt, TVideoOut& desc, bool black = false)
    {
        slots.push_back(std::make_unique<LowSlot>());
        LowSlot& s = *slots.back();
        s.fill([=](int line, int x) { return black && line == 0 ? uint8_t{0} : pattern(salt, line, x); });
        s.describe(desc);
        return s;
    }
    std::vector<int> released(const std::string& device)
    {
        std::vector<int> out;
        for (const Request& r : devices->requests(BT878CAP_IOCTL_RESERVE1)) {
            EXPECT_EQ(r.device, device);
            out.push_back(r.in[1]);
        }
        return out;
    }
    uint8_t fetch(int channel) { return DDLLGetVideoOut(channel, &desc, buffer.data()); }

    std::vector<std::unique_ptr<LowSlot>> slots;
    std::vector<uint8_t> buffer;
    TVideoOut desc{};
};

TEST_F(CapHubFrames, Bt878FrameIsCopiedLineByLine)
{
    for (bool colour : {false, true}) {
        for (bool black : {false, true}) {
            SCOPED_TRACE(std::string(colour ? "colour" : "grey") + (black ? " black" : ""));
            const int width = colour ? 384 : 768;
            const size_t bpl = 768;
            request(0, width, colour);
            TVideoOut d = makeDescriptor(0, 1, width, 287, colour, 0, 0, 9, 0);
            LowSlot& s = slot(3, d, black);
            devices->device(btName(0)).queueDescriptor(d);
            buffer.assign(kBufferBytes, 0xEE);
            ASSERT_EQ(fetch(0), 1);
            EXPECT_EQ(std::memcmp(&desc, &d, sizeof d), 0);
            const int first = black ? 1 : 0;
            for (int k = first; k < 288; ++k)
                ASSERT_EQ(std::memcmp(buffer.data() + (k - first) * bpl, s.line(k), bpl), 0) << k;
            // The black picture starts at line 1 and leaves the buffer's last line alone.
            EXPECT_EQ(buffer[(288 - first) * bpl], 0xEE);
            EXPECT_EQ(buffer[(287 - first) * bpl + bpl - 1], s.line(287)[bpl - 1]);
            EXPECT_EQ(released(btName(0)), std::vector<int>{1});
            const std::vector<Request> lists = devices->requests(BT878CAP_IOCTL_OUTLIST);
            ASSERT_EQ(lists.size(), 1u);
            EXPECT_EQ(lists[0].in, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
            EXPECT_EQ(lists[0].outLen, 20480u);
        }
    }
}

TEST_F(CapHubFrames, EmptyRingLeavesTheDescriptorButRaisesBoard)
{
    desc.Board = 10;
    desc.Tag = 123;
    EXPECT_EQ(fetch(0), 0);
    EXPECT_EQ(desc.Board, 10);  // Bt878 family base 0
    EXPECT_EQ(fetch(1), 0);
    EXPECT_EQ(desc.Board, 11);  // the SAA7134 family starts at channel 1
    EXPECT_EQ(desc.Tag, 123u);
    EXPECT_TRUE(devices->requests(BT878CAP_IOCTL_RESERVE1).empty());
    EXPECT_EQ(buffer[0], 0xEE);
}

// One row of the pairing table: two fields fetched in turn from one device.
struct PairCase {
    const char* name;
    uint8_t kind1, kind2;
    int8_t mark1, mark2;
    int64_t apartMs;
    bool black1, black2;
    bool noVideo1, noVideo2;
    uint32_t tag2;   // tag of the second field (the first has 5)
    int width2;      // width of the second field (the first has 768)
    uint8_t result;  // of the second fetch
    int lines;       // woven lines: -1 nothing copied; else 2k from A, 2k+1 from B
};

const PairCase kPairs[] = {
    {"second field first in time", 1, 2, -9, -11, 20, false, false, false, false, 5, 768, 1, 576},
    {"first field first in time", 1, 2, -11, -9, 20, false, false, false, false, 5, 768, 1, 576},
    {"exactly 30 ms", 1, 2, -11, -9, 30, false, false, false, false, 5, 768, 1, 576},
    {"31 ms apart", 1, 2, -9, -11, 31, false, false, false, false, 5, 768, 0, -1},
    {"same marks", 1, 2, -9, -9, 20, false, false, false, false, 5, 768, 0, -1},
    {"marks of a fixed parity", 1, 2, 0, 1, 20, false, false, false, false, 5, 768, 0, -1},
    {"tags differ", 1, 2, -9, -11, 20, false, false, false, false, 6, 768, 0, -1},
    {"widths differ", 1, 2, -9, -11, 20, false, false, false, false, 5, 384, 0, -1},
    {"A black", 1, 2, -11, -9, 20, true, false, false, false, 5, 768, 1, 574},
    {"B black", 1, 2, -11, -9, 20, false, true, false, false, 5, 768, 1, 575},
    {"both black", 1, 2, -11, -9, 20, true, true, false, false, 5, 768, 1, 0},
    {"both without video", 1, 2, -9, -11, 500, false, false, true, true, 7, 768, 1, -1},
    {"one without video", 1, 2, -9, -11, 20, false, false, false, true, 5, 768, 1, 576},
    {"second without a first", 2, 2, -9, -11, 20, false, false, false, false, 5, 768, 0, -1},
};

TEST_F(CapHubFrames, FieldPairingTable)
{
    for (const PairCase& c : kPairs) {
        SCOPED_TRACE(c.name);
        request(0, 768, false);
        const int64_t t0 = ms(1000);
        TVideoOut f1 = makeDescriptor(0, 0, 768, 287, false, c.kind1, c.mark1, 5, t0);
        TVideoOut f2 = makeDescriptor(0, 1, c.width2, 287, false, c.kind2, c.mark2, c.tag2, t0 + ms(c.apartMs));
        f1.NoVideo = c.noVideo1;
        f2.NoVideo = c.noVideo2;
        LowSlot& s1 = slot(11, f1, c.black1);
        LowSlot& s2 = slot(77, f2, c.black2);
        devices->device(btName(0)).queueDescriptor(f1);
        devices->device(btName(0)).queueDescriptor(f2);
        buffer.assign(kBufferBytes, 0xEE);

        const uint8_t firstResult = fetch(0);
        // A lone second field is dropped at once.
        EXPECT_EQ(released(btName(0)), c.kind1 == 2 ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_EQ(firstResult, 0);
        EXPECT_EQ(fetch(0), c.result);
        if (c.kind1 == 1) {
            EXPECT_EQ(released(btName(0)), (std::vector<int>{0, 1}));  // both slots given back
        }
        EXPECT_EQ(std::memcmp(desc.Seg, f2.Seg, sizeof f2.Seg), 0);    // the second field's descriptor

        if (c.lines < 0) {
            EXPECT_EQ(buffer[0], 0xEE);
            if (c.result == 1) {
                EXPECT_EQ(desc.NoVideo, 1);
            }
            continue;
        }
        EXPECT_EQ(desc.LastLine, 574);
        EXPECT_EQ(desc.FieldMark, 0);
        LowSlot& a = c.mark1 == -11 ? s1 : s2;
        LowSlot& b = c.mark1 == -11 ? s2 : s1;
        const bool aBlack = c.mark1 == -11 ? c.black1 : c.black2;
        const bool bBlack = c.mark1 == -11 ? c.black2 : c.black1;
        for (int n = 0; n < c.lines; ++n) {
            const int k = n / 2;
            const uint8_t* expect = n % 2 == 0 ? a.line(n == 574 ? 287 : k + (aBlack ? 1 : 0)) : b.line(k + (bBlack ? 1 : 0));
            ASSERT_EQ(std::memcmp(buffer.data() + static_cast<size_t>(n) * 768, expect, 768), 0) << "line " << n;
        }
        EXPECT_EQ(buffer[static_cast<size_t>(c.lines) * 768], 0xEE);
        devices->clearLog();
    }
}

TEST_F(CapHubFrames, NewerFirstFieldReplacesTheHeldOne)
{
    request(0, 768, false);
    TVideoOut older = makeDescriptor(0, 0, 768, 287, false, 1, -9, 5, ms(100));
    TVideoOut newer = makeDescriptor(0, 1, 768, 287, false, 1, -9, 5, ms(200));
    TVideoOut second = makeDescriptor(0, 2, 768, 287, false, 2, -11, 5, ms(210));
    slot(1, older);
    LowSlot& sNew = slot(2, newer);
    LowSlot& sSecond = slot(3, second);
    for (const TVideoOut& d : {older, newer, second})
        devices->device(btName(0)).queueDescriptor(d);
    EXPECT_EQ(fetch(0), 0);
    EXPECT_EQ(fetch(0), 0);
    EXPECT_EQ(released(btName(0)), std::vector<int>{0});
    EXPECT_EQ(fetch(0), 1);
    EXPECT_EQ(std::memcmp(buffer.data(), sSecond.line(0), 768), 0);
    EXPECT_EQ(std::memcmp(buffer.data() + 768, sNew.line(0), 768), 0);
    EXPECT_EQ(released(btName(0)), (std::vector<int>{0, 1, 2}));
}

// A grey and a colour field from the driver have lines of two lengths: they are never woven into
// one frame (half the rows at one length, the rest of the buffer stale), both slots go back.
TEST_F(CapHubFrames, GreyAndColourFieldsAreNeverWoven)
{
    request(0, 768, true);
    for (bool greyFirst : {true, false}) {
        SCOPED_TRACE(greyFirst ? "grey first" : "colour first");
        TVideoOut f1 = makeDescriptor(0, 0, 768, 287, !greyFirst, 1, -11, 5, ms(1000));
        TVideoOut f2 = makeDescriptor(0, 1, 768, 287, greyFirst, 2, -9, 5, ms(1020));
        slot(1, f1);
        slot(2, f2);
        devices->device(btName(0)).queueDescriptor(f1);
        devices->device(btName(0)).queueDescriptor(f2);
        buffer.assign(kBufferBytes, 0xEE);
        EXPECT_EQ(fetch(0), 0);
        EXPECT_EQ(fetch(0), 0);
        EXPECT_EQ(released(btName(0)), (std::vector<int>{0, 1}));
        EXPECT_EQ(buffer[0], 0xEE);
        devices->clearLog();
    }
}

TEST_F(CapHubFrames, WholeFrameDropsAHeldField)
{
    request(0, 768, false);
    TVideoOut field = makeDescriptor(0, 2, 768, 287, false, 1, -9, 5, 0);
    TVideoOut frame = makeDescriptor(0, 3, 768, 287, false, 0, 0, 5, 0);
    slot(1, field);
    slot(2, frame);
    devices->device(btName(0)).queueDescriptor(field);
    devices->device(btName(0)).queueDescriptor(frame);
    EXPECT_EQ(fetch(0), 0);
    EXPECT_EQ(fetch(0), 1);
    EXPECT_EQ(released(btName(0)), (std::vector<int>{2, 3}));
}

// Descriptors that would make the copy read or write past what it may: refused, slot given back
// when it is one of the four.
TEST_F(CapHubFrames, Bt878DescriptorsBeyondTheRequestAreRefused)
{
    struct Bad {
        const char* name;
        std::function<void(TVideoOut&)> spoil;
        bool releases;
    };
    const std::vector<Bad> cases = {
        {"wider than requested", [](TVideoOut& d) { d.Width = 1024; }, true},
        {"colour where grey was asked", [](TVideoOut& d) { d.Colour = 1; }, true},
        {"line past the stride", [](TVideoOut& d) { d.Width = 1100; d.Colour = 1; }, true},
        {"no width", [](TVideoOut& d) { d.Width = 0; }, true},
        {"negative width", [](TVideoOut& d) { d.Width = -768; }, true},
        {"other board echoed", [](TVideoOut& d) { d.Board = 40; }, true},
        {"unknown kind", [](TVideoOut& d) { d.Kind = 3; }, true},
        {"unmapped segment", [](TVideoOut& d) { d.Seg[8] = 0; }, true},
        {"slot out of range", [](TVideoOut& d) { d.Slot = 7; }, false},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        request(0, 768, false);
        TVideoOut d = makeDescriptor(0, 2, 768, 287, false, 0, 0, 5, 0);
        slot(1, d);
        c.spoil(d);
        devices->device(btName(0)).queueDescriptor(d);
        buffer.assign(kBufferBytes, 0xEE);
        EXPECT_EQ(fetch(0), 0);
        EXPECT_EQ(buffer[0], 0xEE);
        EXPECT_EQ(released(btName(0)), c.releases ? std::vector<int>{2} : std::vector<int>{});
        devices->clearLog();
    }
    // A short reply is no descriptor.
    devices->device(btName(0)).outList.push_back(Bytes(50, 0));
    EXPECT_EQ(fetch(0), 0);
    EXPECT_TRUE(devices->requests(BT878CAP_IOCTL_RESERVE1).empty());
}

TEST_F(CapHubFrames, TW6801CopiesByteByByteWithAHalfLineBlackTest)
{
    // Line 1 is bright only in its second half: the half-line test finds line 0 not black.
    request(2, 720, false);
    TVideoOut d = makeDescriptor(0, 3, 720, 287, false, 1, -9, 5, 0);
    LowSlot& s = slot(5, d);
    std::memset(s.line(0), 10, 720);
    std::memset(s.line(1), 20, 360);
    std::memset(s.line(1) + 360, 250, 360);
    devices->device(tw6801Name(0)).queueDescriptor(d);
    ASSERT_EQ(fetch(2), 1);  // no pairing: a field is copied like a frame
    for (int k = 0; k < 288; ++k)
        ASSERT_EQ(std::memcmp(buffer.data() + k * 720, s.line(k), 720), 0) << k;
    EXPECT_EQ(buffer[288 * 720], 0xEE);
    EXPECT_EQ(desc.Board, 2);
    EXPECT_EQ(released(tw6801Name(0)), std::vector<int>{3});

    // Bright in its first half: black, the picture starts at line 1.
    devices->clearLog();
    std::memset(s.line(1), 250, 360);
    devices->device(tw6801Name(0)).queueDescriptor(d);
    buffer.assign(kBufferBytes, 0xEE);
    ASSERT_EQ(fetch(2), 1);
    EXPECT_EQ(std::memcmp(buffer.data(), s.line(1), 720), 0);
    EXPECT_EQ(buffer[287 * 720], 0xEE);

    // The width that was sent (720), not the caller's 768, bounds the picture.
    devices->clearLog();
    request(2, 768, false);
    d.Width = 768;
    devices->device(tw6801Name(0)).queueDescriptor(d);
    EXPECT_EQ(fetch(2), 0);
    EXPECT_EQ(released(tw6801Name(0)), std::vector<int>{3});
}

TEST_F(CapHubFrames, SAA7134CopiesTheWholeSlot)
{
    LowSlot s(0x100000);
    for (size_t n = 0; n < 0x100000; ++n)
        s.data()[n] = static_cast<uint8_t>(n * 13 + 1);
    TVideoOut d = makeDescriptor(0, 2, 720, 576, true, 0, 0, 5, 0);
    d.Seg[2] = s.address();
    devices->device(p7134Name(0)).queueDescriptor(d);
    std::vector<uint8_t> big(0x100000, 0xEE);
    ASSERT_EQ(DDLLGetVideoOut(1, &desc, big.data()), 1);
    EXPECT_EQ(std::memcmp(big.data(), s.data(), 0xFE000), 0);
    EXPECT_EQ(big[0xFE000], 0xEE);
    EXPECT_EQ(desc.Board, 1);
    EXPECT_EQ(released(p7134Name(0)), std::vector<int>{2});

    // A slot the descriptor does not map is refused.
    devices->clearLog();
    d.Seg[2] = 0;
    devices->device(p7134Name(0)).queueDescriptor(d);
    EXPECT_EQ(DDLLGetVideoOut(1, &desc, big.data()), 0);
    EXPECT_EQ(released(p7134Name(0)), std::vector<int>{2});
}

TEST_F(CapHubFrames, NotebookCardSwapsTheBytesOfColourPixels)
{
    LowSlot s(0x100000);
    const uint8_t picture[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(s.data(), picture, 4);
    TVideoOut d = makeDescriptor(0, 1, 2, 1, true, 0, 0, 5, 0);
    d.Seg[1] = s.address();
    devices->device(qvdName(0)).queueDescriptor(d);
    ASSERT_EQ(fetch(3), 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), (Bytes{0x22, 0x11, 0x44, 0x33, 0xEE}));
    EXPECT_EQ(desc.Board, 3);

    // A picture long enough for every block size of the swap, and a tail: each pair exchanged,
    // nothing written past the picture.
    for (size_t k = 0; k < 0x10000; ++k)
        s.data()[k] = uint8_t(k * 7 + k / 251);
    d.Width = 721;
    d.LastLine = 3;
    devices->device(qvdName(0)).queueDescriptor(d);
    std::vector<uint8_t> swapped(721 * 3 * 2 + 1, 0xEE);
    ASSERT_EQ(DDLLGetVideoOut(3, &desc, swapped.data()), 1);
    for (size_t n = 0; n < 721 * 3; ++n)
        ASSERT_TRUE(swapped[2 * n] == s.data()[2 * n + 1] && swapped[2 * n + 1] == s.data()[2 * n]) << "pixel " << n;
    EXPECT_EQ(swapped.back(), 0xEE);
    d.Width = 2;
    d.LastLine = 1;

    // Grey: the whole slot as it is.
    d.Colour = 0;
    devices->device(qvdName(0)).queueDescriptor(d);
    std::vector<uint8_t> big(0x100000, 0xEE);
    ASSERT_EQ(DDLLGetVideoOut(3, &desc, big.data()), 1);
    EXPECT_EQ(std::memcmp(big.data(), s.data(), 0xFE000), 0);
    EXPECT_EQ(big[0xFE000], 0xEE);

    // A colour picture larger than the slot is refused.
    devices->clearLog();
    d.Colour = 1;
    d.Width = 1024;
    d.LastLine = 1024;
    devices->device(qvdName(0)).queueDescriptor(d);
    EXPECT_EQ(DDLLGetVideoOut(3, &desc, big.data()), 0);
    EXPECT_EQ(released(qvdName(0)), std::vector<int>{1});
}


// The black-first-line test weighs the luma samples alone, every one of them up to the line's end:
// line 1 must be more than three times as bright as line 0.
TEST(CapHubBlackLine, WeighsEveryLumaSampleAndNoChroma)
{
    struct Case {
        const char* name;
        bool colour;
        int width;
        uint8_t luma0, luma1, chroma0;
        bool black;
    };
    const Case cases[] = {
        {"grey, three times and a bit", false, 767, 10, 31, 0, true},
        {"grey, exactly three times", false, 767, 10, 30, 0, false},
        {"colour, bright chroma on line 0 is not weighed", true, 767, 10, 31, 255, true},
        {"colour, exactly three times", true, 767, 10, 30, 255, false},
        {"colour, one pixel", true, 1, 0, 1, 255, true},
    };
    std::vector<uint8_t> segment(32 * caphub::kSlotLineStride);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(segment.begin(), segment.end(), 0);
        const size_t bytes = static_cast<size_t>(c.width) * (c.colour ? 2 : 1);
        for (size_t x = 0; x < bytes; ++x) {
            const bool luma = !c.colour || x % 2 == 0;
            segment[x] = luma ? c.luma0 : c.chroma0;
            segment[caphub::kSlotLineStride + x] = luma ? c.luma1 : 0;
        }
        // Bytes beyond the line are not part of it.
        segment[bytes] = 255;
        caphub::SlotView view{};
        for (auto& seg : view.seg)
            seg = segment.data();
        EXPECT_EQ(caphub::firstLineBlack(view, c.width, c.colour), c.black);
    }
}

// The swap moves a head one pixel at a time until its stores are aligned, then vectors of several
// widths, then a tail: every length through all of them, from every alignment of the output (odd
// ones included, which never align) and of the input, and a whole picture. Nothing outside the
// pixels is written.
TEST(CapHubByteSwap, ExchangesEveryPairAtEveryLengthAndAlignment)
{
    constexpr size_t kGuard = 64;
    auto check = [](size_t pixels, size_t srcOffset, size_t dstOffset) {
        std::vector<uint8_t> in(srcOffset + 2 * pixels + 1);
        for (size_t k = 0; k < in.size(); ++k)
            in[k] = static_cast<uint8_t>(k * 7 + k / 251 + 1);
        std::vector<uint8_t> out(kGuard + dstOffset + 2 * pixels + kGuard, 0xEE);
        uint8_t* dst = out.data() + kGuard + dstOffset;
        caphub::copySwap16(in.data() + srcOffset, pixels, dst);
        for (size_t n = 0; n < pixels; ++n)
            if (dst[2 * n] != in[srcOffset + 2 * n + 1] || dst[2 * n + 1] != in[srcOffset + 2 * n])
                return ::testing::AssertionFailure() << "pixel " << n;
        for (size_t k = 0; k < out.size(); ++k)
            if ((out.data() + k < dst || out.data() + k >= dst + 2 * pixels) && out[k] != 0xEE)
                return ::testing::AssertionFailure() << "byte " << k << " outside the pixels written";
        return ::testing::AssertionSuccess();
    };
    for (size_t pixels = 0; pixels <= 200; ++pixels)
        for (size_t dstOffset = 0; dstOffset < 66; ++dstOffset)
            for (size_t srcOffset : {0, 1, 6})
                ASSERT_TRUE(check(pixels, srcOffset, dstOffset))
                    << pixels << " pixels, output at +" << dstOffset << ", input at +" << srcOffset;
    for (size_t dstOffset : {0, 1, 16, 34})
        EXPECT_TRUE(check(720 * 576, 0, dstOffset)) << "a whole picture, output at +" << dstOffset;
}

} // namespace
} // namespace caphub_test
