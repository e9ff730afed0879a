// The registry image that ZelTest writes and reads: every value, its default, the IP camera groups.
#include <cstring>
#include <fstream>

#include "platform/os/message_box.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

using ZelTestRegistryImage = ZelTestFixture;
using Bytes = std::vector<uint8_t>;

// Spells out each word as four bytes, lowest first, so the expected image doesn't depend on the
// host's byte order: 672 is 0x2A0 and becomes A0 02 00 00. The cast to unsigned keeps the shift
// well defined for negative words.
Bytes le32(std::initializer_list<int32_t> words) {
    Bytes b;
    for (int32_t w : words)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
    return b;
}

Bytes filled(size_t n, uint8_t v) {
    return Bytes(n, v);
}

Bytes withTail(size_t head, uint8_t headByte, size_t tail, uint8_t tailByte) {
    Bytes b(head, headByte);
    b.insert(b.end(), tail, tailByte);
    return b;
}

// Lays the records out from the start of a 1024-byte table, 8 bytes each, and leaves the rest
// zero, which reads as empty entries. The table has room for 128 records; nothing here checks for
// more.
Bytes channels(std::initializer_list<ChanRec> entries) {
    Bytes b(1024, 0);
    size_t i = 0;
    for (const ChanRec& e : entries)
        std::memcpy(b.data() + 8 * i++, &e, 8);
    return b;
}

// Two single-chip boards on a fresh machine: the board count differs from the stored image (the
// IP pseudo-board alone), so the board part is rebuilt, and the start-up pass stores it again.
TEST_F(ZelTestRegistryImage, WrittenAfterTheStartUpPassValueByValue) {
    boards->btModels = {1, 1};
    ASSERT_TRUE(start());
    runStartPass();
    // A failed write is reported in a message box, so an empty list is checked before the stored
    // bytes are compared.
    ASSERT_TRUE(boxes.empty());

    std::vector<std::pair<std::string, Bytes>> expected = {
        {"ChanBNC", le32({1})},
        {"Channels", channels({{1, 1, 0, {0, 0, 0}, 0, 0}, {2, 1, 0, {0, 0, 0}, 0, 0}})},
        {"Rele2e", filled(24, 0)},
        {"TeleData", filled(1024, 0)},
        {"Monitors", filled(128, 0)},
        {"AutoRun", filled(1, 0)},
        {"DIBs",
         [] {
             // Four 32-byte records, 128 bytes in total, each with 8 zero bytes followed by 24 of
             // 0xAA.
             Bytes b;
             for (int k = 0; k < 4; ++k) {
                 Bytes one = withTail(8, 0, 24, 0xAA);
                 b.insert(b.end(), one.begin(), one.end());
             }
             return b;
         }()},
        {"DIBWD", withTail(8, 0, 24, 0xAA)},
        {"WD", filled(1, 0)},
        {"WDINT", filled(16, 0)},
        {"WDINT2", filled(12, 0)},
        {"DrvVersion", le32({672})},
        {"_Bls1", le32({1, 0, 0, 0, 0})},
        {"_Bls2", le32({1, 0, 0, 0, 0})},
        {"_Bls3", le32({160, 0, 0, 0, 0})},
    };
    expected.emplace_back("Coeffs", filled(128, 0x80));
    for (int i = 1; i <= 5; ++i)
        expected.emplace_back("Coeffs" + std::to_string(i), filled(128, 0x80));
    for (int s = 1; s <= 6; ++s) {
        expected.emplace_back("KommTable" + std::to_string(s), filled(16, 0));
        expected.emplace_back("_Kms" + std::to_string(s), filled(24, 0));
    }
    // Records 1 to 3 are listed above (two chips, then the IP pseudo-board as 160, which is 0xA0);
    // the remaining ones are stored too, as 20 zero bytes.
    for (int b = 4; b <= 28; ++b)
        expected.emplace_back("_Bls" + std::to_string(b), filled(20, 0));

    const auto all = allValues();
    // The loop below looks up expected names and would miss an extra value; comparing the counts
    // catches it.
    EXPECT_EQ(all.size(), expected.size());
    for (const auto& [name, bytes] : expected)
        EXPECT_EQ(stored(name), bytes) << name;
    for (const zel::reg::Value& v : zelKey().values())
        EXPECT_EQ(v.type, zel::reg::REG_BINARY) << v.name;
}

