// Receiver statistics and the RTCP receiver report built from them.
#include "ipcamlink/RtpRecvStats.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

namespace {

std::vector<uint8_t> rtp(uint16_t seq, uint32_t ts = 0) {
    return {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8),
            uint8_t(ts), 0x12, 0x34, 0x56, 0x78};
}

void feed(TRtpRecvStats& s, uint16_t seq) {
    const auto p = rtp(seq);
    UpdateRecvStats(s, p.data(), static_cast<int32_t>(p.size()));
}

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

TEST(RtpRecvStats, SequenceWrapsAndReportFields) {
    TRtpRecvStats s;
    s.OwnSsrc = 0x80001234;
    for (uint16_t seq : {65534, 65535, 0, 1})
        feed(s, seq);
    EXPECT_EQ(s.Cycles, 1);
    EXPECT_EQ(s.SourceSsrc, 0x12345678u);
    uint8_t out[252];
    const int32_t n = BuildRtcpReport(s, out);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const int32_t L = static_cast<int32_t>(std::string(host).substr(0, 128).size());
    EXPECT_EQ(n, 42 + L + (4 - (((L - 2) % 4) + 4) % 4));
    EXPECT_EQ(out[0], 0x81);
    EXPECT_EQ(out[1], 201);
    EXPECT_EQ(be32(out + 4), 0x80001234u);
    EXPECT_EQ(be32(out + 8), 0x12345678u);
    EXPECT_EQ(out[12], 0);                      // nothing lost in the interval
    EXPECT_EQ(be32(out + 12) & 0xFFFFFF, 0u);   // nor in all
    EXPECT_EQ(be32(out + 16), 65536u + 65535u); // cycles and the highest number before the latest
    EXPECT_EQ(be32(out + 24), 0u);              // no sender report yet
    EXPECT_EQ(out[33], 202);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 42), static_cast<size_t>(L)), std::string(host).substr(0, 128));

    // A packet one behind the latest lowers the cycle count; a lost packet shows in the next report.
    feed(s, 0);
    EXPECT_EQ(s.Cycles, 0);
    TRtpRecvStats t;
    for (uint16_t seq : {1, 2, 4})
        feed(t, seq);
    BuildRtcpReport(t, out);
    EXPECT_EQ(be32(out + 12) & 0xFFFFFF, 1u);
    for (uint16_t seq : {5, 7})
        feed(t, seq);
    BuildRtcpReport(t, out);
    EXPECT_EQ(out[12], 85); // one of the three expected since the last report: 256 x 1 / 3
    EXPECT_EQ(be32(out + 12) & 0xFFFFFF, 2u);

    // A sender report sets LSR; another packet type does not.
    const uint8_t rr[20] = {0x80, 201};
    HandleRtcpPacket(t, rr, 20);
    EXPECT_FALSE(t.SrSeen);
    const uint8_t sr[28] = {0x80, 200, 0, 6, 0, 0, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44};
    HandleRtcpPacket(t, sr, 28);
    EXPECT_TRUE(t.SrSeen);
    EXPECT_EQ(t.Lsr, 0xCCDD1122u);
}
