#pragma once
// The command encoders: each takes the camera's record, switches on its protocol and sends the
// frames of that protocol (or writes the IP camera slot), re-arming its slot where the protocol
// repeats. They never report errors: a command a protocol lacks sends nothing.
#include "zeltele/tele_core.h"

namespace zeltele {

// Moves (codes 17..20, 33..36) and the stop.
void encodeMove(TeleCore& core, const TTeleCommand& rec, int32_t code);
void encodeStop(TeleCore& core, const TTeleCommand& rec);
// The two follow-up frames a Lilin-MLP2 camera needs after lens work.
void LilinMlp2Reinit(TeleCore& core, const TTeleCommand& rec);

// Lens commands: iris 49/50, zoom 65/66, focus 81/82 and the lens stop 2.
void encodeLens(TeleCore& core, const TTeleCommand& rec, int32_t code);

// Presets and absolute position.
void encodePresetSet(TeleCore& core, const TTeleCommand& rec);
void encodePresetGo(TeleCore& core, const TTeleCommand& rec);
void encodeGotoPosition(TeleCore& core, const TTeleCommand& rec);

// Camera menu keys.
void encodeMenuKey(TeleCore& core, const TTeleCommand& rec);

// Speeds above 100 lie outside the record's range; they are taken as 100 so that no protocol's
// speed field overflows into its neighbours.
inline int speedOf(uint8_t v) {
    return v > 100 ? 100 : v;
}

} // namespace zeltele
