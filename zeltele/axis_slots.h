#pragma once
// Writing one command into a camera's slot of "AxisZelMem": the data words first, the stamp last,
// so a reader in another process that sees the stamp also sees the words.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "common/TAxisPtzSlot.h"

namespace zeltele {

// Word numbers of the slot, from the record's layout.
enum AxisWord : int {
    awStamp = offsetof(TAxisPtzSlot, Stamp) / 4,
    awPan = offsetof(TAxisPtzSlot, PanSpeed) / 4,
    awTilt = offsetof(TAxisPtzSlot, TiltSpeed) / 4,
    awZoom = offsetof(TAxisPtzSlot, Zoom) / 4,
    awIris = offsetof(TAxisPtzSlot, Iris) / 4,
    awFocus = offsetof(TAxisPtzSlot, Focus) / 4,
    awAbsPan = offsetof(TAxisPtzSlot, AbsPan) / 4,
    awAbsTilt = offsetof(TAxisPtzSlot, AbsTilt) / 4,
    awAbsZoom = offsetof(TAxisPtzSlot, AbsZoom) / 4,
    awPresetStore = offsetof(TAxisPtzSlot, PresetStore) / 4,
    awPresetGo = offsetof(TAxisPtzSlot, PresetGo) / 4,
};

// Writes the given words of the slot in order, then the stamp 500000.
void writeAxisCommand(int32_t* slotWords, std::initializer_list<std::pair<AxisWord, int32_t>> words);

// Word `word` of a slot as another process may be writing it.
int32_t readAxisWord(const int32_t* slotWords, AxisWord word);

} // namespace zeltele
