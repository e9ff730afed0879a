/*
 * Simulates a capture card that takes one picture at a time and writes it to host memory through a
 * page table. A write to the task control register picks camera, fields and completion time;
 * advanceTo later reads the remaining picture registers, renders the lines, copies them through
 * the bus resolver and raises report bits. Those bits, masked by an enable register, drive the
 * interrupt line. State has its own mutex and byte-wise register file, used here in place of the
 * base class's, while inputs still come from the base. The interrupt callback runs after the mutex
 * is released, so it can acknowledge and start the next picture.
 */
#include "platform/hw/saa7134_card.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace zel::hw {

namespace {

constexpr Nanoseconds kNever = std::numeric_limits<Nanoseconds>::max();
constexpr uint32_t kTaskControl = 0x004;
constexpr uint32_t kStatusByte = 0x007;
constexpr uint32_t kTaskCondition = 0x040;
constexpr uint32_t kFieldLinesReg = 0x05E;
constexpr uint32_t kHScale = 0x06C;
constexpr uint32_t kAnalogIn1 = 0x102;
constexpr uint32_t kBright = 0x10A, kContrast = 0x10B, kSaturation = 0x10C, kHue = 0x10D;
constexpr uint32_t kI2cAttr = 0x180, kI2cData = 0x181;
constexpr uint32_t kBase1 = 0x200, kPitch = 0x208, kRsControl = 0x20C;
constexpr uint32_t kIrq2 = 0x2C8, kIrqReport = 0x2CC, kIrqStatus = 0x2D0;
constexpr uint32_t kFormat = 0x300;
constexpr uint32_t kReportDone = 1u << 0;
constexpr uint32_t kReportBusError = 1u << 4;
constexpr uint32_t kReportErrors = 0x3830;
constexpr int kInputOfMux[4] = {2, 3, 1, 0}; // ANALOG_IN_CTRL1 low nibble 0..3

// Rounds down for negative a too, given a positive b: floorDiv(-1, 2) is -1 where plain division
// gives 0. Field numbers before time zero thus stay in sequence.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

struct Saa7134Card::State {
    mutable std::mutex mutex;
    std::array<uint8_t, 0x400> regs{};
    uint32_t report = 0, status = 0;
    BusResolver* resolver = nullptr;
    InterruptLine irqLine;
    bool irqReported = false;
    Nanoseconds now = 0;
    bool started = false;

    // The picture being taken.
    bool active = false;
    // Camera, first field and field count are fixed when the task starts; doneAt is kNever while
    // no picture is active.
    int64_t firstField = 0;
    int fields = 1;
    Nanoseconds doneAt = kNever;
    Camera* camera = nullptr;
    int lastParity = 0;

    // I2C controller.
    I2cDevice* i2cTarget = nullptr;
    std::vector<uint8_t> i2cBytes;
    uint8_t i2cStatus = 0;

    uint32_t byte(uint32_t off) const { return regs[off]; }
    // Registers are held as bytes, so wider values are assembled here with the lowest offset as
    // the lowest byte.
    uint32_t word(uint32_t off) const { return regs[off] | regs[off + 1] << 8; }
    uint32_t dword(uint32_t off) const { return word(off) | word(off + 2) << 16; }

