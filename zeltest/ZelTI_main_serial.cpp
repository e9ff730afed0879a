// The serial port layer of the main window: one COM port open at a time with fixed settings,
// reads that poll without blocking, and the exchanges with the switchers, digital-input boards
// and the WD board that sit on COM ports.
//
// The replies come from devices on real lines, so the reply windows and the pauses of an exchange
// pass on the wall clock (monotonic), whatever clock the window loop runs on.
#include <chrono>
#include <thread>

#include "platform/os/message_box.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/Pause.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t STX = 0x02, ETX = 0x03;
// The port is opened without flow control, so it always drains on a working line; a stalled one
// must not hold the window for ever.
constexpr int kDrainLimitMs = 2000;
constexpr int kPollMs = 50;

void linePause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ServeWindowsAfterPause();
}

// The model a switcher reports in bytes 1 and 2 of its reply: two digits "0" + nibble, low
// first. Bytes outside "0".."?" or a model of 100 and more (which would read as another family)
// are no switcher's reply: -1.
int replyModel(const uint8_t* b) {
    if (b[1] < 0x30 || b[1] > 0x3F || b[2] < 0x30 || b[2] > 0x3F)
        return -1;
    const int model = (b[1] - 0x30) + 16 * (b[2] - 0x30);
    return model < 100 ? model : -1;
}

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

} // namespace

bool TMainFormT::ResetPort(int port, int kind) {
    // Only one port is open at a time: whatever was open is closed first, so that no handle (and
    // no exclusive hold on a line) is left behind.
    ClosePort();
    if (port < 0)
        return false;
    ComHandle = zel::serial::SerialPort::openName("com" + std::to_string(port + 1));
    if (!ComHandle)
        return false;
    const zel::serial::LineSettings settings{kind == 4 ? 19200u : 9600u, 8, zel::serial::Parity::None, 1};
    if (!ComHandle->configure(settings)) {
        // No caller closes a port whose settings were refused: it is closed here.
        ClosePort();
        return false;
    }
    // DTR and RTS held off; a line without modem lines (a pseudo-terminal) has nothing to hold.
    ComHandle->setDtr(false);
    ComHandle->setRts(false);
    linePause(100);
    return true;
}

void TMainFormT::ClosePort() {
    if (!ComHandle)
        return;
    ComHandle->restoreSavedSettings();
    ComHandle.reset();
}

