#include "platform/hw/bt878_chip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/hw/bt878_registers.h"

namespace zel::hw {

using namespace bt878;

namespace {

constexpr Nanoseconds kNever = std::numeric_limits<Nanoseconds>::max();
// Board input of each multiplexer position (MUX0..MUX3).
constexpr int kInputOfMux[4] = {3, 2, 0, 1};

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

struct Bt878Chip::Impl {
    enum class Wait { None, Fetch, Fm1, Line, FieldEnd, Halted };

    explicit Impl(Bt878Chip* owner) : chip(owner) { resetRegisters(); }

    Bt878Chip* chip;
    mutable std::mutex mutex;
    std::array<uint32_t, kWindowSize / 4> regs{};
    std::array<std::shared_ptr<VideoSource>, 4> inputs;
    BusResolver* resolver = nullptr;
    // Buffers the engine has reached, translated once each while none goes away: a driver's
    // program page and the segments of its slots (37 for Bt878cap) fit. The engine reads its
    // program from one and writes a run of lines into another, so the last window each of the
    // two used is tried first.
    std::array<BusWindow, 64> windows{};
    size_t windowCount = 0;
    size_t nextWindow = 0;
    size_t fetchWindow = 0, writeWindow = 0;
    uint64_t windowGeneration = 0;
    // Shared, so that the callback is called outside the lock without copying it at every
    // interrupt while setInterruptLine may replace it.
    std::shared_ptr<const InterruptLine> irqLine;
    bool irqReported = false;

    Nanoseconds now = 0;
    bool started = false;
    Nanoseconds lastVsync = 0;
    uint64_t vsyncs = 0;
    uint32_t status = 0; // clearable interrupt status, bits 0-19
    bool rack = false;

    // I2C
    Nanoseconds i2cDoneAt = kNever;
    std::vector<uint8_t> i2cBytes;
    uint32_t i2cWord = 0;
    bool sclOut = true, sdaOut = true;

    // RISC engine
    Wait wait = Wait::None;
    Nanoseconds wakeAt = kNever;
    uint32_t pc = 0;
    uint32_t instr = 0, addr = 0; // instruction being carried out
    uint32_t riscStatus = 0;
    bool inField = false;
    int64_t fieldIndex = 0;
    Nanoseconds fieldStart = 0;
    int parity = 0;
    int firstLine = 0;
    int activeLines = 0;
    int nextLine = 0;
    int currentLine = -1;
    uint32_t cursor = 0;
    bool raw = false;
    LineSampling sampling;
    DecodedFormat format;
    Camera* fieldCamera = nullptr;
    std::shared_ptr<const DecodedField> rendered;
    std::vector<uint8_t> lineBuf;
    // The code band's line, the same for every line of the band in one field: made once a field.
    std::vector<uint8_t> codeBuf;
    PatternCode codeMade{-1, 0, 0};
    std::shared_ptr<const DecodedField> codeRendering; // held, so that no other rendering takes its place
    const uint8_t* lineData = nullptr;
    uint32_t lineBytes = 0;
    uint64_t rng = 0x2545F4914F6CDD1Dull;

    uint32_t& reg(uint32_t off) { return regs[off / 4]; }
    uint32_t regv(uint32_t off) const { return regs[off / 4]; }

    void resetRegisters()
    {
        regs.fill(0);
        reg(IFORM) = 0x58;
        reg(E_CROP) = reg(E_CROP + ODD_OFFSET) = 0x12;
        reg(E_VDELAY_LO) = reg(E_VDELAY_LO + ODD_OFFSET) = 0x16;
        reg(E_VACTIVE_LO) = reg(E_VACTIVE_LO + ODD_OFFSET) = 0xE0;
        reg(E_HDELAY_LO) = reg(E_HDELAY_LO + ODD_OFFSET) = 0x78;
        reg(E_HACTIVE_LO) = reg(E_HACTIVE_LO + ODD_OFFSET) = 0x80;
        reg(E_HSCALE_HI) = reg(E_HSCALE_HI + ODD_OFFSET) = 0x02;
        reg(E_HSCALE_LO) = reg(E_HSCALE_LO + ODD_OFFSET) = 0xAC;
        reg(CONTRAST_LO) = 0xD8;
        reg(SAT_U_LO) = 0xFE;
        reg(SAT_V_LO) = 0xB4;
        reg(ADC) = 0x7F;
        reg(COLOR_FMT) = 0x00;
        status = 0;
        rack = false;
        stopEngine();
        i2cDoneAt = kNever;
        sclOut = sdaOut = true;
    }

