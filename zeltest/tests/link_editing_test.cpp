// The edit cycle of the main window: links drawn and removed, the editing timer, input modes,
// cancel and apply, removing equipment, and the start-up pass.
#include <cstring>

#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

// The fixture ends SetUp with the start-up pass done and EditMode back at 0, so each test opens
// its own editing with edit(). Tests then act through the window's controls and read the outcome
// either from config(), the program's live record, or from the stored values, which apply writes.
class ZelTestLinkEditing : public ZelTestFixture {
  protected:
    // Three single-chip boards and an 816 switcher on the first board's port, in view state.
    void SetUp() override {
        ZelTestFixture::SetUp();
        boards->btModels = {1, 1, 1};
        // The switcher record has to be in the store before start(), which is when the program
        // reads it. Its links are all zero, so the tests begin with nothing wired.
        storeRecord("_Kms1", KmsRec{816, {}, 1});
        ASSERT_TRUE(start());
        // The start-up pass enters editing and applies by itself. It must run out here, or its
        // apply would end an edit begun by a test.
        runStartPass();
        ASSERT_TRUE(boxes.empty());
        ASSERT_EQ(main().EditMode, 0);
    }
    void edit() { main().ButKon->Click(); }
    // Copies the whole record out as raw bytes, so a later comparison covers every field,
    // including those no control shows.
    std::vector<uint8_t> configBytes() {
        const auto* p = reinterpret_cast<const uint8_t*>(&config());
        return {p, p + sizeof(HwConfigRec)};
    }
};

// A link is made in two clicks, output then input, with LinkEndPending at 1 in between. Both ends
// are written: the output holds board * 10 + input, so board 3 input 1 gives 31, and the input
// holds switcher * 10 + output, so switcher 1 output 2 gives 12.
TEST_F(ZelTestLinkEditing, TickingAnOutputThenAFreeInputWiresThemBothWays) {
    edit();
    ASSERT_EQ(main().EditMode, 1);
    main().Kms[0][1]->Click();
    EXPECT_EQ(main().LinkEndPending, 1);
    // Only the clicked output and the free inputs can complete the link.
    EXPECT_TRUE(main().Kms[0][1]->Enabled);
    EXPECT_FALSE(main().Kms[0][0]->Enabled);
    EXPECT_TRUE(main().Bls[2]->Enabled);
    main().Bls[2]->Click();
    EXPECT_EQ(main().LinkEndPending, 0);
    EXPECT_EQ(config().Kms[0].Link[1], 31);
    EXPECT_EQ(config().Bls[2].Link[0], 12);
    EXPECT_EQ(config().BoardLinkKind[2], -1);

    // Clearing the output, then its input, removes the wire.
    main().Kms[0][1]->Click();
    // Unticking a wired output leaves only the input at its other end clickable. Board 2 is free
    // but stays disabled, since the second click has to finish removing this same wire.
    EXPECT_TRUE(main().Bls[2]->Enabled);
    EXPECT_FALSE(main().Bls[1]->Enabled);
    main().Bls[2]->Click();
    EXPECT_EQ(config().Kms[0].Link[1], 0);
    EXPECT_EQ(config().Bls[2].Link[0], 0);

    // The same box twice changes nothing and leaves no end pending.
    main().Kms[0][0]->Click();
    main().Kms[0][0]->Click();
    EXPECT_EQ(main().LinkEndPending, 0);
    EXPECT_EQ(config().Kms[0].Link[0], 0);
}

TEST_F(ZelTestLinkEditing, ClicksOutsideEditingChangeNothing) {
    main().Kms[0][0]->Click();
    main().Bls[0]->Click();
    EXPECT_EQ(config().Kms[0].Link[0], 0);
    EXPECT_EQ(config().Bls[0].Link[0], 0);
}

