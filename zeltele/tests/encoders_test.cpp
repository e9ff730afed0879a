// Golden frames of every encoder: each example frame, checked against the encoder's output and
// against its protocol's independent check rule.
#include <gtest/gtest.h>

#include <climits>

#include "check_bytes.h"
#include "tele_test_rig.h"
#include "zeltele/axis_slots.h"
#include "zeltele/tele_encoders.h"

namespace zeltele::test {
namespace {

// One scenario: the command to run, the camera state to plant before it, and everything the line
// must then carry, in order. An expected entry is a frame in hex, a Panasonic text frame in angle
// brackets, or "wait N" for a pause between frames. An empty list means that the command must send
// nothing. The trailing members have defaults, so a plain row gives only the first five, and the
// helpers below fill in the rest.
struct Golden {
    const char* name;
    uint8_t protocol;
    uint8_t address;
    int32_t code;
    std::vector<std::string> expected;
    // Speeds of 50 and 30 show up in the Pelco frames as 1F and 12, which fits speed * 63 / 100
    // rounded down: 31 and 18.
    uint8_t pan = 50, tilt = 30, sub = 0;
    uint16_t P = 0, T = 0, Z = 0;
    // The marker must be a value no position can take, and ZoomPos is never negative; 0 would not
    // do, because it is a real zoom.
    int32_t lastZoom = INT_MIN; // INT_MIN: as loaded
    uint8_t openFlags = 0;
    // A nonzero panSteps makes runGolden write all three counts, so set them together.
    int32_t panSteps = 0, tiltSteps = 0, zoomSteps = 0; // 0: as loaded
};

// Builds a preset row, with the preset number v carried in sub. The address comes last because
// just one row changes it: Lilin at 200 expects first byte 48, since 200 + 0x80 = 328 wraps to 72.
// Fastrax splits the number into nibbles, so 99, which is 0x63, appears as 86 83.
Golden preset(const char* name, uint8_t p, int32_t code, uint8_t v, std::vector<std::string> e,
              uint8_t a = 5) {
    Golden g{name, p, a, code, std::move(e)};
    g.sub = v;
    return g;
}

// Builds an absolute position row. For Pelco-D the default pan 13579 is 0x350B and appears as 35
// 0B, tilt 2345 as 09 29 and zoom 500 as 01 F4. lastZoom matters because it decides the frame
// order: from 600 down to 500 the zoom frame goes first, from 100 up to 200 it goes last, and with
// 500 already remembered it is left out.
Golden go(const char* name, uint8_t p, std::vector<std::string> e, int32_t lastZoom = INT_MIN,
          uint16_t P = 13579, uint16_t T = 2345, uint16_t Z = 500) {
    Golden g{name, p, 5, tfGotoPosition, std::move(e)};
    g.P = P, g.T = T, g.Z = Z, g.lastZoom = lastZoom;
    return g;
}

// Builds a menu row. Tilt is 60 instead of the usual 30, so a key that uses the speed is visible
// in the frame: Pelco-P menu on carries 1F for pan 50 and 25 for tilt 60.
Golden menu(const char* name, uint8_t p, uint8_t key, std::vector<std::string> e) {
    Golden g{name, p, 5, tfMenuKey, std::move(e)};
    g.pan = 50, g.tilt = 60, g.sub = key;
    return g;
}

// Builds a Fastrax position row with its own step counts. With 9600 tilt steps, tilt 2345 becomes
// 2345 * 9600 / 9000 = 2501, sent as 09 C5. Pan counts the other way: (36000 - 13579) * 38400 /
// 36000 = 23915, sent as 5D 6B. Flag bit 0 changes just the zoom field, from 09 D8 to 12 60.
Golden fastraxGo(const char* name, uint8_t flags, int32_t pan, int32_t tilt, std::vector<std::string> e) {
    Golden g = go(name, 11, std::move(e));
    g.openFlags = flags, g.panSteps = pan, g.tiltSteps = tilt, g.zoomSteps = 16384;
    return g;
}

// The tail that MLP2 sends after a first stop, an absolute move or a menu direction key. The
// pauses are part of the expectation, so a lost wait fails the row just as a lost frame does.
const std::vector<std::string> kMlp2Reinit{"wait 250", "E0 05 00 14 00 00 19", "wait 250",
                                           "E0 05 00 15 00 00 1A"};

// Takes a by value so that it can append to the copy and return it. A braced list cannot be an
// operand, which is why the rows spell out std::vector<std::string> before adding the tail.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Rows are grouped by command and built afresh on each call. When adding one, work out the check
// byte by hand: Pelco-D pan left is 05 + 00 + 04 + 1F + 00 = 28, and Pelco-P stop for address 1 is
// A0 xor 01 xor AF = 0E. Address edges are covered too: DTMRX adds 0x80 to the address, so 0 gives
// 80 and 128 wraps to 00, while Panasonic writes the tens of 123 as one character, '0' + 12 = '<'.
std::vector<Golden> goldenTable() {
    return {
        // Frames and addresses
        {"dtmrx addr 128 stop", 1, 128, tfStop, {"00 19"}},
        {"dtmrx addr 0 stop", 1, 0, tfStop, {"80 19"}},
        {"computar-sd addr 9 stop", 6, 9, tfStop, {"F0 01 00 12 00 00 1C"}},
        {"computar-sd addr 255 stop", 6, 255, tfStop, {"F6 19 00 12 00 00 02"}},
        {"panasonic-old addr 5 stop", 8, 5, tfStop, {"<AD05;GC7:2021324>"}},
        {"panasonic-old addr 123 stop", 8, 123, tfStop, {"<AD<3;GC7:2021324>"}},
        {"pelco-d addr 1 stop", 3, 1, tfStop, {"FF 01 00 00 00 00 01"}},
        {"pelco-p addr 1 stop", 2, 1, tfStop, {"A0 01 00 00 00 00 AF 0E"}},
        // Moves and stops
        {"pelco-d pan left", 3, 5, tfPanLeft, {"FF 05 00 04 1F 00 28"}},
        {"pelco-p pan left", 2, 5, tfPanLeft, {"A0 05 00 04 1F 12 AF 03"}},
        {"philips pan left", 4, 5, tfPanLeft, {"87 00 05 05 44 38 02 0F"}},
        {"bosch pan left", 10, 5, tfPanLeft, {"87 00 05 05 04 38 02 4F"}},
        {"samsung pan left", 5, 5, tfPanLeft, {"A0 00 05 01 00 01 20 13 C5"}},
        {"computar-sd pan left", 6, 5, tfPanLeft, {"F6 00 00 12 04 04 1B"}},
        {"computar-sd tilt up", 6, 5, tfTiltUp, {"F6 00 00 12 01 01 1B"}},
        {"lilin pan left", 7, 5, tfPanLeft, {"05 02 93"}},
        {"panasonic-old pan left", 8, 5, tfPanLeft, {"<AD05;GCF:2021368:2022320>"}},
        {"panasonic-new pan left", 9, 5, tfPanLeft, {"<AD05;GC7:9028874>"}},
        {"fastrax pan left", 11, 5, tfPanLeft, {"A5 05 10 43 58 55 AA"}},
        {"fastrax pan right", 11, 5, tfPanRight, {"A5 05 10 43 B8 55 0A"}},
        {"fastrax stop", 11, 5, tfStop, {"A5 05 10 0D 88 55 A4"}},
        {"mlp2 pan left", 14, 5, tfPanLeft, {"E0 05 00 42 23 00 6A"}},
        {"mlp2 first stop", 14, 5, tfStop, std::vector<std::string>{"E0 05 00 00 00 FF 04"} + kMlp2Reinit},
        {"jvc down left", 15, 5, tfDownLeft, {"B1 01 05 83 45 01 17", "B1 01 05 83 45 04 14"}},
        {"jvc stop", 15, 5, tfStop, {"B1 01 05 82 45 02", "B1 01 05 82 45 05"}},
        {"dtmrx pan left", 1, 5, tfPanLeft, {"85 17"}},
        {"dtmrx stop", 1, 5, tfStop, {"85 19"}},
        {"pelco-d speed 0", 3, 5, tfPanLeft, {"FF 05 00 04 00 00 09"}, 0, 0},
        {"fastrax speed 0", 11, 5, tfPanLeft, {"A5 05 10 43 88 55 DA"}, 0, 0},
        // Lens
        {"pelco-p iris open", 2, 5, tfIrisOpen, {"A0 05 04 00 00 00 AF 0E"}},
        {"pelco-d focus far", 3, 5, tfFocusFar, {"FF 05 00 80 00 00 85"}},
        {"bic-info focus far", 13, 5, tfFocusFar, {"FF 05 00 80 00 00 85"}},
        {"philips zoom tele", 4, 5, tfZoomTele, {"86 00 05 02 00 04 11"}},
        {"bosch zoom tele", 10, 5, tfZoomTele, {"86 00 05 02 00 04 11"}},
        {"samsung iris open", 5, 5, tfIrisOpen, {"A0 00 05 01 08 00 00 00 F1"}},
        {"computar-sd zoom tele", 6, 5, tfZoomTele, {"F6 00 00 12 10 30 3B"}},
        {"computar-sd addr 9 zoom tele", 6, 9, tfZoomTele, {"F0 01 00 12 10 30 3C"}},
        {"computar-sd iris open", 6, 5, tfIrisOpen, {}},
        {"computar-sd iris close", 6, 5, tfIrisClose, {}},
        {"lilin iris open", 7, 5, tfIrisOpen, {"05 00 00"}},
        {"lilin lens stop", 7, 5, tfLensStop, {"05 00 FF"}},
        {"panasonic-old lens stop", 8, 5, tfLensStop, {"<AD05;GC7:2021224>", "<AD05;GC7:0021004>"}},
        {"fastrax zoom wide", 11, 5, tfZoomWide, {"A5 05 10 4B 88 55 E2"}},
        {"fastrax lens stop", 11, 5, tfLensStop, {"A5 05 10 0D 88 55 A4"}},
        {"mlp2 zoom tele", 14, 5, tfZoomTele, {"E0 05 00 90 00 0F A4"}},
        {"jvc lens stop", 15, 5, tfLensStop, {"B1 01 05 82 45 08", "B1 01 05 82 45 0B", "B1 01 05 82 45 0E"}},
        {"dtmrx addr 128 focus near", 1, 128, tfFocusNear, {"00 0C"}},
        // Presets
        preset("pelco-p store 7", 2, tfPresetSet, 7, {"A0 05 00 03 00 07 AF 0E"}),
        preset("pelco-d go 1", 3, tfPresetGo, 1, {"FF 05 00 07 00 01 0D"}),
        preset("pelco-d store 255", 3, tfPresetSet, 255,
               {"FF 05 00 08 00 12 1F", "FF 05 00 00 00 00 05", "FF 05 00 03 00 5F 67"}),
        preset("bic-info store 255", 13, tfPresetSet, 255,
               {"FF 05 00 08 00 12 1F", "FF 05 00 00 00 00 05", "FF 05 00 03 00 5F 67"}),
        preset("samsung store 255", 5, tfPresetSet, 255, {}),
        preset("lilin store 255", 7, tfPresetSet, 255, {}),
        preset("philips store 7", 4, tfPresetSet, 7, {"86 00 05 07 04 07 1D"}),
        preset("bosch store 7", 10, tfPresetSet, 7, {"86 00 05 07 04 07 1D"}),
        preset("philips go 7", 4, tfPresetGo, 7, {"86 00 05 07 05 07 1E"}),
        preset("bosch go 7", 10, tfPresetGo, 7, {"86 00 05 07 05 07 1E"}),
        preset("samsung store 7", 5, tfPresetSet, 7, {"A0 00 05 03 50 07 FF FF A2"}),
        preset("samsung go 7", 5, tfPresetGo, 7, {"A0 00 05 03 19 07 FF FF D9"}),
        preset("computar-sd store 7", 6, tfPresetSet, 7, {}),
        preset("computar-sd go 7", 6, tfPresetGo, 7, {"F6 00 00 11 07 00 1F"}),
        preset("lilin store 7", 7, tfPresetSet, 7, {"85 07 FF"}),
        preset("lilin go 7", 7, tfPresetGo, 7, {"45 07 FF"}),
        preset("lilin addr 200 store 7", 7, tfPresetSet, 7, {"48 07 FF"}, 200),
        preset("panasonic-old store 7", 8, tfPresetSet, 7,
               {"<AD05;GCF:2021540:2022060>", "<AD05;GCF:2021542:2021543>"}),
        preset("panasonic-old go 7", 8, tfPresetGo, 7, {"<AD05;GCF:2021400:2022060>"}),
        preset("panasonic-old go 0", 8, tfPresetGo, 0, {"<AD05;GCF:2021400:2022FF0>"}),
        preset("panasonic-new store 1", 9, tfPresetSet, 1, {"<AD05;GC7:9030064>"}),
        preset("panasonic-new store 157", 9, tfPresetSet, 157, {"<AD05;GC7:9030010>"}),
        preset("panasonic-new go 1", 9, tfPresetGo, 1, {"<AD05;GC7:9028100>", "<AD05;GC7:9030000>"}),
        preset("fastrax store 99", 11, tfPresetSet, 99,
               {"A5 05 27 86 83 55 2F", "wait 2000", "A5 05 19 80 80 55 18"}),
        preset("fastrax go 99", 11, tfPresetGo, 99, {"A5 05 11 86 83 55 19"}),
        preset("mlp2 store 7", 14, tfPresetSet, 7, {"E0 05 80 07 00 FF 8B"}),
        preset("mlp2 go 7", 14, tfPresetGo, 7, {"E0 05 00 04 00 07 10"}),
        preset("jvc store 7", 15, tfPresetSet, 7, {"B1 01 05 83 45 28 07"}),
        preset("jvc go 7", 15, tfPresetGo, 7, {"B1 01 05 83 42 00 07"}),
        preset("dtmrx store 7", 1, tfPresetSet, 7, {}),
        preset("dtmrx go 7", 1, tfPresetGo, 7, {}),
        // Absolute position
        go("pelco-d fresh", 3, {"FF 05 00 4B 35 0B 90", "FF 05 00 4D 09 29 84", "FF 05 00 5F 01 F4 59"}),
        go("pelco-d zoom shrinks", 3,
           {"FF 05 00 5F 01 F4 59", "FF 05 00 4B 35 0B 90", "FF 05 00 4D 09 29 84"}, 600),
        go("pelco-d zoom unchanged", 3, {"FF 05 00 4B 35 0B 90", "FF 05 00 4D 09 29 84"}, 500),
        go("pelco-d after Z 100", 3, {"FF 05 00 4B 46 50 E6", "FF 05 00 4D 11 94 F7", "FF 05 00 5F 00 C8 2C"},
           100, 18000, 4500, 200),
        go("pelco-d back to 0", 3, {"FF 05 00 5F 00 64 C8", "FF 05 00 4B 00 00 50", "FF 05 00 4D 00 00 52"},
           200, 0, 0, 100),
        go("samsung", 5, {"A0 00 05 10 54 C7 5B 72 02"}),
        go("panasonic-new", 9,
           {"<AD05;GC^:20214C2:2022228:2022429:202202A:2022343>", "wait 600",
            "<AD05;GCF:20214B0:2022008:2022501>"}),
        go("bosch", 10, {"8B 00 05 13 00 12 41 03 19 01 48 5B"}),
        fastraxGo("fastrax wide steps", 0, 38400, 9600, {"A5 05 41 5D 6B 09 C5 09 D8 55 B7"}),
        fastraxGo("fastrax flag bit 0", 1, 38400, 9600, {"A5 05 41 5D 6B 09 C5 12 60 55 48"}),
        fastraxGo("fastrax narrow steps", 0, 9600, 2400, {"A5 05 41 17 5A 02 71 09 D8 55 05"}),
        go("bic-info", 13,
           {"FF 05 00 81 2F 25 DA", "FF 05 00 83 08 56 E6", "FF 05 00 85 01 F4 7F", "FF 05 00 87 00 00 8C"}),
        go("mlp2 fresh", 14,
           std::vector<std::string>{"E0 05 00 31 12 DD 25", "wait 55", "E0 05 00 32 08 5D 9C", "wait 55",
                                    "E0 05 00 33 09 69 AA", "wait 55"} +
               kMlp2Reinit),
        go("mlp2 zoom unchanged", 14,
           std::vector<std::string>{"E0 05 00 31 12 DD 25", "wait 55", "E0 05 00 32 08 5D 9C", "wait 55"} +
               kMlp2Reinit,
           500),
        go("mlp2 zoom 0", 14,
           std::vector<std::string>{"E0 05 00 31 12 DD 25", "wait 55", "E0 05 00 32 08 5D 9C", "wait 55",
                                    "E0 05 00 33 00 2F 67", "wait 55"} +
               kMlp2Reinit,
           INT_MIN, 13579, 2345, 0),
        go("jvc", 15, {"B1 01 05 84 43 04 12 6E", "B1 01 05 84 43 05 0D 03", "B1 01 05 84 43 02 10 7D"}),
        go("jvc zoom 50", 15, {"B1 01 05 84 43 04 12 6E", "B1 01 05 84 43 05 0D 03", "B1 01 05 83 43 02 00"},
           INT_MIN, 13579, 2345, 50),
        go("dtmrx", 1, {}),
        go("pelco-p", 2, {}),
        go("philips", 4, {}),
        go("computar-sd", 6, {}),
        go("lilin", 7, {}),
        go("panasonic-old", 8, {}),
        // Menu keys
        menu("pelco-d menu on", 3, 0xFF,
             {"FF 05 00 08 00 25 32", "FF 05 00 00 00 00 05", "FF 05 00 03 00 5F 67"}),
        menu("pelco-p menu on", 2, 0xFF,
             {"A0 05 00 08 1F 25 AF 38", "A0 05 00 00 00 00 AF 0A", "A0 05 00 03 00 5F AF 56"}),
        menu("pelco-d enter", 3, 0x85,
             {"FF 05 02 00 00 00 07", "FF 05 00 00 00 00 05", "FF 05 00 00 00 00 05"}),
        menu(
            "pelco-d menu off", 3, 0x00,
            {"FF 05 04 00 00 00 09", "FF 05 00 00 00 00 05", "FF 05 02 00 00 00 07", "FF 05 00 00 00 00 05"}),
        menu("bic-info up", 13, 0x81,
             {"FF 05 00 20 00 00 25", "FF 05 00 00 00 00 05", "FF 05 00 00 00 00 05"}),
        menu("bic-info menu off", 13, 0x00,
             {"FF 05 00 08 00 25 32", "FF 05 00 00 00 00 05", "FF 05 00 03 00 5F 67"}),
        menu("samsung up", 5, 0x81, {"A0 00 05 03 03 FF FF FF F7"}),
        menu("samsung menu off", 5, 0x00,
             {"A0 00 05 03 17 00 FF FF E2", "A0 00 05 03 05 FF FF FF F5", "A0 00 05 03 18 FF FF FF E2"}),
        menu("lilin menu on", 7, 0xFF, {"05 00 D2", "wait 1000", "05 00 06"}),
        menu("lilin escape", 7, 0x86,
             {"05 08 A3", "05 00 FF", "wait 200", "05 08 A3", "05 00 FF", "wait 200", "05 08 A3", "05 00 FF",
              "wait 200", "05 08 A3", "05 00 FF", "wait 200", "05 08 A3", "05 00 FF", "wait 200", "05 08 A3",
              "05 00 FF", "wait 200", "05 08 A3", "05 00 FF", "wait 200", "05 00 06"}),
        menu("panasonic-old enter", 8, 0x85, {"<AD05;GC7:002194A>"}),
        menu("panasonic-new enter", 9, 0x85, {"<AD05;GC7:002194A>"}),
        menu("bosch up", 10, 0x81, {"86 00 05 02 08 00 15", "86 00 05 02 00 00 0D"}),
        menu("bosch menu on", 10, 0xFF, {"86 00 05 07 02 5A 6E", "wait 500", "86 00 05 07 01 2E 41"}),
        menu("philips menu on", 4, 0xFF, {}),
        menu("fastrax menu on", 11, 0xFF, {"A5 05 19 80 80 55 18"}),
        menu("fastrax up", 11, 0x81, {"A5 05 22 80 80 55 21"}),
        menu("mlp2 menu off", 14, 0x00, {"E0 05 00 1B 00 00 20"}),
        menu("mlp2 enter", 14, 0x85, {"E0 05 00 1A 00 00 1F"}),
        menu("mlp2 menu on", 14, 0xFF, {"E0 05 00 1A 00 00 1F"}),
        menu("mlp2 up", 14, 0x81,
             std::vector<std::string>{"E0 05 00 44 43 00 8C", "wait 55", "E0 05 00 00 00 FF 04"} +
                 kMlp2Reinit),
        menu("jvc menu on", 15, 0xFF, {"B1 01 05 82 45 29"}),
        menu("jvc menu off", 15, 0x00, {"B1 01 05 82 45 29"}),
        menu("jvc enter", 15, 0x85, {"B1 01 05 82 45 2A"}),
        menu("jvc left", 15, 0x83, {"B1 01 05 83 45 01 17", "B1 01 05 82 45 02", "B1 01 05 82 45 05"}),
        menu("jvc escape", 15, 0x86, {}),
    };
}

// Turns a row into a command, plants the remembered state and runs the code once. The planting
// must come before the run, since the encoders read that state while they build their frames.
void runGolden(Rig& rig, const Golden& g) {
    TTeleCommand r = camera(g.protocol, g.address, g.pan, g.tilt);
    r.SubCommand = g.sub;
    r.PanPos = g.P, r.TiltPos = g.T, r.ZoomPos = g.Z;
    // Held by reference, so the assignments below change the state that the core itself uses for
    // this camera.
    TTeleCamState& s = rig.core.cam(r);
    // Left alone unless the row asks for it, so "fresh" rows run with the zoom value a new camera
    // starts with.
    if (g.lastZoom != INT_MIN)
        s.LastZoom = g.lastZoom;
    s.OpenFlags = g.openFlags;
    // The step counts belong to the parameter table and not to the camera, so they are set there.
    if (g.panSteps != 0) {
        rig.core.params().fastrax().PanSteps = g.panSteps;
        rig.core.params().fastrax().TiltSteps = g.tiltSteps;
        rig.core.params().fastrax().ZoomSteps = g.zoomSteps;
    }
    // Lens stop and both zoom codes go through the zoom entry point; moves, iris, focus, presets,
    // positions and menu keys go through the main one. A new zoom code added to the table must be
    // listed here as well.
    if (g.code == tfLensStop || g.code == tfZoomTele || g.code == tfZoomWide)
        rig.core.runZoomCode(g.code, r);
    else
        rig.core.runMainCode(g.code, r);
}

// Checks each row twice: against the exact list of frames and waits, and against the rule in
// checkFrame, which does not use the encoders. The second check catches a golden frame that was
// copied from faulty output or mistyped.
TEST(ZelTeleEncoders, GoldenFrames) {
    for (const Golden& g : goldenTable()) {
        SCOPED_TRACE(g.name);
        // A new rig for each row keeps remembered zoom, pending re-initialisation and step counts
        // from leaking into the next one, so rows can be reordered freely.
        Rig rig;
        runGolden(rig, g);
        // Brings the row's shorthand into the same form as the recorded output. It has to happen
        // before the loop below, because bytesOfHex can parse hex tokens but not a bracketed text
        // frame.
        const auto expected = expandAll(g.expected);
        EXPECT_EQ(rig.take(), expected);
        for (const auto& e : expected) {
            // rfind with position 0 matches at the start of the string or not at all, so this
            // tests for a prefix. Waits have no bytes to check.
            if (e.rfind("wait", 0) != 0) {
                // For rows that expect nothing the loop has no entries, so for those the
                // comparison above is the whole test.
                EXPECT_TRUE(checkFrame(g.protocol, bytesOfHex(e))) << e;
            }
        }
    }
}

// Runs the same codes on protocols 3 and 13 and requires equal output. tfGotoPosition and
// tfMenuKey are missing from the list on purpose: the golden rows show different frames for them,
// for example 4B against 81 for pan.
TEST(ZelTeleEncoders, PelcoDAndBicInfoDifferOnlyInAbsolutePositionAndMenu) {
    const int32_t codes[] = {tfStop,      tfLensStop, tfPanLeft,  tfUpRight,   tfDownLeft,  tfIrisOpen,
                             tfIrisClose, tfZoomTele, tfZoomWide, tfFocusNear, tfFocusFar,  tfPresetSet,
                             tfPresetGo,  tfTiltUp,   tfTiltDown, tfPanRight,  tfDownRight, tfUpLeft};
    for (int32_t code : codes) {
        Rig d, b;
        TTeleCommand rd = camera(3, 9, 77, 33), rb = camera(13, 9, 77, 33);
        // Serves as the preset number for the two preset codes.
        rd.SubCommand = rb.SubCommand = 12;
        // Each code passes through both entry points on the same rig, so a difference in either
        // one shows, whichever of them handles the code.
        d.core.runMainCode(code, rd), d.core.runZoomCode(code, rd);
        b.core.runMainCode(code, rb), b.core.runZoomCode(code, rb);
        EXPECT_EQ(d.take(), b.take()) << code;
    }
}

TEST(ZelTeleEncoders, MenuValuesThatAreNoKeySendNothing) {
    // These values sit right beside ones that the golden rows use as keys: 01 after 00, 80 before
    // 81, 87 after 86 and FE before FF. A range check that is off by one would send a frame here.
    for (uint8_t key : {0x01, 0x80, 0x87, 0xFE})
        for (uint8_t p = 1; p <= 15; ++p) {
            Rig rig;
            TTeleCommand r = camera(p, 5);
            r.SubCommand = key;
            rig.core.runMainCode(tfMenuKey, r);
            // The casts matter because a uint8_t would be streamed as a character and not as a
            // number.
            EXPECT_TRUE(rig.take().empty()) << int(p) << " key " << int(key);
        }
}

// Protocol 16 is one past the last table row, so familyOf gives Family::None. The test fixes that
// the bookkeeping done before a family is chosen still happens for such a camera, although no
// frame follows.
TEST(ZelTeleEncoders, UnknownProtocolSendsNothingButKeepsFirstSteps) {
    Rig rig;
    TTeleCommand r = camera(16, 5);
    rig.core.runMainCode(tfPanLeft, r);
    EXPECT_EQ(rig.core.cam(r).LastZoom, kLastZoomMoved);
    // Cleared by hand so that the 1 expected below can come only from the focus command.
    rig.core.cam(r).ReinitPending = 0;
    rig.core.runMainCode(tfFocusFar, r);
    EXPECT_EQ(rig.core.cam(r).ReinitPending, 1);
    EXPECT_TRUE(rig.take().empty());
    // Nothing may be left waiting for a repeat, as there is no table row to take a repeat interval
    // from.
    EXPECT_FALSE(rig.core.cam(r).MainPending);
}

// The re-initialisation tail is sent once and then has to be armed again. The sequence is first
// stop with tail, second stop without, iris close, then a stop with the tail once more.
TEST(ZelTeleEncoders, SecondMlp2StopSendsOnlyItsFrameUntilIrisOrFocusArmsItAgain) {
    Rig rig;
    TTeleCommand r = camera(14, 5);
    rig.core.runMainCode(tfStop, r);
    // Empties the record, so the next comparison sees just the frames of the second stop.
    rig.take();
    rig.core.runMainCode(tfStop, r);
    EXPECT_EQ(rig.take(), std::vector<std::string>{"E0 05 00 00 00 FF 04"});
    // The iris command sets the pending mark again; its own frames are dropped by the take that
    // follows.
    rig.core.runMainCode(tfIrisClose, r);
    rig.take();
    rig.core.runMainCode(tfStop, r);
    EXPECT_EQ(rig.take().size(), 5u); // stop, then both re-initialisation frames with their waits
}

// Follows the remembered zoom through several commands. A preset or a zoom run leaves the true
// zoom unknown, so kLastZoomMoved is stored, while an absolute move stores its target. The Pelco-D
// and MLP2 position rows depend on this value to decide whether a zoom frame is needed.
TEST(ZelTeleEncoders, RememberedZoomAndCodes) {
    Rig rig;
    TTeleCommand r = camera(3, 5);
    r.SubCommand = 7;
    rig.core.runMainCode(tfPresetGo, r);
    EXPECT_EQ(rig.core.cam(r).LastZoom, kLastZoomMoved);
    r.ZoomPos = 300;
    // Planted so that the zeros expected below prove that the absolute move clears both running
    // codes, and not that they were empty from the start.
    rig.core.cam(r).MainCode = tfIrisOpen;
    rig.core.cam(r).ZoomCode = tfZoomTele;
    rig.core.runMainCode(tfGotoPosition, r);
    EXPECT_EQ(rig.core.cam(r).LastZoom, 300);
    EXPECT_EQ(rig.core.cam(r).MainCode, 0);
    EXPECT_EQ(rig.core.cam(r).ZoomCode, 0);
    // Protocols without an absolute position still take the new zoom.
    TTeleCommand l = camera(7, 5);
    l.ZoomPos = 250;
    rig.core.runMainCode(tfGotoPosition, l);
    EXPECT_EQ(rig.core.cam(l).LastZoom, 250);
    // Zooming by hand makes the 250 just stored out of date, so it must be replaced by the marker.
    rig.core.runZoomCode(tfZoomWide, l);
    EXPECT_EQ(rig.core.cam(l).LastZoom, kLastZoomMoved);
}

// Compares each out-of-range command with the same command at its limit, so the test states the
// clamping rule without repeating any frame bytes.
TEST(ZelTeleEncoders, OutOfRangeValuesAreClampedNotSpilled) {
    // Speeds above 100 act as 100: the Fastrax nibble stays a nibble, the JVC speed a speed.
    Rig rig;
    // In the golden rows the Fastrax pan byte rests at 88, and speed 50 gives 58 to the left and
    // B8 to the right: the high nibble moves three either side of 8. An unclamped 255 would not
    // fit in that nibble.
    TTeleCommand f = camera(11, 5, 255, 255);
    rig.core.runMainCode(tfPanRight, f);
    TTeleCommand f100 = camera(11, 5, 100, 100);
    Rig ref;
    ref.core.runMainCode(tfPanRight, f100);
    EXPECT_EQ(rig.take(), ref.take());
    // A Samsung tilt beyond 9000 does not reach the pan bits; zoom 0 does not divide by zero.
    Rig s1, s2;
    TTeleCommand a = camera(5, 5), b = camera(5, 5);
    a.PanPos = b.PanPos = 18000;
    // 65535 is the largest value the field can hold and 9000 is the limit it must fall back to.
    a.TiltPos = 65535, b.TiltPos = 9000;
    // The zoom differs too, so equal output also shows that 0 is treated as 1.
    a.ZoomPos = 0, b.ZoomPos = 1;
    s1.core.runMainCode(tfGotoPosition, a);
    s2.core.runMainCode(tfGotoPosition, b);
    EXPECT_EQ(s1.take(), s2.take());
}

// The IP camera slot: words first, stamp last, nothing else touched.
class ZelTeleAxisEncoders : public ::testing::Test {
  protected:
    // Sets the slot in the camera state directly, because the encoder takes its slot from there.
    // Without this step the commands would not reach the words that w reads.
    void SetUp() override {
        r = camera(12, 1, 50, 30, 2);
        rig.core.cam(r).AxisSlot = AxisSlotIndex(r.Address, r.ComPort);
    }
    // The slot is fixed at 34, so this helper is valid just for the camera made in SetUp.
    int32_t w(int word) const { return rig.axis.word(34, word); }
    Rig rig;
    TTeleCommand r{};
};

TEST_F(ZelTeleAxisEncoders, SlotOfGroupOneCameraTwoIs34) {
    // Address 1 and port 2 give 1 * 32 + 2 = 34.
    EXPECT_EQ(rig.core.cam(r).AxisSlot, 34);
}

// Left and down are negative speeds, and an axis that the move does not use is written as 0 and
// not skipped.
TEST_F(ZelTeleAxisEncoders, MovesWriteSignedSpeedsThenStamp) {
    rig.core.runMainCode(tfPanLeft, r);
    EXPECT_EQ(w(awPan), -50);
    EXPECT_EQ(w(awTilt), 0);
    EXPECT_EQ(w(awStamp), kAxisStampWaiting);
    // Relies on awZoom to awPresetGo being consecutive in the enum. These words must keep the
    // no-value mark, so that a move does not carry a stray lens or preset command.
    for (int i = awZoom; i <= awPresetGo; ++i)
        EXPECT_EQ(w(i), kAxisNoValue) << i;
    // A separate command for the same camera finds the slot stored in SetUp. Pan must now return
    // to 0, or the earlier -50 would keep the camera turning while it tilts.
    rig.core.runMainCode(tfTiltDown, camera(12, 1, 50, 30, 2));
    EXPECT_EQ(w(awPan), 0);
    EXPECT_EQ(w(awTilt), -30);
    rig.core.runMainCode(tfDownLeft, r);
    EXPECT_EQ(w(awPan), -50);
    EXPECT_EQ(w(awTilt), -30);
    EXPECT_TRUE(rig.take().empty());           // nothing on any line
    EXPECT_FALSE(rig.core.cam(r).MainPending); // never repeated
}

TEST_F(ZelTeleAxisEncoders, LensPresetAndPositionWords) {
    // The value 3 stands for stop in all three lens words; below, zoom tele writes 1 and focus
    // near writes 2.
    rig.core.runZoomCode(tfLensStop, r);
    EXPECT_EQ(w(awZoom), 3);
    EXPECT_EQ(w(awIris), 3);
    EXPECT_EQ(w(awFocus), 3);
    rig.core.runZoomCode(tfZoomTele, r);
    EXPECT_EQ(w(awZoom), 1);
    rig.core.runMainCode(tfFocusNear, r);
    EXPECT_EQ(w(awFocus), 2);
    r.SubCommand = 9;
    rig.core.runMainCode(tfPresetSet, r);
    EXPECT_EQ(w(awPresetStore), 9);
    rig.core.runMainCode(tfPresetGo, r);
    EXPECT_EQ(w(awPresetGo), 9);
    r.PanPos = 12000, r.TiltPos = 3000, r.ZoomPos = 250;
    // The same position is sent twice, and the second pass must write it again. This differs from
    // Pelco-D, where an unchanged zoom is left out.
    for (int i = 0; i < 2; ++i) {
        // Blanks the pan word before each pass, or the value left by the first pass would satisfy
        // the second check. A slot is 32 words long, hence 34 * 32.
        rig.axis.words[34 * 32 + awAbsPan] = kAxisNoValue;
        rig.core.runMainCode(tfGotoPosition, r);
        EXPECT_EQ(w(awAbsPan), 12000);
        EXPECT_EQ(w(awAbsTilt), 3000);
        EXPECT_EQ(w(awAbsZoom), 250);
    }
}

TEST_F(ZelTeleAxisEncoders, MenuKeyAndPositionQueryWriteNothing) {
    r.SubCommand = 0xFF;
    rig.core.runMainCode(tfMenuKey, r);
    rig.core.runMainCode(tfGetPosition, r);
    // Covers the whole slot, the stamp word included, so an ignored command cannot announce itself
    // to a reader.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(w(i), kAxisNoValue);
}

// Two ways for a command to have no place to go: the block is not mapped, or the slot index lies
// past its end. In both cases no word may change.
TEST_F(ZelTeleAxisEncoders, UnmappedBlockOrSlotOutsideTheBlockDropsTheCommand) {
    rig.axis.mapped = false;
    rig.core.runMainCode(tfPanLeft, r);
    // Mapping is restored for the second half, so that there the slot index alone is what stops
    // the write.
    rig.axis.mapped = true;
    EXPECT_EQ(w(awStamp), kAxisNoValue);
    // Address 40 with port 2 gives 40 * 32 + 2 = 1282.
    TTeleCommand far = camera(12, 40, 50, 30, 2);
    rig.core.cam(far).AxisSlot = AxisSlotIndex(far.Address, far.ComPort); // 1282: beyond the block
    rig.core.runMainCode(tfPanLeft, far);
    // Scans the entire block and not one slot, so a write that wrapped round or landed in another
    // camera's words is found as well. ASSERT_EQ stops at the first bad word and spares a long
    // list of failures.
    for (int32_t v : rig.axis.words)
        ASSERT_EQ(v, kAxisNoValue);
}

} // namespace
} // namespace zeltele::test
