/*
 * Simulates devices on serial lines, each behind a pseudo-terminal whose slave side the host opens
 * as its port. onReadable drains the master side, counts bytes sent at a wrong line setting as
 * garbled, and hands the others one by one to the subclass's received, which may answer through
 * send. It holds mutex_ around received, so those overrides touch their state freely but must not
 * lock mutex_ again; the public getters and setters that share that state take it themselves.
 * Switchers turn bytes into camera selections that their outputs look up on demand, while the PTZ
 * camera collects bytes until a frame of its protocol is complete.
 */
#include "platform/hw/serial_devices.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include "platform/serial/serial_port.h"

namespace zel::hw {

namespace {

constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;

speed_t speedOf(uint32_t baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

} // namespace

// ---- base ----

SerialDevice::SerialDevice(std::string kind, int comPort, uint32_t baud, bool evenParity)
    : kind_(std::move(kind)), comPort_(comPort), baud_(baud), evenParity_(evenParity)
{
}

SerialDevice::~SerialDevice() { closePty(); }

// Does nothing when already open. The members are set only once the set-up has got past its
// throwing steps, so a failure leaves the device closed.
void SerialDevice::openPty()
{
    if (master_ >= 0)
        return;
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0)
        throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
    char name[128];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        // errno is saved first because close may overwrite it before the message is built.
        int e = errno;
        ::close(m);
        throw std::runtime_error(std::string("pseudo-terminal set-up: ") + std::strerror(e));
    }
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        int e = errno;
        ::close(m);
        throw std::runtime_error(std::string("open ") + name + ": " + std::strerror(e));
    }
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, speedOf(baud_));
    cfsetospeed(&t, speedOf(baud_));
    if (evenParity_)
        t.c_cflag |= PARENB;
    tcsetattr(s, TCSANOW, &t);
    // onReadable reads until nothing is left, so a blocking master would hang the serial thread
    // there; a full line likewise makes write in send fail instead of wait.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    fcntl(m, F_SETFD, FD_CLOEXEC);
    master_ = m;
    slave_ = s;
    ptyPath_ = name;
    line_ = serial::attachSimulatedLine(ptyPath_);
}

void SerialDevice::closePty()
{
    // Detached while the descriptors are still open: once they close, the system may give the same
    // path to another pseudo-terminal. The null line_ and the -1 descriptors make a second call do
    // nothing.
    if (line_) {
        serial::detachSimulatedLine(ptyPath_);
        line_.reset();
    }
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
}

bool SerialDevice::lineMatches() const
{
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0)
        return false;
    if (cfgetispeed(&t) != speedOf(baud_) && cfgetospeed(&t) != speedOf(baud_))
        return false;
    // A pseudo-terminal keeps the rate but not parity or data bits; the port layer records the
    // whole line it set, which holds when its rate is the one on the line now.
    if (auto line = serial::lineOfDevice(ptyPath_); line && line->baud == baud_) {
        serial::Parity want = evenParity_ ? serial::Parity::Even : serial::Parity::None;
        return line->dataBits == 8 && line->parity == want;
    }
    // Without a matching record from the port layer only the data bits are checked here; parity is
    // left out, as the terminal cannot tell it.
    return (t.c_cflag & CSIZE) == CS8;
}

void SerialDevice::onReadable(Nanoseconds now)
{
    uint8_t buf[256];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        // An empty line, an error and a closed master (-1) all end the loop here.
        if (n <= 0)
            return;
        // Judged once per chunk of up to 256 bytes, by the setting in force after the read, not
        // the one at which each byte was sent.
        if (!lineMatches()) {
            garbled_ += static_cast<uint64_t>(n);
        } else {
            std::lock_guard lock(mutex_);
            for (ssize_t i = 0; i < n; ++i) {
                received_.push_back(buf[i]);
                received(buf[i], now);
            }
        }
        // Reported after the replies have gone out, and for garbled bytes too, so the count covers
        // everything read from the master.
        line_->taken(static_cast<size_t>(n)); // answered, or dropped
    }
}

