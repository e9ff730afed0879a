// Iris, zoom, focus and lens stop in every protocol.
#include <array>
#include <string_view>

#include "zeltele/axis_slots.h"
#include "zeltele/tele_encoders.h"

namespace zeltele {

namespace {

// The order is the column order of all the tables below, which are indexed by these values.
// kLensOps is the number of operations and sizes the rows. A new operation needs an entry in every
// table: a row that is too short still compiles, and its last entries become empty.
enum LensOp { lIrisOpen, lIrisClose, lZoomTele, lZoomWide, lFocusNear, lFocusFar, lLensStop, kLensOps };

// Every code not listed, not just tfLensStop, maps to the lens stop, so callers must pass lens
// codes only.
LensOp lensOpOf(int32_t code) {
    switch (code) {
    case tfIrisOpen:
        return lIrisOpen;
    case tfIrisClose:
        return lIrisClose;
    case tfZoomTele:
        return lZoomTele;
    case tfZoomWide:
        return lZoomWide;
    case tfFocusNear:
        return lFocusNear;
    case tfFocusFar:
        return lFocusFar;
    default:
        return lLensStop;
    }
}

// The command bytes of a lens operation; count 0 where the protocol has no such command.
struct LensBytes {
    // Only the Computar-SD and JVC branches look at the count; the others read the bytes their
    // layout needs, so their rows must always fill them.
    uint8_t count;
    std::array<uint8_t, 4> b;
};
using LensRow = std::array<LensBytes, kLensOps>;

constexpr LensBytes one(uint8_t c) {
    return {1, {c, 0, 0, 0}};
}
constexpr LensBytes two(uint8_t c1, uint8_t c2) {
    return {2, {c1, c2, 0, 0}};
}
constexpr LensBytes four(uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4) {
    return {4, {c1, c2, c3, c4}};
}
constexpr LensBytes none() {
    return {0, {}};
}

// Columns: iris open, iris close, zoom tele, zoom wide, focus near, focus far, lens stop.
constexpr LensRow kDtmrxLens{one(0x07), one(0x08), one(0x0A), one(0x09), one(0x0C), one(0x0B), one(0x30)};
// The same bits mean different things in Pelco-P and Pelco-D: 04 in the first byte opens the iris
// here but closes it in Pelco-D. The two rows cannot be shared.
constexpr LensRow kPelcoPLens{two(0x04, 0x00), two(0x08, 0x00), two(0x00, 0x20), two(0x00, 0x40),
                              two(0x02, 0x00), two(0x01, 0x00), two(0x00, 0x00)};
constexpr LensRow kPelcoDLens{two(0x02, 0x00), two(0x04, 0x00), two(0x00, 0x20), two(0x00, 0x40),
                              two(0x01, 0x00), two(0x00, 0x80), two(0x00, 0x00)};
// Opposite directions use the same bit in the other byte: zoom tele is 00 04, zoom wide 04 00.
constexpr LensRow kPhilipsLens{two(0x01, 0x00), two(0x00, 0x01), two(0x00, 0x04), two(0x04, 0x00),
                               two(0x02, 0x00), two(0x00, 0x02), two(0x00, 0x00)};
constexpr LensRow kSamsungLens{one(0x08), one(0x10), one(0x20), one(0x40), one(0x02), one(0x01), one(0x00)};
// Iris has no command here, so sendLensFrames sends nothing for it.
constexpr LensRow kComputarSdLens{none(),          none(),          two(0x10, 0x30), two(0x20, 0x30),
                                  two(0x80, 0xC0), two(0x40, 0xC0), two(0x00, 0x00)};
constexpr LensRow kLilinLens{two(0x00, 0x00), two(0x00, 0x01), two(0x10, 0x00), two(0x20, 0x00),
                             two(0x80, 0x00), two(0x40, 0x00), two(0x00, 0xFF)};
constexpr LensRow kFastraxLens{one(0x46), one(0x45), one(0x4F), one(0x4B), one(0x43), one(0x44), one(0x0D)};
constexpr LensRow kMlp2Lens{four(0x04, 0, 0, 0),          four(0x08, 0, 0, 0), four(0x00, 0x90, 0x00, 0x0F),
                            four(0x00, 0xA0, 0x00, 0x0F), four(0x01, 0, 0, 0), four(0x02, 0, 0, 0),
                            four(0x00, 0x00, 0x00, 0xFF)};
// JVC: sub-command and, for the forms with data, one data byte (the lens stop is three frames).
constexpr LensRow kJvcLens{one(0x06),       one(0x07),       two(0x0C, 0x03), two(0x0D, 0x03),
                           two(0x09, 0x01), two(0x0A, 0x01), one(0x08)};

constexpr std::array<std::string_view, kLensOps> kPanasonicOldText{
    "GC7:0021002", "GC7:0021003", "GC7:2021228", "GC7:202122C", "GC7:202122E", "GC7:202122A", "GC7:2021224"};
constexpr std::array<std::string_view, kLensOps> kPanasonicNewText{
    "GC7:0021002", "GC7:0021003", "GC7:9023000", "GC7:9027000", "GC7:9034000", "GC7:9034004", "GC7:9028000"};
// Both Panasonic lens stops are followed by this frame.
constexpr std::string_view kPanasonicLensStop2 = "GC7:0021004";

// Passes the operation on through the camera's shared memory slot instead of a serial line.
// Without a mapped block or a valid slot the command is dropped. A zoom, iris or focus command
// writes only its own word and leaves the other two as they were.
void writeAxisLens(TeleCore& core, const TTeleCommand& r, LensOp op) {
    int32_t* w = core.axisWords(r);
    if (w == nullptr)
        return;
    switch (op) {
    case lZoomTele:
        writeAxisCommand(w, {{awZoom, 1}});
        break;
    case lZoomWide:
        writeAxisCommand(w, {{awZoom, 2}});
        break;
    case lIrisOpen:
        writeAxisCommand(w, {{awIris, 1}});
        break;
    case lIrisClose:
        writeAxisCommand(w, {{awIris, 2}});
        break;
    case lFocusFar:
        writeAxisCommand(w, {{awFocus, 1}});
        break;
    case lFocusNear:
        writeAxisCommand(w, {{awFocus, 2}});
        break;
    default:
        // The stop does not know which movement is running, so it writes 3 to all three words,
        // under one stamp.
        writeAxisCommand(w, {{awZoom, 3}, {awIris, 3}, {awFocus, 3}});
        break;
    }
}

// Picks the table entry of the operation and wraps it in the frame layout of the record's
// protocol. Protocols not listed send nothing. It neither reads nor changes the pending slots;
// repeating is left to encodeLens.
void sendLensFrames(TeleCore& core, const TTeleCommand& r, LensOp op) {
    const uint8_t a = r.Address;
    auto bytes = [op](const LensRow& row) { return row[op]; };
    switch (r.Protocol) {
    case kDtmrx:
        core.send(r, dtmrxFrame(a, bytes(kDtmrxLens).b[0]));
        break;
    case kPelcoP: {
        const LensBytes c = bytes(kPelcoPLens);
        core.send(r, pelcoPFrame(a, c.b[0], c.b[1], 0, 0));
        break;
    }
    case kPelcoD:
    case kBicInfo: {
        const LensBytes c = bytes(kPelcoDLens);
        core.send(r, pelcoDFrame(a, c.b[0], c.b[1], 0, 0));
        break;
    }
    case kPhilips:
    case kBosch: {
        const LensBytes c = bytes(kPhilipsLens);
        core.send(r, lengthPrefixedFrame(a, 0x02, {c.b[0], c.b[1]}));
        break;
    }
    case kSamsung:
        core.send(r, samsungFrame(a, 0x01, {bytes(kSamsungLens).b[0], 0x00, 0x00, 0x00}));
        break;
    case kComputarSd: {
        const LensBytes c = bytes(kComputarSdLens);
        if (c.count != 0)
            core.send(r, computarSdFrame(a, 0x12, c.b[0], c.b[1]));
        break;
    }
    case kLilin: {
        const LensBytes c = bytes(kLilinLens);
        core.send(r, lilinFrame(a, c.b[0], c.b[1]));
        break;
    }
    case kPanasonicOld:
    case kPanasonicNew:
        // The text tables hold complete commands, so the operation picks a whole string and no
        // data bytes are added.
        core.send(
            r, panasonicFrame(a, (r.Protocol == kPanasonicOld ? kPanasonicOldText : kPanasonicNewText)[op]));
        if (op == lLensStop)
            core.send(r, panasonicFrame(a, kPanasonicLensStop2));
        break;
    case kFastrax:
        core.send(r, fastraxFrame(a, 0x10, {bytes(kFastraxLens).b[0], 0x88}));
        break;
    case kAxis:
        writeAxisLens(core, r, op);
        break;
    case kLilinMlp2: {
        const LensBytes c = bytes(kMlp2Lens);
        core.send(r, mlp2Frame(a, c.b[0], c.b[1], c.b[2], c.b[3]));
        break;
    }
    case kJvc: {
        const LensBytes c = bytes(kJvcLens);
        // The stop uses these three fixed sub-commands and not its table entry. Changing the stop
        // in kJvcLens alone therefore has no effect on what is sent.
        if (op == lLensStop) {
            for (uint8_t sub : {0x08, 0x0B, 0x0E})
                core.send(r, jvcFrame(a, 0x45, sub));
        } else if (c.count == 1) {
            // Iris entries have a count of 1 and go out without data, while zoom and focus add one
            // data byte. The count byte that jvcFrame computes differs accordingly, so a zero data
            // byte must not be added to the iris frames.
            core.send(r, jvcFrame(a, 0x45, c.b[0]));
        } else {
            core.send(r, jvcFrame(a, 0x45, c.b[0], {c.b[1]}));
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

// Sends one lens command and arranges its repeat. The pass clears the pending flag but leaves the
// code and record in the slot, so re-arming is enough to have the same command run again, and each
// run re-arms the next. This goes on until a newer command replaces it or, for iris and focus,
// until a lens command clears the main slot in writeTele.
void encodeLens(TeleCore& core, const TTeleCommand& rec, int32_t code) {
    const LensOp op = lensOpOf(code);
    TTeleCamState& s = core.cam(rec);
    const bool zoom = op == lZoomTele || op == lZoomWide;
    // These marks are set for every protocol, before anything is sent. Zoom marks LastZoom, while
    // iris and focus set ReinitPending.
    if (op == lLensStop)
        s.ZoomCode = 0; // a zoom slot re-armed later finds no command
    else if (zoom)
        s.LastZoom = kLastZoomMoved;
    else
        s.ReinitPending = 1;

    sendLensFrames(core, rec, op);

    const ProtocolRow* row = protocolRow(rec.Protocol);
    // Without a row there is no repeat time, so nothing is re-armed.
    if (row == nullptr)
        return;
    // A stop is never repeated itself. For Fastrax it makes the main slot due 500 ms after the
    // pass began: a move code still stored there runs again, while a code of 0 is taken and
    // dropped.
    if (op == lLensStop) {
        if (rec.Protocol == kFastrax)
            core.rearmMain(rec, 500);
    } else if (row->repeatMs != 0) {
        // Zoom must go back to the zoom slot and iris or focus to the main slot, because each
        // re-arm runs whatever code its own slot holds. The due time counts from the start of the
        // pass, so time spent sending does not lengthen the interval: with a repeat of 300 ms, a
        // pass begun at 10000 makes the slot due at 10300. Both slots share that due time.
        if (zoom)
            core.rearmZoom(rec, row->repeatMs);
        else
            core.rearmMain(rec, row->repeatMs);
    }
}

} // namespace zeltele