    // ---- video timing ----

    Camera* source() const
    {
        int mux = (regv(IFORM) >> 5) & 3;
        auto& in = inputs[kInputOfMux[mux]];
        return in ? in->camera() : nullptr;
    }

    int64_t fieldAt(Camera* cam, Nanoseconds t) const
    {
        return cam ? cam->fieldIndexAt(t) : floorDiv(t, kFieldPeriodNs);
    }
    Nanoseconds startOf(Camera* cam, int64_t k) const { return cam ? cam->fieldStart(k) : k * kFieldPeriodNs; }

    Nanoseconds nextVsync() const
    {
        Camera* cam = source();
        return startOf(cam, fieldAt(cam, lastVsync) + 1);
    }

    int currentParity() const
    {
        Camera* cam = source();
        return static_cast<int>(fieldAt(cam, now) & 1);
    }

    // Vertical window of a parity: first field line and number of capture lines.
    void verticalWindow(int p, int* first, int* lines) const
    {
        uint32_t o = p ? ODD_OFFSET : 0;
        uint32_t crop = regv(E_CROP + o);
        int vdelay = static_cast<int>((regv(E_VDELAY_LO + o) & 0xFF) | ((crop >> 6) & 3) << 8);
        int vactive = static_cast<int>((regv(E_VACTIVE_LO + o) & 0xFF) | ((crop >> 4) & 3) << 8);
        *first = std::clamp(vdelay / 2 - 10, 0, kLinesPerField - 1);
        *lines = std::clamp(vactive / 2, 0, kLinesPerField - *first);
    }

    // ---- register reads ----

    uint32_t dstatus() const
    {
        Camera* cam = source();
        uint32_t v = DSTATUS_NUML;
        if (cam)
            v |= DSTATUS_PRES | DSTATUS_HLOC | DSTATUS_PLOCK;
        if (currentParity())
            v |= DSTATUS_FIELD;
        return v;
    }

    uint32_t intStat() const
    {
        uint32_t v = status & INT_CLEARABLE;
        if (currentParity())
            v |= INT_FIELD;
        if (rack)
            v |= INT_RACK;
        if ((regv(GPIO_DMA_CTL) & DMA_RISC_ENABLE) && wait != Wait::None && wait != Wait::Halted)
            v |= INT_RISC_EN;
        return v | (riscStatus & 0xF) << INT_RISCS_SHIFT;
    }

    uint32_t gpioData() const
    {
        uint32_t en = regv(GPIO_OUT_EN) & 0xFFFFFF;
        uint32_t out = regv(GPIO_DATA) & 0xFFFFFF;
        uint32_t in = 0;
        if (chip->config_.fourChipBoard && (en & 0x40) && (out & 0x40))
            in |= 0x20;
        return (out & en) | (in & ~en);
    }

    uint32_t i2cRead() const
    {
        bool scl = sclOut;
        for (auto& d : chip->i2c_.devices())
            if (d->holdsClockLow(now))
                scl = false;
        return (i2cWord & ~3u) | (scl ? 2u : 0u) | (sdaOut ? 1u : 0u);
    }

    uint32_t readDword(uint32_t off) const
    {
        switch (off) {
        case DSTATUS: return dstatus();
        case INT_STAT: return intStat();
        case RISC_COUNT: return pc;
        case GPIO_DATA: return gpioData();
        case I2C: return i2cRead();
        default: return regv(off);
        }
    }

    // ---- register writes ----

    void writeDword(uint32_t off, uint32_t value, uint32_t mask)
    {
        switch (off) {
        case INT_STAT: status &= ~(value & mask & INT_CLEARABLE); return;
        case DSTATUS:
        case RISC_COUNT: return;
        case SRESET: resetRegisters(); return;
        default: break;
        }
        uint32_t old = reg(off);
        reg(off) = (old & ~mask) | (value & mask);
        if (off == GPIO_DMA_CTL) {
            bool was = (old & 3) == 3, is = (reg(off) & 3) == 3;
            if (!was && is) {
                startEngine();
                prefetchSource();
            }
            else if (was && !is)
                stopEngine();
        } else if (off == I2C) {
            i2cWrite(reg(off));
        } else if (off == IFORM && ((old ^ reg(off)) & IFORM_MUX_MASK)) {
            prefetchSource(); // the next camera, switched while this field is still captured
        }
    }

