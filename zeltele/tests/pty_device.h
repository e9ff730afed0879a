#pragma once
// A pseudo-terminal pair in the place of a PTZ camera: the library opens the slave through the COM
// port map, the test reads the master.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/serial/serial_port.h"

namespace zeltele::test {

inline constexpr int kLongWaitMs = 20000;

class PtyCamera {
  public:
    explicit PtyCamera(int comNumber) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ::ptsname(master_);
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        zel::serial::registerComPort(comNumber, slave_);
    }
    ~PtyCamera() { ::close(master_); }
    PtyCamera(const PtyCamera&) = delete;
    PtyCamera& operator=(const PtyCamera&) = delete;

    // The line as the camera end sees it: speed and stop bits from the terminal itself, parity
    // and data bits as the port layer recorded them (pseudo-terminals do not keep those).
    zel::serial::LineSettings line() const {
        termios t{};
        ::tcgetattr(master_, &t);
        zel::serial::LineSettings l = zel::serial::lineSettingsOf(t);
        if (auto recorded = zel::serial::lineOfDevice(slave_)) {
            l.parity = recorded->parity;
            l.dataBits = recorded->dataBits;
        }
        return l;
    }

    // Reads exactly n bytes, waiting up to timeoutMs for each; fewer when the line stays quiet.
    std::vector<uint8_t> read(size_t n, int timeoutMs = kLongWaitMs) const {
        std::vector<uint8_t> out;
        while (out.size() < n) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            uint8_t buf[256];
            const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0)
                break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

    const std::string& slave() const { return slave_; }

  private:
    int master_ = -1;
    std::string slave_;
};

} // namespace zeltele::test
