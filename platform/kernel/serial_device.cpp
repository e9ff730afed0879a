/*
 * Carries out serial requests one at a time on a thread that each open port has for itself.
 * ioControl(), read() and write() copy what they need into a closure and queue it; run() takes the
 * closures out in order and calls them, and they report through the completion. Timeouts and line
 * settings are touched only by these closures, so they need no lock, and a change applies to the
 * requests sent after it. The thread and the queued closures share ownership of the Port, which
 * can therefore outlive its SerialDevice.
 */
#include "platform/kernel/serial_device.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/serial/serial_port.h"

namespace zel::kernel {
namespace {

constexpr const char* kSerialPrefix = "\\Device\\Serial";
constexpr uint32_t kMaxRead = 4096;
// A read that waits for its bytes looks for the port's release this often.
constexpr int kReadSliceMs = 50;

// "\Device\Serial3" -> COM 4; 0 for any other name.
int comOfName(const std::string& name) {
    const std::string prefix = kSerialPrefix;
    // At least one digit and at most three, so n stays within 999 and cannot overflow.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 3)
        return 0;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower((unsigned char)name[i]) != std::tolower((unsigned char)prefix[i]))
            return 0;
    int n = 0;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::isdigit((unsigned char)name[i]))
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    // The added 1 keeps 0 free as the failure value: "\Device\Serial0" is COM 1.
    return n + 1;
}

} // namespace

// One open port with the thread that carries out its requests in order.
struct SerialDevice::Port {
    std::unique_ptr<serial::SerialPort> port;
    int com = 0;
    // Guards requests and closing.
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void()>> requests;
    bool closing = false;
    std::thread thread;
    SerialTimeouts timeouts{};
    serial::LineSettings line{};

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            // Closing alone does not end the loop: while requests remain, the wait returns at once
            // and the next one is carried out.
            work.wait(lock, [&] { return closing || !requests.empty(); });
            if (requests.empty())
                return; // closing, and everything sent is done
            auto request = std::move(requests.front());
            requests.pop_front();
            // Unlocked while the request runs, because readBytes() takes this mutex through
            // isClosing() and a completion may post another request; either would deadlock
            // otherwise.
            lock.unlock();
            request();
            lock.lock();
        }
    }

    void post(std::function<void()> request) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
        work.notify_one();
    }

    bool isClosing() {
        std::lock_guard lock(mutex);
        return closing;
    }

    NTSTATUS control(uint32_t code, const std::vector<uint8_t>& in) {
        switch (code) {
        case IOCTL_SERIAL_SET_BAUD_RATE: {
            if (in.size() < 4)
                return STATUS_BUFFER_TOO_SMALL;
            std::memcpy(&line.baud, in.data(), 4);
            return port->configure(line) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
        }
        case IOCTL_SERIAL_SET_TIMEOUTS:
            if (in.size() < sizeof(SerialTimeouts))
                return STATUS_BUFFER_TOO_SMALL;
            std::memcpy(&timeouts, in.data(), sizeof timeouts);
            return STATUS_SUCCESS;
        case IOCTL_SERIAL_IMMEDIATE_CHAR:
            if (in.empty())
                return STATUS_BUFFER_TOO_SMALL;
            return port->write(in.data(), 1) == 1 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        case IOCTL_SERIAL_SET_RTS:
        case IOCTL_SERIAL_CLR_RTS:
            // A line without modem control (a pseudo-terminal) is not an error.
            port->setRts(code == IOCTL_SERIAL_SET_RTS);
            return STATUS_SUCCESS;
        default:
            return STATUS_INVALID_PARAMETER;
        }
    }

    // Returns the bytes that came before the time ran out, the port closed or a read failed. A
    // short or empty result is not an error: read() completes it with STATUS_SUCCESS and the
    // count.
    std::vector<uint8_t> readBytes(uint32_t length) {
        std::vector<uint8_t> data(length);
        const bool immediate = timeouts.ReadIntervalTimeout == 0xFFFFFFFF &&
                               timeouts.ReadTotalTimeoutMultiplier == 0 &&
                               timeouts.ReadTotalTimeoutConstant == 0;
        // Needs its own case: all-zero timeouts would otherwise put the deadline at now, and the
        // read would end before it waited.
        const bool forever = !immediate && timeouts.ReadIntervalTimeout == 0 &&
                             timeouts.ReadTotalTimeoutMultiplier == 0 &&
                             timeouts.ReadTotalTimeoutConstant == 0;
        size_t got = 0;
        if (immediate) {
            const ssize_t n = port->read(data.data(), length);
            got = n > 0 ? size_t(n) : 0;
        } else {
            // Constant 100, multiplier 2 and length 50 allow 200 ms. The sum is made in 64 bits
            // because multiplier times length can exceed 32.
            const auto total =
                std::chrono::milliseconds(uint64_t(timeouts.ReadTotalTimeoutConstant) +
                                          uint64_t(timeouts.ReadTotalTimeoutMultiplier) * length);
            const auto deadline = std::chrono::steady_clock::now() + total;
            while (got < length && !isClosing()) {
                int slice = kReadSliceMs;
                if (!forever) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now());
                    if (left.count() <= 0)
                        break;
                    // The last wait is cut to the time left: a silent line with a 120 ms total is
                    // waited on for about 50, 50 and 20 ms.
                    slice = int(std::min<int64_t>(slice, left.count()));
                }
                const ssize_t n = port->readWithTimeout(data.data() + got, length - got, slice);
                if (n < 0)
                    break;
                got += size_t(n);
            }
        }
        data.resize(got);
        return data;
    }
};

