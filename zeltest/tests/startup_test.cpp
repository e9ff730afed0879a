// Start-up and closing of ZelTest on simulated installations.
#include <cstring>

#include "common/TDigInit.h"
#include "platform/os/instance_lock.h"
#include "platform/os/message_box.h"
#include "platform/os/tests/refused_locks.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

using ZelTestStartUp = ZelTestFixture;

// Reads the i-th 32-bit word, in the machine's byte order; i counts words, not bytes, so word 1
// takes bytes 4 to 7 and needs a size of at least 8. Bytes that are too short give 0, so a test
// expecting 0 passes on a short value as well as on a stored zero.
int32_t word(const std::vector<uint8_t>& bytes, size_t i) {
    int32_t v = 0;
    if (bytes.size() >= (i + 1) * 4)
        std::memcpy(&v, bytes.data() + i * 4, 4);
    return v;
}

TEST_F(ZelTestStartUp, FreshMachineWithoutBoardsStartsAndStoresItsDefaults) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(main().BoardCount, 1);
    EXPECT_EQ(main().BoardModel[0], kModelIpBoard);
    EXPECT_EQ(main().StartComplete, 1);
    EXPECT_EQ(main().Caption, "  Установка  и  тестирование  ZEL_QX  (v 6.9)");
    // The start is complete before this pass, yet the tick count and the stopped timer are checked
    // only after it.
    runStartPass();
    EXPECT_EQ(main().StartTicks, 2);
    EXPECT_EQ(main().EditMode, 0);
    EXPECT_FALSE(main().Timer1.Enabled);
    // The IP pseudo-board is the one stored board; the driver version is stored without a driver.
    EXPECT_EQ(word(stored("_Bls1"), 0), kModelIpBoard);
    EXPECT_EQ(word(stored("DrvVersion"), 0), 672);
    auto ip = zel::reg::Key::open(std::string(kZelKeyPath) + "\\ipcam");
    ASSERT_TRUE(ip);
    // The IP pseudo-board is stored as a board even though the count of IP cameras is 0.
    EXPECT_EQ(ip->readDword("Count"), 0u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ZelTestStartUp, SecondCopyIsRefused) {
    // The lock stays in a local until the test ends, so it is still held while start() tries to
    // take it.
    auto first = zel::os::InstanceLock::acquire(zeltest::kInstanceLockName);
    ASSERT_TRUE(first);
    EXPECT_FALSE(start());
    // A running copy ends the program with code 0; a lock refused for another reason ends it with
    // 1.
    EXPECT_EQ(program->exitCode(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Копия программы уже запущена");
    EXPECT_EQ(boxes[0].caption, "Предупреждение");
    EXPECT_TRUE(boxes[0].flags & zel::os::MB_SYSTEMMODAL);
    EXPECT_EQ(program->mainForm(), nullptr);
}

// A lock that cannot be had for another reason than a running copy is no lock: the program says
// why and ends as it does for a running copy, before any window, and reports the failure.
class ZelTestRefusedLock : public ZelTestStartUp,
                           public ::testing::WithParamInterface<zel::os::test::Planter> {};

// Goes through the refusals that one planter can cause. Each must give one error box carrying the
// planted reason, exit code 1 and no main form.
TEST_P(ZelTestRefusedLock, IsSaidAndEndsTheProgram) {
    SKIP_UNLESS_PLANTABLE(GetParam());
    for (const auto& refusal : zel::os::test::lockRefusalsBy(GetParam())) {
        SCOPED_TRACE(refusal.what);
        // Made anew in each pass, so that a refusal planted for one case does not stay for the
        // next.
        const zel::os::ScopedMachineRoot machine;
        // plant() returns the reason that the message box must end with. An empty one would leave
        // the comparison of the text below proving little.
        const std::string said = refusal.plant(machine.path(), zeltest::kInstanceLockName);
        ASSERT_FALSE(said.empty());
        // The list outlives the pass; without this the box of the previous refusal would break the
        // count of one.
        boxes.clear();
        EXPECT_FALSE(start());
        EXPECT_EQ(program->exitCode(), 1);
        EXPECT_EQ(program->mainForm(), nullptr);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, std::string("Ошибка проверки запущенной копии программы\nlock \"") +
                                     zeltest::kInstanceLockName + "\": " + said);
        EXPECT_EQ(boxes[0].caption, "Ошибка");
        EXPECT_EQ(boxes[0].flags, zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONERROR);
        // The program goes before the machine root, which is destroyed at the end of the pass.
        program.reset();
    }
}
INSTANTIATE_TEST_SUITE_P(Planters, ZelTestRefusedLock, zel::os::test::kPlanters, zel::os::test::planterName);

TEST_F(ZelTestStartUp, ReportSwitchOnlyForTheSingleArgumentDashC) {
    const struct {
        std::vector<std::string> args;
        int expected;
    } cases[] = {{{"-c"}, 1}, {{}, 0}, {{"-c", "x"}, 0}, {{"-C"}, 0}, {{"c"}, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(start(c.args));
        EXPECT_EQ(main().ReportSwitch, c.expected) << c.args.size();
        program.reset();
    }
}

// Version 671 is one short of the 672 that a start without a driver stores. The found version is
// stored even though the program refuses to go on, and the exit code is still 0.
TEST_F(ZelTestStartUp, WrongDriverVersionShowsTheMessageStoresTheVersionAndEnds) {
    boards->btModels = {1, 1};
    boards->version = 671;
    EXPECT_FALSE(start());
    EXPECT_EQ(program->exitCode(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Версия данной программы не соответствует версии драйверов видеобластеров\n"
                             "                      Необходимо установить драйвера версии 6.7.2");
    EXPECT_EQ(boxes[0].caption, "Ошибка");
    EXPECT_TRUE(boxes[0].flags & zel::os::MB_ICONERROR);
    EXPECT_EQ(word(stored("DrvVersion"), 0), 671);
    // CapHub was closed: no device stays open.
    EXPECT_EQ(boards->openHandles(), 0);
}

TEST_F(ZelTestStartUp, NoVersionCheckWhenTheFirstBoardIsNotBt878) {
    boards->p7134 = 1;
    // A version that would not match 672. It is neither reported nor stored: the value below is
    // 672, not 100.
    boards->version = 100;
    ASSERT_TRUE(start());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(word(stored("DrvVersion"), 0), 672);
}

TEST_F(ZelTestStartUp, DeviceThatCannotBeOpenedEndsWithTheCapHubMessage) {
    boards->btModels = {1, 1};
    // Opens 1 and 2 are the probe, open 3 is the first board and open 4 fails.
    boards->failOpensAfter = 3; // both answer the probe, the second open fails
    EXPECT_FALSE(start());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Ошибка инициализации библиотеки CapHub ");
    EXPECT_EQ(boxes[0].caption, "Ошибка");
}

TEST_F(ZelTestStartUp, ChangedBoardCountRebuildsTheBoardPartAndKeepsSwitcherTypes) {
    boards->btModels = {1, 1};
    ASSERT_TRUE(start());
    runStartPass();
    program.reset();
    // The installer wired a switcher meanwhile; then a third board appears.
    KmsRec kms{212, {11, 0, 0, 0}, 1};
    // Stored between two runs, so that the next start finds the switcher and its link 11 as
    // existing configuration.
    storeRecord("_Kms1", kms);
    BlsRec bls{1, {11, 0, 0, 0}};
    storeRecord("_Bls1", bls);
    boards->btModels = {1, 1, 1};
    ASSERT_TRUE(start());
    // Three capture boards and the IP pseudo-board.
    EXPECT_EQ(main().BoardCount, 4);
    runStartPass();
    EXPECT_TRUE(boxes.empty());
    // The fifth entry lies one past the board count and must be stored as empty.
    const int32_t models[] = {1, 1, 1, kModelIpBoard, 0};
    for (int b = 0; b < 5; ++b) {
        EXPECT_EQ(word(stored("_Bls" + std::to_string(b + 1)), 0), models[b]) << b;
        EXPECT_EQ(word(stored("_Bls" + std::to_string(b + 1)), 1), 0) << b;
    }
    // The switcher keeps its type 212, but its link to the board goes from 11 to 0, as does the
    // board's own link checked above.
    EXPECT_EQ(word(stored("_Kms1"), 0), 212);
    EXPECT_EQ(word(stored("_Kms1"), 1), 0);
    const auto chan = storedChannels();
    ASSERT_EQ(chan.size(), 128u);
    // One camera on input 0 for each of the three capture boards, in board order. The next entry
    // stays free, so the IP pseudo-board takes no channel.
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(chan[b].Board, b + 1);
        EXPECT_EQ(chan[b].Kind, 1);
        EXPECT_EQ(chan[b].Input, 0);
    }
    EXPECT_EQ(chan[3].Board, 0);
}

// Three single-chip Bt878 boards.
const std::vector<int32_t> kThreeBoards{1, 1, 1};

// Five starts share one store: defaults, the installer's configuration, no boards, boards back,
// and no boards with an apply. The snapshot taken after the second is the measure for the third
// and fourth; only the last may change it.
TEST_F(ZelTestStartUp, MissingBoardsKeepTheStoredConfigurationUntilTheUserAppliesAChange) {
    boards->btModels = kThreeBoards;
    ASSERT_TRUE(start());
    runStartPass();
    program.reset();
    // The installer's configuration: a switcher wired to the first board, a DI board on COM5 and
    // the WD board on COM6, four cameras on the second board.
    storeRecord("_Kms1", KmsRec{212, {11, 0, 0, 0}, 1});
    storeRecord("_Bls1", BlsRec{1, {11, 0, 0, 0}});
    std::vector<uint8_t> dib(128, 0xAA);
    std::fill(dib.begin(), dib.begin() + 8, 0);
    dib[0] = 5, dib[1] = 1, dib[2] = 8;
    store("DIBs", dib.data(), dib.size());
    std::vector<uint8_t> wd(32, 0);
    wd[0] = 6, wd[1] = 1, wd[2] = 8, wd[6] = 8;
    store("DIBWD", wd.data(), wd.size());
    ASSERT_TRUE(start());
    runStartPass();
    main().ButKon->Click();
    main().CSpinBn[1]->enter(4);
    program->app().runFor(250);
    main().SetKonf->Click();
    closeMain();
    program.reset();
    // Taken after the apply and the closing, so whatever those two store is part of the snapshot.
    // The checks that follow make sure it holds the links and boards, since two empty
    // configurations would compare equal too.
    const auto configured = allValues();
    ASSERT_EQ(word(stored("_Kms1"), 1), 11);
    ASSERT_EQ(word(stored("_Bls1"), 1), 11);
    ASSERT_EQ(stored("DIBs")[0], 5);
    ASSERT_EQ(stored("DIBWD")[0], 6);
    ASSERT_EQ(storedChannels()[2].Board, 2); // board 2's second camera

    // The capture driver is removed: no board is found, and the window says so.
    boards->btModels.clear();
    ASSERT_TRUE(start());
    EXPECT_EQ(main().BoardCount, 1);
    ASSERT_EQ(boxes.size(), 1u);
    // rfind with position 0 tests only how the text begins. The 3 leaves out the IP pseudo-board,
    // which is what the board count of 1 stands for.
    EXPECT_EQ(boxes[0].text.rfind("Найдено видеобластеров: 0 из 3", 0), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[0].caption, "Предупреждение");
    runStartPass();
    closeMain();
    program.reset();
    // Compared after closing, so it covers the start, its first pass and the shutdown.
    EXPECT_EQ(allValues(), configured) << "the start without boards changed the stored configuration";

    // Installed again: every stored link, count and board is there.
    boards->btModels = kThreeBoards;
    // Removes the warning of the start without boards, which would fail the check for no boxes.
    boxes.clear();
    ASSERT_TRUE(start());
    runStartPass();
    // boxes[0] is read only when the expectation fails, and then there is at least one box.
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    EXPECT_EQ(allValues(), configured);
    // The stored values are compared above; from here on it is what the running program loaded
    // from them.
    EXPECT_EQ(config().BoardCams[1], 4);
    EXPECT_EQ(config().Dib[0][0], 5);
    EXPECT_EQ(config().DibWd[0], 6);
    EXPECT_EQ(config().Bls[0].Link[0], 11);
    closeMain();
    program.reset();

    // Without the boards again, the user's own apply stores what the window shows.
    boards->btModels.clear();
    ASSERT_TRUE(start());
    runStartPass();
    // No field is edited: entering edit mode and applying is enough to replace the stored board 2
    // and DI board with zeros.
    main().ButKon->Click();
    program->app().runFor(250);
    main().SetKonf->Click();
    EXPECT_EQ(word(stored("_Bls2"), 0), 0);
    EXPECT_EQ(stored("DIBs")[0], 0);
}

TEST_F(ZelTestStartUp, ClosingStopsEveryCaptureBoardThenClosesCapHub) {
    boards->btModels = {1, 1};
    boards->p7134 = 1;
    ASSERT_TRUE(start());
    runStartPass();
    // Drops the set-up calls of the start, so that those counted below come from the closing
    // alone.
    boards->setUps.clear();
    closeMain();
    program->app().runFor(10);
    // Two Bt878 boards and one P7134 board; the IP pseudo-board gets no set-up call.
    ASSERT_EQ(boards->setUps.size(), 3u);
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(boards->setUps[b].mode, 0);
    EXPECT_EQ(boards->openHandles(), 0);
    EXPECT_TRUE(program->app().Terminated);
}

} // namespace
} // namespace zeltest_test
