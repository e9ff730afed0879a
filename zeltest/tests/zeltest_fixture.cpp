/*
 * Surrounds each test with simulated devices, a virtual counter and recorded message boxes, and
 * gives it helpers to seed and read configuration. SetUp installs the process-wide hooks before
 * start builds the program, and runStartPass then drives its loop. Some helpers go through the
 * registry key, while storeSerialBoards and wire edit the running form's records directly, so they
 * need a started program.
 */
#include "zeltest/tests/zeltest_fixture.h"

#include <algorithm>
#include <cstring>

#include "platform/os/device_io.h"
#include "platform/os/message_box.h"
#include "platform/os/perf_counter.h"

namespace zeltest_test {

void ZelTestFixture::SetUp() {
    zel::os::setVirtualCounter(true);
    zel::os::setDeviceProvider(boards);
    recordBoxes();
}

void ZelTestFixture::recordBoxes() {
    zel::os::setMessageBoxHook([this](const std::string& text, const std::string& caption, uint32_t flags) {
        boxes.push_back({text, caption, flags});
        return zel::os::defaultButtonResult(flags);
    });
}

// The program goes first, so its destruction still runs with the simulated devices and the box
// hook, which captures this fixture.
void ZelTestFixture::TearDown() {
    program.reset();
    zel::os::setMessageBoxHook({});
    zel::os::setDeviceProvider(nullptr);
    zel::os::setVirtualCounter(false);
}

bool ZelTestFixture::start(std::vector<std::string> args) {
    program = std::make_unique<zeltest::ZelTestApp>(std::move(args));
    if (!program->start())
        return false;
    program->mainForm()->Show(); // as the message loop does first
    return true;
}

void ZelTestFixture::runStartPass() {
    program->app().runFor(1000);
    zeltest::TMainFormT* form = program->mainForm();
    if (form && form->Timer2.Enabled && form->StartTicks < 2)
        program->app().runUntil([form] { return form->StartTicks >= 2; }, 60'000);
}

void ZelTestFixture::closeMain() {
    program->mainForm()->Close();
}

zel::reg::Key ZelTestFixture::zelKey() {
    return zel::reg::Key::create(kZelKeyPath);
}

std::vector<uint8_t> ZelTestFixture::stored(const std::string& name) {
    return zelKey().readBinary(name).value_or(std::vector<uint8_t>{});
}

void ZelTestFixture::store(const std::string& name, const void* bytes, size_t n) {
    zelKey().writeBinary(name, {static_cast<const uint8_t*>(bytes), n});
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> ZelTestFixture::allValues() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (const zel::reg::Value& v : zelKey().values())
        out.emplace_back(v.name, v.data);
    // Sorted by name, then bytes, so comparing two snapshots does not depend on enumeration order.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<ChanRec> ZelTestFixture::storedChannels() {
    const std::vector<uint8_t> raw = stored("Channels");
    // Integer division drops a trailing partial record; an absent value gives an empty list.
    std::vector<ChanRec> out(raw.size() / sizeof(ChanRec));
    std::memcpy(out.data(), raw.data(), out.size() * sizeof(ChanRec));
    return out;
}

void ZelTestFixture::storeSerialBoards() {
    const uint8_t record[6] = {kDiCom, 3, 11, 9, 8, 0};
    std::memcpy(config().Dib[0], record, sizeof record);
    std::memset(config().Dib[0] + 8, 0x55, 16);
    config().DibCount = 1;
    main().DibNumFirst[0] = 1;
    // The three modules' lines are numbered through: 11 + 9 + 8 = 28.
    main().DibNumLast[0] = 28;
    config().DibWd[0] = kWdCom;
    config().DibWd[1] = 1;
    config().DibWd[2] = 8;
    std::memset(config().DibWd + 8, 0x55, 4);
}

// Numbers are one-based, and both ends of the link are written: switcher 2, output 3, board 4 puts
// 41 in Kms[1].Link[2] and 23 in Bls[3].Link[0]. An output above 9 would spill into the switcher's
// digit.
void ZelTestFixture::wire(int s, int output, int board, int32_t type, int32_t port) {
    KmsRec& k = config().Kms[s - 1];
    k.Type = type;
    k.ComPort = port;
    k.Link[output - 1] = board * 10 + 1;
    config().Bls[board - 1].Link[0] = s * 10 + output;
}

} // namespace zeltest_test
