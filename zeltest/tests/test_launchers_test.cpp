// The main window's test launchers: which window each opens, with which test context, for each
// kind of board and switcher link; the refusals; the IP camera set-up program's run; the internal
// watchdog test.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/stat.h>

#include <QTest>
#include <QWidget>

#include "platform/os/process.h"
#include "platform/os/tests/held_to_file_modes.h"
#include "platform/registry/reg_file.h"
#include "zeltest/ZelTI_IPtest.h"
#include "zeltest/ZelTI_TM.h"
#include "zeltest/ZelTI_TestAll.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_TestExt.h"
#include "zeltest/ZelTI_TestSync.h"
#include "zeltest/ZelT_TestDIB.h"
#include "zeltest/tests/on_screen.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

namespace fs = std::filesystem;

// The test context as a window sees it when it is shown.
struct Context {
    std::string form;
    int32_t board = 0, switcher = 0, digMode = 0, camBase = 0, devCode = 0;
    int32_t calibOut[4] = {};
    bool operator==(const Context&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Context& c) {
    return o << "{" << c.form << " board " << c.board << " switcher " << c.switcher << " mode " << c.digMode
             << " base " << c.camBase << " code " << c.devCode << " calib " << c.calibOut[0] << ","
             << c.calibOut[1] << "," << c.calibOut[2] << "," << c.calibOut[3] << "}";
}

class TestLaunchers : public ZelTestFixture {
  public:
    HwConfigRec& cfg() { return config(); }
    void link(int s, int output, int board, int32_t type, int32_t port) {
        wire(s, output, board, type, port);
    }
    // What the IP camera set-up program is to type.
    // Readable by its owner only, as a file of camera passwords should be.
    void setupFile(const std::string& text) {
        const auto file = root.path() / "ipcam-setup.txt";
        std::ofstream(file) << text;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }

  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        boards->btModels = {4, 4, 4, 4, 1};
        ASSERT_TRUE(start());
        runStartPass();
        ASSERT_EQ(main().BoardCount, 6);
        ASSERT_EQ(main().BoardModel[5], 160);
        const int32_t cams[6] = {4, 4, 4, 4, 3, 2};
        for (int b = 0; b < 6; ++b)
            config().BoardCams[b] = cams[b];
        config().ChanLast = 21;
        boxes.clear();
    }
    // Presses a launcher; the context of the window it opened (form empty when none opened).
    Context launch(const std::function<void(zeltest::TMainFormT&)>& press) {
        Context seen;
        auto& app = program->app();
        app.post([&] {
            for (const auto& f : app.forms())
                if (f->modal() && f.get() != &main()) {
                    const zeltest::TMainFormT& m = main();
                    seen = {f->Name, m.TestBoard, m.TestSwitcher, m.TestDigMode, m.TestCamBase, m.TestDevCode};
                    std::copy(std::begin(m.CalibOutBoards), std::end(m.CalibOutBoards), seen.calibOut);
                    f->Close();
                }
        });
        press(main());
        app.ProcessMessages();
        return seen;
    }
};

