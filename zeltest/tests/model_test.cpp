// The configuration model (channel table and derived fields) and the configuration view built
// from it, on a started main window.
#include <cstring>

#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

// The tests put camera counts, links and found switchers straight into the running window, call
// Def1part() and read the channel table it derives. Helpers number boards, switchers and outputs
// from 1 and shift to the zero-based arrays themselves. They need a started program, so
// startWith() comes first.
class ZelTestModel : public ZelTestFixture {
  protected:
    // Starts on Bt878 chips of the given models, after the start-up pass.
    void startWith(std::vector<int32_t> models) {
        boards->btModels = std::move(models);
        ASSERT_TRUE(start());
        runStartPass();
        ASSERT_TRUE(boxes.empty());
    }
    void cameras(int board, int n) { main().CSpinBn[board - 1]->Value = n; }
    // Writes both ends of a link, as two clicks in the window would. wire(1, 2, 3) puts 31 in
    // output 2 of switcher 1 and 12 in board 3.
    void wire(int s, int j, int b) {
        config().Kms[s - 1].Link[j - 1] = b * 10 + 1;
        config().Bls[b - 1].Link[0] = s * 10 + j;
    }
    // Sets the type and port as found by the search for equipment, not the configuration's own
    // record; Def1part() works from these.
    void switcher(int s, int32_t type, int32_t port) {
        main().KmsFoundType[s - 1] = type;
        main().KmsFoundPort[s - 1] = port;
    }
    // Counts the rows in use; a row with board 0 is free.
    int used() {
        int n = 0;
        for (const ChanRec& e : config().Chan)
            n += e.Board != 0;
        return n;
    }
};

// Rows are filled board by board, with the input number starting again at 0 for each. Without a
// switcher Kind carries the board's model, here 4.
TEST_F(ZelTestModel, BoardsWithoutSwitchersGetTheirCamerasInOrder) {
    startWith({4, 4});
    cameras(1, 4);
    cameras(2, 2);
    main().Def1part();
    const uint8_t want[][3] = {{1, 4, 0}, {1, 4, 1}, {1, 4, 2}, {1, 4, 3}, {2, 4, 0}, {2, 4, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(config().Chan[i].Board, want[i][0]) << i;
        EXPECT_EQ(config().Chan[i].Kind, want[i][1]) << i;
        EXPECT_EQ(config().Chan[i].Input, want[i][2]) << i;
    }
    EXPECT_EQ(used(), 6);
}

// Board 1 is on output 1 and carries the ten cameras; board 3 is on output 2, so it only appears
// as OutBoard[0] and gets no rows. Unwired board 2 follows with one row and SwState 0, making 10 +
// 1 = 11.
TEST_F(ZelTestModel, SwitcherOnABoardPortNamesItsMainBoardAndTheBoardOnOutputTwo) {
    startWith({1, 1, 1});
    switcher(1, 824, 1);
    wire(1, 1, 1);
    wire(1, 2, 3);
    cameras(1, 10);
    cameras(2, 1);
    main().Def1part();
    for (int i = 0; i < 10; ++i) {
        const ChanRec& e = config().Chan[i];
        EXPECT_EQ(e.Board, 1);
        EXPECT_EQ(e.Kind, 1); // the port of the switcher: board 1
        EXPECT_EQ(e.Input, i);
        EXPECT_EQ(e.OutBoard[0], 3);
        EXPECT_EQ(e.SwState, 5);
        EXPECT_EQ(e.SwLink, 1);
    }
    EXPECT_EQ(config().Chan[10].Board, 2);
    EXPECT_EQ(config().Chan[10].SwState, 0);
    EXPECT_EQ(used(), 11);
}

// The unit table says 3 cameras on the first unit and 2 on the second, so the fourth camera is
// input 0 of unit 1. Type 314 numbers it unit * 16 + input, giving 0x10, and type 313 unit * 8 +
// input, giving 0x08.
TEST_F(ZelTestModel, LinkChainsAreNumberedByTheirUnitTable) {
    const struct {
        int32_t type;
        uint8_t inputs[5];
        uint8_t swLink;
    } cases[] = {{314, {0x00, 0x01, 0x02, 0x10, 0x11}, 1}, {313, {0x00, 0x01, 0x02, 0x08, 0x09}, 0}};
    for (const auto& c : cases) {
        startWith({1});
        switcher(1, c.type, 1);
        wire(1, 1, 1);
        config().KommTable[0][0] = 3;
        config().KommTable[0][1] = 2;
        cameras(1, 5);
        main().Def1part();
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(config().Chan[i].Input, c.inputs[i]) << c.type << " " << i;
            EXPECT_EQ(config().Chan[i].SwState, 6);
            EXPECT_EQ(config().Chan[i].SwLink, c.swLink);
        }
        // Ends this program so that the next case starts a new one with its own switcher type.
        program.reset();
    }
}

