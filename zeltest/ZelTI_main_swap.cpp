// The serial driver swap: a serial switcher's COM port served by the maker's serial driver gets
// the standard driver instead. The swap needs two restarts, so its state lives in the registry
// value "AutoRun" and the program registers itself to run at the next starts.
#include <chrono>
#include <thread>

#include "platform/os/message_box.h"
#include "platform/os/process.h"
#include "platform/os/restart.h"
#include "platform/os/windows_path.h"
#include "platform/registry/registry.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

namespace {

constexpr const char* kRunKey = "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr uint32_t kRestartReason = 4;
const char* const kRemovedMessage = "  Сейчас будет переустанавливаться Serial-драйвер \n"
                                    " После закрытия этого окна компьютер будет перегружен";
const char* const kInstalledMessage = "  Serial-драйвер установлен \n"
                                      " После закрытия этого окна компьютер будет перегружен";

uint32_t infoBox() {
    return zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONINFORMATION;
}

// Switcher families on a COM port of the PC.
bool serialSwitcher(int32_t type) {
    return type / 100 == 1 || type / 100 == 4;
}

} // namespace

int TMainFormT::GetSerialVers(int) {
    uint8_t in = 0, out = 0;
    if (ComHandle && ComHandle->deviceIoControl(zel::serial::kIoctlSerialVersion, &in, 1, &out, 1) &&
        out == zel::serial::kMakerDriverAnswer)
        return 0;
    return -2;
}

void TMainFormT::WriteRegistrySD(uint8_t state) {
    try {
        zel::reg::Key::create(kZelKeyPath).writeBinary("AutoRun", {&state, 1});
        SerialSwapState = state;
    } catch (const zel::reg::Error&) {
        // Not stored: the swap goes on from the state it had at the next start.
    }
}

void TMainFormT::SetAutoRun(int on) {
    try {
        auto key = zel::reg::Key::open(zel::reg::Hive::LocalMachine, kRunKey);
        if (!key)
            return;
        const auto program = zel::os::programFolder() / zel::os::hostFileName("ZelTest.exe");
        key->writeString("ZelTest", on != 0 ? program.string() : std::string());
    } catch (const zel::reg::Error&) {
    }
}

void TMainFormT::MyReBoot() {
    zel::os::enableShutdownPrivilege();
    zel::os::requestRestart(zel::os::EWX_REBOOT, kRestartReason);
}

void TMainFormT::startWdreg(const std::vector<std::string>& args, bool wait) {
    // What the tool does with its arguments is its own business; its result is not looked at.
    zel::os::startProgram(WdregPath, args, wait);
}

void TMainFormT::CheckSerialDriver() {
    const HwConfigRec& cfg = *HwConfig;
    int s = 0;
    while (s < kMaxSwitchers && !serialSwitcher(cfg.Kms[s].Type))
        ++s;
    if (s == kMaxSwitchers)
        return;
    if (!ResetPort(cfg.Kms[s].ComPort - 1, 0)) {
        Application->MessageBox("Ошибка инициализации порта", "Ошибка",
                                zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONERROR);
        return;
    }
    const int r = GetSerialVers(cfg.Kms[s].ComPort);
    ClosePort();
    if (r != 0)
        return;
    Application->MessageBox(kRemovedMessage, "Сообщение", infoBox());
    startWdreg({" -name", " \"serial\" ", " -file", " serialzel", " delete"}, false);
    WriteRegistrySD(1);
    SetAutoRun(1);
    MyReBoot();
    throw ProgramEnd{0};
}

void TMainFormT::ContinueSerialSwap() {
    switch (SerialSwapState) {
    case 1:
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        startWdreg({" -name", " \"serial\" ", " -file", " serial", " -startup", " boot", " create"}, true);
        Application->MessageBox(kInstalledMessage, "Сообщение", infoBox());
        WriteRegistrySD(2);
        SetAutoRun(1);
        MyReBoot();
        throw ProgramEnd{0};
    case 2:
        WriteRegistrySD(3);
        SetAutoRun(0);
        break;
    default:
        break;
    }
}

} // namespace zeltest