    // ---- I2C master ----

    void i2cWrite(uint32_t word)
    {
        i2cWord = word;
        uint32_t div = (word >> 4) & 0xF;
        if ((word & 3) == 3 && div != 0) {
            i2cBytes = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16)};
            if (word & 4)
                i2cBytes.push_back(static_cast<uint8_t>(word >> 8));
            if (i2cBytes[0] & 1)
                i2cBytes.resize(1); // a read: the address, then one byte from the device
            Nanoseconds bits = 9 * static_cast<Nanoseconds>(i2cBytes[0] & 1 ? 2 : i2cBytes.size()) + 2;
            i2cDoneAt = now + bits * div * 1250;
            sclOut = sdaOut = true;
            return;
        }
        sclOut = word & 2;
        sdaOut = word & 1;
        for (auto& d : chip->i2c_.devices())
            d->lines(sclOut, sdaOut, now);
    }

    void i2cComplete()
    {
        i2cDoneAt = kNever;
        I2cDevice* dev = chip->i2c_.find(i2cBytes[0]);
        bool ack = false;
        if (dev && (i2cBytes[0] & 1)) {
            ack = dev->acknowledges();
            uint8_t b = ack ? dev->read(now) : 0xFF;
            i2cWord = (i2cWord & ~0xFF00u) | static_cast<uint32_t>(b) << 8;
        } else if (dev) {
            ack = dev->write(std::vector<uint8_t>(i2cBytes.begin() + 1, i2cBytes.end()), now);
        }
        rack = ack;
        status |= INT_I2CDONE;
    }

    // ---- RISC engine ----

    // Host pointer to `length` bytes at a bus address, nullptr when they do not lie in one buffer.
    // `last` is the index of the window this kind of access used last time.
    uint8_t* busPointer(uint32_t bus, uint32_t length, size_t& last)
    {
        if (!resolver)
            return nullptr;
        const uint64_t generation = resolver->generation();
        if (generation != windowGeneration) { // a buffer went away: translate again
            windowCount = 0;
            windowGeneration = generation;
        }
        if (last < windowCount)
            if (uint8_t* p = windows[last].at(bus, length))
                return p;
        for (size_t k = 0; k < windowCount; ++k)
            if (uint8_t* p = windows[k].at(bus, length)) {
                last = k;
                return p;
            }
        BusWindow w;
        if (!resolver->window(bus, &w))
            return resolver->resolve(bus, length);
        if (windowCount < windows.size()) {
            last = windowCount++;
        } else {
            last = nextWindow;
            nextWindow = (nextWindow + 1) % windows.size();
        }
        windows[last] = w;
        return w.at(bus, length);
    }

    void startEngine()
    {
        pc = regv(RISC_STRT_ADD);
        inField = false;
        currentLine = -1;
        wait = Wait::Fetch;
        wakeAt = now;
    }

    void stopEngine()
    {
        wait = Wait::None;
        wakeAt = kNever;
        inField = false;
    }

    void halt(uint32_t error)
    {
        status |= error;
        wait = Wait::Halted;
        wakeAt = kNever;
        inField = false;
    }

    bool captureEnabled(int p) const
    {
        uint32_t cap = regv(CAP_CTL);
        return (regv(GPIO_DMA_CTL) & 3) == 3 && (cap & (p ? CAP_ODD : CAP_EVEN));
    }

    // The time of the first capture line of the first field that starts at or after `from`'s
    // field (when its first line is still ahead) — the moment a SYNC FM1 can match.
    Nanoseconds nextFm1(Nanoseconds from) const
    {
        Camera* cam = source();
        int64_t k = fieldAt(cam, from);
        for (int i = 0; i < 3; ++i, ++k) {
            int first, lines;
            verticalWindow(static_cast<int>(k & 1), &first, &lines);
            Nanoseconds t = startOf(cam, k) + first * kLineNs;
            if (t >= from)
                return t;
        }
        return startOf(cam, k) + kLineNs;
    }