// Runs with mutex_ held when called from received, but without it from pressKey, so it must not
// lock mutex_ itself. Does nothing while the device is closed.
void SerialDevice::send(const std::vector<uint8_t>& bytes)
{
    if (!line_)
        return;
    auto hold = line_->holdForSending();
    size_t off = 0;
    while (off < bytes.size() && master_ >= 0) {
        ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break; // nobody reads: the bytes are lost, as on a line without a listener
        }
        off += static_cast<size_t>(n);
    }
    // Reports the bytes really written, which may be fewer than asked for, and passes back the
    // hold taken before the first write.
    line_->sent(off, hold);
}

std::vector<uint8_t> SerialDevice::receivedBytes() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

// ---- switchers ----

class SerialSwitcher::Output : public VideoSource {
public:
    // Keeps a plain pointer, so the switcher must outlive its outputs.
    Output(SerialSwitcher* s, int n) : s_(s), n_(n) {}
    Camera* camera() const override
    {
        // Looked up on each call, so a new selection shows at once. select stores camera numbers
        // unchecked, and this is where one beyond the inputs, or an empty input, becomes no
        // camera.
        int c = s_->selected(n_);
        if (c < 0 || c >= static_cast<int>(s_->inputs_.size()) || !s_->inputs_[c])
            return nullptr;
        return s_->inputs_[c]->camera();
    }

private:
    SerialSwitcher* s_;
    int n_;
};

SerialSwitcher::SerialSwitcher(std::string kind, int comPort, uint32_t baud, int outputs,
                               std::vector<std::shared_ptr<VideoSource>> inputs)
    : SerialDevice(std::move(kind), comPort, baud, false), inputs_(std::move(inputs)), selected_(outputs)
{
    for (auto& s : selected_)
        s = 0;
}

std::shared_ptr<VideoSource> SerialSwitcher::output(int n) { return std::make_shared<Output>(this, n); }

// Takes no lock: the entries are atomic and their number is fixed at construction. An output out
// of range gives -1.
int SerialSwitcher::selected(int n) const
{
    return n >= 0 && n < static_cast<int>(selected_.size()) ? selected_[n].load() : -1;
}

void SerialSwitcher::select(int n, int camera)
{
    if (n >= 0 && n < static_cast<int>(selected_.size()))
        selected_[n] = camera;
}

namespace {

// Builds the ten-byte reply, low nibble first: model 37 (0x25) gives 0x35 then 0x32. A nibble
// above 9 runs on past the digits, so 10 becomes 0x3A.
std::vector<uint8_t> identityFrame(int model, uint8_t kindByte)
{
    std::vector<uint8_t> f(10, '0');
    f[0] = STX;
    f[1] = static_cast<uint8_t>(0x30 + (model & 15));
    f[2] = static_cast<uint8_t>(0x30 + ((model >> 4) & 15));
    f[5] = kindByte;
    f[9] = ETX;
    return f;
}

} // namespace

OldProtocolSwitcher::OldProtocolSwitcher(int comPort, int typeCode, std::vector<std::shared_ptr<VideoSource>> inputs,
                                         uint32_t baud)
    : SerialSwitcher("switcher-old", comPort, baud, 1, std::move(inputs)), typeCode_(typeCode)
{
}

void OldProtocolSwitcher::received(uint8_t byte, Nanoseconds)
{
    // Inside a frame no byte selects a camera; outside one, 0x03 is simply camera 3.
    if (inFrame_) {
        frame_.push_back(byte);
        // The limit of 8 bytes ends a frame whose ETX never comes, so that later bytes select
        // cameras again. Anything but the exact identity request is dropped without a reply.
        if (byte == ETX || frame_.size() >= 8) {
            if (frame_ == std::vector<uint8_t>{0xFF, STX, '0', '0', ETX})
                send(identityFrame(typeCode_ - 100, '0'));
            inFrame_ = false;
            frame_.clear();
        }
        return;
    }
    if (byte == 0xFF) {
        inFrame_ = true;
        frame_ = {byte};
        return;
    }
    select(0, byte);
}