TEST_F(TestLaunchers, EachLauncherOpensItsWindowWithTheTestContext) {
    struct Case {
        const char* what;
        std::function<void(TestLaunchers&)> wiring;
        std::function<void(zeltest::TMainFormT&)> press;
        Context expected;
    };
    const Case cases[] = {
        {"board test, single-chip board", {}, [](auto& m) { m.BTestBClick(5); }, {"TestForm", 5, 0, 2, 16, 1, {}}},
        {"board test, four-chip board", {}, [](auto& m) { m.BTestBClick(2); }, {"TestForm", 2, 0, 3, 4, 4, {}}},
        {"switcher test, Nx4 output 1", [](auto& t) { t.link(2, 1, 2, 416, 4); },
         [](auto& m) { m.BTestBClick(2); }, {"ZELForm", 2, 2, 5, 4, 0, {}}},
        {"switcher test, Nx4 output 3 counts from output 1's board",
         [](auto& t) { t.link(2, 1, 1, 416, 4), t.link(2, 3, 3, 416, 4); }, [](auto& m) { m.BTestBClick(3); },
         {"ZELForm", 3, 2, 8, 0, 0, {}}},
        {"switcher test skips the cameras of side-output boards",
         [](auto& t) { t.link(1, 1, 3, 824, 5), t.link(1, 2, 2, 824, 5); }, [](auto& m) { m.BTestBClick(3); },
         {"ZELForm", 3, 1, 7, 4, 0, {}}},
        {"switcher test, family 9 output 2", [](auto& t) { t.link(1, 1, 1, 924, 5), t.link(1, 2, 2, 924, 5); },
         [](auto& m) { m.BTestBClick(2); }, {"ZELForm", 2, 1, 19, 0, 0, {}}},
        {"switcher test, link chain output 1", [](auto& t) { t.link(1, 1, 1, 314, 1); },
         [](auto& m) { m.BTestBClick(1); }, {"ZELForm", 1, 1, 11, 0, 0, {}}},
        {"sync check, four-chip board", {}, [](auto& m) { m.BTestSi(2); }, {"SyncForm", 2, 0, 3, 4, 4, {}}},
        {"sync check, Nx4 output 1", [](auto& t) { t.link(2, 1, 2, 416, 4); }, [](auto& m) { m.BTestSi(2); },
         {"SyncForm", 2, 2, 5, 4, 4, {}}},
        {"sync check, old-protocol switcher", [](auto& t) { t.link(3, 1, 5, 108, 3); },
         [](auto& m) { m.BTestSi(5); }, {"SyncForm", 5, 3, 4, 16, 1, {}}},
        {"console test of an Nx4 switcher", [](auto& t) { t.link(2, 1, 4, 416, 4); },
         [](auto& m) { m.BTestPClick(2); }, {"TestExtForm", 4, 2, 0, 0, 0, {}}},
        {"channel set-up of a crosspoint switcher",
         [](auto& t) { t.link(1, 1, 3, 824, 5), t.link(1, 2, 2, 824, 5), t.link(1, 4, 4, 824, 5); },
         [](auto& m) { m.JustChanClick(0); }, {"TestForm", 30, 1, 0, 0, 0x18, {3, 2, 0, 4}}},
        {"channel set-up of an Nx4 switcher", [](auto& t) { t.link(2, 1, 1, 416, 4), t.link(2, 2, 2, 416, 4); },
         [](auto& m) { m.JustChanClick(1); }, {"TestForm", 30, 2, 0, 0, 4, {1, 2, 0, 0}}},
        {"IP camera picture test", {}, [](auto& m) { m.BTestBClick(6); }, {"IPTestForm", 6, 0, 0, 0, 0, {}}},
        // The telemetry window's own picture start leaves the mode of the last channel it set up.
        {"telemetry", {}, [](auto& m) { m.TelemClick(nullptr); }, {"ZelTM", 0, 0, 2, 0, 0, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(config().Kms, 0, sizeof config().Kms);
        for (BlsRec& b : config().Bls)
            std::fill(std::begin(b.Link), std::end(b.Link), 0);
        main().TestBoard = main().TestSwitcher = main().TestDigMode = main().TestCamBase = main().TestDevCode = 0;
        std::fill(std::begin(main().CalibOutBoards), std::end(main().CalibOutBoards), 0);
        if (c.wiring)
            c.wiring(*this);
        EXPECT_EQ(launch(c.press), c.expected);
        EXPECT_TRUE(boxes.empty()) << boxes[0].text;
        boxes.clear();
    }
    // After the channel set-up the context is cleared again.
    EXPECT_EQ(main().TestBoard, 0);
}

TEST_F(TestLaunchers, ConfigurationsThatAllowNoTestAreRefusedWithAWarning) {
    struct Case {
        const char* what;
        std::function<void(TestLaunchers&)> wiring;
        std::function<void(zeltest::TMainFormT&)> press;
        std::string box;
    };
    const Case cases[] = {
        {"sync check through a side output", [](auto& t) { t.link(2, 1, 1, 416, 4), t.link(2, 3, 3, 416, 4); },
         [](auto& m) { m.BTestSi(3); }, "Синхронизация камер должна производиться\n по основному каналу коммутатора"},
        {"sync check of a board with one camera", [](auto& t) { t.cfg().BoardCams[4] = 1; },
         [](auto& m) { m.BTestSi(5); }, "Количество камер должно быть 2 и более"},
        {"console test of a switcher without its board", {}, [](auto& m) { m.BTestPClick(3); },
         "Проверьте связь с видеобластером"},
        {"channel set-up of a type 316 chain", [](auto& t) { t.link(1, 1, 1, 316, 1); },
         [](auto& m) {
             m.rgSelKom->ItemIndex = 0;
             m.JustDispClick(nullptr);
         },
         "Для этого коммутатора настройка каналов не требуется"},
        {"channel set-up with output 1 unwired", [](auto& t) { t.cfg().Kms[0].Type = 824; },
         [](auto& m) { m.JustChanClick(0); }, "Проверьте связь 1-го выхода коммутатора с видеобластером"},
        {"channel set-up of a switcher with one board", [](auto& t) { t.link(1, 1, 1, 824, 5); },
         [](auto& m) { m.JustChanClick(0); }, "Проверьте наличие связей коммутатора с видеобластерами"},
        {"telemetry without cameras", [](auto& t) { t.cfg().ChanLast = 0; },
         [](auto& m) { m.TelemClick(nullptr); }, "Нет установленных камер!"},
        {"picture test of the IP row without cameras", [](auto& t) { t.cfg().BoardCams[5] = 0; },
         [](auto& m) { m.BTestBClick(6); },
         "IP-камеры не настроены: тестировать нечего.\nИх число задаёт программа настройки IP-камер "
         "(кнопка \"настр\" в строке \"IP-камеры\")."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(config().Kms, 0, sizeof config().Kms);
        for (BlsRec& b : config().Bls)
            std::fill(std::begin(b.Link), std::end(b.Link), 0);
        if (c.wiring)
            c.wiring(*this);
        EXPECT_EQ(launch(c.press).form, "");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.box);
        boxes.clear();
    }
    // The test buttons are usable again.
    EXPECT_TRUE(main().BTestB[0]->Enabled);
}

TEST_F(TestLaunchers, ChannelSetUpGoesOnPastAChipThatDoesNotStart) {
    for (int board : {1, 2, 3, 4})
        wire(1, board, board, 804, 5);
    boards->failingChips = {1};
    boards->setUps.clear();
    EXPECT_EQ(launch([](auto& m) { m.JustChanClick(0); }).form, "TestForm");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind(" Ошибка инициализации", 0), 0u);
    // The first board in mode 7, every chip board in mode 9 (the second refused), then the stops
    // of the boards that started.
    std::vector<std::pair<int, int>> setUps;
    for (const auto& u : boards->setUps)
        setUps.emplace_back(u.unit, u.mode);
    EXPECT_EQ(setUps, (std::vector<std::pair<int, int>>{{0, 7}, {1, 9}, {2, 9}, {3, 9}, {0, 0}, {2, 0}, {3, 0}}));
}

TEST_F(TestLaunchers, CoefficientsThatCannotBeSavedAreReported) {
    for (int board : {1, 2})
        wire(1, board, board, 804, 5);
    program->app().post([] {
        zeltest::TestForm->SingStart->Click(); // no pictures from these boards: nothing measured
        zel::reg::deleteTree(kZelKeyPath);
        zeltest::TestForm->Close(); // yes to saving
    });
    main().JustChanClick(0);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Применить новые коэффициенты? ");
    EXPECT_EQ(boxes[1].text.rfind("Ошибка записи коэффициентов в реестр", 0), 0u) << boxes[1].text;
}

TEST_F(TestLaunchers, SyncCheckOfALinkChainBoardAsksForEveryCameraAtItsWidth) {
    wire(1, 1, 1, 314, 1);
    for (int i = 0; i < 3; ++i)
        config().Chan[i] = ChanRec{1, 1, uint8_t(0x10 + i), {0, 0, 0}, 3, 1};
    config().BoardCams[0] = 3;
    EXPECT_EQ(launch([](auto& m) { m.BTestSi(1); }).digMode, 11);
    const auto& items = zeltest::SyncForm->Items;
    ASSERT_EQ(items.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i].Width, 120) << i;
        EXPECT_EQ(items[i].Input, 0x10 + i) << i;
    }
}