    void applyStatus(uint32_t ins)
    {
        riscStatus = (riscStatus & ~((ins >> RISC_RESET_SHIFT) & 0xF)) | ((ins >> RISC_SET_SHIFT) & 0xF);
        if (ins & RISC_IRQ)
            status |= INT_RISCI;
    }

    // The decoding the registers ask for in a field of parity p; *isRaw when they ask for the
    // raw samples instead.
    DecodedFormat formatFor(int p, bool* isRaw) const
    {
        uint32_t o = p ? ODD_OFFSET : 0;
        uint32_t crop = regv(E_CROP + o);
        int hactive = static_cast<int>((regv(E_HACTIVE_LO + o) & 0xFF) | (crop & 3) << 8);
        int hdelay = static_cast<int>((regv(E_HDELAY_LO + o) & 0xFF) | ((crop >> 2) & 3) << 8);
        int hscale = static_cast<int>((regv(E_HSCALE_HI + o) & 0xFF) << 8 | (regv(E_HSCALE_LO + o) & 0xFF));
        uint32_t fmt = (regv(COLOR_FMT) >> (p ? 4 : 0)) & 0xF;
        double step = 1.0 + hscale / 4096.0;
        const bool isRawFormat =
            fmt == FMT_RAW || ((fmt == FMT_Y8 || fmt == FMT_YUY2) && !(regv(ADC) & ADC_DECODE));
        if (isRaw)
            *isRaw = isRawFormat;
        DecodedFormat f{};
        f.sampling = {std::max(hactive, 1), (isRawFormat ? -hdelay : hdelay) * step, step};
        f.colour = fmt == FMT_YUY2;
        uint32_t control = regv(E_CONTROL + o);
        f.bright = static_cast<int8_t>(regv(BRIGHT) & 0xFF);
        f.contrast = static_cast<int>((regv(CONTRAST_LO) & 0xFF) | (control & 4) << 6);
        f.satU = static_cast<int>((regv(SAT_U_LO) & 0xFF) | (control & 2) << 7);
        f.satV = static_cast<int>((regv(SAT_V_LO) & 0xFF) | (control & 1) << 8);
        f.hue = static_cast<int8_t>(regv(HUE) & 0xFF);
        f.chromaKill = regv(E_SCLOOP + o) & SCLOOP_CKILL;
        uint32_t cc = regv(COLOR_CTL);
        f.byteSwap = cc & (p ? COLOR_BSWAP_ODD : COLOR_BSWAP_EVEN);
        f.wordSwap = cc & (p ? COLOR_WSWAP_ODD : COLOR_WSWAP_EVEN);
        return f;
    }

    // The sampling and decoding the registers ask for in a field of parity p.
    void takeFormat(int p)
    {
        format = formatFor(p, &raw);
        sampling = format.sampling;
        rendered.reset();
        fieldCamera = nullptr;
    }

    // Has the selected camera's picture in the programmed format made ahead of its field, off
    // the thread that runs the clock.
    void prefetchSource() const
    {
        Camera* cam = source();
        if (!cam)
            return;
        for (int p = 0; p < 2; ++p) {
            bool isRaw = false;
            const DecodedFormat f = formatFor(p, &isRaw);
            if (!isRaw)
                cam->prefetch(f, p);
        }
    }

    // Starts a field at its first capture line (time `now`).
    void enterField()
    {
        Camera* cam = source();
        fieldIndex = fieldAt(cam, now);
        fieldStart = startOf(cam, fieldIndex);
        parity = static_cast<int>(fieldIndex & 1);
        verticalWindow(parity, &firstLine, &activeLines);
        takeFormat(parity);
        inField = true;
        nextLine = 0;
        currentLine = -1;
    }

    Nanoseconds lineEnd(int j) const { return fieldStart + (firstLine + j + 1) * kLineNs; }
    Nanoseconds fieldEnd() const { return fieldStart + (firstLine + activeLines) * kLineNs; }

