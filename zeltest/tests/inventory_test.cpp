// The board inventory: boards from CapHub's counts, and the grouping of Bt878 chips into boards by
// their Plug and Play entries.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/windows_path.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

using ZelTestInventory = ZelTestFixture;

// Each row gives the device counts and the boards expected from them, in the order Bt878, SAA7134,
// TW6801, notebook card. The IP pseudo-board (kind 5, model 160) ends every row, so even a machine
// with no capture device has one board.
TEST_F(ZelTestInventory, BoardsFollowCapHubsFamiliesThenTheIpPseudoBoard) {
    const struct {
        std::vector<int32_t> bt;
        int p7134, tw6801, notebook;
        std::vector<int32_t> kinds, models;
    } cases[] = {
        {{1, 1}, 1, 0, 0, {1, 1, 2, 5}, {1, 1, 32, 160}},
        {{}, 0, 0, 1, {4, 5}, {64, 160}},
        {{1}, 0, 2, 0, {1, 3, 3, 5}, {1, 52, 52, 160}},
        {{}, 0, 0, 0, {5}, {160}},
    };
    for (const auto& c : cases) {
        boards->btModels = c.bt;
        boards->p7134 = c.p7134, boards->tw6801 = c.tw6801, boards->notebook = c.notebook;
        ASSERT_TRUE(start());
        const int n = static_cast<int>(c.kinds.size());
        EXPECT_EQ(main().BoardCount, n);
        // Three channels more than boards: the first row has 4 boards and so 7 channels.
        EXPECT_EQ(main().CapChannelCount, n + 3);
        for (int b = 0; b < n; ++b) {
            EXPECT_EQ(main().BoardKind[b], c.kinds[b]) << b;
            EXPECT_EQ(main().BoardModel[b], c.models[b]) << b;
        }
        // The place after the last board must hold 0, so a model left over or written too far
        // shows up here.
        EXPECT_EQ(main().BoardModel[n], 0);
        // The counts are read at start, so each row needs its own program; this one goes before
        // the next row changes them.
        program.reset();
    }
}

// 3 + 32 devices ask for more than the table holds. The pseudo-board must still get the last
// place, at the cost of capture devices.
TEST_F(ZelTestInventory, MoreDevicesThanPlacesLeaveTheLastPlaceToTheIpPseudoBoard) {
    boards->btModels = std::vector<int32_t>(3, 1);
    boards->p7134 = 32;
    ASSERT_TRUE(start());
    EXPECT_EQ(main().BoardCount, kMaxBoards);
    EXPECT_EQ(main().BoardKind[kMaxBoards - 1], 5);
    EXPECT_EQ(main().BoardModel[kMaxBoards - 1], kModelIpBoard);
    runStartPass();
    EXPECT_TRUE(program->mainForm()->Blast[kMaxBoards - 1]->Visible);
    EXPECT_EQ(main().Height, 762 + 50);
}

