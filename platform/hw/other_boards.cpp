#include "platform/hw/other_boards.h"

#include <cstdio>
#include <limits>

namespace zel::hw {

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

std::string SimpleCaptureFunction::hardwareId() const
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X", identity_.vendorId,
                  identity_.deviceId, identity_.subsystemId, identity_.subsystemVendorId, identity_.revision);
    return buf;
}

uint32_t SimpleCaptureFunction::read(uint32_t offset, unsigned size)
{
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

Nanoseconds SimpleCaptureFunction::nextEventAt() const { return std::numeric_limits<Nanoseconds>::max(); }

Nanoseconds SimpleCaptureFunction::currentTime() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

} // namespace zel::hw