    // Produces capture line j of the current field into lineData/lineBytes.
    void produceLine(int j)
    {
        Camera* cam = source();
        int fieldLine = firstLine + j;
        if (raw) {
            lineBuf.resize(sampling.width);
            if (cam)
                cam->rawLine(sampling, cam->fieldIndexAt(now - kLineNs / 2), fieldLine, lineBuf.data(), &rng);
            else
                std::fill(lineBuf.begin(), lineBuf.end(), static_cast<uint8_t>(Camera::adcCode(0)));
            if (format.colour) { // the samples as Y bytes, neutral chroma between them (spread from the end)
                lineBuf.resize(size_t(sampling.width) * 2);
                for (size_t x = size_t(sampling.width); x-- > 0;) {
                    lineBuf[x * 2] = lineBuf[x];
                    lineBuf[x * 2 + 1] = 0x80;
                }
            }
            lineData = lineBuf.data();
            lineBytes = static_cast<uint32_t>(lineBuf.size());
            return;
        }
        if (cam != fieldCamera || !rendered) {
            fieldCamera = cam;
            rendered = cam ? cam->decoded(format, parity) : nullptr;
        }
        if (!rendered) {
            lineBuf.assign(static_cast<size_t>(sampling.width) * (format.colour ? 2 : 1), 0);
            lineData = lineBuf.data();
            lineBytes = static_cast<uint32_t>(lineBuf.size());
            return;
        }
        lineBytes = static_cast<uint32_t>(rendered->bytesPerLine());
        int p = fieldLine - kFirstPictureLine;
        int64_t k = cam->fieldIndexAt(now - kLineNs / 2);
        if (p < 0 || p >= kFieldLines) {
            lineData = rendered->blankLine();
        } else if (p >= kCodeFirstLine && p < kCodeFirstLine + kCodeLines && cam->settings().image.empty()) {
            PatternCode code{cam->settings().number & 0xFF, static_cast<int>(k & 1),
                             static_cast<uint32_t>(floorDiv(k, 2)) & 0x7FFFF};
            if (code != codeMade || codeRendering != rendered || codeBuf.size() != lineBytes) {
                codeBuf.resize(lineBytes);
                rendered->codeLine(code, codeBuf.data());
                codeMade = code;
                codeRendering = rendered;
            }
            lineData = codeBuf.data();
        } else {
            int variant = static_cast<int>(floorDiv(k, 1) % rendered->variants());
            lineData = rendered->line(p, variant < 0 ? -variant : variant);
        }
    }

    // Moves the engine's time on to the moment it waits for, when that is no later than `until`
    // and the interrupt line has no change pending (that is served at the time it happened).
    bool reachWake(Nanoseconds until)
    {
        if (wakeAt > until || lineChangePending())
            return false;
        now = std::max(now, wakeAt);
        return true;
    }

    // Carries the engine on from time `now` until it has to wait past `until`, or for the
    // interrupt line to be served: a field's lines in one go, not one step of the clock each.
    void runEngine(Nanoseconds until)
    {
        for (int guard = 0; guard < 4096; ++guard) {
            switch (wait) {
            case Wait::None:
            case Wait::Halted: return;
            case Wait::Fetch: {
                if (now < wakeAt && !reachWake(until))
                    return;
                const uint8_t* p = busPointer(pc, 8, fetchWindow);
                if (!p) {
                    halt(INT_PABORT);
                    return;
                }
                std::memcpy(&instr, p, 4);
                std::memcpy(&addr, p + 4, 4);
                pc += 8;
                if (!begin() && lineChangePending())
                    return; // the line is served before the engine waits on (the loop looks at the wait)
                break;
            }
            case Wait::Fm1:
                if (now < wakeAt && !reachWake(until))
                    return;
                if (!source() || !captureEnabled(static_cast<int>(fieldAt(source(), now) & 1))) {
                    wakeAt = nextFm1(now + kLineNs);
                    return;
                }
                enterField();
                if ((instr >> 28) == RISC_SYNC) {
                    finish();
                } else {
                    // A WRITE that had to find its field first.
                    if (!beginLine() && lineChangePending())
                        return;
                }
                break;
            case Wait::Line:
                if (now < wakeAt && !reachWake(until))
                    return;
                if (!source()) { // the signal went away: wait for a field again
                    inField = false;
                    wait = Wait::Fm1;
                    wakeAt = nextFm1(now);
                    return;
                }
                produceLine(currentLine);
                if (!transfer())
                    return;
                break;
            case Wait::FieldEnd:
                if (now < wakeAt && !reachWake(until))
                    return;
                inField = false;
                if ((instr >> 28) == RISC_SYNC)
                    finish();
                else
                    halt(INT_SCERR); // the line a WRITE waited for never came
                break;
            }
        }
    }

