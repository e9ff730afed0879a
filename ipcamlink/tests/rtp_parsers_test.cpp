// RTP depacketisers: sequence order, H.264 NAL unit assembly, the JPEG header written in front of
// the scan data.
#include "ipcamlink/RtpParsers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes rtp(uint16_t seq, bool marker, const Bytes& payload, uint8_t first = 0x80) {
    const uint8_t header[12] = {first, static_cast<uint8_t>(marker ? 0xE0 : 0x60), static_cast<uint8_t>(seq >> 8),
                                static_cast<uint8_t>(seq), 0, 0, 0, 0, 0, 0, 0, 1};
    Bytes p(header, header + sizeof header);
    p.resize(sizeof header + payload.size());
    std::copy(payload.begin(), payload.end(), p.begin() + sizeof header);
    return p;
}

Bytes pop(CRingSampleQueue& q) {
    Bytes out(2 * 1024 * 1024);
    uint32_t size = static_cast<uint32_t>(out.size());
    if (!q.PopSample(out.data(), size))
        return {};
    out.resize(size);
    return out;
}

bool feed(CRtpParserBase& parser, const Bytes& packet) {
    return parser.ParseDataToQueue(packet.data(), static_cast<int32_t>(packet.size()));
}

// One packet of a numbering table: whether the parser takes it and the loss it counts after it.
struct SeqStep {
    uint16_t seq;
    bool accepted;
    int32_t loss;
};

void feedSteps(CRtpParserBase& parser, std::initializer_list<SeqStep> steps) {
    const Bytes unit = {0x41, 1, 2};
    for (const SeqStep& s : steps) {
        EXPECT_EQ(feed(parser, rtp(s.seq, true, unit)), s.accepted) << s.seq;
        EXPECT_EQ(parser.PacketLoss, s.loss) << s.seq;
    }
}

} // namespace

// A camera that starts its numbering anew (RFC 3550 A.1): after a far jump back the new numbering is
// taken from the second packet in a row on; a packet a little late or one stray stays refused.
TEST(RtpParserBase, NumberingStartedAnewIsTakenAfterTwoPacketsInARow) {
    CRtpParserH264 p(nullptr);
    feedSteps(p, {{30000, true, 0}, {30001, true, 0}, {29990, false, 0}, {29991, false, 0}, {500, false, 0},
                  {30002, true, 0}, {10000, false, 0}, {10001, true, 1}, {10002, true, 0}, {10003, true, 0}});
}

TEST(RtpParserBase, SequenceNumbersOrderAndCountLosses) {
    CRtpParserH264 p(nullptr);
    const Bytes unit = {0x41, 1, 2};
    feedSteps(p, {{10, true, 0}, {11, true, 0}, {13, true, 1}, {13, false, 1}, {12, false, 1}, {65535, false, 1},
                  {100, true, 86}});
    p.ResetParser();
    CRtpParserH264 wrap(nullptr);
    EXPECT_TRUE(feed(wrap, rtp(65535, true, unit)));
    EXPECT_TRUE(feed(wrap, rtp(0, true, unit)));
    EXPECT_EQ(wrap.PacketLoss, 0);
    // CSRC count 2 and an extension of 3 words: a 36-byte header.
    Bytes ext = rtp(1, true, {});
    ext[0] = 0x92;
    ext.insert(ext.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 9});
    CRtpParserH264 h(nullptr);
    EXPECT_TRUE(feed(h, ext));
    EXPECT_EQ(pop(h), (Bytes{0, 0, 0, 1, 0x41, 9}));
    // Shorter than its own header, or not version 2: refused.
    EXPECT_FALSE(feed(h, Bytes(ext.begin(), ext.begin() + 30)));
    EXPECT_FALSE(feed(h, rtp(2, true, {0x41, 1}, 0x40)));
}

TEST(RtpParserH264, NalUnitsBecomeAnnexBAccessUnits) {
    CRtpParserH264 p(nullptr);
    // Parameter sets of 6 and 4 bytes go in front of the first sample.
    p.ParseSDPFormatString("packetization-mode=1; sprop-parameter-sets=Z0IAHpWo,aM48gA==; profile-level-id=42001e");
    EXPECT_FALSE(feed(p, rtp(1, false, {0x7C, 0x85, 0xA, 0xB})));    // FU-A start, IDR
    EXPECT_FALSE(feed(p, rtp(2, false, {0x7C, 0x05, 0xC})));          // middle
    EXPECT_TRUE(feed(p, rtp(3, true, {0x7C, 0x45, 0xD})));            // end with the marker
    EXPECT_EQ(pop(p), (Bytes{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                             0, 0, 0, 1, 0x65, 0xA, 0xB, 0xC, 0xD}));
    // STAP-A with two units; then a loss inside a fragmented unit drops the rest of that unit.
    EXPECT_TRUE(feed(p, rtp(4, true, {0x18, 0, 2, 0x67, 1, 0, 1, 0x68})));
    EXPECT_EQ(pop(p), (Bytes{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68}));
    EXPECT_FALSE(feed(p, rtp(5, false, {0x5C, 0x81, 1})));
    EXPECT_FALSE(feed(p, rtp(7, false, {0x5C, 0x01, 2})));
    EXPECT_FALSE(feed(p, rtp(8, true, {0x5C, 0x41, 3})));
    EXPECT_TRUE(feed(p, rtp(9, true, {0x41, 4})));
    EXPECT_EQ(pop(p), (Bytes{0, 0, 0, 1, 0x41, 1, 0, 0, 0, 1, 0x41, 4}));
    // Types outside 1..13 and bad aggregate sizes are refused.
    EXPECT_FALSE(feed(p, rtp(10, true, {0x54, 1})));
    EXPECT_FALSE(feed(p, rtp(11, true, {0x18, 0, 9, 0x41})));
    EXPECT_FALSE(feed(p, rtp(12, true, {0x1D, 1})));
}

