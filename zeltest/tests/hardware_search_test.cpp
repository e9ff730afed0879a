// The hardware search: board probes through CapHub on fake capture devices, and the COM port
// searches against the simulated serial devices (each on its own pseudo-terminal, entered in the
// serial-port map).
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/hw/machine.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

class ZelTestHardwareSearch : public ZelTestFixture {
  protected:
    void startSerialDevices(const char* description) {
        serial = zel::hw::Machine::fromJson(nlohmann::json::parse(description), "search test");
        serial->startSerial();
    }
    void TearDown() override {
        program.reset();
        serial.reset();
        ZelTestFixture::TearDown();
    }
    std::unique_ptr<zel::hw::Machine> serial;
};

// Board probes only: no COM port is in the map.
TEST_F(ZelTestHardwareSearch, BoardProbesFindWatchdogsAndBoardSwitchers) {
    // Chip 0: a link-chain switcher; chip 1: an 816 and a watchdog; chip 2: no candidate (its
    // state probe acknowledged); then an SAA7134 board, never probed.
    boards->btModels = {1, 1, 1};
    boards->p7134 = 1;
    boards->probeFlags = {{{0, 2}, 1}, {{0, 11}, 0}, {{1, 2}, 1}, {{1, 7}, 8}, {{2, 2}, 0}, {{2, 7}, 0}};
    boards->watchdogChips = {1, 2};
    ASSERT_TRUE(start());
    runStartPass();
    boxes.clear();
    main().TestBtn->Click();

    EXPECT_EQ(main().BoardI2cState[0], 2);
    EXPECT_EQ(main().BoardI2cState[1], 2);
    EXPECT_EQ(main().BoardI2cState[2], 0);
    EXPECT_EQ(main().BoardI2cState[3], 0);
    EXPECT_EQ(main().KmsFoundType[0], 313);
    EXPECT_EQ(main().KmsFoundPort[0], 1);
    EXPECT_EQ(main().KmsFoundType[1], 816);
    EXPECT_EQ(main().KmsFoundPort[1], 2);
    EXPECT_EQ(main().KmsFoundType[2], 0);
    // Only the candidate carries a watchdog mark.
    EXPECT_EQ(config().WdInt[0], 0);
    EXPECT_EQ(config().WdInt[1], 0x82);
    EXPECT_EQ(config().WdInt[2], 0);
    // Each board switcher is wired from its output 1 to its board's input 1, and stored at once.
    EXPECT_EQ(config().Kms[0].Link[0], 11);
    EXPECT_EQ(config().Bls[0].Link[0], 11);
    EXPECT_EQ(config().Kms[1].Link[0], 21);
    EXPECT_EQ(config().Bls[1].Link[0], 21);
    std::vector<uint8_t> kms2 = stored("_Kms2");
    ASSERT_EQ(kms2.size(), 24u);
    KmsRec k{};
    std::memcpy(&k, kms2.data(), sizeof k);
    EXPECT_EQ(k.Type, 816);
    EXPECT_EQ(k.ComPort, 2);
    EXPECT_EQ(stored("WDINT")[1], 0x82);
    // The view shows them; every probed board was stopped again.
    EXPECT_TRUE(main().Komm[1]->Visible);
    EXPECT_EQ(main().Komm[1]->Caption, "                DEV-2   16 x 8");
    EXPECT_TRUE(main().PanWDINT[1]->Visible);
    EXPECT_EQ(boards->setUps.back().mode, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Поиск оборудования закончен");
    EXPECT_EQ(boxes[0].caption, "Сообщение");
    EXPECT_TRUE(main().ButKon->Enabled);
    EXPECT_FALSE(main().DelKonf->Enabled);
}

TEST_F(ZelTestHardwareSearch, NotebookCardAloneIsNotProbed) {
    boards->notebook = 1;
    ASSERT_TRUE(start());
    runStartPass();
    boards->setUps.clear();
    main().TestBtn->Click();
    EXPECT_TRUE(boards->setUps.empty());
    EXPECT_EQ(boards->i2cRequests, 0);
    EXPECT_EQ(main().KmsFoundType[0], 0);
}

// The user closes the window while the search runs: the search ends its work and stores what it
// found, then the window closes.
TEST_F(ZelTestHardwareSearch, CloseDuringTheSearchClosesTheWindowWhenTheSearchEnds) {
    boards->btModels = {1, 1};
    ASSERT_TRUE(start());
    runStartPass();
    boxes.clear();
    bool asked = false;
    // The window's close box, as the window system posts it while the search shows its steps.
    program->app().after(5, [&] {
        asked = true;
        program->app().post([this] { main().Close(); });
    });
    main().TestBtn->Click();
    ASSERT_TRUE(asked);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "Поиск оборудования закончен");
    EXPECT_FALSE(main().Visible) << "the close was dropped";
    EXPECT_TRUE(program->app().Terminated);
    EXPECT_EQ(main().CapHubOpened, 0);
}

