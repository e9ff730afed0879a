#pragma once
// A fresh simulated machine for each test: its own machine root and registry, fake capture
// devices, message boxes recorded and answered, virtual time, and ZelTest's application built
// without a display.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"
#include "zeltest/ZelTestApp.h"
#include "zeltest/tests/fake_bt878.h"

namespace zeltest_test {

struct Box {
    std::string text, caption;
    uint32_t flags;
};

class ZelTestFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the program and runs its entry; false when the program ended there.
    bool start(std::vector<std::string> args = {});
    // Runs the loop for a second and on until the start-up pass (two ticks of 300 ms that enter
    // editing and apply) is done: on a busy machine its ticks come later than their 300 ms, and
    // what a test does before the apply, the apply undoes.
    void runStartPass();
    zeltest::TMainFormT& main() { return *program->mainForm(); }
    HwConfigRec& config() { return *program->mainForm()->Config(); }
    // Message boxes are recorded and answered with their default button.
    void recordBoxes();
    // Ends the program the way the user does.
    void closeMain();

    // Registry helpers on the configuration key.
    static zel::reg::Key zelKey();
    static std::vector<uint8_t> stored(const std::string& name);
    static void store(const std::string& name, const void* bytes, size_t n);
    template <class T> static void storeRecord(const std::string& name, const T& record) {
        store(name, &record, sizeof record);
    }
    // Every value of the configuration key, name and bytes.
    static std::vector<std::pair<std::string, std::vector<uint8_t>>> allValues();
    std::vector<ChanRec> storedChannels();
    // The default installation's serial boards as the search stores them: the DI board on COM
    // kDiCom (modules 11, 9 with outputs, and 8; every line on) and the WD board on COM kWdCom.
    static constexpr int kDiCom = 5, kWdCom = 6;
    void storeSerialBoards();
    // Wires output `output` of switcher s (of `type`, on `port`) to input 1 of `board`.
    void wire(int s, int output, int board, int32_t type, int32_t port);

    zel::os::ScopedMachineRoot root;
    std::shared_ptr<FakeBoards> boards = std::make_shared<FakeBoards>();
    std::vector<Box> boxes;
    std::unique_ptr<zeltest::ZelTestApp> program;
};

} // namespace zeltest_test