TEST(RtpParserJPEG, HeaderAndTablesFollowThePayloadHeader) {
    uint8_t t[128];
    CRtpParserJPEG::ScaleQuantTables(50, t);
    EXPECT_EQ(t[0], 16);
    EXPECT_EQ(t[64], 17);
    CRtpParserJPEG::ScaleQuantTables(0, t);
    EXPECT_TRUE(std::all_of(t, t + 128, [](uint8_t v) { return v == 255; }));
    CRtpParserJPEG::ScaleQuantTables(99, t);
    EXPECT_EQ(t[0], 1); // (16 x 2 + 50) / 100

    std::vector<uint8_t> out(1024);
    EXPECT_EQ(CRtpParserJPEG::BuildJpegHeader(out.data(), 0, 0, 320, 240, t, 128), 495 + 128);
    EXPECT_EQ(CRtpParserJPEG::BuildJpegHeader(out.data(), 4, 1, 320, 240, t, 64), 490 + 64 + 6);
    EXPECT_EQ(Bytes(out.begin() + 20, out.begin() + 26), (Bytes{0xFF, 0xDD, 0, 4, 0, 4}));

    // Picture A goes into the queue with its last packet, the one with the marker bit.
    CRtpParserJPEG p(nullptr);
    EXPECT_FALSE(feed(p, rtp(1, false, {0, 0, 0, 0, 1, 50, 40, 30, 0xAA})));
    EXPECT_TRUE(feed(p, rtp(2, true, {0, 0, 0, 1, 1, 50, 40, 30, 0xBB})));
    const Bytes a = pop(p);
    ASSERT_EQ(a.size(), 490u + 128 + 5 + 2);
    EXPECT_EQ(Bytes(a.end() - 2, a.end()), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(a[2 + 18 + 5 + 64 + 5 + 64 + 11], 0x22); // sampling of an odd type
    EXPECT_TRUE(p.IsEmpty());
    // Picture B, whose last packet is lost, goes as it stands when picture C begins; C, one packet
    // with the marker, goes with it.
    EXPECT_FALSE(feed(p, rtp(3, false, {0, 0, 0, 0, 1, 50, 0, 30, 0xCC})));
    EXPECT_TRUE(feed(p, rtp(5, true, {0, 0, 0, 0, 0, 50, 40, 30, 0xDD})));
    EXPECT_EQ(pop(p).back(), 0xCC);
    EXPECT_EQ(pop(p).back(), 0xDD);
    EXPECT_FALSE(feed(p, rtp(6, true, {0, 0, 0, 0, 1, 50, 40})));
}

// Fragments whose start never came are no NAL unit, and nothing empty ever reaches the queue.
TEST(RtpParserH264, FragmentsWithoutStartAndEmptySamplesAreDropped) {
    CRtpParserH264 p(nullptr);
    p.ResetParser();
    feed(p, rtp(1, false, {0x7C, 0x05, 0xAA, 0xBB})); // FU-A middle
    feed(p, rtp(2, true, {0x7C, 0x45, 0xCC}));        // FU-A end
    EXPECT_TRUE(pop(p).empty());
    // A refused start's later fragments do not join the unit before it.
    feed(p, rtp(3, false, {0x65, 1, 2}));       // single IDR unit
    feed(p, rtp(4, false, {0x7C, 0x9F, 0xDD})); // FU-A start of type 31
    feed(p, rtp(5, false, {0x7C, 0x5F, 0xEE})); // its end
    feed(p, rtp(6, true, {0x41, 9}));
    EXPECT_EQ(pop(p), (Bytes{0, 0, 0, 1, 0x65, 1, 2, 0, 0, 0, 1, 0x41, 9}));
    // A one-byte STAP-A, or an FU-A end fragment without its start, with the marker bit gives no sample.
    feed(p, rtp(7, true, {0x78}));
    feed(p, rtp(8, true, {0x7C, 0x45}));
    EXPECT_TRUE(p.IsEmpty());
    EXPECT_FALSE(p.PushSample("x", 0));
}
