/*
 * Opens serial devices by COM number, name or path, then sets their line, moves bytes and drives
 * their modem lines through one descriptor. Opening narrows step by step: a name gives a number,
 * the registry map turns it into a device path, and openPath() opens, checks and locks that
 * device. Pseudo-terminals do not report data bits and parity, so the port keeps the line last set
 * in memory and in a file that simulated devices read. When such a device runs in this process,
 * far_ is set, and reading, writing, draining and purging keep in step with it. Waits for the line
 * run against steady-clock deadlines.
 */
#include "platform/serial/serial_port.h"

#include "platform/os/machine_root.h"
#include "platform/os/object_name.h"
#include "platform/serial/simulated_line.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace zel::serial {

namespace {

struct BaudEntry {
    uint32_t baud;
    speed_t speed;
};
// Searched in both directions. A rate that is not listed makes configure() fail, and a speed that
// is not listed comes out of lineSettingsOf() as baud 0.
constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

void fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

using Clock = std::chrono::steady_clock;

// How long the port waits for a simulated device to catch up before it takes the device as stuck.
constexpr auto kDeviceCatchUp = std::chrono::seconds(2);

// Cut to whole milliseconds and held at 0 or above: a negative timeout would make poll() wait
// without limit. With 0.7 ms left the result is 0, which callers take as expired.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Unix98 pseudo-terminal slaves have majors 136 to 143.
bool isPseudoTerminal(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
}

// The record of a device's line settings, in the machine's folder of them.
std::string lineRecordOf(const std::string& devicePath) {
    return zel::os::detail::objectFileName("line", devicePath, "");
}

std::optional<zel::os::RootFolder> lineRecordFolder() {
    return zel::os::detail::objectFolder("serial", nullptr);
}

// These words go into the line record, and lineOfDevice() accepts no others, so both must change
// together.
const char* parityText(Parity p) {
    return p == Parity::Even ? "even" : p == Parity::Odd ? "odd" : "none";
}

} // namespace

std::optional<LineSettings> lineOfDevice(const std::string& devicePath) {
    const auto folder = lineRecordFolder();
    const auto text = folder ? folder->readFile(lineRecordOf(devicePath), 4096) : std::nullopt;
    if (!text)
        return std::nullopt;
    std::istringstream in(*text);
    LineSettings s;
    std::string parity;
    // The fields stand in the order in which recordLine() writes them, for example "19200 7 even
    // 1". A short or non-numeric record counts as none.
    if (!(in >> s.baud >> s.dataBits >> parity >> s.stopBits))
        return std::nullopt;
    if (parity == "even")
        s.parity = Parity::Even;
    else if (parity == "odd")
        s.parity = Parity::Odd;
    else if (parity != "none")
        return std::nullopt;
    return s;
}

void SerialPort::recordLine(const std::optional<LineSettings>& line) {
    // Set before the file is touched, so settings() knows the line even when the record cannot be
    // written.
    line_ = line;
    try {
        const std::string file = lineRecordOf(path_);
        const auto folder = lineRecordFolder();
        if (!folder)
            return;
        // No line means no record: lineOfDevice() then reports that nothing has been set, rather
        // than an outdated line.
        if (!line) {
            folder->removeFile(file);
            return;
        }
        // Written whole and renamed: the device side never reads half a record.
        std::ostringstream out;
        out << line->baud << ' ' << line->dataBits << ' ' << parityText(line->parity) << ' ' << line->stopBits
            << '\n';
        folder->writeFile(file, out.str());
    } catch (const std::exception&) {
        // The record only informs simulated devices; the line itself is set.
    }
}

std::optional<speed_t> speedOfBaud(uint32_t baud) {
    for (const auto& e : kBauds)
        if (e.baud == baud)
            return e.speed;
    return std::nullopt;
}

std::optional<uint32_t> baudOfSpeed(speed_t speed) {
    for (const auto& e : kBauds)
        if (e.speed == speed)
            return e.baud;
    return std::nullopt;
}

