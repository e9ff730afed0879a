// ZelTest's test windows on small screens under a real window manager (openbox on a private X
// server): the digital-input and WD board test windows (928 px wide: wider than 800 x 600) with
// their last lamps and the outputs' "Номер звена" buttons, and the board test window (863 x 692)
// in a switcher's channel set-up, whose controls stand below the rest, within reach of the user's
// hands: the window that the screen cuts scrolls to each control by the mouse and the keyboard,
// and its form keeps its own size.
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/hw/machine.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/reach_by_hand.h"
#include "platform/ui/tests/user_hands.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelT_TestDIB.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

using zel::ui::vcl::TForm;

// A test window and how the main window opens it (as its button does).
struct TestWindow {
    const char* name;
    TForm* (*form)();
    void (*open)(zeltest::TMainFormT&);
};

void PrintTo(const TestWindow& w, std::ostream* os) {
    *os << w.name;
}

const TestWindow kWindows[] = {
    {"DiBoardTest", []() -> TForm* { return zeltest::FTestDIB; },
     [](zeltest::TMainFormT& m) { m.BTestDBClick(0); }},
    {"WdBoardTest", []() -> TForm* { return zeltest::FTestDIB; },
     [](zeltest::TMainFormT& m) { m.BTestWDClick(nullptr); }},
    {"ChannelSetUp", []() -> TForm* { return zeltest::TestForm; },
     [](zeltest::TMainFormT& m) { m.JustChanClick(0); }},
};

// The default installation's serial devices (the DI board on COM 5, the WD board on COM 6) and
// four Bt878 chips, shown for real under openbox with a user's hand through the X server.
class CutTestWindow : public ZelTestFixture, public ::testing::WithParamInterface<TestWindow> {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        machine = zel::hw::Machine::load(std::string(ZELTEST_SOURCE_DIR) + "/machines/default.json");
        machine->startSerial();
        boards->btModels = {4, 4, 4, 4};
        ASSERT_TRUE(start());
        runStartPass();
        backend = std::make_unique<zel::ui::qt::QtBackend>(program->app());
        recordBoxes(); // the backend put its own box hook in place
        hand = std::make_unique<zel::ui::testing::DesktopHand>(program->app());
        storeSerialBoards();
        // The four chips behind the outputs of an Nx4 switcher: its channel set-up sets up 32
        // channels.
        for (int board = 1; board <= 4; ++board)
            wire(1, board, board, 416, 4);
        boxes.clear();
    }
    void TearDown() override {
        hand.reset();
        if (program)
            program->app().setBackend(nullptr);
        backend.reset();
        program.reset();
        machine.reset();
        ZelTestFixture::TearDown();
    }
    TForm& form() { return *GetParam().form(); }

    std::unique_ptr<zel::hw::Machine> machine;
    std::unique_ptr<zel::ui::qt::QtBackend> backend;
    std::unique_ptr<zel::ui::testing::DesktopHand> hand;
};

TEST_P(CutTestWindow, EveryControlWithinReachByMouseAndKeyboard) {
    ASSERT_TRUE(hand->settle(main()));
    bool checked = false;
    const QSize designed(form().Width, form().Height);
    // The window runs modally: the user's hands act on its loop once it is up.
    zel::ui::testing::actWhen(
        program->app(), [&] { return form().Visible; },
        [&](bool up) {
            [&] {
                ASSERT_TRUE(up);
                ASSERT_TRUE(hand->settle(form()));
                zel::ui::testing::expectEveryControlWithinReach(form(), *hand);
                checked = true;
            }();
            EXPECT_EQ(QSize(form().Width, form().Height), designed) << "the form does not keep its size";
            form().Close();
        });
    GetParam().open(main());
    EXPECT_TRUE(checked) << "the window never came up";
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
}

INSTANTIATE_TEST_SUITE_P(TestWindows, CutTestWindow, ::testing::ValuesIn(kWindows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zeltest_test
