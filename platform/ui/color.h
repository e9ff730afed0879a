#pragma once
// Colours as the VCL keeps them: 0x00BBGGRR, or a system colour (high byte 0xFF, low byte the index).
#include <cstdint>

namespace zel::ui {

using TColor = uint32_t;

inline constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                        clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                        clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                        clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF;
// System colours.
inline constexpr TColor clMenu = 0xFF000004, clWindow = 0xFF000005, clWindowText = 0xFF000008,
                        clBtnFace = 0xFF00000F, clBtnShadow = 0xFF000010, clGrayText = 0xFF000011,
                        clBtnText = 0xFF000012, clBtnHighlight = 0xFF000014, cl3DLight = 0xFF000016,
                        clInfoBk = 0xFF000018;

inline constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

// The plain 0x00BBGGRR value of any colour (system colours take the classic Windows scheme).
TColor resolveColor(TColor c);

// 0xAARRGGBB with full alpha, the layout of a 32-bit pixel in memory on this machine.
inline uint32_t toPixel(TColor c) {
    const TColor v = resolveColor(c);
    return 0xFF000000u | ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

} // namespace zel::ui