TEST_F(TestLaunchers, WdBoardTestNumbersItsInputsAfterTheDigitalInputBoards) {
    config().DibCount = 2;
    main().DibNumLast[0] = 16;
    main().DibNumLast[1] = 32;
    main().BTestWDClick(nullptr);
    EXPECT_EQ(main().DibIndex, 4);
    EXPECT_EQ(main().DibNumFirst[4], 33);
    // No WD board port is configured: the port does not open and the window stays closed.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Ошибка при работе с COM-портом");
    config().DibCount = 0;
    main().BTestWDClick(nullptr);
    EXPECT_EQ(main().DibNumFirst[4], 1);
}

TEST_F(TestLaunchers, InternalWatchdogTestCountsSecondsUntilStopped) {
    config().WdInt[4] = 0x85;
    const int before = boards->i2cRequests;
    main().BuTestWDIClick(nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("компьютер будет перегружен"), std::string::npos);
    const int on = boards->i2cRequests;
    EXPECT_GT(on, before);
    program->app().runFor(3500);
    EXPECT_EQ(main().BuTestWDI->Caption, "                Стоп             3");
    main().BuTestWDIClick(nullptr);
    EXPECT_EQ(main().BuTestWDI->Caption, "Тест WD внутр. типа");
    EXPECT_GT(boards->i2cRequests, on);
    program->app().runFor(2000);
    EXPECT_EQ(main().WdIntSeconds, 3);
}