    // An error bit asserts the line as soon as anything at all is enabled: with mask 1, a bus
    // error (0x10) still interrupts although its own bit is not in the mask.
    bool irqWanted() const
    {
        uint32_t mask = dword(kIrq2);
        return (report & mask) != 0 || ((report & kReportErrors) && mask != 0);
    }
};

Saa7134Card::Saa7134Card(const PciIdentity& place, std::string instanceId)
    : SimpleCaptureFunction(Kind::Saa7134Card, place, std::move(instanceId)), s_(std::make_unique<State>())
{
}

Saa7134Card::~Saa7134Card() = default;

namespace {

bool valid(uint32_t offset, unsigned size)
{
    return (size == 1 || size == 2 || size == 4) && offset % size == 0 && offset <= 0x400 - size;
}

} // namespace

// Builds the value byte by byte so that live state replaces stored bytes at any access size. A
// 32-bit read at 0x004, for example, includes byte 0x007 and shows the last field's parity in bit
// 28.
uint32_t Saa7134Card::read(uint32_t offset, unsigned size)
{
    if (!valid(offset, size))
        return 0xFFFFFFFF;
    std::lock_guard lock(s_->mutex);
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
        uint32_t off = offset + i;
        uint32_t b = s_->regs[off];
        if (off >= kIrqReport && off < kIrqReport + 4)
            b = (s_->report >> ((off - kIrqReport) * 8)) & 0xFF;
        else if (off >= kIrqStatus && off < kIrqStatus + 4)
            b = (s_->status >> ((off - kIrqStatus) * 8)) & 0xFF;
        else if (off == kStatusByte)
            b = (b & ~0x10u) | (s_->lastParity ? 0x10u : 0u);
        else if (off == kI2cAttr)
            b = (b & 0xF0u) | s_->i2cStatus;
        v |= b << (8 * i);
    }
    return v;
}

void Saa7134Card::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (!valid(offset, size))
        return;
    bool fire = false, level = false;
    InterruptLine line;
    {
        std::lock_guard lock(s_->mutex);
        State& s = *s_;
        bool task = false, attr = false;
        for (unsigned i = 0; i < size; ++i) {
            uint32_t off = offset + i;
            uint8_t b = static_cast<uint8_t>(value >> (8 * i));
            if (off >= kIrqReport && off < kIrqReport + 4) {
                // Writing a one clears that bit and a zero keeps it, so the driver can acknowledge
                // one cause without losing another.
                s.report &= ~(static_cast<uint32_t>(b) << ((off - kIrqReport) * 8));
                continue;
            }
            if (off >= kIrqStatus && off < kIrqStatus + 4) {
                s.status &= ~(static_cast<uint32_t>(b) << ((off - kIrqStatus) * 8));
                continue;
            }
            s.regs[off] = b;
            // Only noted here and acted on after the loop, so that a wide write has stored all its
            // bytes first. A 16-bit write at 0x180 thus has its I2C data byte in place before the
            // transfer runs.
            task |= off == kTaskControl;
            attr |= off == kI2cAttr;
        }
        // Any write to this register drops the picture in progress; a new one starts only with bit
        // 0 set and bit 7 clear.
        if (task) {
            uint8_t t = s.regs[kTaskControl];
            s.active = false;
            s.doneAt = kNever;
            if ((t & 0x80) == 0 && (t & 1)) {
                // The next field (or frame) of the selected camera.
                int mux = kInputOfMux[s.regs[kAnalogIn1] & 3];
                s.camera = inputCamera(mux);
                s.fields = s.regs[kTaskCondition] == 7 ? 2 : 1;
                // Capture begins with the next whole field, never the one already running. Without
                // a camera, at 50 ms field 2 is running, so field 3 is taken; it ends at 80 ms,
                // and the picture completes two line times before that.
                s.firstField = (s.camera ? s.camera->fieldIndexAt(s.now) : floorDiv(s.now, kFieldPeriodNs)) + 1;
                Nanoseconds end = s.camera ? s.camera->fieldStart(s.firstField + s.fields)
                                           : (s.firstField + s.fields) * kFieldPeriodNs;
                s.doneAt = end - 2 * kLineNs;
                s.active = true;
            }
        }
        if (attr) {
            // The top two bits select the step: 3 addresses a device, 2 adds a byte, 1 adds the
            // last byte and delivers all of them in one write. After that the target is forgotten,
            // so further data gets status 10 until a device is addressed again.
            int a = s.regs[kI2cAttr] >> 6;
            uint8_t data = s.regs[kI2cData];
            if (a == 3) {
                s.i2cTarget = i2c_.find(data);
                s.i2cBytes.clear();
                if (s.i2cTarget && !s.i2cTarget->acknowledges())
                    s.i2cTarget = nullptr;
                s.i2cStatus = s.i2cTarget ? 1 : 9;
            } else if (a == 2 || a == 1) {
                if (!s.i2cTarget) {
                    s.i2cStatus = 10;
                } else {
                    s.i2cBytes.push_back(data);
                    s.i2cStatus = 1;
                    if (a == 1) {
                        s.i2cTarget->write(s.i2cBytes, s.now);
                        s.i2cTarget = nullptr;
                    }
                }
            }
        }
        level = s.irqWanted();
        // The callback hears only changes of level. It is copied under the lock and called after
        // it, because it may access registers and would otherwise deadlock on this mutex.
        if (level != s.irqReported) {
            s.irqReported = level;
            fire = static_cast<bool>(s.irqLine);
            line = s.irqLine;
        }
    }
    if (fire)
        line(level);
}