// The edits go in by several routes: link clicks, spin boxes, the DI control call and a direct
// write to the record. Cancel must undo them together, and the store must not have changed at any
// point of the editing.
TEST_F(ZelTestLinkEditing, CancelRestoresEverythingByteForByte) {
    const auto before = configBytes();
    const auto storedBefore = allValues();
    edit();
    main().Kms[0][0]->Click();
    main().Bls[0]->Click();
    main().Kms[0][1]->Click();
    main().Bls[1]->Click();
    main().CSpinBn[0]->enter(12);
    main().CSpinBN->enter(40);
    main().DIBcontrolAll(0, 1);
    config().KommTable[0][3] = 5;
    program->app().runFor(1000); // editing ticks take the screen values
    // Without this check the comparison after cancel would also pass if none of the edits had
    // reached the record.
    ASSERT_NE(configBytes(), before);
    main().DelKonf->Click();
    EXPECT_EQ(main().EditMode, 0);
    EXPECT_FALSE(main().Timer1.Enabled);
    EXPECT_EQ(configBytes(), before);
    EXPECT_EQ(allValues(), storedBefore);
    // The view shows the restored configuration.
    EXPECT_FALSE(main().Kms[0][0]->Checked);
    EXPECT_FALSE(main().Bls[0]->Checked);
    EXPECT_EQ(main().CSpinBn[0]->Value, 1);
    EXPECT_EQ(main().CSpinBN->Value, 1);
    EXPECT_TRUE(main().ButKon->Enabled);
    EXPECT_FALSE(main().SetKonf->Enabled);
}

// Output 1 goes to board 1 and output 2 to board 2, so the stored switcher links are 11 and 21 and
// the boards hold 11 and 12. The channel table is derived on apply from these links and the camera
// counts.
TEST_F(ZelTestLinkEditing, ApplyDerivesAndStoresTheConfiguration) {
    edit();
    main().Kms[0][0]->Click();
    main().Bls[0]->Click();
    main().Kms[0][1]->Click();
    main().Bls[1]->Click();
    main().CSpinBn[0]->enter(10);
    program->app().runFor(250);
    main().SetKonf->Click();
    EXPECT_EQ(main().EditMode, 0);

    std::vector<uint8_t> kms = stored("_Kms1"), bls1 = stored("_Bls1"), bls2 = stored("_Bls2");
    KmsRec k{};
    BlsRec b1{}, b2{};
    // The stored values are raw record images, so they are copied into the structs; the field
    // layout of KmsRec and BlsRec is therefore part of what is checked.
    std::memcpy(&k, kms.data(), sizeof k);
    std::memcpy(&b1, bls1.data(), sizeof b1);
    std::memcpy(&b2, bls2.data(), sizeof b2);
    EXPECT_EQ(k.Type, 816);
    EXPECT_EQ(k.Link[0], 11);
    EXPECT_EQ(k.Link[1], 21);
    EXPECT_EQ(k.ComPort, 1);
    EXPECT_EQ(b1.Link[0], 11);
    EXPECT_EQ(b2.Link[0], 12);

    const auto chan = storedChannels();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(chan[i].Board, 1) << i;
        EXPECT_EQ(chan[i].Kind, 1) << i;
        EXPECT_EQ(chan[i].Input, i) << i;
        EXPECT_EQ(chan[i].OutBoard[0], 2) << i;
        EXPECT_EQ(chan[i].SwState, 5) << i;
        EXPECT_EQ(chan[i].SwLink, 1) << i;
    }
    // Board 2 hangs on output 2 and gets no channels of its own; it appears as OutBoard in the ten
    // rows of board 1. Board 3 keeps its single camera in row 10, which makes 10 + 1 = 11 channels
    // and a last number of 11.
    EXPECT_EQ(chan[10].Board, 3);
    EXPECT_EQ(chan[11].Board, 0);
    EXPECT_EQ(main().EditNCpo->Text, "11");
}

// The boards carry 4 + 4 + 2 = 10 cameras. Starting at 1020 they would end at 1029, so the tick
// pulls the first number back to 1024 - 10 + 1 = 1015.
TEST_F(ZelTestLinkEditing, EditingTimerKeepsTheLastChannelWithin1024) {
    edit();
    main().CSpinBn[0]->enter(4);
    main().CSpinBn[1]->enter(4);
    main().CSpinBn[2]->enter(2);
    main().CSpinBN->enter(1020);
    program->app().runFor(250);
    EXPECT_EQ(config().ChanBNC, 1015);
    EXPECT_EQ(main().CSpinBN->Value, 1015);
    EXPECT_EQ(main().EditNCpo->Text, "1024");

    // With no cameras there is no first channel: the number drops to 0 and its box is disabled.
    for (int b = 0; b < 3; ++b)
        main().CSpinBn[b]->enter(0);
    program->app().runFor(250);
    EXPECT_EQ(config().ChanBNC, 0);
    EXPECT_FALSE(main().CSpinBN->Enabled);
    EXPECT_EQ(main().EditNCpo->Text, "0");

    // Once cameras return, a first number of 0 is raised to 1, and three cameras then end at 1 + 3
    // - 1 = 3.
    main().CSpinBn[1]->enter(3);
    program->app().runFor(250);
    EXPECT_EQ(config().ChanBNC, 1);
    EXPECT_EQ(main().CSpinBN->Value, 1);
    EXPECT_EQ(main().EditNCpo->Text, "3");
}

