/*
 * Pins exact results of the text helpers: Base64, MD5, parameter and regex lookup, percent
 * encoding and secret masking. The tests share no state, and inputs that cannot be handled are
 * expected to give 0 or an empty string.
 */
#include "ipcamlink/TextCodecs.h"

#include <gtest/gtest.h>

TEST(TextCodecs, Base64RoundTripAndRefusals) {
    // The bits 111110 110001 0000, padded with two zero bits, are 62, 49 and 0: "+xA" and one "=".
    const uint8_t two[] = {0xFB, 0x10};
    const std::string enc = Base64Encode(two, 2);
    EXPECT_EQ(enc, "+xA=");
    uint8_t out[3] = {};
    EXPECT_EQ(Base64Decode(enc, out, 2), 2u);
    EXPECT_EQ(out[0], 0xFB);
    EXPECT_EQ(out[1], 0x10);
    // Two decoded bytes do not fit a capacity of 1, so the result is 0 and not a partial count.
    EXPECT_EQ(Base64Decode(enc, out, 1), 0u);
    EXPECT_EQ(Base64Decode("+!A=", out, 2), 0u);
    EXPECT_EQ(Base64Decode("", out, 3), 0u);
    EXPECT_EQ(Base64Decode("QQ", out, 3), 0u);
    const std::string colon = ":";
    EXPECT_EQ(Base64Encode(colon.data(), 1), "Og==");
    const std::string cred = "root:pass";
    EXPECT_EQ(Base64Encode(cred.data(), cred.size()), "cm9vdDpwYXNz");
}

TEST(TextCodecs, Md5KnownDigests) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // 1000 bytes fill 15 blocks of 64 and leave 40, so this covers input of several blocks.
    EXPECT_EQ(Md5Hex(std::string(1000, 'a')), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

TEST(TextCodecs, ParamValuesAndRegexSearch) {
    EXPECT_EQ(GetParamValue("Content-Type: text/plain\r\n", "Content-Type"), "text/plain");
    EXPECT_EQ(GetParamValue("resolution=640x480,320x240", "resolution"), "640x480,320x240");
    // The name is used as a pattern and may include the separator itself.
    EXPECT_EQ(GetParamValue("Resolutions=1x1", "[rR]esolutions?="), "1x1");
    EXPECT_EQ(GetParamValue("a::b", "a:"), ":b");
    EXPECT_EQ(RegexSearch("image/jpeg", "jpeg", 0), "jpeg");
    EXPECT_EQ(RegexSearch("abc", "x(y)", 1), "");
    // A pattern that does not compile, or one that explodes on a hostile reply, finds nothing.
    EXPECT_EQ(RegexSearch("abc", "(", 1), "");
    EXPECT_EQ(RegexSearch(std::string(30000, 'a') + "b", "(a*)*c", 1), "");
}

TEST(TextCodecs, PercentEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(PercentEncode("192.168.0.5"), "192.168.0.5");
    EXPECT_EQ(PercentEncode("a&b=c/d?e f%"), "a%26b%3Dc%2Fd%3Fe%20f%25");
}

TEST(TextCodecs, EverySecretIsMasked) {
    std::string text = "user=x&pass=7 at 7";
    MaskSecret(text, "7"); // however short
    EXPECT_EQ(text, "user=x&pass=*** at ***");
    MaskSecret(text, "");
    EXPECT_EQ(text, "user=x&pass=*** at ***");
    std::string spaced = "pw=a%20b or a b";
    // The percent-encoded spelling "a%20b" must be masked as well as the plain one.
    MaskSecret(spaced, "a b");
    EXPECT_EQ(spaced, "pw=*** or ***");
}