TEST_F(ZelTestRegistryImage, StoredIpGroupsAreJoinedOnReadAndSplitInFourOnWrite) {
    boards->btModels = {1, 1};
    // These records describe the same boards as the machine has, two chips and the IP
    // pseudo-board, so the board count agrees with the stored image.
    storeRecord("_Bls1", BlsRec{1, {}});
    storeRecord("_Bls2", BlsRec{1, {}});
    storeRecord("_Bls3", BlsRec{160, {}});
    store("Channels",
          channels({{1, 1, 0, {}, 0, 0},
                    {2, 1, 0, {}, 0, 0},
                    {3, 0xA0, 0, {10, 0, 0}, 7, 0},
                    {3, 0xA0, 1, {10, 0, 0}, 8, 0},
                    {4, 0xA0, 0, {10, 0, 0}, 9, 0}})
              .data(),
          1024);
    zel::reg::Key::create(std::string(kZelKeyPath) + "\\ipcam").writeDword("Count", 3);
    ASSERT_TRUE(start());
    // The stored rows carry boards 3, 3 and 4 with inputs 0, 1 and 0; in memory they become one
    // board 3 with inputs 0, 1 and 2.
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(config().Chan[i].Board, 3);
        EXPECT_EQ(config().Chan[i].Input, i - 2);
    }
    EXPECT_EQ(config().IpCamTotal, 3);
    EXPECT_EQ(config().IpCamAddr[2][3], 9); // bytes 3..6 of the third IP entry
    runStartPass();
    const auto chan = storedChannels();
    // Three cameras over four groups give sizes 1, 1, 1 and 0, so each camera gets its own board
    // id, counted on from the two chips, and input 0.
    const uint8_t ids[] = {3, 4, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chan[2 + i].Board, ids[i]);
        EXPECT_EQ(chan[2 + i].Kind, 0xA0);
        EXPECT_EQ(chan[2 + i].Input, 0);
    }
}

TEST_F(ZelTestRegistryImage, SixIpCamerasAreStoredAsGroupsOfTwoTwoOneOne) {
    zel::reg::Key::create(std::string(kZelKeyPath) + "\\ipcam").writeDword("Count", 6);
    ASSERT_TRUE(start());
    runStartPass();
    const auto chan = storedChannels();
    // Six over four groups is one each with two left over, and the first groups take those.
    const struct { uint8_t board, input; } want[] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {4, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(chan[i].Board, want[i].board) << i;
        EXPECT_EQ(chan[i].Kind, 0xA0) << i;
        EXPECT_EQ(chan[i].Input, want[i].input) << i;
    }
    EXPECT_EQ(chan[6].Board, 0);
}

TEST_F(ZelTestRegistryImage, IpCountFromTheSetUpProgramRebuildsTheIpPartOfTheTable) {
    boards->btModels = {1, 1};
    storeRecord("_Bls1", BlsRec{1, {}});
    storeRecord("_Bls2", BlsRec{1, {}});
    storeRecord("_Bls3", BlsRec{160, {}});
    Bytes table = channels({{1, 1, 0, {}, 0, 0},
                            {2, 1, 0, {}, 0, 0},
                            {3, 0xA0, 0, {}, 0, 0},
                            {3, 0xA0, 1, {}, 0, 0},
                            {3, 0xA0, 2, {}, 0, 0}});
    // Byte 72 is the first byte of entry 9, its Board, beyond the seven entries that two chips and
    // five cameras fill.
    table[8 * 9] = 7; // a stray entry after the table's end is cleared
    store("Channels", table.data(), table.size());
    zel::reg::Key::create(std::string(kZelKeyPath) + "\\ipcam").writeDword("Count", 5);
    ASSERT_TRUE(start());
    // The count of 5 wins over the three stored IP rows: entries 2 to 6 now belong to board 3,
    // with inputs 0 to 4.
    for (int i = 2; i < 7; ++i) {
        EXPECT_EQ(config().Chan[i].Board, 3);
        EXPECT_EQ(config().Chan[i].Kind, 0xA0);
        EXPECT_EQ(config().Chan[i].Input, i - 2);
    }
    EXPECT_EQ(config().Chan[9].Board, 0);
    EXPECT_EQ(config().IpCamTotal, 5);
}