Nx4Switcher::Nx4Switcher(int comPort, int typeCode, bool oldKind, std::vector<std::shared_ptr<VideoSource>> inputs,
                         uint32_t baud)
    : SerialSwitcher("switcher-nx4", comPort, baud, 4, std::move(inputs)), typeCode_(typeCode), oldKind_(oldKind)
{
}

void Nx4Switcher::received(uint8_t byte, Nanoseconds)
{
    // 'Z' is 0x5A with the top bit clear, so it cannot be mistaken for a selection. 0xA5 is one:
    // bits 5-6 give output 1, the low five bits camera 5.
    if (byte == 'Z')
        send(identityFrame(typeCode_ - 400, oldKind_ ? '1' : '2'));
    else if (byte & 0x80)
        select((byte >> 5) & 3, byte & 31);
}

void Nx4Switcher::pressKey(uint8_t key) { send({key}); }

// ---- digital-input board ----

DigitalInputBoard::DigitalInputBoard(int comPort, std::vector<int> modules, uint32_t baud)
    : SerialDevice("digital-input", comPort, baud, false), kinds_(std::move(modules))
{
    // Exactly four places: a short list is filled up with empty ones and a long one cut, so
    // received can index kinds_ with any m from 0 to 3.
    kinds_.resize(4, 0);
}

void DigitalInputBoard::setInputs(int module, uint16_t lines)
{
    std::lock_guard lock(mutex_);
    if (module >= 0 && module < 4)
        inputs_[module] = lines & 0x7FF;
}

int DigitalInputBoard::outputs(int module) const
{
    std::lock_guard lock(mutex_);
    return module >= 0 && module < 4 ? outputs_[module] : -1;
}

void DigitalInputBoard::received(uint8_t byte, Nanoseconds)
{
    if (byte < 0x40 || byte > 0x4F)
        return;
    // 0x4A is 10 above the base, so module 2 and q = 2.
    int m = (byte - 0x40) / 4;
    int q = (byte - 0x40) % 4;
    int kind = kinds_[m];
    uint16_t value = 0;
    switch (kind) {
    case 11: value = inputs_[m] & 0x7FF; break;
    case 9:
        // Only this kind stores q, so outputs stays -1 for the others. With inputs 0x005 and q = 2
        // the value is 0x405, sent as 05 04.
        outputs_[m] = q;
        value = static_cast<uint16_t>((inputs_[m] & 0x1FF) | q << 9);
        break;
    case 8: value = q == 0 ? (inputs_[m] & 0xFF) : 0xF000; break;
    default: return; // no module in this place
    }
    // A data byte may itself equal STX or ETX, so the reply is told by its fixed length of four
    // bytes.
    send({STX, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8), ETX});
}

// ---- watchdog board ----

WatchdogBoard::WatchdogBoard(int comPort, uint32_t baud) : SerialDevice("watchdog", comPort, baud, false) {}

void WatchdogBoard::setInputs(uint16_t lines)
{
    std::lock_guard lock(mutex_);
    inputs_ = lines;
}

Nanoseconds WatchdogBoard::restartRequestedAt() const
{
    std::lock_guard lock(mutex_);
    return restartAt_;
}

void WatchdogBoard::received(uint8_t byte, Nanoseconds now)
{
    switch (byte) {
    case 'v': send({'p'}); break;
    case 'q':
    case 'r': send({byte}); break;
    case 'p':
        send({'p', static_cast<uint8_t>(inputs_ & 0xFF), static_cast<uint8_t>(inputs_ >> 8), ETX});
        break;
    case 's':
        send({'s'});
        // The first request's time is kept; later ones are answered but do not move it.
        if (restartAt_ < 0)
            restartAt_ = now;
        break;
    default: break;
    }
}

// ---- PTZ camera ----

