// The digital-input and WD board test window on the simulated default installation: the
// digital-input board (modules 11, 9, 8 and an empty place on COM 5) and the WD board (COM 6),
// each on its own pseudo-terminal. The window runs modally in virtual time; each poll pass takes
// the board's real reply time.
#include <cstring>

#include "platform/hw/machine.h"
#include "platform/hw/serial_devices.h"
#include "platform/os/message_box.h"
#include "zeltest/ZelT_TestDIB.h"
#include "zeltest/tests/on_screen.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

using zel::ui::clLime;
using zel::ui::clSilver;

class DibTestWindow : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        machine = zel::hw::Machine::load(std::string(ZELTEST_SOURCE_DIR) + "/machines/default.json");
        machine->startSerial();
        di = dynamic_cast<zel::hw::DigitalInputBoard*>(machine->serialDevice(kDiCom));
        wd = dynamic_cast<zel::hw::WatchdogBoard*>(machine->serialDevice(kWdCom));
        ASSERT_TRUE(di && wd);
        boards->btModels = {1};
        ASSERT_TRUE(start());
        runStartPass();
        // The board as the search stores it: every line on, output 9 of module 1 starting in state 1.
        storeSerialBoards();
        config().Dib[0][8 + 4 + 2] = 0x59; // lines 8, 9 (mode 2), 10 of module 1
        form = zeltest::FTestDIB;
        boxes.clear();
    }
    // The windows on the screen, for a test that drives the widgets.
    void showOnScreen() {
        screen = std::make_unique<OnScreen>(program->app());
        recordBoxes(); // the backend put its own box hook in place
    }
    void TearDown() override {
        screen.reset();
        program.reset();
        machine.reset();
        ZelTestFixture::TearDown();
    }
    // Runs `steps` one after another while the window is shown, whole poll passes apart (each idle
    // call is one pass and 1 ms of loop time), then closes it.
    void whileShown(std::vector<std::function<void()>> steps) {
        for (size_t i = 0; i < steps.size(); ++i)
            program->app().after(int64_t(2 * (i + 1)), steps[i]);
        program->app().after(int64_t(2 * (steps.size() + 1)), [this] { form->Close(); });
    }
    std::vector<zel::ui::TColor> colours(int first, int count) const {
        std::vector<zel::ui::TColor> out;
        for (int i = first; i < first + count; ++i)
            out.push_back(form->Shape[i]->Color);
        return out;
    }

    std::unique_ptr<zel::hw::Machine> machine;
    zel::hw::DigitalInputBoard* di = nullptr;
    zel::hw::WatchdogBoard* wd = nullptr;
    zeltest::TFTestDIB* form = nullptr;
    std::unique_ptr<OnScreen> screen;
};

TEST_F(DibTestWindow, DiBoardInputsFollowTheBoardAndOutputsAreDriven) {
    showOnScreen();
    di->setInputs(0, 0x0601);
    di->setInputs(2, 0x00F0);
    std::vector<zel::ui::TColor> module0, module2, module0Later;
    int outputsHeld = -1, outputsReleased = -1;
    whileShown({
        [&] {
            module0 = colours(0, 11);
            module2 = colours(22, 8);
            di->setInputs(0, 0x07FE);
        },
        [&] {
            module0Later = colours(0, 11);
            // Holding the mouse on module 1's second output inverts it.
            zel::ui::testing::press(zel::ui::testing::widgetOf(*form, "Shape22"));
        },
        [&] {
            outputsHeld = di->outputs(1);
            zel::ui::testing::release(zel::ui::testing::widgetOf(*form, "Shape22"));
        },
        [&] { outputsReleased = di->outputs(1); },
    });
    main().BTestDBClick(0);

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form->Caption, "Проверка платы цифровых входов ");
    EXPECT_EQ(form->Panel1->Caption, " COM - 5 (28-2 )");
    EXPECT_EQ(form->lbNumBeg->Caption, "1");
    EXPECT_EQ(form->lbNumEnd->Caption, "28");
    // 0x0601: line 0 open, lines 1..8 closed, lines 9 and 10 open.
    std::vector<zel::ui::TColor> expected0(11, clLime);
    expected0[0] = expected0[9] = expected0[10] = clSilver;
    EXPECT_EQ(module0, expected0);
    EXPECT_EQ(module2, (std::vector<zel::ui::TColor>{clLime, clLime, clLime, clLime, clSilver, clSilver, clSilver,
                                                     clSilver}));
    std::vector<zel::ui::TColor> expectedLater(11, clSilver);
    expectedLater[0] = clLime;
    EXPECT_EQ(module0Later, expectedLater);
    // Module 1's outputs: 9 started in state 1 (q bit 0); holding output 10 adds bit 1.
    EXPECT_EQ(outputsHeld, 3);
    EXPECT_EQ(outputsReleased, 1);
    // The empty place shows nothing, the 8-input module no squares 8..10; the outputs sit below.
    EXPECT_FALSE(form->Shape[33]->Visible);
    EXPECT_FALSE(form->Shape[30]->Visible);
    EXPECT_TRUE(form->Shape[20]->Visible);
    EXPECT_GT(form->Shape[20]->Top, form->Panel1->Top);
    EXPECT_EQ(form->Shape[20]->Left, form->DibShapes[15].left);
    EXPECT_FALSE(main().ComHandle);
}

