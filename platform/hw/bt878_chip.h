#pragma once
// The Bt878 video capture function: registers, the video decoder on four multiplexed inputs, the
// RISC DMA engine, GPIO, the I2C master, and the interrupt line.
//
// Timing: the chip follows the camera on its selected input. At each field start it sets VSYNC.
// Field line L lasts 64 us; capture line j is field line VDELAY / 2 - 10 + j (VDELAY 0x40 makes
// line 0 the first picture line), and its data is there at the end of that line. A field carries
// VACTIVE / 2 capture lines, then its end-of-field code (VRE/VRO). With no camera on the input the
// chip runs free at 50 fields a second, DSTATUS shows no video, and no line data comes.
//
// Horizontally, output pixel x is ADC sample (HDELAY + x) x (1 + HSCALE / 4096) after the leading
// edge of the line's sync (ADC at 4 x 4.43 MHz). A Y8 capture with ADC bit 4 clear (or the raw
// format) delivers the raw samples of the whole line instead, its window opening HDELAY scaled
// pixels before that edge, so sync and burst are in it.
//
// RISC engine (enabled by GPIO_DMA_CTL bits 0-1, starting at RISC_STRT_ADD): SYNC FM1/FM3 waits
// for the first capture line of the next field whose parity CAP_CTL enables; SYNC VRE/VRO waits
// for the end of the field's capture lines (either parity); WRITE/SKIP with SOL takes the next
// line, without SOL continues the current one; JUMP. Each instruction applies its set/reset status
// bits and, with IRQ, raises RISCI when it completes. A bus address the host cannot resolve (for an
// instruction or data) raises PABORT and stops the engine; an unknown opcode raises OCERR; a WRITE
// waiting past the field's end raises SCERR; in all three the engine stops until enabled again.
//
// I2C register: a write whose bits 0-1 are both set and whose divider (bits 4-7) is not 0 starts
// a transfer of the address byte (bits 24-31) and one or, with bit 2, two more bytes (bits 16-23,
// 8-15), lasting 9 bits a byte at divider x 1.25 us a bit; its end sets I2CDONE and RACK when
// the device acknowledged. Any other write drives the clock (bit 1) and data (bit 0) lines
// directly; a read returns the last word written with bits 0-1 showing the lines as they are.
//
// GPIO_DATA reads the driven bits (GPIO_OUT_EN) and the inputs; on a four-chip board input 5
// echoes output 6.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hw/camera.h"
#include "platform/hw/i2c_devices.h"
#include "platform/hw/pci_device.h"
#include "platform/hw/video_source.h"

namespace zel::hw {

class Bt878Chip : public PciFunction {
public:
    struct Config {
        PciIdentity identity;
        std::string instanceId;
        bool fourChipBoard = false;
    };

    explicit Bt878Chip(const Config& config);
    ~Bt878Chip() override;

    // Board input i (0-3: the chip's multiplexer inputs 2, 3, 1, 0) and the chip's I2C bus. Set
    // up before the chip runs.
    void setInput(int boardInput, std::shared_ptr<VideoSource> source);
    I2cBus& i2cBus() { return i2c_; }
    const I2cBus& i2cBus() const { return i2c_; }

    // PciFunction
    const PciIdentity& identity() const override { return config_.identity; }
    std::string hardwareId() const override;
    std::string instanceId() const override { return config_.instanceId; }
    uint32_t memorySize() const override;
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void setInterruptLine(InterruptLine line) override;
    bool interruptAsserted() const override;
    void setBusResolver(BusResolver* resolver) override;
    void advanceTo(Nanoseconds now) override;
    Nanoseconds nextEventAt() const override;
    Nanoseconds nextWakeAt() const override;
    Nanoseconds currentTime() const override;

    // For tests: the camera the decoder sees now, and vertical syncs seen so far.
    Camera* selectedCamera() const;
    uint64_t vsyncCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Config config_;
    I2cBus i2c_;
};

} // namespace zel::hw
