/*
 * Keeps a plain register store for the driver host and draws pictures straight from the cameras on
 * the inputs, with no interrupt, DMA or timed event of its own. The constructor sizes inputs and
 * registers for the board kind, and the later range checks follow those sizes. One mutex guards
 * inputs, registers and clock; it is not recursive, so takePicture calls inputCamera without
 * holding it.
 */
#include "platform/hw/other_boards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/hw/camera.h"
#include <limits>

namespace zel::hw {

// Only the place and subsystem ids of the caller's identity survive; vendor, device and revision
// are overwritten according to kind.
SimpleCaptureFunction::SimpleCaptureFunction(Kind kind, const PciIdentity& place, std::string instanceId)
    : kind_(kind), identity_(place), instanceId_(std::move(instanceId))
{
    switch (kind) {
    case Kind::Saa7134:
    case Kind::Saa7134Card:
        identity_.vendorId = 0x1131;
        identity_.deviceId = 0x7134;
        identity_.revision = 0x01;
        inputs_.resize(4);
        regs_.resize(0x400); // 4 KB
        break;
    case Kind::Tw6801:
        identity_.vendorId = 0x1797;
        identity_.deviceId = 0x6801;
        identity_.revision = 0x10;
        inputs_.resize(4);
        regs_.resize(0x100);
        break;
    }
}

void SimpleCaptureFunction::setInput(int i, std::shared_ptr<VideoSource> source)
{
    std::lock_guard lock(mutex_);
    if (i >= 0 && i < static_cast<int>(inputs_.size()))
        inputs_[i] = std::move(source);
}

Camera* SimpleCaptureFunction::inputCamera(int i) const
{
    std::lock_guard lock(mutex_);
    if (i < 0 || i >= static_cast<int>(inputs_.size()) || !inputs_[i])
        return nullptr;
    return inputs_[i]->camera();
}

bool SimpleCaptureFunction::takePicture(int input, Nanoseconds t, int width, int lines, bool colour, bool frame,
                                        uint8_t* out, size_t stride) const
{
    Camera* cam = inputCamera(input);
    int bpp = colour ? 2 : 1;
    // An empty picture leaves out untouched; the result still tells whether a camera is there.
    if (width <= 0 || lines <= 0)
        return cam != nullptr;
    if (!cam) {
        for (int j = 0; j < lines; ++j)
            for (int x = 0; x < width; ++x) {
                uint8_t* px = out + j * stride + static_cast<size_t>(x) * bpp;
                px[0] = 16;
                if (colour)
                    px[1] = 128;
            }
        return false;
    }
    DecodedFormat fmt;
    // The whole picture (52 us from 10.5 us after the sync) across the width.
    fmt.sampling = {width, 10.5e-6 * 4 * kSubcarrierHz, 52e-6 * 4 * kSubcarrierHz / width};
    fmt.colour = colour;
    int64_t k = cam->fieldIndexAt(t);
    // A frame starts at the even field of its pair, so at field 7 the lines alternate between
    // fields 6 and 7.
    if (frame)
        k &= ~int64_t{1};
    for (int j = 0; j < lines; ++j) {
        int64_t field = frame ? k + (j & 1) : k;
        int parity = static_cast<int>(field & 1);
        // Asking for more lines than a field holds repeats its last line instead of reading past
        // it.
        int p = std::min(frame ? j / 2 : j, kFieldLines - 1);
        auto pic = cam->decoded(fmt, parity);
        uint8_t* dst = out + j * stride;
        // Cameras without an image file carry a code in these lines. Fields 6 and 7 both give
        // frame number 3 and differ in parity; the number wraps at 19 bits.
        if (p >= kCodeFirstLine && p < kCodeFirstLine + kCodeLines && cam->settings().image.empty())
            pic->codeLine({cam->settings().number & 0xFF, parity, static_cast<uint32_t>(field >> 1) & 0x7FFFF}, dst);
        else
            std::memcpy(dst, pic->line(p, 0), static_cast<size_t>(width) * bpp);
    }
    return true;
}

std::string SimpleCaptureFunction::hardwareId() const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", identity_.vendorId,
                  identity_.deviceId, identity_.subsystemId, identity_.subsystemVendorId, identity_.revision);
    return buf;
}

uint32_t SimpleCaptureFunction::read(uint32_t offset, unsigned size)
{
    // Size is checked first, which keeps a zero out of the remainder, and the limit is subtracted
    // because offset + size could wrap.
    if ((size != 1 && size != 2 && size != 4) || offset % size || offset > memorySize() - size)
        return 0xFFFFFFFF;
    std::lock_guard lock(mutex_);
    uint32_t v = regs_[offset / 4] >> ((offset & 3) * 8);
    return size == 4 ? v : v & ((1u << (8 * size)) - 1);
}

void SimpleCaptureFunction::write(uint32_t offset, uint32_t value, unsigned size)
{
    if ((size != 1 && size != 2 && size != 4) || offset % size || offset > memorySize() - size)
        return;
    std::lock_guard lock(mutex_);
    unsigned shift = (offset & 3) * 8;
    // Two bytes at 0x106 give shift 16 and mask 0xFFFF0000, leaving the lower half of the register
    // alone. Size 4 is separate because shifting a 32-bit value by 32 is undefined.
    uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
    uint32_t& r = regs_[offset / 4];
    r = (r & ~mask) | ((value << shift) & mask);
}

void SimpleCaptureFunction::advanceTo(Nanoseconds now)
{
    std::lock_guard lock(mutex_);
    if (now > now_)
        now_ = now;
}

// The largest time means a host never has to wake for this board.
Nanoseconds SimpleCaptureFunction::nextEventAt() const { return std::numeric_limits<Nanoseconds>::max(); }

Nanoseconds SimpleCaptureFunction::currentTime() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

} // namespace zel::hw
