#pragma once
// The serial port driver stack as a driver reaches it: the serial device "\Device\SerialN" (COM
// port N + 1, through platform/serial and the registry's serial-port map) opened by name, and
// requests sent to it that are carried out in the order sent on the port's own thread.
//
// A driver sends and forgets: each request may carry a completion routine, called on the port's
// thread (dispatch level: it may set events and queue a Dpc, never wait) with the status and, for
// a read, the bytes that came. Releasing the last reference closes the port once the requests
// already sent are done. Open and send from passive or dispatch level; never from an interrupt
// routine.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/kernel/status.h"

namespace zel::kernel {

// Request codes of the serial port driver (values as Windows defines them).
inline constexpr uint32_t FILE_DEVICE_SERIAL_PORT = 0x1B;
inline constexpr uint32_t IOCTL_SERIAL_SET_BAUD_RATE =
    CTL_CODE(FILE_DEVICE_SERIAL_PORT, 1, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_SERIAL_IMMEDIATE_CHAR =
    CTL_CODE(FILE_DEVICE_SERIAL_PORT, 6, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_SERIAL_SET_TIMEOUTS =
    CTL_CODE(FILE_DEVICE_SERIAL_PORT, 7, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_SERIAL_SET_RTS =
    CTL_CODE(FILE_DEVICE_SERIAL_PORT, 12, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_SERIAL_CLR_RTS =
    CTL_CODE(FILE_DEVICE_SERIAL_PORT, 13, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Input of IOCTL_SERIAL_SET_TIMEOUTS (20 bytes). ReadIntervalTimeout 0xFFFFFFFF with both read
// totals 0: a read returns at once with what has arrived. All zero: a read waits for all its bytes.
#pragma pack(push, 1)
struct SerialTimeouts {
    uint32_t ReadIntervalTimeout;
    uint32_t ReadTotalTimeoutMultiplier;
    uint32_t ReadTotalTimeoutConstant;
    uint32_t WriteTotalTimeoutMultiplier;
    uint32_t WriteTotalTimeoutConstant;
};
#pragma pack(pop)
static_assert(sizeof(SerialTimeouts) == 20);

class SerialDevice {
  public:
    using Completion = std::function<void(NTSTATUS status, const uint8_t* data, uint32_t count)>;

    // IoGetDeviceObjectPointer on "\Device\SerialN". nullptr with *status
    // STATUS_OBJECT_NAME_NOT_FOUND (no such name or COM port), STATUS_ACCESS_DENIED (the port is
    // open elsewhere) or STATUS_INSUFFICIENT_RESOURCES.
    static std::shared_ptr<SerialDevice> open(const std::string& name, NTSTATUS* status = nullptr);
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // A device control request: the four codes above; any other completes with
    // STATUS_INVALID_PARAMETER.
    void ioControl(uint32_t code, const void* in, uint32_t inLen, Completion done = {});
    // IRP_MJ_READ of `length` bytes under the timeouts set last.
    void read(uint32_t length, Completion done = {});
    // IRP_MJ_WRITE.
    void write(const void* data, uint32_t length, Completion done = {});

    // The COM port number behind the device.
    int comPort() const;

    struct Port; // host internal

  private:
    explicit SerialDevice(std::shared_ptr<Port> port) : port_(std::move(port)) {}
    std::shared_ptr<Port> port_;
};

} // namespace zel::kernel