std::shared_ptr<SerialDevice> SerialDevice::open(const std::string& name, NTSTATUS* status) {
    auto fail = [&](NTSTATUS s) {
        if (status)
            *status = s;
        return std::shared_ptr<SerialDevice>();
    };
    const int com = comOfName(name);
    // Looked up before opening, so a port that does not exist is told apart from one that fails to
    // open, which is reported as STATUS_ACCESS_DENIED.
    if (com <= 0 || !serial::comDevicePath(com))
        return fail(STATUS_OBJECT_NAME_NOT_FOUND);
    std::string error;
    auto opened = serial::SerialPort::openCom(com, &error);
    if (!opened)
        return fail(STATUS_ACCESS_DENIED);
    auto port = std::make_shared<Port>();
    port->port = std::move(opened);
    port->com = com;
    try {
        port->thread = std::thread([port] { port->run(); }); // keeps the port alive until it ends
    } catch (const std::system_error&) {
        return fail(STATUS_INSUFFICIENT_RESOURCES);
    }
    if (status)
        *status = STATUS_SUCCESS;
    // The constructor is private, which rules out make_shared here.
    return std::shared_ptr<SerialDevice>(new SerialDevice(std::move(port)));
}

SerialDevice::~SerialDevice() {
    {
        // Set under the mutex, so run() cannot miss the wake-up between testing its condition and
        // going to sleep.
        std::lock_guard lock(port_->mutex);
        port_->closing = true;
        port_->work.notify_all();
    }
    // The requests already sent are carried out first (a waiting read gives up); a completion
    // routine that drops the last reference must not wait for its own thread.
    if (port_->thread.get_id() == std::this_thread::get_id())
        port_->thread.detach();
    else
        port_->thread.join();
}

int SerialDevice::comPort() const {
    return port_->com;
}

void SerialDevice::ioControl(uint32_t code, const void* in, uint32_t inLen, Completion done) {
    // Copied because the request runs later, when the caller's buffer may be gone.
    std::vector<uint8_t> input(inLen);
    if (inLen && in)
        std::memcpy(input.data(), in, inLen);
    port_->post([p = port_, code, input = std::move(input), done = std::move(done)] {
        const NTSTATUS s = p->control(code, input);
        if (done)
            done(s, nullptr, 0);
    });
}

void SerialDevice::read(uint32_t length, Completion done) {
    port_->post([p = port_, length, done = std::move(done)] {
        // Checked on the port's thread, so the refusal reaches the completion in its turn, after
        // the requests sent earlier. A length of exactly 4096 is accepted.
        if (length > kMaxRead) {
            if (done)
                done(STATUS_INVALID_PARAMETER, nullptr, 0);
            return;
        }
        const std::vector<uint8_t> data = p->readBytes(length);
        // The bytes live only until the completion returns; a routine that needs them longer must
        // copy them.
        if (done)
            done(STATUS_SUCCESS, data.data(), uint32_t(data.size()));
    });
}

void SerialDevice::write(const void* data, uint32_t length, Completion done) {
    std::vector<uint8_t> bytes(length);
    if (length && data)
        std::memcpy(bytes.data(), data, length);
    port_->post([p = port_, bytes = std::move(bytes), done = std::move(done)] {
        const ssize_t n = p->port->write(bytes.data(), bytes.size());
        // A partial write fails but still tells how much went out: 3 of 10 bytes gives
        // STATUS_UNSUCCESSFUL with count 3, and a negative result gives count 0.
        if (done)
            done(n == ssize_t(bytes.size()) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL, nullptr,
                 uint32_t(n > 0 ? n : 0));
    });
}

} // namespace zel::kernel