LineSettings lineSettingsOf(const termios& t) {
    LineSettings s;
    // Only the output speed is looked at; configure() sets both directions to the same rate. Baud
    // 0 stands for a speed outside the table.
    s.baud = baudOfSpeed(cfgetospeed(&t)).value_or(0);
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    default:
        s.dataBits = 8;
        break;
    }
    // PARODD counts only together with PARENB, so PARENB is tested first: both bits give odd,
    // PARENB alone gives even, PARODD alone gives none.
    s.parity = !(t.c_cflag & PARENB) ? Parity::None : (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    return s;
}

std::optional<int> comNumberOfName(const std::string& name) {
    std::string s = name;
    // Drops the four characters of the device prefix, so "\\.\COM10" goes on as "COM10".
    if (s.rfind("\\\\.\\", 0) == 0)
        s = s.substr(4);
    // "COM" and one to three digits. This also keeps n at 999 or less in the loop below, so it
    // cannot overflow.
    if (s.size() < 4 || s.size() > 6)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != "com"[i])
            return std::nullopt;
    int n = 0;
    for (std::size_t i = 3; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return std::nullopt;
        n = n * 10 + (s[i] - '0');
    }
    // "COM0" and "COM256" have the right shape but fail here. Leading zeros pass: "COM007" is port
    // 7.
    if (n < 1 || n > 255)
        return std::nullopt;
    return n;
}

std::unique_ptr<SerialPort> SerialPort::openCom(int comNumber, std::string* error) {
    const std::string com = "COM" + std::to_string(comNumber);
    const auto path = comDevicePath(comNumber);
    if (!path) {
        fail(error, com + ": not in the serial-port map (HKLM\\" + std::string(kSerialCommKey) + ")");
        return nullptr;
    }
    // openPath() reports in terms of the device path; its reason is collected here so that the COM
    // name can be put in front.
    std::string why;
    auto port = openPath(*path, &why);
    if (!port)
        fail(error, com + ": " + why);
    return port;
}

std::unique_ptr<SerialPort> SerialPort::openName(const std::string& name, std::string* error) {
    const auto n = comNumberOfName(name);
    if (!n) {
        fail(error, "\"" + name + "\" is not a COM port name");
        return nullptr;
    }
    return openCom(*n, error);
}

std::unique_ptr<SerialPort> SerialPort::openPath(const std::string& path, std::string* error) {
    // Non-blocking from the start: an open that would wait for a carrier must not hang.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        fail(error, path + (e == EBUSY ? ": busy (open elsewhere)" : std::string(": ") + std::strerror(e)));
        return nullptr;
    }
    // The path comes from the registry or the caller and may name an ordinary file, on which the
    // terminal calls below would fail.
    if (!::isatty(fd)) {
        ::close(fd);
        fail(error, path + ": not a serial device");
        return nullptr;
    }
    // The flock also refuses a second open by a privileged process, which TIOCEXCL lets through.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close(), which may change errno.
        const int e = errno;
        ::close(fd);
        fail(error,
             path + (e == EWOULDBLOCK ? ": busy (open elsewhere)" : std::string(": ") + std::strerror(e)));
        return nullptr;
    }
    ::ioctl(fd, TIOCEXCL);
    // Read before anything changes the line, since restoreSavedSettings() puts exactly this block
    // back.
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        const int e = errno;
        ::close(fd);
        fail(error, path + ": " + std::strerror(e));
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it. From here on the object
    // owns the descriptor and its destructor closes it.
    return std::unique_ptr<SerialPort>(new SerialPort(fd, path, saved, isPseudoTerminal(fd)));
}

// The parameter has been moved from by the time far_ is set, so the lookup uses path_. That works
// because path_ is declared before far_ in the class.
SerialPort::SerialPort(int fd, std::string path, const termios& saved, bool pseudo)
    : fd_(fd), path_(std::move(path)), saved_(saved), pseudo_(pseudo),
      far_(pseudo ? simulatedLineOf(path_) : nullptr) {}