TEST_F(TestLaunchers, WdRebootBlinkEndsAtTheFourthSecond) {
    main().WdTestBusy = 1;
    main().WdBlinkTicks = 0;
    zeltest::FTestDIB->WdAnswerError = 1;
    main().Timer7.Enabled = true;
    program->app().runFor(3500);
    EXPECT_EQ(main().WdBlinkTicks, 3);
    EXPECT_EQ(main().WdTestBusy, 1);
    EXPECT_EQ(zeltest::FTestDIB->buWDR->Font.Color, zel::ui::clRed);
    program->app().runFor(1000);
    EXPECT_EQ(main().WdBlinkTicks, 0);
    EXPECT_EQ(main().WdTestBusy, 0);
    EXPECT_EQ(zeltest::FTestDIB->WdAnswerError, 0);
    EXPECT_EQ(zeltest::FTestDIB->buWDR->Font.Color, zel::ui::clBlack);
    EXPECT_FALSE(main().Timer7.Enabled);
}

// The IP camera set-up program, run from the IP pseudo-board's "настр" button.
// The button is there while the configuration is being edited.
class IpCameraSetup : public TestLaunchers {
  protected:
    void SetUp() override {
        TestLaunchers::SetUp();
        main().ButKon->Click();
        ASSERT_EQ(main().EditMode, 1);
    }
};

TEST_F(IpCameraSetup, MissingProgramIsReported) {
    main().ExeFolder = (root.path() / "empty").string() + "/";
    zel::ui::vcl::TButton* sync = main().ButtSync[5];
    ASSERT_TRUE(sync->usable());
    sync->Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Ошибка, не найдена программа настройки IP-камер");
    EXPECT_EQ(boxes[0].caption, "Ошибка");
    EXPECT_EQ(main().IpSetupRunning, 0);
    EXPECT_TRUE(main().SetKonf->Enabled);
}

TEST_F(IpCameraSetup, ProgramsCameraCountIsTakenAndTheOldSettingsKept) {
    zel::reg::Key::create(std::string(kZelKeyPath) + "\\ipcam").writeDword("Count", 2);
    setupFile("wait=300\nCount=3\nSlot1\\Password=000123\nSlot2\\IPAddress=192.168.0.12\nSlot2\\PortHTTP=8080\n");
    main().ButtSync[5]->Click();
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    EXPECT_EQ(main().CSpinBn[main().IpBoardIndex]->Value, 3);
    EXPECT_EQ(main().IpCamCount, 3);
    EXPECT_EQ(main().IpCamSetupDone, 1);
    EXPECT_EQ(main().IpSetupRunning, 0);
    EXPECT_FALSE(main().FindProcess("IpCamLink.bin"));
    // The settings before the run wait in the copy for apply or cancel.
    auto copy = zel::reg::Key::open(std::string(kZelKeyPath) + "\\ipcamCopy");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->readDword("Count"), 2u);
    EXPECT_EQ(zel::reg::Key::open(std::string(kZelKeyPath) + "\\ipcam\\Slot1")->readString("Password"),
              "000123");
    // A camera's own settings go into its slot's subkey, where IpCamLink reads them.
    auto slot = zel::reg::Key::open(std::string(kZelKeyPath) + "\\ipcam\\Slot2");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->readString("IPAddress"), "192.168.0.12");
    EXPECT_EQ(slot->readDword("PortHTTP"), 8080u);
}

