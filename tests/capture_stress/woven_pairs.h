#pragma once
// The request list a client of 32 Bt878 chips gives each chip: field pairs of its four inputs,
// grey, 768 pixels wide, 256 lines a field. The tag names chip and input (camera = tag + 1).
#include <cstdint>
#include <vector>

#include "common/TDigReq.h"

namespace zel::test {

constexpr int kStressChips = 32;
constexpr int kStressWidth = 768;
constexpr int kStressLastLine = 255;

inline std::vector<TDigReq> wovenPairsOfChip(int chip) {
    std::vector<TDigReq> items;
    for (int input = 0; input < 4; ++input)
        for (uint8_t kind : {1, 2}) {
            TDigReq r{};
            r.Tag = uint32_t(chip * 4 + input);
            r.Input = input;
            r.Width = kStressWidth;
            r.LastLine = kStressLastLine;
            r.Parity = -1;
            r.Kind = kind;
            r.Contrast = 0xD8;
            r.SatU = 0xFE;
            r.SatV = 0xB4;
            items.push_back(r);
        }
    return items;
}

} // namespace zel::test
