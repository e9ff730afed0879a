/*
 * Drives SerialDevice against a pseudo-terminal: the test holds the master side as the far device,
 * and the port opens the slave side by its kernel name. Requests are sent without waiting and
 * answer through callbacks, which record a result and set an event the test waits on. Much of the
 * checking rests on requests being served in the order sent.
 */
#include "platform/kernel/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/kernel/sync.h"
#include "platform/os/machine_root.h"
#include "platform/serial/serial_port.h"

using namespace zel::kernel;
using namespace std::chrono_literals;

namespace {

// A device on the far end of a pseudo-terminal entered as COM 4 ("\Device\Serial3").
class KernelSerial : public ::testing::Test {
  protected:
    void SetUp() override {
        // The slave can be opened only after grantpt and unlockpt, so both come before its name is
        // registered.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        termios t{};
        tcgetattr(master_, &t);
        // Raw mode stops the terminal layer from echoing or translating bytes, so both ends see
        // exactly what was sent.
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
        zel::serial::registerComPort(4, ptsname(master_));
    }
    void TearDown() override { close(master_); }

    // Collects up to n bytes and never takes more than n. A silent line for 10 s, a hang-up or an
    // error ends it early with a short string, so the caller's comparison fails instead of
    // hanging.
    std::string readFar(size_t n) {
        std::string out;
        while (out.size() < n) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            char c[64];
            const ssize_t r = ::read(master_, c, std::min(sizeof c, n - out.size()));
            if (r <= 0)
                break;
            out.append(c, size_t(r));
        }
        return out;
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it spans the port's
    // registration and each open.
    zel::os::ScopedMachineRoot root_;
    int master_ = -1;
};

TEST_F(KernelSerial, RequestsReachThePortInOrder) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto port = SerialDevice::open("\\Device\\Serial3", &status);
    ASSERT_TRUE(port) << std::hex << status;
    EXPECT_EQ(port->comPort(), 4);

    const uint32_t baud = 19200;
    // The largest interval with zero totals asks a read to return at once with whatever is
    // buffered.
    const SerialTimeouts immediate{0xFFFFFFFF, 0, 0, 0, 0};
    KernelEvent configured;
    NTSTATUS baudStatus = STATUS_UNSUCCESSFUL;
    port->ioControl(IOCTL_SERIAL_SET_BAUD_RATE, &baud, 4,
                    [&](NTSTATUS s, const uint8_t*, uint32_t) { baudStatus = s; });
    port->ioControl(IOCTL_SERIAL_CLR_RTS, nullptr, 0);
    // Only this last request signals. As they run in order, its callback means the baud rate and
    // RTS requests are done and baudStatus has been written.
    port->ioControl(IOCTL_SERIAL_SET_TIMEOUTS, &immediate, sizeof immediate,
                    [&](NTSTATUS, const uint8_t*, uint32_t) { configured.set(); });
    ASSERT_TRUE(configured.wait(10s));
    EXPECT_EQ(baudStatus, STATUS_SUCCESS);
    termios far{};
    tcgetattr(master_, &far);
    EXPECT_EQ(zel::serial::lineSettingsOf(far).baud, 19200u);

    const uint8_t command = 0xA5;
    port->ioControl(IOCTL_SERIAL_IMMEDIATE_CHAR, &command, 1);
    EXPECT_EQ(readFar(1), "\xA5");

    // An immediate read returns what has come: nothing first, then the device's answer.
    KernelEvent done;
    // Starts non-empty, so an empty result proves that the callback ran and delivered no bytes.
    std::string got = "x";
    port->read(1, [&](NTSTATUS, const uint8_t* data, uint32_t n) {
        got.assign(reinterpret_cast<const char*>(data), n);
        done.set();
    });
    ASSERT_TRUE(done.wait(10s));
    EXPECT_EQ(got, "");
    // A read with a total time-out waits for the answer.
    const SerialTimeouts patient{0, 0, 10000, 0, 0};
    // Needs no callback: the read queued after it already runs under the new time-outs.
    port->ioControl(IOCTL_SERIAL_SET_TIMEOUTS, &patient, sizeof patient);
    // Cleared so that only the second read can end the next wait.
    done.reset();
    port->read(1, [&](NTSTATUS, const uint8_t* data, uint32_t n) {
        got.assign(reinterpret_cast<const char*>(data), n);
        done.set();
    });
    ASSERT_EQ(::write(master_, "K", 1), 1);
    // Waits longer than the read's own 10 s, so a read that timed out still reports, and shows up
    // as an empty got.
    ASSERT_TRUE(done.wait(20s));
    EXPECT_EQ(got, "K");

    KernelEvent refused;
    NTSTATUS unknown = STATUS_SUCCESS;
    // A code the port does not know must still reach its callback. The status starts as success so
    // that the refusal is seen to be written.
    port->ioControl(0x1B00C4, nullptr, 0, [&](NTSTATUS s, const uint8_t*, uint32_t) {
        unknown = s;
        refused.set();
    });
    ASSERT_TRUE(refused.wait(10s));
    EXPECT_EQ(unknown, STATUS_INVALID_PARAMETER);
}

TEST_F(KernelSerial, MissingOrBusyPortsAreRefused) {
    NTSTATUS status = STATUS_SUCCESS;
    // Serial7 would be COM 8, which is not registered. Parallel3 has a number that is in use but
    // the wrong kind of name.
    EXPECT_FALSE(SerialDevice::open("\\Device\\Serial7", &status));
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(SerialDevice::open("\\Device\\Parallel3", &status));
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
    // Lower case finds the same port, and while first holds it a second open is denied. Releasing
    // first makes it available again.
    auto first = SerialDevice::open("\\device\\serial3", &status);
    ASSERT_TRUE(first);
    EXPECT_FALSE(SerialDevice::open("\\Device\\Serial3", &status));
    EXPECT_EQ(status, STATUS_ACCESS_DENIED);
    first.reset();
    EXPECT_TRUE(SerialDevice::open("\\Device\\Serial3", &status));
}

} // namespace