TEST_F(IpCameraSetup, ProcessCheckComparesTheImageNameWithItsCase) {
    const auto run = zel::os::startProgram(main().ExeFolder + "IpCamLink.bin", {"wait=3000"}, false);
    ASSERT_TRUE(run.started) << run.error;
    // A program just started shows in the list once it has replaced the starter's image.
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        found = main().FindProcess("IpCamLink.bin");
    EXPECT_TRUE(found);
    EXPECT_FALSE(main().FindProcess("ipcamlink.bin"));
    EXPECT_EQ(zel::os::waitProgram(run.pid, 10000), 0);
    EXPECT_FALSE(main().FindProcess("IpCamLink.bin"));
}

// The set-up by a user's hands on the window shown: "Редактировать", then the IP row's "настр".
class IpCameraSetupByHand : public TestLaunchers {
  protected:
    void SetUp() override {
        TestLaunchers::SetUp();
        if (HasFatalFailure())
            return;
        screen = std::make_unique<OnScreen>(program->app());
        recordBoxes(); // the backend put its own box hook in place
        program->app().ProcessMessages(); // the main window comes on screen
    }
    void TearDown() override {
        screen.reset();
        TestLaunchers::TearDown();
    }
    void click(const std::string& name) {
        QWidget* w = zel::ui::testing::widgetOf(main(), name);
        ASSERT_TRUE(w && w->isVisible() && w->isEnabled()) << name;
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        program->app().ProcessMessages(); // the click reaches the program on its loop
    }

    // Two cameras, Slot0's password "old", and the set-up file as `make` leaves it; what the
    // settings were.
    std::string settingsBeforeTheFile(const std::function<void()>& make) {
        zel::reg::deleteTree(ipcam);
        const auto key = zel::reg::Key::create(ipcam);
        key.writeDword("Count", 2);
        key.createSubKey("Slot0").writeString("Password", "old");
        const std::string before = zel::reg::exportRegText(ipcam);
        fs::remove_all(file);
        make();
        boxes.clear();
        return before;
    }
    // After the set-up run: with `box` empty the file was taken (three cameras, Slot0's password
    // and Slot2's address from it), else it was refused with `box` shown and nothing changed.
    void expectSetupOutcome(const std::string& box, const std::string& before) {
        EXPECT_EQ(main().IpSetupRunning, 0);
        EXPECT_TRUE(main().SetKonf->Enabled);
        std::vector<std::string> shown;
        for (const auto& b : boxes) {
            shown.push_back(b.text);
            EXPECT_EQ(b.caption, "Ошибка");
        }
        EXPECT_EQ(shown, box.empty() ? std::vector<std::string>{} : std::vector<std::string>{box});
        if (!box.empty()) {
            EXPECT_EQ(zel::reg::exportRegText(ipcam), before);
            EXPECT_EQ(main().CSpinBn[main().IpBoardIndex]->Value, 2);
            return;
        }
        const auto key = zel::reg::Key::create(ipcam);
        EXPECT_EQ(main().CSpinBn[main().IpBoardIndex]->Value, 3);
        EXPECT_EQ(key.valueNames(), std::vector<std::string>{"Count"});
        EXPECT_EQ(key.openSubKey("Slot0")->readString("Password"), "000123");
        EXPECT_EQ(key.openSubKey("Slot2")->readString("IPAddress"), "x");
    }

    std::unique_ptr<OnScreen> screen;
    const std::string ipcam = std::string(kZelKeyPath) + "\\ipcam";
    const fs::path file = root.path() / "ipcam-setup.txt";
    // The box of a set-up run that failed, and of one that refused the file, before the reason.
    const std::string failed =
        "Ошибка, программа настройки IP-камер завершилась с ошибкой (код 2):\nIpCamLink.bin: ";
    const std::string refused = failed + file.string() + " ";
};