// Exclusive mode belongs to the terminal, not to this descriptor, so it could outlive the close
// while something else holds the device open. The line settings are left as they are; a caller who
// wants the old ones calls restoreSavedSettings() first.
SerialPort::~SerialPort() {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

// Checks the request, sets it, reads it back and only then records it. After a failed read-back
// the device may already have taken part of the change, while line_ and the record still hold the
// earlier line.
bool SerialPort::configure(const LineSettings& line) {
    const auto speed = speedOfBaud(line.baud);
    if (!speed || line.dataBits < 5 || line.dataBits > 8 || (line.stopBits != 1 && line.stopBits != 2))
        return false;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK); // no flow control; received parity is not checked
    // The old bits must go first. The character size is a field of several bits, and cfmakeraw()
    // has just set it to CS8; adding CS6 on top would still read as CS8.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CLOCAL makes the line ignore the carrier signal, and CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag |= line.dataBits == 5 ? CS5 : line.dataBits == 6 ? CS6 : line.dataBits == 7 ? CS7 : CS8;
    if (line.parity != Parity::None)
        t.c_cflag |= PARENB | (line.parity == Parity::Odd ? PARODD : 0);
    if (line.stopBits == 2)
        t.c_cflag |= CSTOPB;
    // With both at zero a read returns at once, even with nothing there; read() reports that case
    // and EAGAIN alike as 0.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, *speed);
    ::cfsetospeed(&t, *speed);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0)
        return false;
    // tcsetattr succeeds when any one change took: check that the line is what was asked (a
    // pseudo-terminal always reports 8 bits without parity, so there only speed and stop bits).
    termios now{};
    if (::tcgetattr(fd_, &now) != 0)
        return false;
    LineSettings got = lineSettingsOf(now);
    // Asked for 7 bits with even parity, a pseudo-terminal reads back 8 and none. Taking over the
    // requested values keeps that from looking like a refusal.
    if (pseudo_) {
        got.dataBits = line.dataBits;
        got.parity = line.parity;
    }
    if (got != line)
        return false;
    recordLine(line);
    return true;
}

std::optional<LineSettings> SerialPort::settings() const {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return std::nullopt;
    LineSettings s = lineSettingsOf(t);
    // Before the first configure(), and after the saved settings are restored, line_ is empty on a
    // pseudo-terminal and the kernel's own report stands.
    if (pseudo_ && line_) {
        s.dataBits = line_->dataBits;
        s.parity = line_->parity;
    }
    return s;
}

bool SerialPort::restoreSavedSettings() {
    if (::tcsetattr(fd_, TCSANOW, &saved_) != 0)
        return false;
    // On a pseudo-terminal the saved block cannot tell the true data bits and parity, so the
    // record is removed; a real device gets its saved line recorded.
    recordLine(pseudo_ ? std::nullopt : std::optional<LineSettings>(lineSettingsOf(saved_)));
    return true;
}

ssize_t SerialPort::read(void* buf, std::size_t n) {
    if (n == 0)
        return 0;
    for (;;) {
        // The deadline is worked out anew on each pass, so a read interrupted by a signal starts
        // again with the full catch-up time.
        const ssize_t r = far_ ? far_->read(fd_, buf, n, Clock::now() + kDeviceCatchUp) : ::read(fd_, buf, n);
        if (r >= 0)
            return r;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

// Reads first and looks at the clock afterwards, so a timeout of 0 still collects what has
// arrived. The deadline covers the whole call: if 5 of 8 bytes come in time, the result is 5. An
// error after some bytes also returns their count, and -1 means that none were read.
ssize_t SerialPort::readWithTimeout(void* buf, std::size_t n, int timeoutMs) {
    auto* out = static_cast<uint8_t*>(buf);
    std::size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < n) {
        const ssize_t r = read(out + got, n - got);
        if (r < 0)
            return got > 0 ? static_cast<ssize_t>(got) : -1;
        got += static_cast<std::size_t>(r);
        if (got == n)
            break;
        const int left = msLeft(deadline);
        if (left == 0)
            break;
        // The result of poll() is not needed: after data, a timeout or a signal, the next read and
        // msLeft() decide how to go on.
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, left);
    }
    return static_cast<ssize_t>(got);
}

