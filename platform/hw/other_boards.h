#pragma once
// The capture boards whose drivers are outside the system: SAA7134 and TW6801 boards and the
// SAA7134 PCMCIA card. They show their PCI identity and a plain register file; the stand-in
// drivers take pictures from their inputs through inputCamera().
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hw/pci_device.h"
#include "platform/hw/video_source.h"

namespace zel::hw {

class Camera;

class SimpleCaptureFunction : public PciFunction {
public:
    enum class Kind { Saa7134, Tw6801, Saa7134Card };

    SimpleCaptureFunction(Kind kind, const PciIdentity& place, std::string instanceId);

    Kind kind() const { return kind_; }
    void setInput(int i, std::shared_ptr<VideoSource> source);
    int inputCount() const { return static_cast<int>(inputs_.size()); }
    // The camera on input i now (nullptr: none).
    Camera* inputCamera(int i) const;
    // A picture from input i as at time t, for the stand-in drivers: `lines` lines of `width`
    // pixels spanning the picture, 4:2:2 as Y0 Cb Y1 Cr or Y8, one field or (frame) both fields
    // interleaved, each line at out + j x stride. False, and the lines filled black, when the
    // input has no camera.
    bool takePicture(int input, Nanoseconds t, int width, int lines, bool colour, bool frame, uint8_t* out,
                     size_t stride) const;

    const PciIdentity& identity() const override { return identity_; }
    std::string hardwareId() const override;
    std::string instanceId() const override { return instanceId_; }
    uint32_t memorySize() const override { return static_cast<uint32_t>(regs_.size() * 4); }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void setInterruptLine(InterruptLine line) override {}
    bool interruptAsserted() const override { return false; }
    void setBusResolver(BusResolver* resolver) override {}
    void advanceTo(Nanoseconds now) override;
    Nanoseconds nextEventAt() const override;
    Nanoseconds currentTime() const override;

protected:
    Kind kind_;
    PciIdentity identity_;
    std::string instanceId_;
    std::vector<std::shared_ptr<VideoSource>> inputs_;
    mutable std::mutex mutex_;
    std::vector<uint32_t> regs_;
    Nanoseconds now_ = 0;
};

} // namespace zel::hw
