#pragma once
// Serial ports: COM port N through the registry's serial-port map to a device path (a real tty, or
// the pseudo-terminal of a simulated device), opened exclusively, raw, with non-blocking reads.
//
// The map is HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: value name = device path, value data = "COMn".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <termios.h>

namespace zel::serial {

class SimulatedLine;

// The registry key of the serial-port map, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

enum class Parity { None, Even, Odd };

struct LineSettings {
    uint32_t baud = 9600;
    int dataBits = 8; // 5 to 8
    Parity parity = Parity::None;
    int stopBits = 1; // 1 or 2
    bool operator==(const LineSettings&) const = default;
};

struct ModemStatus {
    bool cts = false, dsr = false, ring = false, dcd = false;
};

// The device path that the map gives COM port `comNumber` (1-based), or nullopt.
std::optional<std::string> comDevicePath(int comNumber);
// Enters / removes COM port `comNumber` in the map (what a serial driver does when its device comes
// and goes); a device path mapped to another number before is moved.
void registerComPort(int comNumber, const std::string& devicePath);
void unregisterComPort(int comNumber);
// The serial driver that serves the COM ports: the maker's driver while its service is installed
// (HKLM\SYSTEM\CurrentControlSet\Services\serialzel), else the standard one.
inline constexpr const char* kMakerSerialService = "SYSTEM\\CurrentControlSet\\Services\\serialzel";
bool makerSerialDriverInstalled();
// The maker driver's version query (device type serial port, function 49, buffered): it answers
// 'U' in a one-byte output; the standard driver refuses the request.
inline constexpr uint32_t kIoctlSerialVersion = 0x1B00C4;
inline constexpr uint8_t kMakerDriverAnswer = 0x55;

// The COM number of a port name as the system writes it: "com3", "COM12", "\\.\COM10"; nullopt
// for anything else.
std::optional<int> comNumberOfName(const std::string& name);

// The termios speed constant of a baud rate, or nullopt when the rate is not one the host knows.
std::optional<speed_t> speedOfBaud(uint32_t baud);
std::optional<uint32_t> baudOfSpeed(speed_t speed);
// The line settings a termios block describes (to read back the far end of a pseudo-terminal).
LineSettings lineSettingsOf(const termios& t);

// The line the port layer last set on a device, as a simulated device on the other end of a
// pseudo-terminal reads it: the kernel's pseudo-terminals keep the baud rate and stop bits but
// always report 8 data bits without parity, so the layer also records the whole line under the
// machine root. nullopt when no port has set that device's line.
std::optional<LineSettings> lineOfDevice(const std::string& devicePath);

class SerialPort {
  public:
    // Opens COM port `comNumber` (1-based). A port missing from the map or on disk, or one that is
    // open already (here or in another process), fails at once with the reason in *error.
    static std::unique_ptr<SerialPort> openCom(int comNumber, std::string* error = nullptr);
    // Opens a port by name ("com3", "\\.\COM3").
    static std::unique_ptr<SerialPort> openName(const std::string& name, std::string* error = nullptr);
    // Opens a device path directly, with the same rules.
    static std::unique_ptr<SerialPort> openPath(const std::string& path, std::string* error = nullptr);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Raw mode with the given line (no flow control, modem lines ignored for reception). False when
    // the device refuses them or the rate is unknown.
    bool configure(const LineSettings& line);
    std::optional<LineSettings> settings() const;
    // The settings found at open, put back by restoreSavedSettings().
    bool restoreSavedSettings();

    // Reads what has arrived, at most n bytes, without waiting: the count (0 when none), or -1. On
    // the line of a simulated device of this process, what the device has sent has arrived (see
    // simulated_line.h).
    ssize_t read(void* buf, std::size_t n);
    // Waits up to timeoutMs for n bytes; returns what came (possibly fewer), or -1.
    ssize_t readWithTimeout(void* buf, std::size_t n, int timeoutMs);
    // Writes all n bytes unless the line stays full for timeoutMs; the count written, or -1.
    ssize_t write(const void* buf, std::size_t n, int timeoutMs = 2000);
    // Waits until the output queue is empty (the transmit buffer drained); false after timeoutMs. A
    // simulated device of this process has then taken the bytes (and answered them).
    bool drain(int timeoutMs);

    // Bytes waiting to be sent / to be read; -1 when the device cannot tell.
    int outputQueue() const;
    int inputQueue() const;
    // Discards received and/or unsent bytes.
    bool purge(bool receive, bool transmit);

    // Modem lines. A device without them (a pseudo-terminal) answers false / nullopt; that is
    // not an error of the port.
    bool setDtr(bool on);
    bool setRts(bool on);
    // RTS raised only while bytes are being sent (the line driver's RS-485 mode), where the device
    // can do it.
    bool setRtsToggle(bool on);
    std::optional<ModemStatus> modemStatus() const;

    // Device I/O control on the port as the serving driver answers it: true with the output
    // filled, false for a request the driver refuses or buffers too small for it.
    bool deviceIoControl(uint32_t code, const void* in, std::size_t inBytes, void* out, std::size_t outBytes);

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    SerialPort(int fd, std::string path, const termios& saved, bool pseudo);
    bool setModemBit(int bit, bool on);
    void recordLine(const std::optional<LineSettings>& line);
    int fd_;
    std::string path_;
    termios saved_;
    bool pseudo_;                      // a pseudo-terminal: data bits and parity live in line_
    std::optional<LineSettings> line_; // what configure() set last
    std::shared_ptr<SimulatedLine> far_; // the line when a simulated device of this process serves it
};

} // namespace zel::serial
