#pragma once
// The SAA7134 PCMCIA card as its driver programs it: a 1 KB register window, the video task that
// captures one whole picture per start through a page table, the interrupt report, the input
// multiplexer, and the I2C controller with the switch chips on the card.
//
// - Start: a write to 0x004 with bit 0 set starts a picture (0x80 aborts, 0 stops). The picture is
//   the next field of the selected camera (0x040 = 7 asks for a frame: the next two fields,
//   interleaved), lines per field from 0x05E (at most 288), line pitch RS_PITCH (0x208) from offset
//   RS_BA1 (0x200), written when the picture is complete.
// - Addressing: RS_CONTROL (0x20C) bits 0-19 hold the page table's page number; entry i (32 bits)
//   is the bus address of page i of the picture. An address the host cannot resolve aborts the
//   picture with report bit 4.
// - Format: 0x300 = 0 gives 4:2:2 as Cb Y0 Cr Y1, 6 gives Y8; width = pitch / bytes per pixel;
//   horizontal scale 0x06C (0x400 = 720 pixels across the picture); brightness 0x10A (0x80
//   neutral), contrast 0x10B and saturation 0x10C (0x40 = 100 %), hue 0x10D.
// - Input: ANALOG_IN_CTRL1 (0x102) low nibble 3, 2, 0, 1 select inputs 0, 1, 2, 3.
// - No camera: the picture is written all 0x01 (the chip's output without a signal).
// - Interrupts: IRQ_REPORT (0x2CC, bit 0 picture done, bit 4 bus error) and IRQ_STATUS (0x2D0,
//   bit 0 done); writing ones clears them. The line is up while IRQ_REPORT has a bit of IRQ2
//   (0x2C8), or an error bit while IRQ2 is not 0.
// - Status byte 0x007: bit 4 is the parity of the last field captured.
// - I2C: write the byte to 0x181, then the attribute to 0x180 bits 6-7 (3 START with the address
//   byte, 2 CONTINUE, 1 STOP ends the write and delivers it). The status nibble (0x180 bits 0-3)
//   reads 1 once the byte went out and was acknowledged, 9 when no device answered the address,
//   10 when a data byte was not acknowledged.
#include <memory>
#include <vector>

#include "platform/hw/camera.h"
#include "platform/hw/i2c_devices.h"
#include "platform/hw/other_boards.h"

namespace zel::hw {

class Saa7134Card : public SimpleCaptureFunction {
public:
    Saa7134Card(const PciIdentity& place, std::string instanceId);
    ~Saa7134Card() override;

    I2cBus& i2cBus() { return i2c_; }

    uint32_t memorySize() const override { return 0x400; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    void setInterruptLine(InterruptLine line) override;
    bool interruptAsserted() const override;
    void setBusResolver(BusResolver* resolver) override;
    void advanceTo(Nanoseconds now) override;
    Nanoseconds nextEventAt() const override;
    Nanoseconds currentTime() const override;

private:
    struct State;
    std::unique_ptr<State> s_;
    I2cBus i2c_;
};

} // namespace zel::hw
