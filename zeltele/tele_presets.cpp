// Preset store, preset go and absolute position in every protocol.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "zeltele/axis_slots.h"
#include "zeltele/tele_encoders.h"

namespace zeltele {

namespace {

constexpr uint8_t kMenuCallPreset = 255; // preset store 255 calls the Pelco camera menu up
constexpr uint8_t kMenuPresetNumber = 95;

// Pan covers a full turn, tilt a quarter: values beyond would spill into neighbouring fields.
constexpr int kMaxPanPos = 36000;
constexpr int kMaxTiltPos = 9000;

// First two characters of the upper-case hexadecimal text of n (a negative n in eight digits).
std::string panasonicPresetChars(int n) {
    // At least two digits are always written, so the two-character copy is always filled: preset
    // 17 passes 16 and gives "10".
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X", unsigned(n));
    return std::string(buf, 2);
}

// High byte of a value, to be paired with lo: 9000 is 0x2328 and gives 0x23 and 0x28.
uint8_t hi(int w) {
    return uint8_t(w / 256);
}
uint8_t lo(int w) {
    return uint8_t(w & 0xFF);
}
// Wraps to 16 bits before the shift, so it matches lo for negative values too.
uint8_t hi16(int w) {
    return uint8_t(uint16_t(w) >> 8);
}

// Splits the number into two nibbles, each with the top bit set: preset 35 becomes 0x82, 0x83.
Frame fastraxPresetFrame(uint8_t a, uint8_t command, uint8_t v) {
    return fastraxFrame(a, command, {uint8_t(0x80 + v / 16), uint8_t(0x80 + v % 16)});
}

// Pelco store frame of preset v (the menu call-up sends preset 95).
void sendPelcoStore(TeleCore& core, const TTeleCommand& r, uint8_t v) {
    // Callers come here with Pelco-P, Pelco-D or BicInfo only, so the other branch serves the last
    // two.
    if (r.Protocol == kPelcoP)
        core.send(r, pelcoPFrame(r.Address, 0x00, 0x03, 0x00, v));
    else
        core.send(r, pelcoDFrame(r.Address, 0x00, 0x03, 0x00, v));
}

} // namespace

// Stores the current position under the number in SubCommand. The value 255 is reserved in every
// protocol: the Pelco family and BicInfo call the menu up with it, the others send nothing.
void encodePresetSet(TeleCore& core, const TTeleCommand& r) {
    const uint8_t a = r.Address;
    const uint8_t v = r.SubCommand;
    if (v == kMenuCallPreset) {
        if (r.Protocol == kPelcoP || r.Protocol == kPelcoD || r.Protocol == kBicInfo) {
            // The stop directly after the move ends any repeats the move armed, so only the store
            // frame follows.
            encodeMove(core, r, tfTiltUp);
            encodeStop(core, r);
            sendPelcoStore(core, r, kMenuPresetNumber);
        }
        return;
    }
    switch (r.Protocol) {
    case kPelcoP:
    case kPelcoD:
    case kBicInfo:
        sendPelcoStore(core, r, v);
        break;
    case kPhilips:
    case kBosch:
        core.send(r, lengthPrefixedFrame(a, 0x07, {0x04, v}));
        break;
    case kSamsung:
        core.send(r, samsungFrame(a, 0x03, {0x50, v, 0xFF, 0xFF}));
        break;
    case kLilin:
        // The address carries the operation and the preset takes the next byte: camera 1 stores
        // with 0x81 and goes with 0x41.
        core.send(r, lilinFrame(uint8_t(a + 0x80), v, 0xFF));
        break;
    case kPanasonicOld:
        // The device number is one less than v: preset 17 gives "GCF:2021540:2022100". The store
        // takes both frames, in this order.
        core.send(r, panasonicFrame(a, "GCF:2021540:2022" + panasonicPresetChars(v - 1) + "0"));
        core.send(r, panasonicFrame(a, "GCF:2021542:2021543"));
        break;
    case kPanasonicNew:
        // Storing and going differ only by an offset of 100 in the number: preset 1 stores with
        // "64" (99 + 1 = 0x64) and goes with "00".
        core.send(r, panasonicFrame(a, "GC7:90300" + panasonicPresetChars(v + 99)));
        break;
    case kFastrax:
        core.send(r, fastraxPresetFrame(a, 0x27, v));
        core.pause(2000);
        core.send(r, fastraxFrame(a, 0x19, {0x80, 0x80}));
        break;
    case kAxis:
        if (int32_t* w = core.axisWords(r))
            writeAxisCommand(w, {{awPresetStore, v}});
        break;
    case kLilinMlp2:
        core.send(r, mlp2Frame(a, 0x80, v, 0x00, 0xFF));
        break;
    case kJvc:
        core.send(r, jvcFrame(a, 0x45, 0x28, {v}));
        break;
    default: // Computar-DTMRX and Computar-SD store nothing
        break;
    }
}

void encodePresetGo(TeleCore& core, const TTeleCommand& r) {
    // A preset can change the zoom, so the last absolute zoom no longer counts as known.
    core.cam(r).LastZoom = kLastZoomMoved;
    const uint8_t a = r.Address;
    const uint8_t v = r.SubCommand;
    switch (r.Protocol) {
    case kPelcoP:
        core.send(r, pelcoPFrame(a, 0x00, 0x07, 0x00, v));
        break;
    case kPelcoD:
    case kBicInfo:
        core.send(r, pelcoDFrame(a, 0x00, 0x07, 0x00, v));
        break;
    case kPhilips:
    case kBosch:
        core.send(r, lengthPrefixedFrame(a, 0x07, {0x05, v}));
        break;
    case kSamsung:
        core.send(r, samsungFrame(a, 0x03, {0x19, v, 0xFF, 0xFF}));
        break;
    case kComputarSd:
        core.send(r, computarSdFrame(a, 0x11, v, 0x00));
        break;
    case kLilin:
        core.send(r, lilinFrame(uint8_t(a + 0x40), v, 0xFF));
        break;
    case kPanasonicOld:
        core.send(r, panasonicFrame(a, "GCF:2021400:2022" + panasonicPresetChars(v - 1) + "0"));
        break;
    case kPanasonicNew:
        // Besides halting the camera, this clears MainCode, so a move that was repeating does not
        // go on after the preset frame.
        encodeStop(core, r);
        core.send(r, panasonicFrame(a, "GC7:90300" + panasonicPresetChars(v - 1)));
        break;
    case kFastrax:
        core.send(r, fastraxPresetFrame(a, 0x11, v));
        break;
    case kAxis:
        if (int32_t* w = core.axisWords(r))
            writeAxisCommand(w, {{awPresetGo, v}});
        break;
    case kLilinMlp2:
        core.send(r, mlp2Frame(a, 0x00, 0x04, 0x00, v));
        break;
    case kJvc:
        core.send(r, jvcFrame(a, 0x42, 0x00, {v}));
        break;
    default: // Computar-DTMRX has no presets
        break;
    }
}

namespace {

// How the requested zoom compares with LastZoom; the Pelco-D and Lilin-MLP2 routines use it.
enum class ZoomChange { Unchanged, Grows, Shrinks };

// The order depends on the zoom change: a shrinking zoom is sent before pan and tilt, a growing
// one after them, so both axes are commanded at the smaller of the two zooms. An unchanged zoom
// sends no frame.
void gotoPelcoD(TeleCore& core, const TTeleCommand& r, int P, int T, int Z, ZoomChange zc) {
    const uint8_t a = r.Address;
    const Frame pan = pelcoDFrame(a, 0x00, 0x4B, hi(P), lo(P));
    const Frame tilt = pelcoDFrame(a, 0x00, 0x4D, hi(T), lo(T));
    const Frame zoom = pelcoDFrame(a, 0x00, 0x5F, hi(Z), lo(Z));
    if (zc == ZoomChange::Shrinks)
        core.send(r, zoom);
    core.send(r, pan);
    core.send(r, tilt);
    if (zc == ZoomChange::Grows)
        core.send(r, zoom);
}

void gotoSamsung(TeleCore& core, const TTeleCommand& r, int P, int T, int Z) {
    // The conversion divides by the zoom; below 1x100 it has no meaning, 0 would divide by zero.
    Z = std::max(Z, 1);
    // A full turn becomes 1800 units and a quarter turn of tilt 450. The frame packs 11 bits of
    // pan, 9 of tilt and 12 of zoom into four bytes: pan 450 gives 0x38 in the first byte and its
    // low three bits, 0x40, at the top of the second.
    const int p = P * 1800 / 36000;
    const int t = T * 450 / 9000;
    // The zoom value rises steeply at first, then flattens: Z 100 gives 3660 - 3652 = 8, Z 1000
    // gives 3295.
    const int z = 3660 - 365200 / Z;
    const uint32_t zb = uint32_t(z);
    core.send(r, samsungFrame(r.Address, 0x10,
                              {uint8_t((p / 8) & 0xFF), uint8_t(((p * 32) | (t / 16)) & 0xFF),
                               uint8_t(((t * 16) | ((zb >> 8) & 0xF)) & 0xFF), uint8_t(zb & 0xFF)}));
}

// Pads with zeros to four digits, 45 becoming "0045", so callers can always cut two pairs out of
// it.
std::string fourDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%4.4d", v);
    return std::string(buf, 4);
}

void gotoPanasonicNew(TeleCore& core, const TTeleCommand& r, int P, int T, int Z) {
    // Pan runs the other way round on this camera: P 9000 gives 27000 / 10, sent as "27" and "00".
    // Tilt is not reversed: T 9000 gives "0900".
    const std::string d1 = fourDigits((36000 - P) / 10);
    const std::string d2 = fourDigits(T / 10);
    const std::string d3 = fourDigits(Z / 10);
    core.send(r,
              panasonicFrame(r.Address, "GC^:20214C2:2022" + d1.substr(0, 2) + "8:2022" + d1.substr(2, 2) +
                                            "9:2022" + d2.substr(0, 2) + "A:2022" + d2.substr(2, 2) + "3"));
    // Pan and tilt share the first frame; zoom follows in its own after the pause.
    core.pause(600);
    core.send(r, panasonicFrame(r.Address,
                                "GCF:20214B0:2022" + d3.substr(0, 2) + "8:2022" + d3.substr(2, 2) + "1"));
}

void gotoBosch(TeleCore& core, const TTeleCommand& r, int P, int T, int Z) {
    // Converts hundredths of a degree to thousandths of a radian: P 36000 gives 6283, T 9000 gives
    // 1570.
    const int e = int(std::trunc(P * 3.141592L * (1.0L / 18)));
    const int f = int(std::trunc(T * 3.141592L * (1.0L / 18)));
    const int g = core.params().row(kBosch)->FocalF * Z / 1000;
    // Each value is split into 7-bit halves, which keeps the top bit of the low byte clear: 6283
    // is sent as 49 and 11.
    core.send(r, lengthPrefixedFrame(r.Address, 0x13,
                                     {0x00, uint8_t(e / 128), uint8_t(e & 0x7F), uint8_t(f / 128),
                                      uint8_t(f & 0x7F), uint8_t(g / 128), uint8_t(g & 0x7F)}));
}

void gotoFastrax(TeleCore& core, const TTeleCommand& r, int P, int T, int Z) {
    CamParamRow& row = core.params().fastrax();
    // Pan is reversed and scaled by the steps chosen at open: P 9000 with 38400 steps gives 27000
    // x 38400 / 36000 = 28800. The 64-bit product leaves room for larger step counts.
    const int p = int(int64_t(36000 - P) * row.PanSteps / 36000);
    const int t = int(int64_t(T) * row.TiltSteps / 9000);
    int z;
    // Bit 0 of the flags stored at open selects a square-root curve, where Z 200 gives 4480.
    // Otherwise the scale is linear, from 0 at Z 100 to ZoomSteps at Z 2700.
    if (core.cam(r).OpenFlags & 1)
        z = int(std::trunc(std::sqrt(Z * 0.01L) * 272 + 4096));
    else
        z = int(int64_t(row.ZoomSteps) * (Z - 100) / 2600);
    core.send(r, fastraxFrame(r.Address, 0x41, {hi(p), lo(p), hi(t), lo(t), hi(z), lo(z)}));
}

void gotoBicInfo(TeleCore& core, const TTeleCommand& r, int P, int T, int Z) {
    const uint8_t a = r.Address;
    // The full ranges map to 31999 and 8191. The largest product, 36000 x 31999, still fits a
    // 32-bit int.
    const int p = P * 31999 / 36000;
    const int t = T * 8191 / 9000;
    core.send(r, pelcoDFrame(a, 0x00, 0x81, hi(p), lo(p)));
    core.send(r, pelcoDFrame(a, 0x00, 0x83, hi(t), lo(t)));
    core.send(r, pelcoDFrame(a, 0x00, 0x85, hi(Z), lo(Z)));
    core.send(r, pelcoDFrame(a, 0x00, 0x87, 0x00, 0x00));
}

void gotoMlp2(TeleCore& core, const TTeleCommand& r, int P, int T, int Z, ZoomChange zc) {
    const uint8_t a = r.Address;
    const int p = int(std::trunc(P * 0.35565L));
    // Tilt is reversed with an offset: T 9000 gives 467 and T 0 gives 2731.
    const int t = int(std::trunc((9000 - T) * 0.25156L + 467));
    // Z + 1 avoids a division by zero, and the lower limit of 47 catches small zooms: Z 100 gives
    // -2920 + 2997 = 77, while Z 98 would give 18 and is raised to 47.
    const int z = std::max(-294950 / (Z + 1) + 2997, 47);
    core.send(r, mlp2Frame(a, 0x00, 0x31, hi16(p), lo(p)));
    core.pause(55);
    core.send(r, mlp2Frame(a, 0x00, 0x32, hi16(t), lo(t)));
    core.pause(55);
    if (zc != ZoomChange::Unchanged) {
        core.send(r, mlp2Frame(a, 0x00, 0x33, hi16(z), lo(z)));
        core.pause(55);
    }
    // Comes last, so a pending re-initialisation follows the position frames.
    LilinMlp2Reinit(core, r);
}

void gotoJvc(TeleCore& core, const TTeleCommand& r, int P, int T, int Z) {
    const int p = P * 6400 / 36000;
    const int t = T * 6400 / 9000;
    const int zl = std::min(Z, 3000);
    // Below 100 the root would be taken of a negative number, so 0 is sent instead. Z 200 gives
    // 1102, and the cap at 3000 limits the result to 5797.
    const int z = zl < 100 ? 0 : int(std::trunc(std::sqrt((zl - 100) * 0.01L) * 5888 * (2.0L / 11) + 32));
    for (auto [sub, w] : {std::pair{0x04, p}, std::pair{0x05, t}, std::pair{0x02, z}}) {
        // Larger values go as two 7-bit bytes, high part first: 1102 becomes 8 and 78. Below 128 a
        // single byte is sent, so the frame length varies.
        if (w >= 128)
            core.send(r, jvcFrame(r.Address, 0x43, uint8_t(sub), {uint8_t(w / 128), uint8_t(w & 0x7F)}));
        else
            core.send(r, jvcFrame(r.Address, 0x43, uint8_t(sub), {uint8_t(w)}));
    }
}

} // namespace