PtzCamera::PtzCamera(int comPort, int protocol, int address, uint32_t baud)
    : SerialDevice("ptz", comPort, baud, protocolUsesEvenParity(protocol)), protocol_(protocol), address_(address)
{
}

std::vector<PtzFrame> PtzCamera::frames() const
{
    std::lock_guard lock(mutex_);
    return frames_;
}

// Tries for a frame after every byte, so a complete one is recorded without waiting for a pause.
void PtzCamera::received(uint8_t byte, Nanoseconds now)
{
    pending_.push_back(byte);
    lastByte_ = now;
    extract(false);
}

namespace {
constexpr Nanoseconds kFramePauseNs = 100'000'000;
}

void PtzCamera::onTick(Nanoseconds now)
{
    std::lock_guard lock(mutex_);
    // Bytes left over after a pause are a broken frame.
    if (!pending_.empty() && now - lastByte_ > kFramePauseNs)
        extract(true);
}

Nanoseconds PtzCamera::nextTickAt() const
{
    std::lock_guard lock(mutex_);
    // One nanosecond past the pause, because onTick wants strictly more than it; waking exactly on
    // it would flush nothing and ask for the same moment again.
    return pending_.empty() ? std::numeric_limits<Nanoseconds>::max() : lastByte_ + kFramePauseNs + 1;
}