// Grouping happens while the program starts, so a test calls enumerate() before start().
class ZelTestGrouping : public ZelTestFixture {
  protected:
    // Enumeration entries of the Bt878 driver: one per chip, instance ids and driver numbers.
    void enumerate(const std::vector<std::pair<std::string, int>>& chips) {
        // Two keys describe a chip: the driver's list names its device under the chip's index, and
        // the device's own key holds the driver number. The same id must be in both, or the chip
        // can't be followed from one to the other.
        auto en =
            zel::reg::Key::create("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Bt878cap\\Enum");
        en.writeDword("Count", static_cast<uint32_t>(chips.size()));
        for (size_t i = 0; i < chips.size(); ++i) {
            const std::string id = "VEN_109E&DEV_036E&SUBSYS_00000000&REV_11\\" + chips[i].first;
            en.writeString(std::to_string(i), "PCI\\" + id);
            auto dev =
                zel::reg::Key::create("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\PCI\\" + id);
            char drv[8];
            // Four digits with leading zeros, so driver number 3 ends the value as "\0003".
            std::snprintf(drv, sizeof drv, "%04d", chips[i].second);
            dev.writeString("Driver", std::string("{4d36e96c-e325-11ce-bfc1-08002be10318}\\") + drv);
        }
    }
    std::filesystem::path report() { return *zel::os::hostPath("c:\\ZelBtConfig.txt"); }
    // A missing report reads as an empty string, so test for existence separately where it
    // matters.
    std::string reportText() {
        std::ifstream in(report());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// The first four ids agree up to "4&2f2d1e3a&0" and differ only in the last part, so their chips
// form one board and all take model 4. The fifth has another parent part and keeps model 1; 160 is
// the pseudo-board after them.
TEST_F(ZelTestGrouping, ChipsOfOneFourChipBoardAreAllMarkedFourChip) {
    boards->btModels = {4, 1, 1, 1, 1};
    enumerate({{"4&2f2d1e3a&0&0008", 3},
               {"4&2f2d1e3a&0&0108", 4},
               {"4&2f2d1e3a&0&0208", 5},
               {"4&2f2d1e3a&0&0308", 6},
               {"4&11aa22bb&0&0010", 7}});
    ASSERT_TRUE(start({"-c"}));
    EXPECT_TRUE(boxes.empty());
    const int32_t want[] = {4, 4, 4, 4, 1, 160};
    for (int b = 0; b < 6; ++b)
        EXPECT_EQ(main().BoardModel[b], want[b]) << b;
    const std::string text = reportText();
    EXPECT_NE(text.find("1------ "), std::string::npos);
    EXPECT_NE(text.find("6------ "), std::string::npos);
    // The report shows the shared part of the id, without "&0008", then the driver number.
    EXPECT_NE(text.find("4&2f2d1e3a&0  0003"), std::string::npos);
}

TEST_F(ZelTestGrouping, ReportFileIsEmptiedWithoutTheSwitch) {
    boards->btModels = {4, 1, 1, 1};
    enumerate({{"4&2f2d1e3a&0&0008", 3},
               {"4&2f2d1e3a&0&0108", 4},
               {"4&2f2d1e3a&0&0208", 5},
               {"4&2f2d1e3a&0&0308", 6}});
    std::filesystem::create_directories(report().parent_path());
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the program starts.
    std::ofstream(report()) << "old lines\n";
    ASSERT_TRUE(start());
    EXPECT_TRUE(std::filesystem::exists(report()));
    EXPECT_EQ(std::filesystem::file_size(report()), 0u);
    EXPECT_EQ(main().BoardModel[3], 4);
}

// Nothing is enumerated here, yet no error box comes and "-c" writes no report: with three chips
// the grouping isn't tried at all. Four chips in the same state give the box "-4" in the next
// test.
TEST_F(ZelTestGrouping, ThreeChipsAreNotGrouped) {
    boards->btModels = {4, 1, 1};
    ASSERT_TRUE(start({"-c"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(report()));
    EXPECT_EQ(main().BoardModel[1], 1);
}

TEST_F(ZelTestGrouping, MissingEnumerationIsReportedAndTheChipsKeepTheirModels) {
    boards->btModels = {4, 1, 1, 1};
    ASSERT_TRUE(start());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "-4");
    EXPECT_EQ(boxes[0].caption, "Ошибка");
    EXPECT_EQ(main().BoardModel[1], 1);
}

// Forty entries stand against four chips, and i % 6 repeats each driver number 0 to 5 at least six
// times. All ids, from "0100" to "0139" in the last part, share one parent, so the four chips
// still form one board.
TEST_F(ZelTestGrouping, MoreEntriesThanChipsAndRepeatedDriverNumbersStayInTheTable) {
    boards->btModels = {4, 1, 1, 1};
    std::vector<std::pair<std::string, int>> chips;
    for (int i = 0; i < 40; ++i)
        chips.push_back({"4&2f2d1e3a&0&0" + std::to_string(100 + i), i % 6});
    enumerate(chips);
    ASSERT_TRUE(start());
    EXPECT_TRUE(boxes.empty());
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ(main().BoardModel[b], 4) << b;
}

TEST_F(ZelTestGrouping, EntryWithoutItsDeviceKeyIsReported) {
    boards->btModels = {4, 1, 1, 1};
    auto en =
        zel::reg::Key::create("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Bt878cap\\Enum");
    // The list names a device whose own key is never created, which gives "-5", distinct from the
    // "-4" of a missing list.
    en.writeString("0", "PCI\\VEN_109E&DEV_036E&SUBSYS_00000000&REV_11\\nowhere");
    ASSERT_TRUE(start());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "-5");
}

} // namespace
} // namespace zeltest_test