// No edit() comes first: the removal works from view state and reaches the store without an apply.
// The switcher record becomes 24 zero bytes, while the board record keeps its model.
TEST_F(ZelTestLinkEditing, RemovingEquipmentKeepsTheBoardsAndStoresAtOnce) {
    main().DelOldBtn->Click();
    EXPECT_EQ(stored("_Kms1"), std::vector<uint8_t>(24, 0));
    EXPECT_EQ(stored("_Bls1")[0], 1);
    EXPECT_FALSE(main().Komm[0]->Visible);
    // With the switcher gone each board has its one camera in board order, so row 2 belongs to
    // board 3.
    EXPECT_EQ(storedChannels()[2].Board, 3);
}

// The three found boards take indexes 0 to 2, which puts the IP pseudo-board at index 3.
TEST_F(ZelTestLinkEditing, IpPseudoBoardCameraCountStaysDisabledInEditing) {
    edit();
    EXPECT_TRUE(main().CSpinBn[0]->Enabled);
    EXPECT_FALSE(main().CSpinBn[3]->Enabled);
    EXPECT_TRUE(main().ButtSync[3]->Enabled); // "настр" stays available
    EXPECT_FALSE(main().BTestB[0]->Enabled);
}

// The IP camera set-up program changed its settings during editing: apply drops the saved copy,
// cancel puts the settings back as they were, values and subkeys alike.
TEST_F(ZelTestLinkEditing, SavedIpCameraSettingsAreDroppedOnApplyAndRestoredOnCancel) {
    const std::string ipcam = std::string(kZelKeyPath) + "\\ipcam";
    const std::string copy = std::string(kZelKeyPath) + "\\ipcamCopy";
    // DoCopyFolder must run before the writes, so that the copy holds the old state: Count 2 and
    // cam1 without cam3. IpCamSetupDone then tells cancel and apply that there is something to
    // settle.
    auto setUpProgramRuns = [&] {
        edit();
        main().DoCopyFolder();
        main().IpCamSetupDone = 1;
        // What the set-up program writes.
        zel::reg::Key::create(ipcam).writeDword("Count", 7);
        zel::reg::Key::create(ipcam + "\\cam3").writeString("Host", "10.0.0.3");
    };
    zel::reg::Key::create(ipcam).writeDword("Count", 2);
    zel::reg::Key::create(ipcam + "\\cam1").writeString("Host", "10.0.0.1");

    setUpProgramRuns();
    ASSERT_TRUE(zel::reg::keyExists(copy));
    main().DelKonf->Click();
    EXPECT_EQ(main().IpCamSetupDone, 0);
    EXPECT_FALSE(zel::reg::keyExists(copy));
    EXPECT_EQ(zel::reg::Key::create(ipcam).readDword("Count"), 2u);
    // Restoring has to replace the whole key. Merging the copy over it would bring back Count 2
    // but leave cam3 behind.
    EXPECT_TRUE(zel::reg::keyExists(ipcam + "\\cam1"));
    EXPECT_FALSE(zel::reg::keyExists(ipcam + "\\cam3"));

    setUpProgramRuns();
    main().SetKonf->Click();
    EXPECT_EQ(main().IpCamSetupDone, 0);
    EXPECT_FALSE(zel::reg::keyExists(copy));
    EXPECT_EQ(zel::reg::Key::create(ipcam).readDword("Count"), 7u);
    EXPECT_TRUE(zel::reg::keyExists(ipcam + "\\cam3"));

    // Cancel without a saved copy leaves the settings as they are; editing without the set-up
    // program leaves them alone too.
    edit();
    // The flag is set but no copy was made, so cancel has nothing to restore from and must not
    // empty the key.
    main().IpCamSetupDone = 1;
    main().DelKonf->Click();
    EXPECT_EQ(zel::reg::Key::create(ipcam).readDword("Count"), 7u);
    edit();
    // The opposite case: a copy exists, but the flag was not set in this editing. Cancel neither
    // restores Count 1 from it nor deletes it.
    zel::reg::Key::create(copy).writeDword("Count", 1);
    main().DelKonf->Click();
    EXPECT_EQ(zel::reg::Key::create(ipcam).readDword("Count"), 7u);
    EXPECT_TRUE(zel::reg::keyExists(copy));
}

class ZelTestBranchSwitcher : public ZelTestFixture {};

