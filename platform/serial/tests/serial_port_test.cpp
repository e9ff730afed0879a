/*
 * Tests the serial port layer against pseudo-terminals: the fixture holds the master end and plays
 * the device, while the port layer opens the slave end by COM number, name or path. Every test
 * creates a ScopedMachineRoot before it touches the port map or the registry. The device is
 * declared before the port that opens it, so the port is destroyed first, while its far end still
 * exists. Device and port run in one thread, so whatever one side is to read must already have
 * been written by the other.
 */
#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace zel::serial;

namespace {

// Milliseconds, as poll takes them. It is a limit and not a delay: a wait ends as soon as bytes
// arrive, so only a failing test spends the whole 30 seconds.
constexpr int kLongWait = 30000;

// A pseudo-terminal pair: the test plays the device on the master side, the port layer opens the
// slave through the COM port map.
class PtyDevice {
  public:
    // The slave can be opened only after grantpt and unlockpt have succeeded, so its name is asked
    // for last.
    PtyDevice() {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process;
        // O_CLOEXEC keeps the master out of programs it may start.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        // ptsname returns a static buffer that a later call overwrites, so the name is copied at
        // once.
        slave_ = ::ptsname(master_);
        // Raw mode from the start: a new pseudo-terminal echoes input and maps line ends, so the
        // device's own bytes could come back to it as if the port had sent them.
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
    }
    ~PtyDevice() { ::close(master_); }
    const std::string& slave() const { return slave_; }
    int master() const { return master_; }
    // The speed as the device sees it: the master reads the slave's termios.
    uint32_t baud() const {
        termios t{};
        ::tcgetattr(master_, &t);
        return lineSettingsOf(t).baud;
    }
    // Collects exactly n bytes, since the kernel may deliver them in pieces. On a timeout, an
    // error or a hangup it returns what it has, and the caller's comparison then shows what was
    // missing. The request is capped at n, so later bytes stay queued for the next call.
    std::string read(std::size_t n) const {
        std::string out;
        while (out.size() < n) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, kLongWait) <= 0)
                break;
            char buf[256];
            const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(r));
        }
        return out;
    }
    // A short write counts as a failure too. The assertion leaves only this helper, so the calling
    // test runs on after it.
    void write(const std::string& s) const {
        ASSERT_EQ(::write(master_, s.data(), s.size()), ssize_t(s.size()));
    }

  private:
    int master_ = -1;
    std::string slave_;
};

} // namespace

TEST(SerialPort, ComPortCarriesBytesBothWaysAtTheLineThatWasSet) {
    zel::os::ScopedMachineRoot root;
    PtyDevice device;
    registerComPort(3, device.slave());
    ASSERT_EQ(comDevicePath(3), device.slave());

    std::string error;
    auto port = SerialPort::openName("com3", &error);
    ASSERT_TRUE(port) << error;
    // Opening alone records no line; only a successful configure does.
    EXPECT_EQ(lineOfDevice(device.slave()), std::nullopt);
    EXPECT_FALSE(port->configure({14400, 8, Parity::None, 1})) << "no such rate on the host";
    // Speed and parity both change at each step, so a setting left over from the step before would
    // show up in the comparisons below.
    const LineSettings lines[] = {
        {1200, 8, Parity::None, 1}, {2400, 8, Parity::Even, 1},  {4800, 8, Parity::None, 1},
        {9600, 8, Parity::Even, 1}, {19200, 8, Parity::None, 1}, {38400, 8, Parity::Even, 1},
    };
    for (const auto& line : lines) {
        ASSERT_TRUE(port->configure(line)) << line.baud;
        EXPECT_EQ(device.baud(), line.baud);
        // Parity does not cross a pseudo-terminal; the device reads the recorded line.
        EXPECT_EQ(lineOfDevice(device.slave()), line) << line.baud;
        EXPECT_EQ(port->settings(), line);
    }

    const std::string frame("\xFF\x02\x30\x30\x03", 5);
    ASSERT_EQ(port->write(frame.data(), frame.size()), 5);
    // The device reads only afterwards, so drain has to succeed once the bytes have left the port,
    // without waiting for anyone to take them.
    EXPECT_TRUE(port->drain(kLongWait));
    EXPECT_EQ(device.read(5), frame);

    // Binary bytes pass untouched in raw mode: no CR/LF mapping, no flow-control characters.
    const std::string reply("\x02\x31\x30\x0D\x0A\x11\x13\x00\x7F\x03", 10);
    device.write(reply);
    char buf[16] = {};
    ASSERT_EQ(port->readWithTimeout(buf, 10, kLongWait), 10);
    // The length is given because the eighth byte of the reply is zero: a comparison as C strings
    // would stop after seven.
    EXPECT_EQ(std::string(buf, 10), reply);
    EXPECT_EQ(port->read(buf, sizeof buf), 0) << "nothing more: a read returns at once";
}