TEST_F(ZelTestRegistryImage, IpCountBeyondWhatOneBoardCarriesIsBounded) {
    // Read as a signed 32-bit number this is -16; the expected result is no cameras, not the
    // maximum.
    zel::reg::Key::create(std::string(kZelKeyPath) + "\\ipcam").writeDword("Count", 0xFFFFFFF0u);
    ASSERT_TRUE(start());
    EXPECT_EQ(config().IpCamTotal, 0);
    // The first program is destroyed before the count changes, so the second start reads the key
    // afresh.
    program.reset();
    zel::reg::Key::create(std::string(kZelKeyPath) + "\\ipcam").writeDword("Count", 500);
    ASSERT_TRUE(start());
    EXPECT_EQ(config().IpCamTotal, kMaxIpCams);
    runStartPass();
    int ip = 0;
    // The comparison adds 1 for each IP entry, so the split into groups on writing must not lose
    // or add a camera.
    for (const ChanRec& e : storedChannels())
        ip += e.Kind == 0xA0;
    EXPECT_EQ(ip, kMaxIpCams);
}

TEST_F(ZelTestRegistryImage, TelemetryAddressesAreOneMoreInMemoryExceptForIpCameras) {
    Bytes tele(1024, 0);
    // Records are 8 bytes apart with the address in byte 1. The first record keeps its 5, the
    // second goes from 5 to 6, and the untouched third stays 0 instead of becoming 1.
    tele[0] = 12, tele[1] = 5;
    tele[8] = 3, tele[9] = 5;
    store("TeleData", tele.data(), tele.size());
    ASSERT_TRUE(start());
    EXPECT_EQ(config().Tele[0].Bytes[1], 5);
    EXPECT_EQ(config().Tele[1].Bytes[1], 6);
    EXPECT_EQ(config().Tele[2].Bytes[1], 0);
}

TEST_F(ZelTestRegistryImage, ShortValueIsReadAsFarAsItGoes) {
    // ChanBNC is normally stored as four bytes. Two bytes, low one first, must give 0x1234 with
    // the upper half zero.
    const uint8_t two[2] = {0x34, 0x12};
    store("ChanBNC", two, 2);
    ASSERT_TRUE(start());
    EXPECT_EQ(config().ChanBNC, 0x1234);
}

TEST_F(ZelTestRegistryImage, WriteFailureIsReportedAndTheConfigurationStaysInMemory) {
    boards->btModels = {1};
    ASSERT_TRUE(start());
    runStartPass();
    ASSERT_TRUE(boxes.empty());
    // A damaged store refuses every write.
    {
        // The inner scope closes the stream, so the damaged contents are in the file before the
        // program tries to write.
        std::ofstream damage(zel::reg::storeFile(zel::reg::Hive::LocalMachine),
                             std::ios::trunc | std::ios::binary);
        damage << "not a registry store";
    }
    // Editing is opened first and then applied, which makes the program store its configuration
    // again.
    main().ButKonF();
    main().SetKonF();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().caption, "Ошибка");
    EXPECT_NE(boxes.back().text.find("реестр"), std::string::npos);
    // The first chip's channel must still be there after the refused write.
    EXPECT_EQ(config().Chan[0].Board, 1);
}

} // namespace
} // namespace zeltest_test