// The timeout covers the whole call, but the clock is looked at only when the line takes nothing;
// as long as bytes go out, the loop carries on. As in readWithTimeout(), an error after partial
// success returns the count so far.
ssize_t SerialPort::write(const void* buf, std::size_t n, int timeoutMs) {
    const auto* in = static_cast<const uint8_t*>(buf);
    std::size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < n) {
        const ssize_t r = ::write(fd_, in + done, n - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            // The simulated line is told how many bytes the kernel accepted, chunk by chunk, so a
            // partial write is counted correctly.
            if (far_)
                far_->written(static_cast<std::size_t>(r));
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN)
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        const int left = msLeft(deadline);
        if (left == 0)
            break;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, left);
    }
    return static_cast<ssize_t>(done);
}

bool SerialPort::drain(int timeoutMs) {
    // Polled rather than tcdrain(): a stalled line must not block for ever.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int q = outputQueue();
        // An empty queue only shows that the bytes have left this side, so a simulated device gets
        // time to take them. The nearer limit holds: with 500 ms left it waits at most 500 ms,
        // with 5 s left at most 2 s.
        if (q == 0 && far_)
            far_->awaitTaken(std::min(deadline, Clock::now() + kDeviceCatchUp));
        // A negative count means the device cannot report its queue, so the result is false at
        // once instead of after the timeout. The queue is checked before the clock, so drain(0)
        // succeeds when it is empty.
        if (q <= 0)
            return q == 0;
        if (msLeft(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int SerialPort::outputQueue() const {
    int n = 0;
    return ::ioctl(fd_, TIOCOUTQ, &n) == 0 ? n : -1;
}

int SerialPort::inputQueue() const {
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
}

bool SerialPort::purge(bool receive, bool transmit) {
    if (!receive && !transmit)
        return true;
    if (far_) {
        // Nothing waits to be sent once the device has taken it, and its answers are among what
        // has arrived.
        const auto deadline = Clock::now() + kDeviceCatchUp;
        // Waiting comes before discarding: otherwise the answer to bytes already written could
        // arrive after the purge and be read as the reply to the next request. Both waits share
        // one deadline.
        far_->awaitTaken(deadline);
        if (transmit && ::tcflush(fd_, TCOFLUSH) != 0)
            return false;
        return !receive || far_->discardReceived(fd_, deadline);
    }
    return ::tcflush(fd_, receive && transmit ? TCIOFLUSH : receive ? TCIFLUSH : TCOFLUSH) == 0;
}

// TIOCMBIS and TIOCMBIC change only the bits in the mask, so switching DTR leaves RTS alone and
// the other way round.
bool SerialPort::setModemBit(int bit, bool on) {
    return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool SerialPort::setDtr(bool on) {
    return setModemBit(TIOCM_DTR, on);
}

bool SerialPort::setRts(bool on) {
    return setModemBit(TIOCM_RTS, on);
}

bool SerialPort::setRtsToggle(bool on) {
    // Zeroed flags switch RS-485 mode off. When on, SER_RS485_RTS_AFTER_SEND stays clear, so RTS
    // drops again once sending ends.
    serial_rs485 rs{};
    if (on)
        rs.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    return ::ioctl(fd_, TIOCSRS485, &rs) == 0;
}

std::optional<ModemStatus> SerialPort::modemStatus() const {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0)
        return std::nullopt;
    // Filled by position, so the order must match ModemStatus: cts, dsr, ring, dcd. All four are
    // bool, and the compiler would not notice a swap.
    return ModemStatus{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0,
                       (bits & TIOCM_CAR) != 0};
}

bool SerialPort::deviceIoControl(uint32_t code, const void* in, std::size_t inBytes, void* out,
                                 std::size_t outBytes) {
    // The registry is asked last, so only a well-formed version query opens the service key. The
    // input must hold a byte, but its content is not looked at; one output byte is written,
    // whatever outBytes is.
    if (code != kIoctlSerialVersion || in == nullptr || inBytes < 1 || out == nullptr || outBytes < 1 ||
        !makerSerialDriverInstalled())
        return false;
    *static_cast<uint8_t*>(out) = kMakerDriverAnswer;
    return true;
}

} // namespace zel::serial
