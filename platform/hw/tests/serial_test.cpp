/*
 * Talks to the emulated serial devices from the host's side and checks their answers byte by byte.
 * A fixture builds one machine with six devices on COM3 to COM8 and starts them, which gives each
 * a pseudo-terminal; a test opens one through Line at a chosen rate, sends a command and compares
 * the reply. Effects that have no reply are read from the device object, with a bounded wait
 * because the device works at its own pace. The first and last tests cover the registry's port map
 * and the system's port layer that finds devices through it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/hw/bt878_chip.h"
#include "platform/hw/machine.h"
#include "platform/hw/serial_devices.h"
#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial_port.h"

using namespace zel::hw;

namespace {

// The host's end of a device's pseudo-terminal, opened like a COM port: raw, at a rate.
class Line {
public:
    Line(const std::string& path, speed_t speed, bool evenParity = false)
    {
        // O_NOCTTY keeps the device from becoming the test's controlling terminal. O_NONBLOCK
        // leaves the waiting to poll, which has a time limit.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_GE(fd_, 0) << path;
        termios t{};
        tcgetattr(fd_, &t);
        // Raw mode turns off echo, line editing and signal characters; without it bytes such as
        // 0x03, which ends the frames here, would be acted on and not passed through.
        cfmakeraw(&t);
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        // Has to come after cfmakeraw, which clears the parity flag.
        if (evenParity)
            t.c_cflag |= PARENB;
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~Line() { ::close(fd_); }
    void send(std::vector<uint8_t> bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    // Reads until `n` bytes came or `ms` passed (a generous limit; devices answer at once).
    std::vector<uint8_t> read(size_t n, int ms = 2000)
    {
        std::vector<uint8_t> out;
        // A fixed end time, so that a reply arriving in pieces does not extend the limit with each
        // piece.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            // Covers both a timeout and an interrupted poll; the loop works out the time left
            // again and decides there.
            if (::poll(&p, 1, left) <= 0)
                continue;
            uint8_t b[64];
            // Asks for no more than is still missing, so bytes of a following reply stay in the
            // line for the next read.
            ssize_t k = ::read(fd_, b, std::min(sizeof b, n - out.size()));
            if (k > 0)
                out.insert(out.end(), b, b + k);
        }
        // May hold fewer than n bytes, or none, when the time ran out.
        return out;
    }

private:
    int fd_ = -1;
};

// The port numbers, type codes and rates here are repeated in the tests below, so a change has to
// be made in both places.
const char* kSerial = R"({
  "cameras": [ {"id": "c0", "number": 10}, {"id": "c1", "number": 11}, {"id": "c2", "number": 12} ],
  "serial": [
    {"type": "switcher-old", "com": 3, "id": "old", "typeCode": 124, "inputs": ["c0", "c1", "c2"]},
    {"type": "switcher-nx4", "com": 4, "id": "nx4", "typeCode": 416, "inputs": ["c0", "c1", "c2"]},
    {"type": "digital-input", "com": 5, "modules": [11, 9, 8, 0]},
    {"type": "watchdog", "com": 6},
    {"type": "ptz", "com": 7, "protocol": 3, "address": 1, "baud": 2400},
    {"type": "ptz", "com": 8, "protocol": 6, "address": 9, "baud": 9600}
  ],
  "pci": [ {"type": "bt878", "bus": 0, "slot": 1, "inputs": [{"from": "nx4", "output": 2}]} ]
})";

class SerialDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine = Machine::fromJson(nlohmann::json::parse(kSerial), "t");
        machine->startSerial();
    }
    std::string path(int com) { return machine->serialDevice(com)->ptyPath(); }

    // Declared before machine, so it is in place when the machine starts and is still there when
    // the machine is destroyed.
    zel::os::ScopedMachineRoot root;
    std::unique_ptr<Machine> machine;
};

} // namespace

TEST_F(SerialDevices, PortsAreEnteredInTheSerialPortMap)
{
    auto key = zel::reg::Key::open("HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM");
    ASSERT_TRUE(key);
    // A second machine on the same ports (another process) takes them over; the first one's
    // entries go, a real port's entry for another COM stays.
    key->writeString("/dev/ttyS0", "COM1");
    auto second = Machine::fromJson(nlohmann::json::parse(kSerial), "t");
    second->startSerial();
    // The second machine's six ports and the real one make 7. Entries left over from the first
    // machine would raise that to 13.
    EXPECT_EQ(key->valueNames().size(), machine->serialPorts().size() + 1);
    for (auto& e : second->serialPorts())
        EXPECT_EQ(key->readString(e.ptyPath), "COM" + std::to_string(e.comPort));
    second->stopSerial();
    // The first machine has lost its entries to the second, so it is stopped and started again to
    // enter its ports anew.
    machine->stopSerial();
    machine->startSerial();
    for (auto& e : machine->serialPorts())
        EXPECT_EQ(key->readString(e.ptyPath), "COM" + std::to_string(e.comPort));
    machine->stopSerial();
    EXPECT_EQ(key->valueNames(), std::vector<std::string>{"/dev/ttyS0"});
}

TEST_F(SerialDevices, OldProtocolSwitcherAnswersItsIdentityAndSwitches)
{
    Line line(path(3), B9600);
    line.send({0xFF, 0x02, 0x30, 0x30, 0x03});
    auto r = line.read(10);
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], 0x02);
    // The type code comes as two digits counted from 0x30, the low one first: 124 is 100 + 8 + 16
    // * 1, so the bytes are 0x38 and 0x31.
    EXPECT_EQ(100 + (r[1] - 0x30) + 16 * (r[2] - 0x30), 124);
    line.send({2});
    auto* sw = dynamic_cast<SerialSwitcher*>(machine->serialDevice(3));
    // The switch sends no reply to wait for, so its state is looked at every 5 ms, for about a
    // second at most.
    for (int i = 0; i < 200 && sw->selected(0) != 2; ++i)
        usleep(5000);
    EXPECT_EQ(sw->selected(0), 2);
}

TEST_F(SerialDevices, DevicesAnswerOnlyAtTheirOwnRate)
{
    // The same request as in the test before, which was answered at 9600.
    Line line(path(3), B19200);
    line.send({0xFF, 0x02, 0x30, 0x30, 0x03});
    // Silence can be shown only by waiting it out, so the limit is shorter than the usual 2 s.
    EXPECT_TRUE(line.read(10, 300).empty());
    EXPECT_GT(machine->serialDevice(3)->garbledBytes(), 0u);
}

TEST_F(SerialDevices, Nx4SwitcherIdentitySwitchingAndConsoleKeys)
{
    Line line(path(4), B19200);
    line.send({'Z'});
    auto r = line.read(10);
    ASSERT_EQ(r.size(), 10u);
    // Same digits as the older switcher's but counted from 400: 416 is 400 + 0 + 16 * 1.
    EXPECT_EQ(400 + (r[1] - 0x30) + 16 * (r[2] - 0x30), 416);
    EXPECT_EQ(r[5], '2');
    // The byte holds the output times 32 plus the camera, with the top bit set: 0x80 + 64 + 1 is
    // 0xC1.
    line.send({static_cast<uint8_t>(0x80 + 2 * 32 + 1)}); // camera 1 onto output 2
    auto* sw = dynamic_cast<Nx4Switcher*>(machine->serialDevice(4));
    for (int i = 0; i < 200 && sw->selected(2) != 1; ++i)
        usleep(5000);
    EXPECT_EQ(sw->selected(2), 1);
    // Output 2 feeds the capture chip's input 0.
    ASSERT_NE(machine->bt878Chips()[0]->selectedCamera(), nullptr);
    EXPECT_EQ(machine->bt878Chips()[0]->selectedCamera()->id(), "c1");
    // A key pressed on the console reaches the host without being asked for.
    sw->pressKey(0x35);
    EXPECT_EQ(line.read(1), std::vector<uint8_t>{0x35});
}

TEST_F(SerialDevices, DigitalInputBoardModulesAnswerAsTheProbeReadsThem)
{
    auto* board = dynamic_cast<DigitalInputBoard*>(machine->serialDevice(5));
    // Module 0 gets bits 0, 9 and 10. The first reply below carries them low byte first, as 0x01
    // and 0x06.
    board->setInputs(0, 0x0601);
    Line line(path(5), B19200);
    struct Case {
        uint8_t command;
        std::vector<uint8_t> reply;
    };
    // A command is 0x40 plus 4 times the module's place plus the outputs to set. 0x47 is place 1
    // with outputs 3, and its reply shows them as 3 << 9 = 0x0600.
    const Case cases[] = {
        {0x40, {0x02, 0x01, 0x06, 0x03}},          // 11 inputs as they are
        {0x47, {0x02, 0x00, 0x06, 0x03}},          // 9 inputs, outputs 3 echoed in bits 9-10
        {0x48, {0x02, 0x00, 0x00, 0x03}},          // 8 inputs, plain poll
        {0x49, {0x02, 0x00, 0xF0, 0x03}},          // 8 inputs asked for outputs: error nibble
        {0x4C, {}},                                // no module in place 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        line.send({c.command});
        // For the place without a module the read has to run out its time, so it gets 250 ms.
        EXPECT_EQ(line.read(4, c.reply.empty() ? 250 : 2000), c.reply);
    }
    // The outputs set by 0x47 are still there after the commands to the other modules.
    EXPECT_EQ(board->outputs(1), 3);
}

TEST_F(SerialDevices, WatchdogBoardAnswersItsLetters)
{
    auto* wd = dynamic_cast<WatchdogBoard*>(machine->serialDevice(6));
    wd->setInputs(0x5A);
    Line line(path(6), B19200);
    const std::pair<uint8_t, std::vector<uint8_t>> cases[] = {
        {'v', {'p'}}, {'q', {'q'}}, {'r', {'r'}}, {'p', {'p', 0x5A, 0x00, 0x03}}, {'s', {'s'}}};
    for (auto& [cmd, reply] : cases) {
        line.send({cmd});
        // Reads just as many bytes as expected, so the next letter's reply starts on a fresh byte.
        EXPECT_EQ(line.read(reply.size()), reply) << cmd;
    }
    EXPECT_GE(wd->restartRequestedAt(), 0);
}

TEST_F(SerialDevices, PtzCamerasDecodeAndRecordTheirFrames)
{
    {
        Line line(path(7), B2400);
        // The last byte is the sum of the five after 0xFF, modulo 256. The second frame gives 0x01
        // + 0x04 + 0x20 = 0x25, which is why 0x99 in the third is wrong.
        line.send({0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}); // Pelco-D stop, address 1
        line.send({0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25}); // pan left
        line.send({0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x99}); // bad check
    }
    auto* cam = dynamic_cast<PtzCamera*>(machine->serialDevice(7));
    // Waits for three frames, because the one with the bad check is recorded too, marked as such,
    // and not dropped.
    for (int i = 0; i < 400 && cam->frames().size() < 3; ++i)
        usleep(5000);
    auto frames = cam->frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].checkOk);
    EXPECT_EQ(frames[0].address, 1);
    EXPECT_EQ(frames[1].bytes[3], 0x04);
    EXPECT_TRUE(frames[1].checkOk);
    EXPECT_FALSE(frames[2].checkOk);

    // Computar-SD runs with even parity; address 9 is sent as F0 01.
    {
        // The host's parity has to match the camera's, just as the rate does.
        Line line(path(8), B9600, true);
        std::vector<uint8_t> f = {0xF0, 0x01, 0x00, 0x12, 0x00, 0x00};
        uint8_t x = 0;
        for (uint8_t b : f)
            x ^= b;
        // The check is the inverted XOR of the six bytes: F0, 01 and 12 give E3, and inverted that
        // is 1C.
        f.push_back(static_cast<uint8_t>(~x));
        line.send(f);
    }
    auto* sd = dynamic_cast<PtzCamera*>(machine->serialDevice(8));
    for (int i = 0; i < 400 && sd->frames().empty(); ++i)
        usleep(5000);
    ASSERT_EQ(sd->frames().size(), 1u);
    EXPECT_EQ(sd->frames()[0].address, 9);
    EXPECT_TRUE(sd->frames()[0].checkOk);
}

TEST_F(SerialDevices, PortLayerFindsDevicesThroughTheMapAndTheirLineSettings)
{
    // The system's own port layer: COM5 by the serial-port map, at the device's rate...
    std::string error;
    // The port is found by its COM number alone; no pseudo-terminal path is passed in, so the map
    // entry written by startSerial is what leads to it.
    auto port = zel::serial::SerialPort::openCom(5, &error);
    ASSERT_TRUE(port) << error;
    ASSERT_TRUE(port->configure({19200, 8, zel::serial::Parity::None, 1}));
    uint8_t cmd = 0x40;
    ASSERT_EQ(port->write(&cmd, 1), 1);
    uint8_t reply[4] = {};
    EXPECT_EQ(port->readWithTimeout(reply, 4, 2000), 4);
    EXPECT_EQ(reply[0], 0x02);
    EXPECT_EQ(reply[3], 0x03);
    // ...and not at another rate.
    ASSERT_TRUE(port->configure({9600, 8, zel::serial::Parity::None, 1}));
    // The write itself succeeds at the wrong rate; the mismatch shows only in the missing reply.
    ASSERT_EQ(port->write(&cmd, 1), 1);
    EXPECT_EQ(port->readWithTimeout(reply, 4, 300), 0);
}