// Limits pan and tilt, works out the zoom change and passes the position to the protocol's
// routine. Any running move or zoom command is cleared first, even for protocols that send nothing
// here.
void encodeGotoPosition(TeleCore& core, const TTeleCommand& r) {
    const int P = std::min<int>(r.PanPos, kMaxPanPos);
    const int T = std::min<int>(r.TiltPos, kMaxTiltPos);
    const int Z = r.ZoomPos;
    TTeleCamState& s = core.cam(r);
    // Must be read before LastZoom is overwritten below. After a move or a preset go it holds
    // kLastZoomMoved, not a real zoom, and the comparison then works with that mark.
    const int32_t last = s.LastZoom;
    const ZoomChange zc = Z == last  ? ZoomChange::Unchanged
                          : last < Z ? ZoomChange::Grows
                                     : ZoomChange::Shrinks;
    s.LastZoom = Z;
    // A slot re-armed later finds no command.
    s.MainCode = 0;
    s.ZoomCode = 0;
    switch (r.Protocol) {
    case kPelcoD:
        gotoPelcoD(core, r, P, T, Z, zc);
        break;
    case kSamsung:
        gotoSamsung(core, r, P, T, Z);
        break;
    case kPanasonicNew:
        gotoPanasonicNew(core, r, P, T, Z);
        break;
    case kBosch:
        gotoBosch(core, r, P, T, Z);
        break;
    case kFastrax:
        gotoFastrax(core, r, P, T, Z);
        break;
    case kAxis:
        // The block takes the limited values as they are, without scaling.
        if (int32_t* w = core.axisWords(r))
            writeAxisCommand(w, {{awAbsPan, P}, {awAbsTilt, T}, {awAbsZoom, Z}});
        break;
    case kBicInfo:
        gotoBicInfo(core, r, P, T, Z);
        break;
    case kLilinMlp2:
        gotoMlp2(core, r, P, T, Z, zc);
        break;
    case kJvc:
        gotoJvc(core, r, P, T, Z);
        break;
    default: // Computar-DTMRX, Pelco-P, Philips, Computar-SD, Lilin, Panasonic-old: nothing
        break;
    }
}

} // namespace zeltele