bool TMainFormT::WritePort(int command) {
    if (!ComHandle)
        return false;
    ComHandle->purge(true, false);
    std::vector<uint8_t> bytes;
    if (command == 4)
        bytes = {0x5A};
    else if (command == 1)
        bytes = {0xFF, STX, 0x30, 0x30, ETX};
    else if (command > 4)
        bytes = {static_cast<uint8_t>(command & 0xFF)};
    if (bytes.empty())
        return false;
    if (ComHandle->write(bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return false;
    ComHandle->drain(kDrainLimitMs);
    return true;
}

bool TMainFormT::WriteWD(uint8_t byte) {
    if (!ComHandle)
        return false;
    ComHandle->purge(true, false);
    if (ComHandle->write(&byte, 1) != 1)
        return false;
    ComHandle->drain(kDrainLimitMs);
    return true;
}

int TMainFormT::readFrame(uint8_t* frame, int length, int limitMs) {
    int count = 0;
    bool synchronised = false;
    // The window is the reader's own polls, one every 50 ms from the start: on a loaded machine a
    // pause lasts longer than asked, and a reply that came in time must not be lost for that. Once
    // the STX has come, the rest of the frame already at hand is taken in the same poll, so a reply
    // that a busy machine delivered a poll late still fits the window.
    const int polls = (limitMs + kPollMs - 1) / kPollMs;
    for (int poll = 0; ComHandle && poll < polls && count < length; ++poll) {
        uint8_t byte = 0;
        while (count < length && ComHandle->read(&byte, 1) == 1) {
            if (synchronised) {
                frame[count++] = byte;
            } else if (byte == STX) {
                frame[0] = byte;
                synchronised = true;
                count = 1;
            }
        }
        linePause(kPollMs);
    }
    return count;
}

int TMainFormT::ReadPort1() {
    uint8_t b[10] = {};
    if (readFrame(b, 10, 1000) != 10)
        return 0;
    const int model = replyModel(b);
    return model >= 0 ? 100 + model : 0;
}

int TMainFormT::ReadPort4() {
    uint8_t b[10] = {};
    if (readFrame(b, 10, 1000) != 10)
        return 0;
    if (b[5] != 0x32) {
        Application->MessageBox("Обнаружен коммутатор Nx4 старого типа", "Предупреждение",
                                zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONWARNING);
        return 0;
    }
    const int model = replyModel(b);
    return model >= 0 ? 400 + model : 0;
}

int TMainFormT::ReadPort5() {
    uint8_t b[4] = {};
    if (readFrame(b, 4, 200) != 4)
        return -1;
    if ((b[2] & 0xF0) == 0xF0)
        return -2;
    if (b[3] == ETX)
        return b[1] + 256 * b[2];
    return -1;
}

int TMainFormT::ReadPortWD(int count) {
    const int limit = count == 5 ? 4 : count;
    if (limit <= 0 || limit > 16)
        return -1; // no caller asks for more than a few bytes
    uint8_t b[16] = {};
    int kept = 0;
    const Clock::time_point start = Clock::now();
    // The window is m x 50 ms of the wall clock. A loaded machine may hold the reader past its end
    // (in a pause, or before its first look): the bytes at hand then still count, as they came in
    // time, so once the window is over the reader takes them and stops at the first empty read.
    while (ComHandle && kept < limit) {
        const bool open = limit * 50 > msSince(start);
        uint8_t byte = 0;
        const bool came = ComHandle->read(&byte, 1) == 1;
        if (came)
            b[kept++] = byte;
        else if (!open)
            break;
        if (open)
            linePause(1); // also between empty reads: the window is short, the thread need not spin
    }
    if (kept == 0)
        return -1;
    return kept == 4 && count == 4 ? b[1] : b[0];
}

int TMainFormT::AskNx4Switcher(int port) {
    int type = 0;
    if (ResetPort(port, 4)) {
        if (WritePort(4)) {
            linePause(50);
            type = ReadPort4();
        }
        ClosePort();
    }
    return type > 0 ? type : 0;
}

int TMainFormT::AskOldSwitcher(int port) {
    int type = 0;
    if (ResetPort(port, 1)) {
        if (WritePort(1)) {
            linePause(50);
            type = ReadPort1();
        }
        ClosePort();
    }
    return type > 0 ? type : 0;
}

int TMainFormT::AskDiBoard(int port, uint8_t groupCodes[4]) {
    int answered = 0;
    for (int g = 0; g < 4; ++g)
        groupCodes[g] = 0;
    if (!ResetPort(port, 4))
        return -1;
    bool errorSeen = false; // once a module answered with its error, commands stop at 0x4D
    for (int g = 0; g < 4; ++g) {
        int replies = 0, score = 0;
        for (int q = 0; q < 4; ++q) {
            int command = 0x40 + 4 * g + q;
            if (errorSeen && command > 0x4D)
                command = 0x4D;
            WritePort(command);
            linePause(50);
            const int r = ReadPort5();
            if (r == -1)
                continue;
            ++replies;
            if (r == -2) {
                score = 8;
                errorSeen = true;
            } else if (((r >> 9) & 3) == q) {
                ++score;
            }
        }
        if (replies == 4) {
            groupCodes[g] = score == 4 ? 9 : score == 8 ? 8 : 11;
            ++answered;
        }
    }
    ClosePort();
    return answered;
}

bool TMainFormT::AskWdBoard(int port) {
    int r = -1;
    if (ResetPort(port, 4)) {
        WriteWD(0x76);
        linePause(50);
        r = ReadPortWD(1);
        ClosePort();
    }
    return r == 0x70;
}

} // namespace zeltest
