#pragma once
// Register offsets and bits of the Bt878 video function, by the datasheet's names.
#include <cstdint>

namespace zel::hw::bt878 {

inline constexpr uint32_t kWindowSize = 0x1000;

inline constexpr uint32_t DSTATUS = 0x000;
inline constexpr uint32_t IFORM = 0x004;
inline constexpr uint32_t IFORM_MUX_MASK = 0x60; // bits 5-6: the multiplexer input
inline constexpr uint32_t TDEC = 0x008;
inline constexpr uint32_t E_CROP = 0x00C;
inline constexpr uint32_t E_VDELAY_LO = 0x010;
inline constexpr uint32_t E_VACTIVE_LO = 0x014;
inline constexpr uint32_t E_HDELAY_LO = 0x018;
inline constexpr uint32_t E_HACTIVE_LO = 0x01C;
inline constexpr uint32_t E_HSCALE_HI = 0x020;
inline constexpr uint32_t E_HSCALE_LO = 0x024;
inline constexpr uint32_t BRIGHT = 0x028;
inline constexpr uint32_t E_CONTROL = 0x02C;
inline constexpr uint32_t CONTRAST_LO = 0x030;
inline constexpr uint32_t SAT_U_LO = 0x034;
inline constexpr uint32_t SAT_V_LO = 0x038;
inline constexpr uint32_t HUE = 0x03C;
inline constexpr uint32_t E_SCLOOP = 0x040;
inline constexpr uint32_t OFORM = 0x048;
inline constexpr uint32_t E_VSCALE_HI = 0x04C;
inline constexpr uint32_t E_VSCALE_LO = 0x050;
inline constexpr uint32_t ADELAY = 0x060;
inline constexpr uint32_t BDELAY = 0x064;
inline constexpr uint32_t ADC = 0x068;
inline constexpr uint32_t E_VTC = 0x06C;
inline constexpr uint32_t SRESET = 0x07C;
inline constexpr uint32_t TGCTRL = 0x084;
inline constexpr uint32_t ODD_OFFSET = 0x080; // odd-field twin of the E_ registers
inline constexpr uint32_t COLOR_FMT = 0x0D4;
inline constexpr uint32_t COLOR_CTL = 0x0D8;
inline constexpr uint32_t CAP_CTL = 0x0DC;
inline constexpr uint32_t INT_STAT = 0x100;
inline constexpr uint32_t INT_MASK = 0x104;
inline constexpr uint32_t GPIO_DMA_CTL = 0x10C;
inline constexpr uint32_t I2C = 0x110;
inline constexpr uint32_t RISC_STRT_ADD = 0x114;
inline constexpr uint32_t GPIO_OUT_EN = 0x118;
inline constexpr uint32_t GPIO_REG_INP = 0x11C;
inline constexpr uint32_t RISC_COUNT = 0x120;
inline constexpr uint32_t GPIO_DATA = 0x200;

// DSTATUS
inline constexpr uint32_t DSTATUS_PRES = 1u << 7;
inline constexpr uint32_t DSTATUS_HLOC = 1u << 6;
inline constexpr uint32_t DSTATUS_FIELD = 1u << 5; // set in an odd field
inline constexpr uint32_t DSTATUS_NUML = 1u << 4;  // 625-line signal
inline constexpr uint32_t DSTATUS_PLOCK = 1u << 1;

// INT_STAT / INT_MASK
inline constexpr uint32_t INT_VSYNC = 1u << 1;
inline constexpr uint32_t INT_I2CDONE = 1u << 8;
inline constexpr uint32_t INT_RISCI = 1u << 11;
inline constexpr uint32_t INT_FBUS = 1u << 12;
inline constexpr uint32_t INT_FTRGT = 1u << 13;
inline constexpr uint32_t INT_FDSR = 1u << 14;
inline constexpr uint32_t INT_PPERR = 1u << 15;
inline constexpr uint32_t INT_RIPERR = 1u << 16;
inline constexpr uint32_t INT_PABORT = 1u << 17;
inline constexpr uint32_t INT_OCERR = 1u << 18;
inline constexpr uint32_t INT_SCERR = 1u << 19;
inline constexpr uint32_t INT_FIELD = 1u << 24;
inline constexpr uint32_t INT_RACK = 1u << 25;
inline constexpr uint32_t INT_RISC_EN = 1u << 27;
inline constexpr uint32_t INT_RISCS_SHIFT = 28;
inline constexpr uint32_t INT_CLEARABLE = 0x000FFFFF;

// GPIO_DMA_CTL
inline constexpr uint32_t DMA_FIFO_ENABLE = 1u << 0;
inline constexpr uint32_t DMA_RISC_ENABLE = 1u << 1;

// CAP_CTL
inline constexpr uint32_t CAP_EVEN = 1u << 0;
inline constexpr uint32_t CAP_ODD = 1u << 1;

// ADC: bit 4 set keeps the decoder in the path; clear, a Y8 or YCbCr 4:2:2 capture carries the raw
// samples (in 4:2:2 as its Y bytes, the chroma bytes neutral): whole lines, sync included.
inline constexpr uint32_t ADC_DECODE = 1u << 4;

// COLOR_FMT nibbles (low nibble even field, high nibble odd field).
inline constexpr uint32_t FMT_YUY2 = 0x4;
inline constexpr uint32_t FMT_Y8 = 0x6;
inline constexpr uint32_t FMT_RAW = 0xE;

// COLOR_CTL
inline constexpr uint32_t COLOR_BSWAP_EVEN = 1u << 0;
inline constexpr uint32_t COLOR_BSWAP_ODD = 1u << 1;
inline constexpr uint32_t COLOR_WSWAP_EVEN = 1u << 2;
inline constexpr uint32_t COLOR_WSWAP_ODD = 1u << 3;

// SCLOOP: chroma kill.
inline constexpr uint32_t SCLOOP_CKILL = 1u << 5;

// RISC instructions: opcode in bits 28-31.
inline constexpr uint32_t RISC_WRITE = 0x1;
inline constexpr uint32_t RISC_SKIP = 0x2;
inline constexpr uint32_t RISC_WRITEC = 0x5;
inline constexpr uint32_t RISC_JUMP = 0x7;
inline constexpr uint32_t RISC_SYNC = 0x8;
inline constexpr uint32_t RISC_SOL = 1u << 27;
inline constexpr uint32_t RISC_EOL = 1u << 26;
inline constexpr uint32_t RISC_IRQ = 1u << 24;
inline constexpr uint32_t RISC_SET_SHIFT = 16;   // status bits set, 16-19
inline constexpr uint32_t RISC_RESET_SHIFT = 20; // status bits reset, 20-23
inline constexpr uint32_t RISC_COUNT_MASK = 0xFFF;
// SYNC status codes (bits 0-3)
inline constexpr uint32_t SYNC_FM1 = 0x6;
inline constexpr uint32_t SYNC_FM3 = 0xE;
inline constexpr uint32_t SYNC_VRE = 0x4;
inline constexpr uint32_t SYNC_VRO = 0xC;

// PCI identity of the video function.
inline constexpr uint16_t kVendorId = 0x109E;
inline constexpr uint16_t kDeviceId = 0x036E;
inline constexpr uint8_t kRevision = 0x11;

} // namespace zel::hw::bt878
