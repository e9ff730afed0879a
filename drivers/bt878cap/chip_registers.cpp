// The Bt878 registers as the driver programs them: defaults at open, the video format of each
// capture, the DMA and interrupt switches, and READRG/WRITERG widths. Called with the interrupt
// lock held (or from the interrupt routine).
#include "drivers/bt878cap/Bt878capDevice.h"

namespace bt878cap {

namespace {

constexpr uint32_t kOdd = 0x80; // odd-field twin of an even-field register

constexpr uint32_t IFORM = 0x004, TDEC = 0x008, E_CROP = 0x00C, E_VDELAY_LO = 0x010, E_VACTIVE_LO = 0x014,
                   E_HDELAY_LO = 0x018, E_HACTIVE_LO = 0x01C, E_HSCALE_HI = 0x020, E_HSCALE_LO = 0x024,
                   BRIGHT = 0x028, E_CONTROL = 0x02C, CONTRAST_LO = 0x030, SAT_U_LO = 0x034, SAT_V_LO = 0x038,
                   HUE = 0x03C, E_SCLOOP = 0x040, OFORM = 0x048, E_VSCALE_HI = 0x04C, E_VSCALE_LO = 0x050,
                   ADELAY = 0x060, BDELAY = 0x064, ADC = 0x068, E_VTC = 0x06C, TGCTRL = 0x084,
                   COLOR_FMT = 0x0D4, COLOR_CTL = 0x0D8, CAP_CTL = 0x0DC, VBI_PACK_SIZE = 0x0E0,
                   VBI_PACK_DEL = 0x0E4, PLL_F_LO = 0x0F0, PLL_F_HI = 0x0F4, PLL_XCI = 0x0F8,
                   INT_MASK = 0x104, GPIO_DMA_CTL = 0x10C, I2C = 0x110, RISC_STRT_ADD = 0x114,
                   GPIO_OUT_EN = 0x118, GPIO_REG_INP = 0x11C, GPIO_DATA = 0x200;

// Indexed by a request's Filter. SetVideoFormat bounds the index to 0..7 and takes 0x00 beyond it,
// so a change of length has to be made there too.
constexpr uint8_t kScloop[8] = {0x18, 0x10, 0x08, 0x98, 0x90, 0x00, 0x88, 0x80};

} // namespace

// Widths are in bits. An offset not listed counts as one byte, so the three bytes of the interrupt
// mask at 0x104 are reached one at a time.
int Bt878capDevice::registerWidth(uint32_t reg) {
    switch (reg) {
    case 0x10C: return 16;
    case 0x118:
    case 0x11C: return 24;
    case 0x100:
    case 0x110:
    case 0x114:
    case 0x120: return 32;
    default: return 8;
    }
}

// The access must stay inside the mapped register window.
bool Bt878capDevice::registerInside(uint32_t reg) const {
    if (!registers_.isValid())
        return false;
    // A 24-bit register counts as 4 bytes here because readRegister fetches it with a 32-bit read.
    const uint32_t bytes = registerWidth(reg) == 8 ? 1 : registerWidth(reg) == 16 ? 2 : 4;
    // The first test keeps the unsigned subtraction in the second from wrapping.
    return reg < registers_.count() && bytes <= registers_.count() - reg;
}

uint32_t Bt878capDevice::readRegister(uint32_t reg) const {
    switch (registerWidth(reg)) {
    case 16: return registers_.inw(reg);
    case 24: return registers_.ind(reg) & 0xFFFFFF;
    case 32: return registers_.ind(reg);
    default: return registers_.inb(reg);
    }
}

// Returns the value cut to the register's width, not a read-back from the chip.
uint32_t Bt878capDevice::writeRegister(uint32_t reg, uint32_t value) const {
    switch (registerWidth(reg)) {
    case 16:
        registers_.outw(reg, uint16_t(value));
        return value & 0xFFFF;
    case 24:
        // Split into a word and a byte so that the byte at reg + 3 stays untouched: 0x12345678
        // puts 0x5678 at reg and 0x34 at reg + 2, and 0x345678 is returned.
        registers_.outw(reg, uint16_t(value));
        registers_.outb(reg + 2, uint8_t(value >> 16));
        return value & 0xFFFFFF;
    case 32: registers_.outd(reg, value); return value;
    default: registers_.outb(reg, uint8_t(value)); return value & 0xFF;
    }
}

// Leaves the chip idle, with capture off, interrupts masked and no RISC program address. The
// picture geometry set here holds only until SetVideoFormat replaces it for a capture.
void Bt878capDevice::InitChipRegisters() {
    const MemoryRange& r = registers_;
    auto both = [&](uint32_t reg, uint8_t v) {
        r.outb(reg, v);
        r.outb(reg + kOdd, v);
    };
    r.outb(IFORM, 0x5B);
    r.outb(TDEC, 0x80);
    both(E_CROP, 0x02);
    both(E_VDELAY_LO, 0x00);
    both(E_VACTIVE_LO, 0xF0);
    both(E_HDELAY_LO, 0x50);
    both(E_HACTIVE_LO, 0x80);
    both(E_HSCALE_LO, 0x15);
    both(E_HSCALE_HI, 0x16);
    r.outb(BRIGHT, 0x00);
    both(E_CONTROL, 0x00);
    r.outb(CONTRAST_LO, 0xD8);
    r.outb(SAT_U_LO, 0xFE);
    r.outb(SAT_V_LO, 0xB4);
    r.outb(HUE, 0x00);
    r.outb(OFORM, 0x80);
    both(E_VSCALE_LO, 0x40);
    r.outb(COLOR_FMT, 0x66);
    r.outb(COLOR_CTL, 0x10);
    r.outb(CAP_CTL, 0x00);
    r.outb(VBI_PACK_SIZE, 0x00);
    r.outb(VBI_PACK_DEL, 0x00);
    r.outb(PLL_F_LO, 0xF9);
    r.outb(PLL_F_HI, 0xDC);
    r.outb(PLL_XCI, 0x8E);
    r.outb(TGCTRL, 0x08);
    r.outb(ADELAY, 0x87);
    r.outb(BDELAY, 0x72);
    // Bits 0 and 1 are the ones StartDma sets and StopDma clears; the other bits survive both
    // calls.
    r.outw(GPIO_DMA_CTL, 0x0088);
    r.outb(INT_MASK, 0x00);
    r.outb(INT_MASK + 1, 0x00);
    r.outb(INT_MASK + 2, 0x00);
    r.outw(GPIO_OUT_EN, 0x0040);
    r.outb(GPIO_OUT_EN + 2, 0x00);
    r.outw(GPIO_REG_INP, 0x0000);
    r.outb(GPIO_REG_INP + 2, 0x00);
    r.outd(RISC_STRT_ADD, 0);
    r.outb(GPIO_DATA, 0x00);
    r.outb(GPIO_DATA + 1, 0x00);
    r.outb(GPIO_DATA + 2, 0x00);
    both(E_VTC, 0x80);
}

// cur_ must point at the request about to be captured and st_ at the capture state.
void Bt878capDevice::SetVideoFormat() {
    const MemoryRange& r = registers_;
    const TDigReq& item = *cur_;
    const CaptureState& s = *st_;
    auto both = [&](uint32_t reg, uint8_t v) {
        r.outb(reg, v);
        r.outb(reg + kOdd, v);
    };
    const uint32_t width = uint32_t(item.Width); // positive: checked when the list came in
    both(E_VDELAY_LO, 0x40);
    both(E_VACTIVE_LO, 0x02);
    both(E_VSCALE_LO, 0x00);
    both(E_VSCALE_HI, 0x40);
    both(E_HACTIVE_LO, uint8_t(width));
    // In proportion to the width, with bit 0 cleared and at most 10 bits kept. Width 384: 384 * 3
    // * 16384 / 912 = 20695, and / 256 = 80, or 0x50.
    const uint32_t hdelay = (((width * 3 * 16384) / 912) / 256) & 0x3FE;
    both(E_HDELAY_LO, uint8_t(hdelay));
    // Carries bits 8 and 9 of the width and of hdelay, which the byte registers above cannot hold.
    // Width 384 (0x180) with hdelay 80 gives 0x20 + 1 + 0 = 0x21.
    const uint16_t crop = uint16_t(0x20 + ((width >> 8) & 3) + ((hdelay >> 8) & 3) * 4);
    r.outw(E_CROP, crop);
    r.outw(E_CROP + kOdd, crop);
    // Width 384: 233472 / 384 = 608, less 256 is 352, times 16 is 0x1600. Width 912 gives 0; the
    // unsigned subtraction relies on the width being no larger.
    const uint32_t hscale = ((0x39000 / width) - 256) * 16;
    both(E_HSCALE_LO, uint8_t(hscale));
    both(E_HSCALE_HI, uint8_t(hscale >> 8));
    r.outb(BRIGHT, item.Bright);
    r.outb(CONTRAST_LO, uint8_t(item.Contrast));
    r.outb(SAT_U_LO, uint8_t(item.SatU));
    r.outb(SAT_V_LO, uint8_t(item.SatV));
    r.outb(HUE, item.Hue);
    // Gathers the ninth bits of contrast, SatU and SatV, whose low bytes went out above, into bits
    // 2, 1 and 0. Bit 7 is set for a request without colour.
    const uint16_t control = uint16_t(((item.Contrast >> 8) & 1) << 2 | ((item.SatU >> 8) & 1) << 1 |
                                      ((item.SatV >> 8) & 1) | (item.Colour ? 0 : 0x80));
    r.outw(E_CONTROL, control);
    r.outw(E_CONTROL + kOdd, control);
    r.outb(OFORM, 0x80);
    r.outb(COLOR_FMT, item.Colour ? 0x44 : 0x66);
    const uint8_t scloop = uint8_t((item.Filter < 8 ? kScloop[item.Filter] : 0x00) | (item.ChromaKill ? 0x20 : 0));
    both(E_SCLOOP, scloop);
    r.outb(ADC, s.AdcFlag ? 0x80 : 0x90);
    r.outb(ADELAY, 0x87);
    r.outb(BDELAY, 0x72);
}

// The register takes a 32-bit bus address, so the page has to lie below 4 GB.
void Bt878capDevice::LoadRiscStart() { registers_.outd(RISC_STRT_ADD, uint32_t(riscPage_.busAddress())); }

// Capture is switched on last, once the DMA bits and the program address are in place.
void Bt878capDevice::StartDma() {
    registers_.outw(GPIO_DMA_CTL, uint16_t(registers_.inw(GPIO_DMA_CTL) | 0x0003));
    registers_.outd(RISC_STRT_ADD, uint32_t(riscPage_.busAddress()));
    registers_.outb(CAP_CTL, 0x03);
}

// Undoes StartDma in reverse: capture stops before the DMA bits go.
void Bt878capDevice::StopDma() {
    registers_.outb(CAP_CTL, 0x00);
    registers_.outw(GPIO_DMA_CTL, uint16_t(registers_.inw(GPIO_DMA_CTL) & 0xFFFC));
}

// Together the bytes form the mask 0x0FF902. Its bit 8 is the I2C completion that onI2cDone
// acknowledges; without it a word sequence would stop after its first word.
void Bt878capDevice::EnableChipInterrupts() {
    registers_.outb(INT_MASK, 0x02);
    registers_.outb(INT_MASK + 1, 0xF9);
    registers_.outb(INT_MASK + 2, 0x0F);
}

void Bt878capDevice::DisableChipInterrupts() {
    registers_.outb(INT_MASK, 0x00);
    registers_.outb(INT_MASK + 1, 0x00);
    registers_.outb(INT_MASK + 2, 0x00);
}

void Bt878capDevice::writeI2c(uint32_t word) {
    // Kept so that onI2cDone can tell from the top byte which chip failed to acknowledge. It is
    // stored before the register write that starts the transfer.
    st_->i2cLastSent = word;
    registers_.outd(I2C, word);
}

} // namespace bt878cap