TEST(SerialPort, PurgeQueuesAndSavedSettings) {
    zel::os::ScopedMachineRoot root;
    PtyDevice device;
    registerComPort(1, device.slave());
    auto port = SerialPort::openCom(1);
    ASSERT_TRUE(port);
    // Taken before configure, as the state that restoreSavedSettings has to bring back further
    // down.
    const auto before = port->settings();
    ASSERT_TRUE(port->configure({19200, 8, Parity::None, 1}));

    device.write("junk");
    char c;
    ASSERT_EQ(port->readWithTimeout(&c, 1, kLongWait), 1); // the bytes have arrived
    // Four bytes were sent and one was read, so three are left for the purge to remove.
    EXPECT_EQ(port->inputQueue(), 3);
    EXPECT_TRUE(port->purge(true, true));
    EXPECT_EQ(port->inputQueue(), 0);
    EXPECT_GE(port->outputQueue(), 0);

    // Checked on both sides: the settings the port reports and the speed the master sees.
    ASSERT_TRUE(port->restoreSavedSettings());
    EXPECT_EQ(port->settings(), before);
    EXPECT_EQ(device.baud(), before->baud);
}

TEST(SerialPort, ModemLinesAreOptional) {
    zel::os::ScopedMachineRoot root;
    PtyDevice device;
    auto port = SerialPort::openPath(device.slave());
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->configure({9600, 8, Parity::None, 1}));
    // A pseudo-terminal has no modem lines: the calls say so and the port keeps working.
    port->setDtr(false);
    port->setRts(true);
    port->setRtsToggle(true);
    port->modemStatus();
    ASSERT_EQ(port->write("Z", 1), 1);
    EXPECT_EQ(device.read(1), "Z");
}

TEST(SerialPort, VersionQueryIsAnsweredOnlyByTheMakerDriver) {
    zel::os::ScopedMachineRoot root;
    PtyDevice device;
    auto port = SerialPort::openPath(device.slave());
    ASSERT_TRUE(port);
    const uint8_t in = 0;
    uint8_t out = 0;
    // The same request is made before and after the service key is created, so the key alone
    // accounts for the different answer.
    EXPECT_FALSE(port->deviceIoControl(kIoctlSerialVersion, &in, 1, &out, 1));
    zel::reg::Key::create(zel::reg::Hive::LocalMachine, kMakerSerialService);
    EXPECT_TRUE(port->deviceIoControl(kIoctlSerialVersion, &in, 1, &out, 1));
    EXPECT_EQ(out, 'U');
    // Other requests and a buffer without room are refused.
    EXPECT_FALSE(port->deviceIoControl(0x1B0004, &in, 1, &out, 1));
    EXPECT_FALSE(port->deviceIoControl(kIoctlSerialVersion, &in, 1, &out, 0));
}

TEST(SerialPort, MissingAndBusyPortsFailAtOnce) {
    zel::os::ScopedMachineRoot root;
    std::string error;
    EXPECT_FALSE(SerialPort::openCom(7, &error));
    EXPECT_NE(error.find("COM7"), std::string::npos) << error;

    // Mapped, but to a path where nothing exists: the error has to name the path, where the
    // unmapped COM7 above is named by its number.
    registerComPort(8, (root.path() / "no-such-tty").string());
    EXPECT_FALSE(SerialPort::openCom(8, &error));
    EXPECT_NE(error.find("no-such-tty"), std::string::npos) << error;

    // This one opens without trouble but is no terminal, so it has to be refused by a check made
    // after the open.
    registerComPort(9, "/dev/null");
    EXPECT_FALSE(SerialPort::openCom(9, &error));
    EXPECT_NE(error.find("not a serial device"), std::string::npos) << error;

    PtyDevice device;
    registerComPort(2, device.slave());
    auto first = SerialPort::openCom(2);
    ASSERT_TRUE(first);
    EXPECT_FALSE(SerialPort::openCom(2, &error));
    EXPECT_NE(error.find("busy"), std::string::npos) << error;
    // Destroying the port is what gives the device up; the open that follows succeeds only because
    // of it.
    first.reset();
    EXPECT_TRUE(SerialPort::openCom(2)) << "free again once closed";

    EXPECT_FALSE(SerialPort::openName("lpt1", &error));
}

TEST(SerialPort, MapFollowsTheRegistryShape) {
    zel::os::ScopedMachineRoot root;
    registerComPort(4, "/dev/ttyS3");
    registerComPort(4, "/dev/ttyUSB0"); // the number moves to the new device
    EXPECT_EQ(comDevicePath(4), "/dev/ttyUSB0");
    registerComPort(5, "/dev/ttyS4");
    // Removes one entry only: COM5, registered beside it, must keep its device.
    unregisterComPort(4);
    EXPECT_EQ(comDevicePath(4), std::nullopt);
    EXPECT_EQ(comDevicePath(5), "/dev/ttyS4");
    EXPECT_EQ(comDevicePath(0), std::nullopt);

    // Case does not matter and the device prefix is accepted. Refused are a name without a number,
    // text after the number, another kind of port, and the numbers 0 and 256 just outside the
    // range.
    const std::pair<const char*, std::optional<int>> names[] = {
        {"com1", 1},
        {"COM10", 10},
        {"\\\\.\\COM12", 12},
        {"Com3", 3},
        {"com0", std::nullopt},
        {"com", std::nullopt},
        {"com1x", std::nullopt},
        {"lpt1", std::nullopt},
        {"com256", std::nullopt},
    };
    for (const auto& [name, n] : names)
        EXPECT_EQ(comNumberOfName(name), n) << name;
}