    // Starts the instruction just fetched; false when it waits or stopped the engine.
    bool begin()
    {
        uint32_t op = instr >> 28;
        switch (op) {
        case RISC_SYNC: {
            uint32_t code = instr & 0xF;
            if (code == SYNC_FM1 || code == SYNC_FM3) {
                wait = Wait::Fm1;
                wakeAt = nextFm1(now);
                return false;
            }
            if (code == SYNC_VRE || code == SYNC_VRO) {
                wait = Wait::FieldEnd;
                wakeAt = inField ? std::max(now, fieldEnd()) : nextFm1(now) + activeLines * kLineNs;
                return false;
            }
            finish();
            return true;
        }
        case RISC_JUMP:
            // A jump takes a little time, so that a program looping on itself cannot stall the
            // clock.
            pc = addr;
            applyStatus(instr);
            wait = Wait::Fetch;
            wakeAt = now + 100;
            return false;
        case RISC_WRITE:
        case RISC_SKIP:
        case RISC_WRITEC:
            if (!(instr & RISC_SOL) && currentLine >= 0 && inField) {
                produceLine(currentLine);
                return transfer();
            }
            if (!inField) {
                wait = Wait::Fm1;
                wakeAt = nextFm1(now);
                return false;
            }
            return beginLine();
        default:
            halt(INT_OCERR);
            return false;
        }
    }

    // A WRITE/SKIP with start of line: wait for the next line's data.
    bool beginLine()
    {
        currentLine = nextLine++;
        cursor = 0;
        if (currentLine >= activeLines) {
            wait = Wait::FieldEnd;
            wakeAt = std::max(now, fieldEnd());
            return false;
        }
        wait = Wait::Line;
        wakeAt = std::max(now, lineEnd(currentLine));
        return false;
    }

    // Moves the bytes of the current WRITE (or skips them) and completes it.
    bool transfer()
    {
        uint32_t op = instr >> 28;
        uint32_t count = instr & RISC_COUNT_MASK;
        if (op != RISC_SKIP && count > 0) {
            uint8_t* dst = busPointer(addr, count, writeWindow);
            if (!dst) {
                halt(INT_PABORT);
                return false;
            }
            uint32_t have = cursor < lineBytes ? std::min(count, lineBytes - cursor) : 0;
            if (have)
                std::memcpy(dst, lineData + cursor, have);
            if (have < count) {
                std::memset(dst + have, 0, count - have);
                status |= INT_FDSR;
            }
        }
        cursor += count;
        finish();
        return true;
    }

    void finish()
    {
        applyStatus(instr);
        wait = Wait::Fetch;
        wakeAt = now;
    }

    // ---- events ----

    Nanoseconds nextEvent() const
    {
        Nanoseconds t = nextVsync();
        if (wait != Wait::None && wait != Wait::Halted)
            t = std::min(t, wakeAt);
        return std::min(t, i2cDoneAt);
    }

    // nextEvent() without the vertical syncs that change nothing but a status bit and a count (the
    // engine stopped, their interrupt masked): advanceTo goes through those whenever it runs, so
    // a host need not run an idle chip fifty times a second (nextWakeAt).
    Nanoseconds nextVisibleEvent() const
    {
        const bool engineRuns = wait != Wait::None && wait != Wait::Halted;
        Nanoseconds t = i2cDoneAt;
        if (engineRuns)
            t = std::min(t, wakeAt);
        if (engineRuns || (regv(INT_MASK) & INT_VSYNC))
            t = std::min(t, nextVsync());
        return t;
    }

    // Runs what is due at `now`; the engine goes on up to `target` while nothing else (a vertical
    // sync, an I2C completion) comes first.
    void step(Nanoseconds target)
    {
        Nanoseconds vsync = nextVsync();
        if (vsync <= now) {
            lastVsync = now;
            ++vsyncs;
            status |= INT_VSYNC;
            vsync = nextVsync();
        }
        if (i2cDoneAt <= now)
            i2cComplete();
        if (wait != Wait::None && wait != Wait::Halted && wakeAt <= now)
            runEngine(std::min({target, vsync - 1, i2cDoneAt - 1}));
    }

    bool irqWanted() const { return (status & regv(INT_MASK) & INT_CLEARABLE) != 0; }
    // The interrupt line has to change (advanceTo changes it with the lock let go).
    bool lineChangePending() const { return irqWanted() != irqReported; }
};

