// Camera menu keys: dedicated menu frames where the protocol has them, otherwise a sequence of
// the ordinary command encoders.
#include <array>
#include <string>

#include "zeltele/tele_encoders.h"

namespace zeltele {

namespace {

// Values of SubCommand that encodeMenuKey accepts; all others are dropped there without a frame.
enum MenuKey : uint8_t {
    mkMenuOff = 0x00,
    mkUp = 0x81,
    mkDown = 0x82,
    mkLeft = 0x83,
    mkRight = 0x84,
    mkEnter = 0x85,
    mkEscape = 0x86,
    mkMenuOn = 0xFF,
};

// Index of a key in the rows below, or -1 when the value is no key.
int keyIndex(uint8_t key) {
    // These numbers are the column order of every key table below, and runArrowKey relies on the
    // four directions being 1 to 4. Change them together.
    switch (key) {
    case mkMenuOff:
        return 0;
    case mkUp:
        return 1;
    case mkDown:
        return 2;
    case mkLeft:
        return 3;
    case mkRight:
        return 4;
    case mkEnter:
        return 5;
    case mkEscape:
        return 6;
    case mkMenuOn:
        return 7;
    default:
        return -1;
    }
}

// A step of a key made of ordinary commands.
enum Step : uint8_t {
    // Must stay the zero value: the unfilled tail of a Steps array is zero-initialised, and that
    // is what ends a short sequence.
    sEnd,
    sUp,
    sDown,
    sLeft,
    sRight,
    sStop,
    sIrisOpen,
    sIrisClose,
    sZoomTele,
    sZoomWide,
    sFocusNear,
    sFocusFar,
    sLensStop,
    sPresetMenu, // preset store 255
};
using Steps = std::array<Step, 5>;
using StepRow = std::array<Steps, 8>; // by key index

// Columns of the rows: off, up, down, left, right, enter, escape, on.
constexpr StepRow kPelcoSteps{{
    {sIrisClose, sLensStop, sIrisOpen, sLensStop},
    {sUp, sStop},
    {sDown, sStop},
    {sIrisClose, sLensStop, sStop},
    {sIrisOpen, sLensStop, sStop},
    {sIrisOpen, sLensStop, sStop},
    {sIrisClose, sLensStop, sStop},
    {sPresetMenu},
}};
// Same columns as above. As in the Pelco table, enter repeats the steps of right and escape those
// of left.
constexpr StepRow kBicInfoSteps{{
    {sPresetMenu},
    {sZoomTele, sLensStop, sStop},
    {sZoomWide, sLensStop, sStop},
    {sFocusFar, sLensStop, sStop},
    {sFocusNear, sLensStop, sStop},
    {sFocusNear, sLensStop, sStop},
    {sFocusFar, sLensStop, sStop},
    {sPresetMenu},
}};

// Sends the steps in order up to the first sEnd; Pelco enter becomes iris open, lens stop, stop.
// The frames come from the ordinary encoders, which choose the format by r.Protocol, so one table
// serves several protocols. Their effects on the camera state apply as well.
void runSteps(TeleCore& core, const TTeleCommand& r, const Steps& steps) {
    for (Step s : steps) {
        switch (s) {
        case sEnd:
            return;
        case sUp:
            encodeMove(core, r, tfTiltUp);
            break;
        case sDown:
            encodeMove(core, r, tfTiltDown);
            break;
        case sLeft:
            encodeMove(core, r, tfPanLeft);
            break;
        case sRight:
            encodeMove(core, r, tfPanRight);
            break;
        // A move step needs this after it: encodeMove may arm repeats, and encodeStop ends them by
        // clearing MainCode.
        case sStop:
            encodeStop(core, r);
            break;
        case sIrisOpen:
            encodeLens(core, r, tfIrisOpen);
            break;
        case sIrisClose:
            encodeLens(core, r, tfIrisClose);
            break;
        case sZoomTele:
            encodeLens(core, r, tfZoomTele);
            break;
        case sZoomWide:
            encodeLens(core, r, tfZoomWide);
            break;
        case sFocusNear:
            encodeLens(core, r, tfFocusNear);
            break;
        case sFocusFar:
            encodeLens(core, r, tfFocusFar);
            break;
        case sLensStop:
            encodeLens(core, r, tfLensStop);
            break;
        case sPresetMenu: {
            // SubCommand still holds the menu key here, while encodePresetSet reads it as a preset
            // number. The copy carries 255, which leads to its menu branch, and r stays unchanged
            // for the remaining steps.
            TTeleCommand store = r;
            store.SubCommand = 255;
            encodePresetSet(core, store);
            break;
        }
        }
    }
}

// Up, down, left and right as a move followed by the stop (with an optional pause between).
bool runArrowKey(TeleCore& core, const TTeleCommand& r, int key, bool pause55) {
    // In key index order from 1, so key 3 (left) reads entry 2, tfPanLeft.
    static constexpr std::array<int32_t, 4> kMoves{tfTiltUp, tfTiltDown, tfPanLeft, tfPanRight};
    // False tells the caller that nothing was sent and that its own switch must handle the key.
    if (key < 1 || key > 4)
        return false;
    encodeMove(core, r, kMoves[key - 1]);
    if (pause55)
        core.pause(55);
    // For Lilin-MLP2 this stop also carries out a pending re-initialisation, with its own pauses.
    encodeStop(core, r);
    return true;
}

void lilinKey(TeleCore& core, const TTeleCommand& r, int key) {
    const uint8_t a = r.Address;
    if (runArrowKey(core, r, key, false))
        return;
    switch (key) {
    case 0:
        core.send(r, lilinFrame(a, 0x00, 0x03));
        break;
    case 5:
        core.send(r, lilinFrame(a, 0x00, 0x06));
        break;
    // Seven tilt-down and stop pairs, then the same frame as enter. The pauses alone add up to 7 x
    // 200 = 1400.
    case 6:
        for (int i = 0; i < 7; ++i) {
            encodeMove(core, r, tfTiltDown);
            encodeStop(core, r);
            core.pause(200);
        }
        core.send(r, lilinFrame(a, 0x00, 0x06));
        break;
    case 7:
        // The closing frame is again that of enter, held back by the long pause after the 0xD2
        // frame.
        core.send(r, lilinFrame(a, 0x00, 0xD2));
        core.pause(1000);
        core.send(r, lilinFrame(a, 0x00, 0x06));
        break;
    }
}

void mlp2Key(TeleCore& core, const TTeleCommand& r, int key) {
    if (runArrowKey(core, r, key, true))
        return;
    switch (key) {
    case 0:
        core.send(r, mlp2Frame(r.Address, 0x00, 0x1B, 0x00, 0x00));
        break;
    // Enter and menu on share one frame.
    case 5:
    case 7:
        core.send(r, mlp2Frame(r.Address, 0x00, 0x1A, 0x00, 0x00));
        break;
    // Escape is a left move with the same pause before the stop as the arrow keys have.
    case 6:
        encodeMove(core, r, tfPanLeft);
        core.pause(55);
        encodeStop(core, r);
        break;
    }
}

void jvcKey(TeleCore& core, const TTeleCommand& r, int key) {
    if (runArrowKey(core, r, key, false))
        return;
    switch (key) {
    // Off and on send the same frame, so the frame does not tell the camera which of the two was
    // pressed.
    case 0:
    case 7:
        core.send(r, jvcFrame(r.Address, 0x45, 0x29));
        break;
    case 5:
        core.send(r, jvcFrame(r.Address, 0x45, 0x2A));
        break;
    default:
        break; // escape: nothing
    }
}

void samsungKey(TeleCore& core, const TTeleCommand& r, int key) {
    // First two of the four data bytes by key index; the other two stay 0xFF. Escape and on are
    // the same pair.
    static constexpr std::array<std::array<uint8_t, 2>, 8> kKeys{{{0x17, 0x00},
                                                                  {0x03, 0xFF},
                                                                  {0x09, 0xFF},
                                                                  {0x05, 0xFF},
                                                                  {0x07, 0xFF},
                                                                  {0x18, 0xFF},
                                                                  {0x17, 0x01},
                                                                  {0x17, 0x01}}};
    auto frame = [&](uint8_t k1, uint8_t k2) { return samsungFrame(r.Address, 0x03, {k1, k2, 0xFF, 0xFF}); };
    core.send(r, frame(kKeys[key][0], kKeys[key][1]));
    // The two extra frames repeat the pairs of left and enter from the table.
    if (key == 0) { // menu off is three frames
        core.send(r, frame(0x05, 0xFF));
        core.send(r, frame(0x18, 0xFF));
    }
}

void panasonicKey(TeleCore& core, const TTeleCommand& r, int key) {
    // The character ends a fixed text: up is index 1 and gives "GC7:0021942".
    static constexpr std::array<char, 8> kKeys{'1', '2', '4', '5', '3', 'A', 'B', '0'};
    core.send(r, panasonicFrame(r.Address, std::string("GC7:002194") + kKeys[key]));
}

void boschKey(TeleCore& core, const TTeleCommand& r, int key) {
    // Off and escape share a pair. The last entry stays empty because menu on returns before the
    // table is read.
    static constexpr std::array<std::array<uint8_t, 2>, 8> kKeys{{{0x01, 0x00},
                                                                  {0x08, 0x00},
                                                                  {0x00, 0x08},
                                                                  {0x10, 0x00},
                                                                  {0x00, 0x10},
                                                                  {0x00, 0x02},
                                                                  {0x01, 0x00},
                                                                  {}}};
    const uint8_t a = r.Address;
    // The same frame as encodeStop sends for Bosch. It follows each key frame, so no key stays
    // pressed.
    const Frame lensStop = lengthPrefixedFrame(a, 0x02, {0x00, 0x00});
    if (key == 7) {
        core.send(r, lengthPrefixedFrame(a, 0x07, {0x02, 0x5A}));
        core.pause(500);
        core.send(r, lengthPrefixedFrame(a, 0x07, {0x01, 0x2E}));
        return;
    }
    // Off is the escape pair sent five times, each round ending in a pause, the last one too: 5 x
    // 200 = 1000.
    const int times = key == 0 ? 5 : 1;
    for (int i = 0; i < times; ++i) {
        core.send(r, lengthPrefixedFrame(a, 0x02, {kKeys[key][0], kKeys[key][1]}));
        core.send(r, lensStop);
        if (key == 0)
            core.pause(200);
    }
}

void fastraxKey(TeleCore& core, const TTeleCommand& r, int key) {
    // The key selects the command byte and the data stays fixed. The value for on, 0x19, is also
    // what encodePresetSet sends after a Fastrax store.
    static constexpr std::array<uint8_t, 8> kKeys{0x1F, 0x22, 0x23, 0x20, 0x21, 0x24, 0x25, 0x19};
    core.send(r, fastraxFrame(r.Address, kKeys[key], {0x80, 0x80}));
}

} // namespace

// Turns SubCommand into a key index and hands it to the protocol's own routine. The index is
// checked only here: the routines below read their eight-entry tables without a test, so they must
// be called with 0 to 7.
void encodeMenuKey(TeleCore& core, const TTeleCommand& r) {
    const int key = keyIndex(r.SubCommand);
    if (key < 0)
        return;
    switch (r.Protocol) {
    case kPelcoP:
    case kPelcoD:
        runSteps(core, r, kPelcoSteps[key]);
        break;
    case kBicInfo:
        runSteps(core, r, kBicInfoSteps[key]);
        break;
    case kLilin:
        lilinKey(core, r, key);
        break;
    case kLilinMlp2:
        mlp2Key(core, r, key);
        break;
    case kJvc:
        jvcKey(core, r, key);
        break;
    case kSamsung:
        samsungKey(core, r, key);
        break;
    case kPanasonicOld:
    case kPanasonicNew:
        panasonicKey(core, r, key);
        break;
    case kBosch:
        boschKey(core, r, key);
        break;
    case kFastrax:
        fastraxKey(core, r, key);
        break;
    default:
        break; // Computar-DTMRX, Philips, Computar-SD and Axis have no menu keys
    }
}

} // namespace zeltele