// The camera count of the board limits the chain, whatever the unit table claims. Rows 0 to 2 go
// to the chain, and board 2 must start at row 3 with input 0.
TEST_F(ZelTestModel, UnitTableLongerThanTheChainStaysInsideTheChain) {
    startWith({1, 1});
    switcher(1, 314, 1);
    wire(1, 1, 1);
    std::memset(config().KommTable[0], 9, 16); // 144 cameras for a chain of 3
    cameras(1, 3);
    cameras(2, 2);
    main().Def1part();
    EXPECT_EQ(config().Chan[2].Input, 2);
    EXPECT_EQ(config().Chan[3].Board, 2);
    EXPECT_EQ(config().Chan[3].Input, 0);
}

// The IP pseudo-board is numbered after the two found boards, so it is board 3. Its five cameras
// take rows 6 to 10, after the 4 + 2 analogue ones, with inputs counted from 0 and Kind 0xA0,
// which is the 160 stored as its model.
TEST_F(ZelTestModel, IpCamerasFollowTheAnalogueCameras) {
    startWith({4, 4});
    cameras(1, 4);
    cameras(2, 2);
    cameras(3, 5);
    main().Def1part();
    for (int i = 6; i < 11; ++i) {
        EXPECT_EQ(config().Chan[i].Board, 3);
        EXPECT_EQ(config().Chan[i].Kind, 0xA0);
        EXPECT_EQ(config().Chan[i].Input, i - 6);
    }
    EXPECT_EQ(config().IpCamTotal, 5);
    EXPECT_EQ(used(), 11);
}

// Link values are split into tens and units and used as indexes, so each stored record here points
// somewhere wrong: 99 and 73 name absent switchers, 991 names board 99, and 12 has no matching end
// in switcher 1. Start, editing and apply all have to get through them.
TEST_F(ZelTestModel, StoredLinksAndCountsOutOfRangeIndexNothing) {
    boards->btModels = {1, 1, 1};
    storeRecord("_Bls1", BlsRec{1, {99, 0, 0, 0}});
    storeRecord("_Bls2", BlsRec{1, {73, 0, 0, 0}}); // switcher 7 does not exist
    storeRecord("_Bls3", BlsRec{1, {12, 0, 0, 0}});
    storeRecord("_Bls4", BlsRec{160, {}});
    storeRecord("_Kms1", KmsRec{824, {991, 0, 0, 0}, 40}); // board 99 does not exist
    storeRecord("_Kms2", KmsRec{314, {11, 0, 0, 0}, 1});
    std::vector<uint8_t> komm(16, 200);
    store("KommTable2", komm.data(), komm.size());
    // The old table names boards 200 to 249, none of which exists, so a row that survived
    // unchanged would fail the board check at the end.
    ChanRec table[128] = {};
    for (int i = 0; i < 128; ++i)
        table[i] = ChanRec{static_cast<uint8_t>(200 + i % 50), 0xA0, 0, {}, 6, static_cast<uint8_t>(i % 9)};
    store("Channels", table, sizeof table);
    ASSERT_TRUE(start());
    runStartPass();
    // Three boards at 100 cameras ask for 300 rows, more than the 128 of the stored table, and the
    // ticks and the apply both have to cope with that.
    main().ButKonF();
    for (int b = 0; b < 3; ++b)
        main().CSpinBn[b]->Value = 100;
    program->app().runFor(400);
    main().SetKonF();
    EXPECT_LE(used(), 128);
    // Used rows may name only boards 1 to 3 or the IP pseudo-board, which is 4 here.
    for (const ChanRec& e : config().Chan) {
        if (e.Board != 0) {
            EXPECT_LE(e.Board, 4);
        }
    }
}

using ZelTestView = ZelTestModel;