namespace {

uint8_t sum(const std::vector<uint8_t>& b, size_t from, size_t to) // [from, to)
{
    unsigned s = 0;
    for (size_t i = from; i < to; ++i)
        s += b[i];
    return static_cast<uint8_t>(s);
}

uint8_t xorOf(const std::vector<uint8_t>& b, size_t from, size_t to)
{
    uint8_t s = 0;
    for (size_t i = from; i < to; ++i)
        s ^= b[i];
    return s;
}

// The frame layout of a protocol: how long the frame at the head of `b` is (0: more bytes needed,
// -1: the head byte cannot start a frame), its check and address.
struct Framing {
    // Returning {-1} sets only this field; the check stays false and the address -1.
    int length = 0;
    bool ok = false;
    int address = -1;
};

Framing frameAt(int protocol, const std::vector<uint8_t>& b)
{
    size_t n = b.size();
    auto fixed = [&](size_t len) -> bool { return n >= len; };
    Framing f;
    switch (protocol) {
    case 1:
        if (!fixed(2))
            return f;
        // Two bytes with no head mark or check: adding 0x80 flips the top bit, so 0x81 is address
        // 1. After a lost byte the pairs run shifted until a pause flushes the odd one.
        return {2, true, (b[0] + 0x80) & 0xFF};
    case 2:
        if (b[0] != 0xA0)
            return {-1};
        if (!fixed(8))
            return f;
        return {8, b[6] == 0xAF && b[7] == xorOf(b, 0, 7), b[1]};
    case 3:
    case 13:
        if (b[0] != 0xFF)
            return {-1};
        if (!fixed(7))
            return f;
        // The sum leaves out the head byte: 01 00 08 00 20 must be followed by 0x29.
        return {7, b[6] == sum(b, 1, 6), b[1]};
    case 4:
    case 10: {
        if (b[0] < 0x81 || b[0] > 0x9F)
            return {-1};
        // The head byte carries the length: 0x85 means five more bytes, six in all, the last being
        // the 7-bit sum of those before it. A two-byte frame has no room for an address.
        size_t len = b[0] - 0x80 + 1u;
        if (!fixed(len))
            return f;
        return {static_cast<int>(len), (sum(b, 0, len - 1) & 0x7F) == b[len - 1], len > 2 ? b[2] : -1};
    }
    case 5: {
        if (b[0] != 0xA0 || (n > 1 && b[1] != 0x00))
            return {-1};
        // Moves, stop and lens functions are 9 bytes; other commands have their own length.
        static const size_t lengths[] = {9, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16};
        for (size_t len : lengths)
            if (n >= len && b[len - 1] == static_cast<uint8_t>(0xFF - sum(b, 1, len - 1)))
                return {static_cast<int>(len), true, b[2]};
        // Nothing in the frame tells its length, so the check has to find it. After 16 bytes
        // without a match, 9 are given up as a bad frame and the remaining 7 are scanned again.
        return n >= 16 ? Framing{9, false, n > 2 ? b[2] : -1} : f;
    }
    case 6: {
        if ((b[0] & 0xF0) != 0xF0)
            return {-1};
        if (!fixed(7))
            return f;
        // The second byte counts tens and the head's low nibble units, from 1: head 0xF5 with
        // second byte 1 is 15, so address 14.
        int addr = (b[1] * 10 + (b[0] & 0x0F)) - 1;
        return {7, b[6] == static_cast<uint8_t>(~xorOf(b, 0, 6)), addr};
    }
    case 7:
        if (!fixed(3))
            return f;
        return {3, true, b[0]};
    case 8:
    case 9: {
        if (b[0] != STX)
            return {-1};
        for (size_t i = 1; i < n; ++i)
            if (b[i] == ETX) {
                int addr = -1;
                // "AD12" followed by at least one more byte before ETX gives address 12; shorter
                // or other texts are still frames, without an address.
                if (i >= 6 && b[1] == 'A' && b[2] == 'D')
                    addr = (b[3] - 0x30) * 10 + (b[4] - 0x30);
                return {static_cast<int>(i + 1), true, addr};
            }
        // With no ETX within 64 bytes, all of them are given up as one bad frame.
        return n >= 64 ? Framing{static_cast<int>(n), false, -1} : f;
    }
    case 11: {
        if (b[0] != 0xA5)
            return {-1};
        // 0x55 may also occur in the data, so it ends the frame only if the next byte is the sum
        // of everything up to and including it. The shortest frame is 6 bytes; at 32 without an
        // end, all are given up.
        for (size_t k = 4; k + 1 < n; ++k)
            if (b[k] == 0x55 && b[k + 1] == sum(b, 0, k + 1))
                return {static_cast<int>(k + 2), true, b[1]};
        return n >= 32 ? Framing{static_cast<int>(n), false, b[1]} : f;
    }
    case 14:
        if (b[0] != 0xE0)
            return {-1};
        if (!fixed(7))
            return f;
        return {7, b[6] == sum(b, 1, 6), b[1]};
    case 15: {
        if (b[0] != 0xB1 || (n > 1 && b[1] != 0x01))
            return {-1};
        if (!fixed(4))
            return f;
        // The fourth byte holds the number of bytes after it: 0x83 means three, seven in all. Any
        // other range disproves the head, and extract then drops only that first byte.
        if (b[3] < 0x80 || b[3] > 0x8F)
            return {-1};
        size_t len = 4 + (b[3] - 0x80u);
        if (!fixed(len))
            return f;
        return {static_cast<int>(len), true, b[2]};
    }
    default: return {-1};
    }
}

} // namespace

// Moves whatever can be decided from pending_ to frames_; the caller holds mutex_. Each pass
// removes at least one byte or returns, so the loop ends. Frames for other addresses are recorded
// too, as address_ is not compared.
void PtzCamera::extract(bool flush)
{
    while (!pending_.empty()) {
        Framing f = frameAt(protocol_, pending_);
        if (f.length < 0) { // not a frame start: a stray byte
            frames_.push_back({{pending_.front()}, -1, false});
            pending_.erase(pending_.begin());
            continue;
        }
        if (f.length == 0) {
            // After a pause the rest cannot be completed any more, so it is recorded whole as one
            // bad frame and the next byte starts afresh.
            if (flush) {
                frames_.push_back({pending_, -1, false});
                pending_.clear();
            }
            return;
        }
        frames_.push_back({std::vector<uint8_t>(pending_.begin(), pending_.begin() + f.length), f.address, f.ok});
        pending_.erase(pending_.begin(), pending_.begin() + f.length);
    }
}

} // namespace zel::hw
