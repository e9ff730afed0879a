#pragma once
// A bus memory for tests standing in for the driver host's common buffers, and helpers that set a
// Bt878 chip up the way a capture driver does.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/hw/bt878_chip.h"
#include "platform/hw/bt878_registers.h"

namespace zel::hw::testing {

class TestMemory : public BusResolver {
public:
    static constexpr uint32_t kBase = 0x10000000;
    explicit TestMemory(size_t size) : bytes(size, 0xEE) {}
    uint8_t* resolve(uint32_t bus, uint32_t length) override
    {
        ++resolves;
        if (!present || bus < kBase || length > bytes.size() || bus - kBase > bytes.size() - length)
            return nullptr;
        return bytes.data() + (bus - kBase);
    }
    bool window(uint32_t bus, BusWindow* out) override
    {
        ++resolves;
        if (!windows || !present || bus < kBase || bus - kBase >= bytes.size())
            return false;
        *out = BusWindow{kBase, static_cast<uint32_t>(bytes.size()), bytes.data()};
        return true;
    }
    uint64_t generation() const override { return generationNow; }
    uint8_t* at(uint32_t bus) { return bytes.data() + (bus - kBase); }
    std::vector<uint8_t> bytes;
    int resolves = 0;        // lookups of either kind
    bool windows = true;     // false: the chip has to ask for every piece
    bool present = true;     // false: the buffer went away (raise generationNow with it)
    uint64_t generationNow = 0;
};

// Capture format as a driver sets it for a line width (and colour).
inline void setFormat(Bt878Chip& chip, int width, bool colour, bool raw = false)
{
    using namespace bt878;
    for (uint32_t o : {0u, ODD_OFFSET}) {
        chip.write8(E_VDELAY_LO + o, 0x40);
        chip.write8(E_VACTIVE_LO + o, 0x02);
        chip.write8(E_HACTIVE_LO + o, width & 0xFF);
        int hdelay = ((width * 3 * 16384) / 912) / 256 & 0x3FE;
        chip.write8(E_HDELAY_LO + o, hdelay & 0xFF);
        chip.write16(E_CROP + o, 0x20 + ((width >> 8) & 3) + ((hdelay >> 8) & 3) * 4);
        int hscale = ((0x39000 / width) - 256) * 16;
        chip.write8(E_HSCALE_LO + o, hscale & 0xFF);
        chip.write8(E_HSCALE_HI + o, (hscale >> 8) & 0xFF);
        chip.write16(E_CONTROL + o, colour ? 0 : 0x80);
    }
    chip.write8(BRIGHT, 0);
    chip.write8(CONTRAST_LO, 0xD8);
    chip.write8(SAT_U_LO, 0xFE);
    chip.write8(SAT_V_LO, 0xB4);
    chip.write8(COLOR_FMT, colour ? 0x44 : 0x66);
    chip.write8(COLOR_CTL, 0x10);
    chip.write8(ADC, raw ? 0x80 : 0x90);
}

// One field's program: SYNC FM1, lines 0..lastLine (IRQ on line 3), SYNC VRO with IRQ setting
// status bits 1 and 2, then two SYNC FM1 — at `programBus`, lines at `lineBus` + j x stride.
inline void writeProgram(TestMemory& mem, uint32_t programBus, uint32_t lineBus, uint32_t stride, int lastLine,
                         uint32_t bytesPerLine)
{
    std::vector<uint32_t> p;
    p.push_back(0x80000006);
    p.push_back(0);
    for (int j = 0; j <= lastLine; ++j) {
        uint32_t w = 0x1C000000 | bytesPerLine;
        if (j == 0)
            w |= 0x00F00000;
        if (j == 3)
            w |= 0x01000000;
        p.push_back(w);
        p.push_back(lineBus + j * stride);
    }
    p.push_back(0x8106000C);
    p.push_back(0);
    for (int i = 0; i < 2; ++i) {
        p.push_back(0x80000006);
        p.push_back(0);
    }
    std::memcpy(mem.at(programBus), p.data(), p.size() * 4);
}

inline void startDma(Bt878Chip& chip, uint32_t programBus)
{
    using namespace bt878;
    chip.write32(RISC_STRT_ADD, programBus);
    chip.write16(GPIO_DMA_CTL, chip.read16(GPIO_DMA_CTL) | 3);
    chip.write8(CAP_CTL, 3);
}

} // namespace zel::hw::testing