// Calls nothing itself: a new callback first hears the next change of level.
void Saa7134Card::setInterruptLine(InterruptLine line)
{
    std::lock_guard lock(s_->mutex);
    s_->irqLine = std::move(line);
}

bool Saa7134Card::interruptAsserted() const
{
    std::lock_guard lock(s_->mutex);
    return s_->irqWanted();
}

void Saa7134Card::setBusResolver(BusResolver* resolver)
{
    std::lock_guard lock(s_->mutex);
    s_->resolver = resolver;
}

Nanoseconds Saa7134Card::nextEventAt() const
{
    std::lock_guard lock(s_->mutex);
    // Gives kNever while idle, since doneAt then holds it.
    return std::max(s_->now, s_->doneAt);
}

Nanoseconds Saa7134Card::currentTime() const
{
    std::lock_guard lock(s_->mutex);
    return s_->now;
}

void Saa7134Card::advanceTo(Nanoseconds target)
{
    // One picture at a time: the driver's interrupt routine may start the next one at once.
    for (;;) {
    bool fire = false, level = false;
    InterruptLine line;
    {
        std::lock_guard lock(s_->mutex);
        State& s = *s_;
        // The first call sets the time origin, jumping straight to target.
        if (!s.started) {
            s.started = true;
            s.now = target;
        }
        if (!s.active || s.doneAt > target) {
            s.now = std::max(s.now, target);
            return;
        }
        {
            // The clock stops at the completion time, not at target, so a picture started from the
            // interrupt callback follows on directly. One long advance can therefore complete
            // several pictures in turn, each with its own interrupt.
            s.now = std::max(s.now, s.doneAt);
            s.active = false;
            s.doneAt = kNever;

            // Where the picture goes: offset RS_BA1, RS_PITCH a line, through the page table.
            uint32_t pitch = s.dword(kPitch);
            uint32_t base = s.dword(kBase1);
            // The low 20 bits are the page number of the table: 0x12345 puts it at bus address
            // 0x12345000.
            uint32_t table = (s.dword(kRsControl) & 0xFFFFF) << 12;
            bool colour = s.byte(kFormat) == 0;
            int bpp = colour ? 2 : 1;
            // Width follows from the pitch: 1440 bytes make 720 colour pixels or 1440 grey ones.
            // At most 4096 bytes of a line are written.
            int width = static_cast<int>(std::min<uint32_t>(pitch, 4096) / bpp);
            int perField = static_cast<int>(std::min<uint32_t>(s.word(kFieldLinesReg), kFieldLines));
            if (perField == 0)
                perField = kFieldLines;
            int lines = perField * s.fields;

            DecodedFormat fmt;
            // The scale is in 1/1024 steps of a 13.5 MHz pixel, so 0x800 takes every second one;
            // zero counts as 0x400, unscaled. The width is kept at 1 or more here, and a zero
            // width is turned into a bus error below.
            uint32_t scale = s.word(kHScale) ? s.word(kHScale) : 0x400;
            fmt.sampling = {std::max(width, 1), 176.0, scale / 1024.0 * (4 * kSubcarrierHz / 13.5e6)};
            fmt.colour = colour;
            fmt.bright = static_cast<int>(s.byte(kBright)) - 128;
            // A register value of 64 gives contrast 216 and saturations 254 and 180; brightness
            // 128 gives an offset of 0.
            fmt.contrast = static_cast<int>(s.byte(kContrast) * 216 / 64);
            fmt.satU = static_cast<int>(s.byte(kSaturation) * 254 / 64);
            fmt.satV = static_cast<int>(s.byte(kSaturation) * 180 / 64);
            fmt.hue = static_cast<int8_t>(s.byte(kHue));
            fmt.byteSwap = colour;

            std::shared_ptr<const DecodedField> pic[2];
            if (s.camera)
                for (int p = 0; p < 2; ++p)
                    pic[p] = s.camera->decoded(fmt, p);
            std::vector<uint8_t> buf(static_cast<size_t>(width) * bpp);
            bool ok = s.resolver != nullptr && width > 0;
            for (int j = 0; ok && j < lines; ++j) {
                int64_t k = s.firstField + (s.fields == 2 ? (j & 1) : 0);
                int parity = static_cast<int>(k & 1);
                int p = s.fields == 2 ? j / 2 : j;
                const uint8_t* src = buf.data();
                if (!s.camera) {
                    // A missing camera does not fail the picture; it completes on time with this
                    // filler.
                    std::fill(buf.begin(), buf.end(), 0x01);
                } else if (p >= kCodeFirstLine && p < kCodeFirstLine + kCodeLines && s.camera->settings().image.empty()) {
                    pic[parity]->codeLine({s.camera->settings().number & 0xFF, parity,
                                           static_cast<uint32_t>(floorDiv(k, 2)) & 0x7FFFF},
                                          buf.data());
                } else {
                    // The double remainder keeps the variant index from going negative: field -1
                    // with 4 variants gives 3.
                    src = pic[parity]->line(p, static_cast<int>(((k % pic[parity]->variants()) + pic[parity]->variants()) %
                                                                pic[parity]->variants()));
                }
                // Copy page by page through the table.
                uint32_t off = base + static_cast<uint32_t>(j) * pitch;
                // A line may cross pages that lie apart in bus memory, so each piece ends at a
                // page boundary. For 1440 bytes at offset 0x2F80, table entry 2 takes the first
                // 128 and entry 3 the other 1312.
                size_t done = 0, n = buf.size();
                while (ok && done < n) {
                    uint32_t o = off + static_cast<uint32_t>(done);
                    uint8_t* entry = s.resolver->resolve(table + 4 * (o >> 12), 4);
                    if (!entry) {
                        ok = false;
                        break;
                    }
                    uint32_t page;
                    std::memcpy(&page, entry, 4);
                    size_t chunk = std::min<size_t>(n - done, 4096 - (o & 0xFFF));
                    uint8_t* dst = s.resolver->resolve((page & ~0xFFFu) + (o & 0xFFF), static_cast<uint32_t>(chunk));
                    if (!dst) {
                        ok = false;
                        break;
                    }
                    std::memcpy(dst, src + done, chunk);
                    done += chunk;
                }
            }
            // After an abort, the pieces already copied stay in memory, and status and lastParity
            // keep their previous values.
            if (ok) {
                s.report |= kReportDone;
                s.status |= 1;
                s.lastParity = static_cast<int>((s.firstField + s.fields - 1) & 1);
            } else {
                s.report |= kReportBusError;
            }
            level = s.irqWanted();
            if (level != s.irqReported) {
                s.irqReported = level;
                fire = static_cast<bool>(s.irqLine);
                line = s.irqLine;
            }
        }
    }
    if (fire)
        line(level);
    }
}

} // namespace zel::hw