// A set-up file with a faulty line changes no setting, and the program says that the set-up
// failed rather than leave the user to take the settings for made.
TEST_F(IpCameraSetupByHand, AFailedSetupChangesNothingAndIsReported) {
    const std::string ipcam = std::string(kZelKeyPath) + "\\ipcam";
    const auto key = zel::reg::Key::create(ipcam);
    key.writeDword("Count", 2);
    key.createSubKey("Slot0").writeString("Password", "old");
    const std::string before = zel::reg::exportRegText(ipcam);
    setupFile("Count=3\nSlot0\\Password=new\nSlot0\\IPAddress=10.0.0.1\nSlot0\\PortHTTP=eighty\n");
    click("ButKon");
    click("ButtSync6");
    EXPECT_EQ(zel::reg::exportRegText(ipcam), before);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Ошибка, программа настройки IP-камер завершилась с ошибкой (код 2):\n"
                             "IpCamLink.bin: ipcam-setup.txt line 4: PortHTTP takes a decimal number");
    EXPECT_EQ(boxes[0].caption, "Ошибка");
    EXPECT_EQ(main().CSpinBn[main().IpBoardIndex]->Value, 2);
    EXPECT_EQ(main().IpSetupRunning, 0);
    EXPECT_TRUE(main().SetKonf->Enabled);

    // Set up again with the line mended: no box, the new settings stand.
    boxes.clear();
    setupFile("Count=3\nSlot0\\Password=new\nSlot0\\IPAddress=10.0.0.1\nSlot0\\PortHTTP=80\n");
    click("ButtSync6");
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    EXPECT_EQ(main().CSpinBn[main().IpBoardIndex]->Value, 3);
    EXPECT_EQ(zel::reg::Key::open(ipcam + "\\Slot0")->readString("Password"), "new");
}

// Each set-up file as the user leaves it, through the window: taken, or refused with the set-up
// program's reason in the box and nothing changed (its exit code 2 shows in the box).
TEST_F(IpCameraSetupByHand, ASetupFileIsTakenOrRefusedWithItsReasonInTheBox) {
    const fs::path outside = root.path().string() + "-outside.txt";
    std::ofstream(outside) << "Count=5\n";
    const auto sized = [&](uintmax_t size) {
        setupFile("Count=5\n");
        fs::resize_file(file, size);
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string box; // empty: taken
    };
    const Case cases[] = {
        {"an unknown name", [&] { setupFile("Count=3\nSlot0\\IPAdress=10.0.0.1\n"); },
         failed + "ipcam-setup.txt line 2 names no setting IpCamLink reads"},
        {"slot -1", [&] { setupFile("Count=3\nSlot-1\\Password=new\n"); },
         failed + "ipcam-setup.txt line 2 names a slot outside Slot0 to Slot2 (Count=3)"},
        {"a slot of 20 digits", [&] { setupFile("Slot99999999999999999999\\Password=new\n"); },
         failed + "ipcam-setup.txt line 1 names a slot outside Slot0 to Slot1 (Count=2)"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         refused + "is not a plain file (a FIFO, socket or device)"},
        {"a link out of the root", [&] { fs::create_symlink(outside, file); },
         refused + "is a link; it is taken only as a plain file in the machine root"},
        {"2 MB", [&] { sized(2 << 20); }, refused + "is larger than 1 MB"},
        {"100 MB", [&] { sized(100 << 20); }, refused + "is larger than 1 MB"},
        {"a folder", [&] { fs::create_directory(file); }, refused + "is a folder, not a file"},
        {"a blank within a name",
         [&] { setupFile("Count = 3\nSlot0\\Password = 000123 \nSlot2 \\IPAddress=x\n"); },
         failed + "ipcam-setup.txt line 3 names no setting IpCamLink reads"},
        {"blanks around '='",
         [&] { setupFile("Count = 3\nSlot0\\Password = 000123 \nSlot2\\IPAddress = x\n"); }, ""},
        // As many editors on the system this suite came from save text: stored as without the mark.
        {"a byte-order mark",
         [&] {
             setupFile("\xEF\xBB\xBF"
                       "Count = 3\r\nSlot0\\Password = 000123 \r\nSlot2\\IPAddress = x\r\n");
         },
         ""},
    };
    click("ButKon");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = settingsBeforeTheFile(c.make);
        click("ButtSync6");
        expectSetupOutcome(c.box, before);
    }
    fs::remove_all(file);
    fs::remove(outside);
}

// A set-up file the set-up program may not read is refused as the others are, with the system's
// reason in the box.
TEST_F(IpCameraSetupByHand, AnUnreadableSetupFileIsRefusedWithItsReasonInTheBox) {
    click("ButKon");
    const std::string before = settingsBeforeTheFile([&] {
        setupFile("Count=5\n");
        fs::permissions(file, fs::perms::none);
    });
    {
        const zel::os::testing::ProgramsHeldToFileModes held; // the program is held as a user's is
        SKIP_UNLESS_HELD_TO_FILE_MODES(held);
        click("ButtSync6");
    }
    expectSetupOutcome(refused + "cannot be read: Permission denied", before);
    fs::remove_all(file);
}

} // namespace
} // namespace zeltest_test