// The type 100 switcher is wired by its output 1 to board 1 from the start, both records holding
// 11. A ticked branch with two modules gives that output 7 cameras, and the count passes along the
// wire to the board and its spin box.
TEST_F(ZelTestBranchSwitcher, EnabledBranchWithTwoModulesCarriesSevenCameras) {
    boards->btModels = {1};
    storeRecord("_Bls1", BlsRec{1, {11, 0, 0, 0}});
    storeRecord("_Bls2", BlsRec{160, {}});
    storeRecord("_Kms1", KmsRec{100, {11, 0, 0, 0}, 2});
    ASSERT_TRUE(start());
    runStartPass();
    EXPECT_EQ(config().KmsIs100[0], 1);
    EXPECT_EQ(config().BoardState[0], 1);
    main().ButKon->Click();
    main().CBbr[0][0]->Checked = true;
    main().CSpinBrMod[0][0]->Value = 2;
    program->app().runFor(250);
    EXPECT_EQ(config().KmsOutCams[0][0], 7);
    EXPECT_EQ(config().BoardCams[0], 7);
    EXPECT_EQ(main().CSpinBn[0]->Value, 7);
    main().SetKonf->Click();
    const auto chan = storedChannels();
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(chan[i].Board, 1);
        EXPECT_EQ(chan[i].Kind, 2); // the switcher's port
        EXPECT_EQ(chan[i].SwState, 1);
        EXPECT_EQ(chan[i].SwLink, 0);
    }
    // The seven cameras take rows 0 to 6, and the next row stays free, marked by board 0.
    EXPECT_EQ(chan[7].Board, 0);
}

class ZelTestInputModes : public ZelTestFixture {};

// Each input's mode takes two bits, four inputs to a byte, starting at byte 8 of the record.
// DiPanel[1] is the second input and owns bits 2 and 3, so mode 1 reads 0x04 and mode 2 reads
// 0x08.
TEST_F(ZelTestInputModes, IndicatorClicksAlternateAndAllSetsEveryInput) {
    boards->btModels = {1};
    storeRecord("_Bls1", BlsRec{1, {}});
    storeRecord("_Bls2", BlsRec{160, {}});
    std::vector<uint8_t> dib(128, 0);
    dib[0] = 2, dib[1] = 1, dib[2] = 8; // one module of eight inputs, modes unset
    store("DIBs", dib.data(), dib.size());
    ASSERT_TRUE(start());
    runStartPass();
    main().DiPanel[1]->Click(); // outside editing: nothing
    EXPECT_EQ(config().Dib[0][8], 0);
    main().ButKon->Click();
    // From unset the first click gives mode 1, and further clicks swap 1 and 2 without going back
    // to unset.
    const uint8_t want[] = {0x04, 0x08, 0x04};
    for (uint8_t w : want) {
        main().DiPanel[1]->Click();
        EXPECT_EQ(config().Dib[0][8], w);
    }
    program->app().runFor(250);
    EXPECT_EQ(main().DiPanel[1]->Color, zel::ui::clLime);
    main().PanAll[0][1]->Click();
    // 0xAA is mode 2 in all four pairs of a byte. In byte 11, 0x2A sets the lower three pairs and
    // leaves the top one clear.
    EXPECT_EQ(config().Dib[0][8], 0xAA);
    EXPECT_EQ(config().Dib[0][11], 0x2A);
    main().SetKonf->Click();
    EXPECT_EQ(stored("DIBs")[8], 0xAA);
    EXPECT_EQ(main().DiPanel[1]->Color, zel::ui::clMenu);
}

class ZelTestStartUpPass : public ZelTestFixture {};

// The time steps are chosen around the ticks: 350 ms covers the first tick but not the second, and
// 650 ms in total covers the second.
TEST_F(ZelTestStartUpPass, EntersEditingOnTheFirstTickAndAppliesOnTheSecond) {
    boards->btModels = {1};
    ASSERT_TRUE(start());
    program->app().runFor(350);
    EXPECT_EQ(main().EditMode, 1);
    EXPECT_TRUE(main().Timer1.Enabled);
    program->app().runFor(300);
    EXPECT_EQ(main().EditMode, 0);
    EXPECT_EQ(main().StartTicks, 2);
    // A further second shows that the pass runs once: Timer2 is off and the tick count stays at 2.
    program->app().runFor(1000);
    EXPECT_FALSE(main().Timer2.Enabled);
    EXPECT_EQ(main().StartTicks, 2);
}

} // namespace
} // namespace zeltest_test