// Output 1 is captioned for every type, while outputs the type lacks have an empty caption. The
// chain panel shows only for 313 and 316. All cases store port 2, which appears as COM-2 for type
// 116 and as DEV-2 for the others.
TEST_F(ZelTestView, SwitcherCaptionsFollowTheirType) {
    const struct {
        int32_t type;
        std::string caption;
        std::string outputs[3];
        bool chainPanel;
    } cases[] = {
        {925, "                DEV-2   24 x 8u", {"2", "3", "4"}, false},
        {313, "                DEV-2   X x Xe", {"2", "", ""}, true},
        {316, "                DEV-2   6 x 1e", {"", "", ""}, true},
        {212, "                DEV-2   12 x 2", {"2", "", ""}, false},
        {116, "                COM-2   16 x 1", {"", "", ""}, false},
    };
    for (const auto& c : cases) {
        boards->btModels = {1, 1};
        // Overwrites the record of the previous case before the program starts, since the captions
        // come from what it reads then.
        storeRecord("_Kms1", KmsRec{c.type, {}, 2});
        ASSERT_TRUE(start());
        runStartPass();
        EXPECT_EQ(main().Komm[0]->Caption, c.caption);
        EXPECT_EQ(main().Kms[0][0]->Caption, "1");
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(main().Kms[0][j + 1]->Caption, c.outputs[j]) << c.type << " output " << j + 2;
        EXPECT_EQ(main().pnSNx2e[0]->Visible, c.chainPanel) << c.type;
        EXPECT_TRUE(main().Komm[0]->Visible);
        EXPECT_FALSE(main().Komm[1]->Visible);
        program.reset();
    }
}

// The DI area holds four records of 32 bytes, with the input modes from byte 8 on. Only the first
// gets a port and modules, so only its panel is shown although the mode bytes of all four are
// filled.
TEST_F(ZelTestView, BoardsAndTheDiAreaAreShownAsConfigured) {
    boards->btModels = {4, 1};
    std::vector<uint8_t> dib(128, 0);
    for (int k = 0; k < 4; ++k)
        std::memset(dib.data() + k * 32 + 8, 0xAA, 24);
    // Port 3, three modules, and their kinds 9, 9 and 11. The kinds add up to 29 inputs, which is
    // the number in the caption and the last input number.
    dib[0] = 3, dib[1] = 3, dib[2] = 9, dib[3] = 9, dib[4] = 11;
    store("DIBs", dib.data(), dib.size());
    // The stored boards match the found ones: a changed count would clear the DI boards.
    storeRecord("_Bls1", BlsRec{4, {}});
    storeRecord("_Bls2", BlsRec{1, {}});
    storeRecord("_Bls3", BlsRec{160, {}});
    ASSERT_TRUE(start());
    runStartPass();
    EXPECT_EQ(main().Blast[0]->Caption, "       1  Kappa-4");
    EXPECT_EQ(main().Blast[1]->Caption, "       2  Kappa-1");
    EXPECT_EQ(main().Blast[2]->Caption, "       3  IP-камеры");
    EXPECT_FALSE(main().Blast[3]->Visible);
    EXPECT_FALSE(main().Bls[2]->Visible); // the IP pseudo-board has no input to wire
    EXPECT_EQ(main().ButtSync[2]->Caption, "настр");
    EXPECT_EQ(main().pDIB[0]->Caption, "                 ZEL-DI (29-4) COM-3");
    EXPECT_TRUE(main().pDIB[0]->Visible);
    EXPECT_FALSE(main().pDIB[1]->Visible);
    EXPECT_EQ(main().Height, 824);
    // Inputs of the third module (kind 11) all shown; the outputs of kind-9 modules moved below.
    EXPECT_TRUE(main().DiPanel[2 * 11 + 10]->Visible);
    // Panels are laid out eleven to a module, so index 33 would open a fourth module, and this
    // record has three.
    EXPECT_FALSE(main().DiPanel[3 * 11]->Visible);
    // The expected place is worked out from the designed layout, since the panel's own Top has
    // already been changed by the move.
    EXPECT_EQ(main().DiPanel[9]->Top, main().DiPanelLayout[9].top + main().pDIB[0]->Height + 7);
    EXPECT_EQ(main().DibNumFirst[0], 1);
    EXPECT_EQ(main().DibNumLast[0], 29);
}

// 762 is the height without equipment areas, against 824 with one DI board shown. Bevel2 follows
// the window and stays 76 shorter.
TEST_F(ZelTestView, NoDiAndNoWdBoardKeepTheDesignedHeight) {
    boards->btModels = {1};
    ASSERT_TRUE(start());
    runStartPass();
    EXPECT_EQ(main().Height, 762);
    EXPECT_FALSE(main().stDIB->Visible);
    EXPECT_EQ(main().Bevel2->Height, 762 - 76);
}

} // namespace
} // namespace zeltest_test
