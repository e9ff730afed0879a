// The serial driver swap across three starts of the program: the apply finds the maker's driver on
// a serial switcher's port, the next start installs the standard driver, the third clears the Run
// entry. The driver tool is the stand-in that records its arguments; restarts are only recorded.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/message_box.h"
#include "platform/os/process.h"
#include "platform/os/restart.h"
#include "platform/serial/serial_port.h"
#include "zeltele/tests/pty_device.h"
#include "zeltest/tests/zeltest_fixture.h"

namespace zeltest_test {
namespace {

constexpr const char* kRunKey = "HKEY_LOCAL_MACHINE\\SoftWare\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kServices = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";

std::vector<std::string> lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

class SerialSwap : public ZelTestFixture {
  protected:
    void SetUp() override {
        ZelTestFixture::SetUp();
        zel::reg::Key::create(kRunKey);
        zel::reg::Key::create(std::string(kServices) + "serialzel");
    }
    // Applies a configuration with the given switchers: {type, COM port} each.
    void applyWithSwitchers(std::vector<std::pair<int32_t, int32_t>> switchers) {
        for (size_t s = 0; s < switchers.size(); ++s) {
            main().KmsFoundType[s] = switchers[s].first;
            main().KmsFoundPort[s] = switchers[s].second;
        }
        main().SetKonfClick(nullptr);
    }
    static std::optional<std::string> runEntry() { return zel::reg::Key::open(kRunKey)->readString("ZelTest"); }
    static std::vector<std::string> wdregCalls() { return lines(zel::os::machineRoot() / "wdreg.log"); }
    // Whether the driver tool that ZelTest starts without waiting has ended (it writes its record
    // last), within ten seconds. Its processes are looked for, not only the one ZelTest started: a
    // sanitizer build's leak check runs in a process of the tool's own as it ends.
    static bool wdregEnded() {
        for (int i = 0; i < 2000; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
            const auto all = zel::os::processList();
            if (std::none_of(all.begin(), all.end(), [](const auto& p) { return p.imagePath.filename() == "wdreg"; }))
                return true;
        }
        return false;
    }
    static size_t restarts() { return lines(zel::os::restartLogPath()).size(); }
};

TEST_F(SerialSwap, RunsItsStatesAcrossThreeStarts) {
    zeltele::test::PtyCamera switcherLine(3);
    ASSERT_TRUE(start());
    // The first serial switcher's port is asked (COM 5 has no line); the maker's driver answers.
    EXPECT_THROW(applyWithSwitchers({{312, 7}, {104, 3}, {401, 5}}), zeltest::ProgramEnd);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "  Сейчас будет переустанавливаться Serial-драйвер \n"
                             " После закрытия этого окна компьютер будет перегружен");
    EXPECT_EQ(boxes[0].flags, zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONINFORMATION);
    EXPECT_EQ(stored("AutoRun"), std::vector<uint8_t>{1});
    const std::string exe = (zel::os::programFolder() / "ZelTest").string();
    EXPECT_EQ(runEntry(), exe);
    EXPECT_EQ(restarts(), 1u);
    // The removal is started without waiting: wait for its record, and for the tool to end.
    program.reset();
    for (int i = 0; i < 2000 && wdregCalls().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(wdregEnded()) << "wdreg still runs";
    ASSERT_EQ(wdregCalls(), std::vector<std::string>{"[ -name] [ \"serial\" ] [ -file] [ serialzel] [ delete]"});
    EXPECT_FALSE(zel::serial::makerSerialDriverInstalled());

    // Second start: the standard driver is installed (the tool is waited for) and the machine restarts.
    boxes.clear();
    program.reset();
    EXPECT_FALSE(start());
    EXPECT_EQ(program->exitCode(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "  Serial-драйвер установлен \n После закрытия этого окна компьютер будет перегружен");
    ASSERT_EQ(wdregCalls().size(), 2u);
    EXPECT_EQ(wdregCalls()[1], "[ -name] [ \"serial\" ] [ -file] [ serial] [ -startup] [ boot] [ create]");
    EXPECT_EQ(zel::reg::Key::open(std::string(kServices) + "serial")->readDword("Start"), 0u);
    EXPECT_EQ(stored("AutoRun"), std::vector<uint8_t>{2});
    EXPECT_EQ(runEntry(), exe);
    EXPECT_EQ(restarts(), 2u);

    // Third start: the swap ends and the program starts as usual.
    boxes.clear();
    program.reset();
    ASSERT_TRUE(start());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(stored("AutoRun"), std::vector<uint8_t>{3});
    EXPECT_EQ(runEntry(), "");
    EXPECT_EQ(main().StartComplete, 1);
    // The standard driver does not answer: a later apply changes nothing.
    applyWithSwitchers({{104, 3}});
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(restarts(), 2u);
    EXPECT_EQ(wdregCalls().size(), 2u);
}

TEST_F(SerialSwap, PortThatDoesNotOpenIsReportedAndNothingElseHappens) {
    ASSERT_TRUE(start());
    applyWithSwitchers({{401, 6}});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Ошибка инициализации порта");
    EXPECT_EQ(boxes[0].flags, zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONERROR);
    EXPECT_TRUE(stored("AutoRun").empty() || stored("AutoRun") == std::vector<uint8_t>{0});
    EXPECT_EQ(restarts(), 0u);
}

TEST_F(SerialSwap, WithoutASerialSwitcherOrWithTheSwapDoneNothingHappens) {
    zeltele::test::PtyCamera line(3);
    const uint8_t done = 3;
    store("AutoRun", &done, 1);
    ASSERT_TRUE(start());
    applyWithSwitchers({{312, 3}});
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(stored("AutoRun"), std::vector<uint8_t>{3});
    EXPECT_FALSE(runEntry().has_value());
    EXPECT_EQ(restarts(), 0u);
    EXPECT_TRUE(wdregCalls().empty());
}

} // namespace
} // namespace zeltest_test
