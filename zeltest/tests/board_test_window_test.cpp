// The board picture test window drawing fetched frames: the device families' special cases, the
// slot a tag selects, the frame rate and descriptors that do not fit the picture.
#include <cstring>

#include "caphub/CapHub.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

constexpr uint32_t kWhite = 0x00FFFFFF, kNoVideoBlue = 0x00000096, kUnset = 0xFF000000;

class BoardTestWindow : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        boards->btModels = {1};
        ASSERT_TRUE(start());
        runStartPass();
        form = zeltest::TestForm;
        zeltest::TestChan = 0;
        form->PicWidth = 384;
        form->VCInit();
        form->RateStart = program->app().now();
        form->FrameCount = 0;
    }
    // A white frame of the window's size in the frame buffer, described for `tag`.
    void whiteFrame(uint32_t tag) {
        for (size_t i = 0; i < 384 * 256; ++i)
            std::memcpy(zeltest::FrameBuf + 4 * (i / 2), "\xFF\x80\xFF\x80", 4);
        *form->VideoDesc = TVideoOut{};
        form->VideoDesc->Tag = tag;
        form->VideoDesc->Width = 384;
        form->VideoDesc->LastLine = 256;
        form->VideoDesc->Colour = 1;
    }
    uint32_t pixel(int slot, int x, int y) const { return form->Image[slot]->Picture.pixel(x, y); }

    zeltest::TTestForm* form = nullptr;
};

TEST_F(BoardTestWindow, FamiliesDrawTheirRowsIntoTheTaggedSlot) {
    // Bt878 and the SAA7134 families draw every line; a tag above 3 lands in the fourth image.
    for (int family : {dfBt878, dfP7134, dfP7134nb}) {
        form->VCInit();
        whiteFrame(7);
        form->ImOut(family, 7);
        EXPECT_TRUE(form->Image[3]->Visible) << family;
        EXPECT_EQ(pixel(3, 200, 100), kWhite) << family;
        EXPECT_EQ(pixel(3, 200, 255), kWhite) << family;
        EXPECT_EQ(pixel(3, 1, 1) & 0xFFFFFF, 0x808080u) << family; // the label's background
    }
    // A Bt878 input without video is painted blue; the label is still written.
    form->VCInit();
    whiteFrame(0);
    form->VideoDesc->NoVideo = 1;
    form->ImOut(dfBt878, 0);
    EXPECT_EQ(pixel(0, 200, 100), kNoVideoBlue);
    EXPECT_EQ(pixel(0, 1, 1) & 0xFFFFFF, 0x808080u);
    // TW6801: nothing without a field mark; with one, every line but the last.
    form->VCInit();
    whiteFrame(1);
    form->ImOut(dfTW6801, 1);
    EXPECT_EQ(pixel(1, 200, 100), kUnset);
    form->VideoDesc->FieldMark = kFieldMarkParity0;
    form->ImOut(dfTW6801, 1);
    EXPECT_EQ(pixel(1, 200, 100), kWhite);
    EXPECT_EQ(pixel(1, 200, 255), kUnset);
    // IP cameras draw nothing here.
    whiteFrame(2);
    form->ImOut(dfIpCam, 2);
    EXPECT_EQ(pixel(2, 200, 100), kUnset);
}

TEST_F(BoardTestWindow, DescriptorLargerThanThePictureDrawsOnlyWhatFits) {
    whiteFrame(0);
    form->VideoDesc->Width = 100000;
    form->VideoDesc->LastLine = 1 << 30;
    form->ImOut(dfBt878, 0);
    EXPECT_TRUE(form->Image[0]->Visible);
    EXPECT_EQ(form->Image[0]->Picture.width(), 384);
    EXPECT_EQ(form->Image[0]->Picture.height(), 256);
    form->VideoDesc->Width = -5;
    form->VideoDesc->LastLine = -5;
    form->ImOut(dfBt878, 0);
}

TEST_F(BoardTestWindow, FrameRateIsShownAfterMoreThanThreeSeconds) {
    whiteFrame(0);
    for (int i = 0; i < 74; ++i)
        form->ImOut(dfBt878, 0);
    program->app().runFor(2900);
    form->ImOut(dfBt878, 0);
    EXPECT_EQ(form->StatusBar->SimpleText, "");
    program->app().runFor(200);
    form->ImOut(dfBt878, 0); // 76 frames in 3.1 s
    EXPECT_EQ(form->StatusBar->SimpleText, "FpS = 24");
    EXPECT_EQ(form->FrameCount, 0);
}

// The test button of a single-chip board: mode 2, one input; closing stops the board. A refused
// set-up shows the error and fetches nothing, and closing then sends nothing to the board.
TEST_F(BoardTestWindow, ButtonStartsTheBoardAndClosingStopsIt) {
    for (bool refused : {false, true}) {
        boards->failingModes = refused ? std::vector<int>{2} : std::vector<int>{};
        boards->setUps.clear();
        boxes.clear();
        bool shown = false;
        program->app().after(500, [&] {
            shown = form->Visible;
            form->Close();
        });
        main().BTestB[0]->Click();
        EXPECT_TRUE(shown) << refused;
        EXPECT_EQ(main().TestDigMode, 2);
        EXPECT_EQ(zeltest::BoardInputs[0], 1);
        EXPECT_EQ(zeltest::DigInitArg[0], 8);
        EXPECT_EQ(zeltest::DigInitDone[0], refused ? 0 : 1) << refused;
        std::vector<int> modes;
        for (const auto& s : boards->setUps)
            modes.push_back(s.mode);
        EXPECT_EQ(modes, refused ? std::vector<int>{2} : (std::vector<int>{2, 0})) << refused;
        if (refused) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, " Ошибка инициализации - 0");
            EXPECT_EQ(boxes[0].caption, "-1");
        } else {
            EXPECT_TRUE(boxes.empty()) << boxes[0].text;
        }
        EXPECT_TRUE(main().BTestB[0]->Enabled);
    }
}

} // namespace
} // namespace zeltest_test