Bt878Chip::Bt878Chip(const Config& config) : impl_(std::make_unique<Impl>(this)), config_(config)
{
    config_.identity.vendorId = kVendorId;
    config_.identity.deviceId = kDeviceId;
    config_.identity.revision = kRevision;
}

Bt878Chip::~Bt878Chip() = default;

void Bt878Chip::setInput(int boardInput, std::shared_ptr<VideoSource> source)
{
    if (boardInput < 0 || boardInput > 3)
        return;
    std::lock_guard lock(impl_->mutex);
    impl_->inputs[boardInput] = std::move(source);
}

std::string Bt878Chip::hardwareId() const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", config_.identity.vendorId,
                  config_.identity.deviceId, config_.identity.subsystemId, config_.identity.subsystemVendorId,
                  config_.identity.revision);
    return buf;
}

uint32_t Bt878Chip::memorySize() const { return kWindowSize; }

namespace {

bool validAccess(uint32_t offset, unsigned size)
{
    return (size == 1 || size == 2 || size == 4) && offset % size == 0 && offset <= kWindowSize - size;
}

} // namespace

uint32_t Bt878Chip::read(uint32_t offset, unsigned size)
{
    if (!validAccess(offset, size))
        return 0xFFFFFFFF;
    std::lock_guard lock(impl_->mutex);
    uint32_t v = impl_->readDword(offset & ~3u) >> ((offset & 3) * 8);
    return size == 4 ? v : v & ((1u << (8 * size)) - 1);
}

void Bt878Chip::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (!validAccess(offset, size))
        return;
    bool level = false;
    std::shared_ptr<const InterruptLine> line;
    {
        std::lock_guard lock(impl_->mutex);
        unsigned shift = (offset & 3) * 8;
        uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
        impl_->writeDword(offset & ~3u, value << shift, mask);
        level = impl_->irqWanted();
        if (level != impl_->irqReported) {
            impl_->irqReported = level;
            line = impl_->irqLine;
        }
    }
    if (line)
        (*line)(level);
}

void Bt878Chip::setInterruptLine(InterruptLine line)
{
    std::lock_guard lock(impl_->mutex);
    impl_->irqLine = line ? std::make_shared<const InterruptLine>(std::move(line)) : nullptr;
}

bool Bt878Chip::interruptAsserted() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->irqWanted();
}

void Bt878Chip::setBusResolver(BusResolver* resolver)
{
    std::lock_guard lock(impl_->mutex);
    impl_->resolver = resolver;
    impl_->windowCount = 0;
    impl_->windowGeneration = resolver ? resolver->generation() : 0;
}

void Bt878Chip::advanceTo(Nanoseconds target)
{
    // The events up to target in order, under one hold of the lock until the interrupt line has
    // to change (its callback runs without the lock).
    for (;;) {
        bool fire = false, level = false, reached = false;
        std::shared_ptr<const InterruptLine> line;
        {
            std::lock_guard lock(impl_->mutex);
            Impl& m = *impl_;
            if (!m.started) {
                m.started = true;
                m.now = target;
                m.lastVsync = target - 1;
            }
            while (!fire) {
                Nanoseconds next = m.nextEvent();
                if (next > target) {
                    m.now = std::max(m.now, target);
                    reached = true;
                    break;
                }
                m.now = std::max(m.now, next);
                m.step(target);
                level = m.irqWanted();
                if (level != m.irqReported) {
                    m.irqReported = level;
                    line = m.irqLine;
                    fire = line != nullptr;
                }
            }
        }
        if (fire)
            (*line)(level);
        if (reached)
            return;
    }
}

Nanoseconds Bt878Chip::nextEventAt() const
{
    std::lock_guard lock(impl_->mutex);
    return std::max(impl_->now, impl_->nextEvent());
}

Nanoseconds Bt878Chip::nextWakeAt() const
{
    std::lock_guard lock(impl_->mutex);
    return std::max(impl_->now, impl_->nextVisibleEvent());
}

Nanoseconds Bt878Chip::currentTime() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->now;
}

Camera* Bt878Chip::selectedCamera() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->source();
}

uint64_t Bt878Chip::vsyncCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->vsyncs;
}

} // namespace zel::hw
