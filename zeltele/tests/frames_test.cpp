// Frame layouts against the published definitions and the check rules of each family.
#include <gtest/gtest.h>

#include "check_bytes.h"
#include "tele_test_rig.h"
#include "zeltele/tele_frames.h"
#include "zeltele/tele_protocols.h"

namespace zeltele::test {
namespace {

// Copies the bytes out of the frame, so the checks below can index them and hand them to helpers
// that take a vector.
std::vector<uint8_t> vec(const Frame& f) {
    return {f.bytes().begin(), f.bytes().end()};
}

// Steps of 17 and 51 both divide 255, so the loops hit 0 and 255 exactly: 16 addresses by 6 data
// values. The second data byte is 255 - d, which differs from d for every d, so swapped data bytes
// would show.
TEST(ZelTeleFrames, PelcoDMatchesPublishedLayoutForEveryAddressAndData) {
    for (int a = 0; a < 256; a += 17)
        for (int d = 0; d < 256; d += 51) {
            auto f = vec(pelcoDFrame(uint8_t(a), 0x02, uint8_t(d), uint8_t(255 - d), 0x3F));
            ASSERT_TRUE(isPelcoD(f)) << hexOf(f);
            EXPECT_EQ(f[1], a);
            EXPECT_EQ(f[2], 0x02);
            EXPECT_EQ(f[3], d);
            EXPECT_EQ(f[4], 255 - d);
            EXPECT_EQ(f[5], 0x3F);
        }
}

// Only the address and the second command byte are compared one by one; the start, end and check
// bytes are left to isPelcoP.
TEST(ZelTeleFrames, PelcoPMatchesPublishedLayoutForEveryAddressAndData) {
    for (int a = 0; a < 256; a += 17)
        for (int d = 0; d < 256; d += 51) {
            auto f = vec(pelcoPFrame(uint8_t(a), 0x04, uint8_t(d), 0x12, uint8_t(255 - d)));
            ASSERT_TRUE(isPelcoP(f)) << hexOf(f);
            EXPECT_EQ(f[1], a);
            EXPECT_EQ(f[3], d);
        }
}

TEST(ZelTeleFrames, EveryFamilyPassesItsIndependentCheck) {
    struct Case {
        int protocol;
        Frame frame;
    };
    // The protocol number picks the rule that checkFrame applies. Protocols 4 and 10 share one
    // builder, and the rows with 255 and FF bytes push a byte sum past 255, so a sum kept too wide
    // would show.
    const Case cases[] = {
        {1, dtmrxFrame(5, 0x17)},
        {4, lengthPrefixedFrame(200, 0x05, {0x44, 0x38, 0x02})},
        {10, lengthPrefixedFrame(9, 0x13, {0, 1, 2, 3, 4, 5, 6})},
        {5, samsungFrame(77, 0x01, {0x00, 0x01, 0x20, 0x13})},
        {5, samsungFrame(255, 0x10, {0xFF, 0xFF, 0xFF, 0xFF})},
        {6, computarSdFrame(255, 0x12, 0x04, 0x04)},
        {7, lilinFrame(5, 2, 0x93)},
        {9, panasonicFrame(123, "GC7:9028874")},
        {11, fastraxFrame(250, 0x41, {1, 2, 3, 4, 5, 6})},
        {14, mlp2Frame(255, 0x00, 0x42, 0xFF, 0xFF)},
        {15, jvcFrame(5, 0x43, 0x04, {0x12, 0x6E})},
        {15, jvcFrame(5, 0x45, 0x29)},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(checkFrame(c.protocol, vec(c.frame))) << c.protocol << ": " << hexOf(vec(c.frame));
}

TEST(ZelTeleFrames, AddressEncodings) {
    // 128 goes out as 00 and 0 as 80, the two addresses on either side of the wrap.
    EXPECT_EQ(hexOf(dtmrxFrame(128, 0x19).bytes()), "00 19");
    EXPECT_EQ(hexOf(dtmrxFrame(0, 0x19).bytes()), "80 19");
    // Computar-SD sends a + 1 as decimal units and tens.
    EXPECT_EQ(hexOf(computarSdFrame(9, 0x12, 0, 0).bytes()).substr(0, 5), "F0 01");
    // 255 + 1 = 256 gives units 6 and tens 25, and 25 goes out as the single byte 19 hex.
    EXPECT_EQ(hexOf(computarSdFrame(255, 0x12, 0, 0).bytes()).substr(0, 5), "F6 19");
    // Panasonic: two characters from '0'; from 100 up the first lies past '9'.
    EXPECT_EQ(hexOf(panasonicFrame(5, "X").bytes()).substr(0, 17), "02 41 44 30 35 3B");
    // Each byte takes three characters of the text, so offset 9 is the fourth byte. For 123 the
    // tens are 12, and '0' + 12 is 3C; the units give 33.
    EXPECT_EQ(hexOf(panasonicFrame(123, "X").bytes()).substr(9, 5), "3C 33");
}

TEST(ZelTeleProtocolTable, NamesAndParameterRows) {
    EXPECT_STREQ(protocolNameRow(3), "Pelco-D(American Dynamics)");
    EXPECT_STREQ(protocolNameRow(15), "JVC(JCBP)");
    // Outside 1 to 15 a name is an empty string, while the parameter table below answers with a
    // null row that a caller has to test for.
    EXPECT_STREQ(protocolNameRow(0), "");
    EXPECT_STREQ(protocolNameRow(16), "");
    EXPECT_STREQ(protocolNameRow(-1), "");
    CamParamTable t;
    EXPECT_EQ(t.row(5)->ExtraMode, 1);
    EXPECT_EQ(t.row(5)->SizeCCD, 0);
    EXPECT_EQ(t.row(9)->FocalF, 379);
    EXPECT_EQ(t.row(11)->PanSteps, 1);
    EXPECT_EQ(t.row(16), nullptr);
    EXPECT_EQ(t.row(-1), nullptr);
}

} // namespace
} // namespace zeltele::test