const char* kSerialDevices = R"({
  "cameras": [ {"id": "c0", "number": 10}, {"id": "c1", "number": 11} ],
  "serial": [
    {"type": "switcher-old", "com": 3, "id": "old", "typeCode": 108, "inputs": ["c0", "c1"]},
    {"type": "switcher-nx4", "com": 4, "id": "nx4", "typeCode": 416, "inputs": ["c0", "c1"]},
    {"type": "digital-input", "com": 5, "modules": [11, 9, 8, 0]},
    {"type": "watchdog", "com": 17}
  ]
})";

// Holds up the simulated devices' thread again and again, as a loaded machine does: a signal makes
// it sleep longer than a reader's whole window for a reply, every few of its windows.
class DevicesHeldUp {
  public:
    DevicesHeldUp() {
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            const timespec held{0, 250'000'000};
            nanosleep(&held, nullptr);
        };
        sigaction(kSignal, &sa, &before_);
        const pid_t thread = deviceThread();
        EXPECT_GT(thread, 0) << "no thread of the simulated devices";
        holder_ = std::thread([this, thread] {
            while (!done_ && thread > 0) {
                ::syscall(SYS_tgkill, ::getpid(), thread, kSignal);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
    }
    ~DevicesHeldUp() {
        done_ = true;
        holder_.join();
        sigaction(kSignal, &before_, nullptr);
    }

  private:
    static pid_t deviceThread() {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "zel-serial-dev")
                return static_cast<pid_t>(std::stol(task.path().filename().string()));
        }
        return -1;
    }
    static inline const int kSignal = SIGRTMIN + 5;
    struct sigaction before_ {};
    std::atomic<bool> done_{false};
    std::thread holder_;
};

// The COM searches on the simulated devices; the shown configuration lists what they found. The
// devices answer at once, as on a real line, however late the machine lets their thread run.
class SearchOnComPorts : public ZelTestHardwareSearch, public ::testing::WithParamInterface<bool> {};

TEST_P(SearchOnComPorts, SwitchersDigitalInputBoardAndWdBoardAreFound) {
    startSerialDevices(kSerialDevices);
    boards->btModels = {1};
    ASSERT_TRUE(start());
    runStartPass();
    boxes.clear();
    {
        std::optional<DevicesHeldUp> held;
        if (GetParam())
            held.emplace();
        main().TestBtn->Click();
    }

    EXPECT_EQ(main().ComPortMark[2], 1);
    EXPECT_EQ(main().ComPortMark[3], 1);
    EXPECT_EQ(main().ComPortMark[4], 2);
    EXPECT_EQ(main().KmsFoundType[0], 108);
    EXPECT_EQ(main().KmsFoundPort[0], 3);
    EXPECT_EQ(main().KmsFoundType[1], 416);
    EXPECT_EQ(main().KmsFoundPort[1], 4);
    // Modules 11, 9 and 8 answer; the empty place does not.
    const uint8_t dib[6] = {5, 3, 11, 9, 8, 0};
    EXPECT_EQ(std::vector<uint8_t>(config().Dib[0], config().Dib[0] + 6), std::vector<uint8_t>(dib, dib + 6));
    EXPECT_EQ(config().DibCount, 1);
    EXPECT_EQ(config().DibWd[0], 17);
    EXPECT_EQ(main().WdFoundPort, 17);

    EXPECT_EQ(stored("DIBs")[0], 5);
    EXPECT_EQ(stored("DIBWD")[0], 17);
    EXPECT_TRUE(main().Komm[0]->Visible);
    EXPECT_EQ(main().Komm[0]->Caption, "                COM-3   8 x 1");
    EXPECT_EQ(main().Komm[1]->Caption, "                COM-4   16 x 4");
    EXPECT_TRUE(main().ExtK[1]->Visible);
    EXPECT_TRUE(main().pDIB[0]->Visible);
    EXPECT_EQ(main().pDIB[0]->Caption, "                 ZEL-DI (28-2) COM-5");
    EXPECT_TRUE(main().PanWD->Visible);
    EXPECT_EQ(main().PanWD->Caption, "                 ZEL-WD/DI (8-0) COM-17");
    EXPECT_EQ(main().StatusBar->SimpleText, "");
    ASSERT_EQ(boxes.size(), 1u) << boxes[0].text;
    EXPECT_EQ(boxes[0].text, "Поиск оборудования закончен");
}

INSTANTIATE_TEST_SUITE_P(ZelTestHardwareSearch, SearchOnComPorts, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "DevicesHeldUp" : "DevicesOnTime"; });

} // namespace
} // namespace zeltest_test