TEST_F(DibTestWindow, OutputTestSwitchesTheChosenModulesOutputsInTurn) {
    ASSERT_TRUE(main().ResetPort(kDiCom - 1, 4));
    main().DibIndex = 0;
    form->OnSh(nullptr);
    EXPECT_TRUE(form->PanTestOuts->Visible);
    EXPECT_TRUE(form->Timer1.Enabled);
    EXPECT_EQ(form->OutTestOn, 0);
    form->Timer1Timer(nullptr); // off: nothing
    EXPECT_EQ(di->outputs(1), -1);
    form->labPrVihClick(nullptr);
    EXPECT_EQ(form->labPrVih->Caption, "Выключить проверку выходов");
    form->rgNZ->ItemIndex = 2; // module 1
    form->Timer1Timer(nullptr);
    EXPECT_EQ(di->outputs(1), 2);
    EXPECT_EQ(colours(20, 2), (std::vector<zel::ui::TColor>{clLime, clSilver}));
    form->Timer1Timer(nullptr);
    EXPECT_EQ(di->outputs(1), 1);
    EXPECT_EQ(colours(20, 2), (std::vector<zel::ui::TColor>{clSilver, clLime}));
    main().ClosePort();
}

TEST_F(DibTestWindow, WdBoardCheckPollAndRebootTestReachTheBoard) {
    wd->setInputs(0x00FE);
    std::vector<zel::ui::TColor> inputs;
    bool busyAfterBlink = true;
    program->app().after(2, [&] {
        inputs = colours(0, 8);
        form->buWDR->Click();
    });
    // The poll pauses while the blink runs on its own 1 s timer; the window closes after it.
    program->app().after(4004, [&] {
        busyAfterBlink = main().WdTestBusy != 0;
        form->Close();
    });
    main().BTestWDClick(nullptr);

    EXPECT_EQ(form->Caption, "Проверка ZEL-WD/DI ");
    EXPECT_EQ(form->lbPROVWD->Caption, "Тест  ZEL-WD   -   OK !!! ");
    EXPECT_EQ(form->Panel1->Caption, " COM - 6 (8-0 ) + WD");
    EXPECT_EQ(form->lbNumBeg->Caption, "29");
    std::vector<zel::ui::TColor> expected(8, clSilver);
    expected[0] = clLime;
    EXPECT_EQ(inputs, expected);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("Вы уверены"), std::string::npos);
    EXPECT_GE(wd->restartRequestedAt(), 0);
    EXPECT_FALSE(busyAfterBlink);
}

TEST_F(DibTestWindow, WrongWdAnswersAreShownAndThePollGoesOn) {
    // The WD record names the digital-input board's port: no echo comes back.
    config().DibWd[0] = kDiCom;
    std::string status;
    bool busy = true;
    whileShown({[&] {
        status = form->StBarDIB->SimpleText;
        busy = main().WdTestBusy != 0;
    }});
    main().BTestWDClick(nullptr);
    EXPECT_EQ(form->lbPROVWD->Caption, "Тест  ZEL-WD   -   Ошибка !!! ");
    EXPECT_FALSE(form->buWDR->Enabled);
    EXPECT_FALSE(busy);
    EXPECT_EQ(status, " Нет данных от СОМ-порта ");
    // A failure at one showing does not carry over to the next on a board that answers.
    config().DibWd[0] = kWdCom;
    whileShown({});
    main().BTestWDClick(nullptr);
    EXPECT_EQ(form->lbPROVWD->Caption, "Тест  ZEL-WD   -   OK !!! ");
    EXPECT_TRUE(form->buWDR->Enabled);
}

TEST_F(DibTestWindow, PortThatDoesNotOpenIsReported) {
    config().Dib[1][0] = 30;
    main().BTestDBClick(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Ошибка при работе с COM-портом");
    EXPECT_FALSE(form->Visible);
}

} // namespace
} // namespace zeltest_test
