// Pan, tilt and stop in every protocol, and the Lilin-MLP2 re-initialisation.
#include <cstdio>

#include "zeltele/axis_slots.h"
#include "zeltele/tele_encoders.h"

namespace zeltele {

namespace {

// One move in two forms: dir picks the protocol's direction byte from its row, while the signs
// tell which axes move, for protocols that need a speed per axis.
struct MoveAxes {
    Direction dir;
    int pan;  // +1 right, -1 left, 0 still
    int tilt; // +1 up, -1 down, 0 still
};

MoveAxes axesOf(int32_t code) {
    switch (code) {
    case tfPanLeft:
        return {dLeft, -1, 0};
    case tfPanRight:
        return {dRight, 1, 0};
    case tfTiltUp:
        return {dUp, 0, 1};
    case tfTiltDown:
        return {dDown, 0, -1};
    case tfUpLeft:
        return {dUpLeft, -1, 1};
    case tfUpRight:
        return {dUpRight, 1, 1};
    case tfDownLeft:
        return {dDownLeft, -1, -1};
    // Down-right has no case of its own. Every code not named above ends here, so callers must
    // pass move codes only.
    default:
        return {dDownRight, 1, -1};
    }
}

char hexDigit(int v) {
    return "0123456789ABCDEF"[v & 0xF];
}

// Scales the two speeds to the protocol's range and sends the move. The divisor sets the top step:
// at speed 100, x 8 / 100 would give 8, while x 8 / 101 gives 7 and so stays within eight steps.
void sendMoveFrames(TeleCore& core, const TTeleCommand& r, const ProtocolRow& row, const MoveAxes& m) {
    const uint8_t a = r.Address;
    const int pv = speedOf(r.PanSpeed);
    const int tv = speedOf(r.TiltSpeed);
    const uint8_t d = row.direction[m.dir];
    switch (r.Protocol) {
    case kDtmrx:
        core.send(r, dtmrxFrame(a, d));
        break;
    case kPelcoP:
        core.send(r, pelcoPFrame(a, 0x00, d, uint8_t(pv * 63 / 100), uint8_t(tv * 63 / 100)));
        break;
    case kPelcoD:
    case kBicInfo:
        // A still axis gets speed 0 here, whereas the Pelco-P frame carries both speeds whatever
        // the direction. Speed 50 becomes 50 x 63 / 100 = 31.
        core.send(r, pelcoDFrame(a, 0x00, d, uint8_t(m.pan ? pv * 63 / 100 : 0),
                                 uint8_t(m.tilt ? tv * 63 / 100 : 0)));
        break;
    case kPhilips:
    case kBosch: {
        // The pan step sits above the low three bits: speed 100 gives 15 x 8 = 0x78. Tilt stays in
        // the low four bits, with 0x40 added for Philips, and goes into the frame before pan.
        const uint8_t p = uint8_t((pv * 15 / 100) * 8);
        const uint8_t t = uint8_t((r.Protocol == kPhilips ? 0x40 : 0x00) + tv * 15 / 100);
        core.send(r, lengthPrefixedFrame(a, 0x05, {t, p, d}));
        break;
    }
    case kSamsung:
        core.send(r, samsungFrame(a, 0x01, {0x00, d, uint8_t(pv * 64 / 100), uint8_t(tv * 64 / 100)}));
        break;
    case kComputarSd: {
        // Two bits per axis, pan above tilt: both at 100 give 3 x 4 | 3 = 0x0F.
        const int p = m.pan ? (pv * 4 / 101) * 4 : 0;
        const int t = m.tilt ? tv * 4 / 101 : 0;
        core.send(r, computarSdFrame(a, 0x12, d, uint8_t(p | t)));
        break;
    }
    case kLilin:
        // Three bits per axis under the fixed top bit: both speeds at 100 give 0x80 | 6 x 8 | 6 =
        // 0xB6.
        core.send(r, lilinFrame(a, d, uint8_t(0x80 | ((tv * 7 / 101) * 8) | (pv * 7 / 101))));
        break;
    case kPanasonicOld: {
        char text[32];
        // The direction byte is a text character here, and each speed becomes one digit, '7' at
        // speed 100.
        std::snprintf(text, sizeof text, "GCF:202136%c:2022%c%c0", d, '0' + pv * 8 / 101, '0' + tv * 8 / 101);
        core.send(r, panasonicFrame(a, text));
        break;
    }
    case kPanasonicNew: {
        char text[32];
        std::snprintf(text, sizeof text, "GC7:9028%c%c%c", d, hexDigit(pv * 15 / 101),
                      hexDigit(tv * 15 / 101));
        core.send(r, panasonicFrame(a, text));
        break;
    }
    case kFastrax: {
        // 8 is still; the sign goes on after scaling.
        const int p = 8 + m.pan * (pv * 7 / 100);
        const int t = 8 + m.tilt * (tv * 7 / 100);
        // One nibble per axis, from 1 to 15 at full speed: left at 100 with tilt still is 1 x 16 +
        // 8 = 0x18.
        core.send(r, fastraxFrame(a, 0x10, {0x43, uint8_t(p * 16 + t)}));
        break;
    }
    case kAxis:
        // Both words are written, so an axis that is still in this move gets 0 and does not keep
        // an earlier speed. Left at 60 writes -60.
        if (int32_t* w = core.axisWords(r))
            writeAxisCommand(w, {{awPan, m.pan * pv}, {awTilt, m.tilt * tv}});
        break;
    case kLilinMlp2:
        // Tilt in the high nibble, pan in the low one: both at 100 give 0x77.
        core.send(r, mlp2Frame(a, 0x00, d, uint8_t((tv * 7 / 100) * 16 + pv * 7 / 100), 0x00));
        break;
    // A diagonal is split into its single-axis directions, so the diagonal entries of the row are
    // not used. Speed 100 gives 0x10 + 15 = 0x1F.
    case kJvc:
        // One frame per moving axis, pan first, each with its own speed.
        if (m.pan)
            core.send(r, jvcFrame(a, 0x45, row.direction[m.pan < 0 ? dLeft : dRight],
                                  {uint8_t(0x10 + pv * 15 / 100)}));
        if (m.tilt)
            core.send(r, jvcFrame(a, 0x45, row.direction[m.tilt > 0 ? dUp : dDown],
                                  {uint8_t(0x10 + tv * 15 / 100)}));
        break;
    default:
        break;
    }
}

void sendStopFrames(TeleCore& core, const TTeleCommand& r) {
    const uint8_t a = r.Address;
    switch (r.Protocol) {
    case kDtmrx:
        core.send(r, dtmrxFrame(a, 0x19));
        break;
    case kPelcoP:
        core.send(r, pelcoPFrame(a, 0, 0, 0, 0));
        break;
    case kPelcoD:
    case kBicInfo:
        core.send(r, pelcoDFrame(a, 0, 0, 0, 0));
        break;
    case kPhilips:
    case kBosch:
        core.send(r, lengthPrefixedFrame(a, 0x02, {0x00, 0x00}));
        break;
    case kSamsung:
        core.send(r, samsungFrame(a, 0x01, {0x00, 0x00, 0x00, 0x00}));
        break;
    case kComputarSd:
        core.send(r, computarSdFrame(a, 0x12, 0x00, 0x00));
        break;
    case kLilin:
        core.send(r, lilinFrame(a, 0x00, 0xFF));
        break;
    case kPanasonicOld:
        core.send(r, panasonicFrame(a, "GC7:2021324"));
        break;
    case kPanasonicNew:
        // The text of a move with direction '1' and both speeds '0'.
        core.send(r, panasonicFrame(a, "GC7:9028100"));
        break;
    case kFastrax:
        core.send(r, fastraxFrame(a, 0x10, {0x0D, 0x88}));
        break;
    case kAxis:
        if (int32_t* w = core.axisWords(r))
            writeAxisCommand(w, {{awPan, 0}, {awTilt, 0}});
        break;
    case kLilinMlp2:
        core.send(r, mlp2Frame(a, 0x00, 0x00, 0x00, 0xFF));
        // Runs after the stop frame, so the re-initialisation waits until the camera has been told
        // to halt.
        LilinMlp2Reinit(core, r);
        break;
    case kJvc:
        core.send(r, jvcFrame(a, 0x45, 0x02));
        core.send(r, jvcFrame(a, 0x45, 0x05));
        break;
    default:
        break;
    }
}

} // namespace

// Sends a move and, where the protocol row has a repeat time, arms the next repeat. The LastZoom
// mark replaces the zoom of the last absolute position, so the next encodeGotoPosition does not
// take that old zoom for the current one.
void encodeMove(TeleCore& core, const TTeleCommand& rec, int32_t code) {
    core.cam(rec).LastZoom = kLastZoomMoved;
    const ProtocolRow* row = protocolRow(rec.Protocol);
    if (row == nullptr)
        return;
    sendMoveFrames(core, rec, *row, axesOf(code));
    if (row->repeatMs != 0)
        core.rearmMain(rec, row->repeatMs);
}

void encodeStop(TeleCore& core, const TTeleCommand& rec) {
    // Clearing the code is what ends the repeats of a move.
    core.cam(rec).MainCode = 0;
    sendStopFrames(core, rec);
    // The Fastrax stop holds back the camera's slots for a while; the slot it re-arms is empty.
    if (rec.Protocol == kFastrax)
        core.rearmMain(rec, 500);
}

void LilinMlp2Reinit(TeleCore& core, const TTeleCommand& rec) {
    if (rec.Protocol != kLilinMlp2)
        return;
    TTeleCamState& s = core.cam(rec);
    // The exchange takes the request in one step, so two threads cannot both send the frames. A
    // request set after it stays pending for the next call.
    if (s.ReinitPending.exchange(0) == 0)
        return;
    core.pause(250);
    core.send(rec, mlp2Frame(rec.Address, 0x00, 0x14, 0x00, 0x00));
    core.pause(250);
    core.send(rec, mlp2Frame(rec.Address, 0x00, 0x15, 0x00, 0x00));
}

} // namespace zeltele
