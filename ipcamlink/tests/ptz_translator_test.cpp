// Slot words as ZelTele leaves them, turned into the library's PTZ units.
#include "ipcamlink/PTZCmdTranslator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// Stands for "no value" in words and commands alike, so that 0 stays a real order, as in the stop
// row.
constexpr int32_t N = kPtzNoValue;

struct Case {
    const char* name;
    // By the rows below: words 1 and 2 are pan and tilt speed, 3 to 5 zoom, iris and focus
    // actions, 6 to 8 pan, tilt and zoom position, 9 and 10 preset store and go.
    int32_t words[11];
    TPTZCommand expected;
};

TPTZCommand none() {
    // One N for each field, by position; a field added to TPTZCommand needs its own here.
    return {N, N, N, N, N, N, N, N, N, N, N, N};
}

// Rows name only the fields they expect; the rest stay N, so a value written to a wrong field
// fails too.
TPTZCommand with(std::initializer_list<std::pair<int32_t TPTZCommand::*, int32_t>> values) {
    TPTZCommand c = none();
    for (const auto& [field, v] : values)
        c.*field = v;
    return c;
}

bool same(const TPTZCommand& a, const TPTZCommand& b) {
    // Compares raw bytes, which holds only while the struct has no padding.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST(PtzTranslation, SlotWordsBecomeCommandValues) {
    using C = TPTZCommand;
    // Speeds scale by 100 (50 gives 5000), pan and tilt positions by 5/9 (9000 gives 5000), all
    // limited to 10000 either way. INT_MAX times 100 does not fit int32, so the limit must not
    // come after a 32-bit product.
    const Case cases[] = {
        {"pan and tilt speed", {500000, 50, -20, N, N, N, N, N, N, N, N},
         with({{&C::PanSpeed, 5000}, {&C::TiltSpeed, -2000}})},
        {"pan speed without tilt speed", {500000, 50, N, N, N, N, N, N, N, N, N}, none()},
        {"stop", {500000, 0, 0, N, N, N, N, N, N, N, N}, with({{&C::PanSpeed, 0}, {&C::TiltSpeed, 0}})},
        {"lens actions", {500000, N, N, 1, 2, 3, N, N, N, N, N},
         with({{&C::ZoomSpeed, 9000}, {&C::IrisSpeed, -1000}, {&C::FocusSpeed, 0}})},
        {"unknown lens actions", {500000, N, N, 0, 4, -1, N, N, N, N, N}, none()},
        {"positions", {500000, N, N, N, N, N, 9000, 4500, 1275, N, N},
         with({{&C::PanPos, 5000}, {&C::TiltPos, 2500}, {&C::ZoomPos, 7500}})},
        {"zoom position limited", {500000, N, N, N, N, N, N, N, 2550, N, N}, with({{&C::ZoomPos, 10000}})},
        {"presets", {500000, N, N, N, N, N, N, N, N, 4, 7}, with({{&C::PresetStore, 4}, {&C::PresetGo, 7}})},
        // Words from another process that no writer should leave: kept within the whole range.
        {"speeds out of range", {500000, INT_MAX, INT_MIN, N, N, N, N, N, N, N, N},
         with({{&C::PanSpeed, 10000}, {&C::TiltSpeed, -10000}})},
        {"positions out of range", {500000, N, N, N, N, N, INT_MAX, INT_MIN, INT_MIN, N, N},
         with({{&C::PanPos, 10000}, {&C::TiltPos, -10000}, {&C::ZoomPos, -10000}})},
        {"negative presets dropped", {500000, N, N, N, N, N, N, N, N, -1, INT_MIN}, none()},
    };
    for (const auto& c : cases) {
        const TPTZCommand got = TranslatePtzWords(c.words);
        // Iris, focus and preset values are compared but not printed.
        EXPECT_TRUE(same(got, c.expected)) << c.name << ": pan " << got.PanSpeed << " tilt " << got.TiltSpeed
                                           << " zoom " << got.ZoomSpeed << " panpos " << got.PanPos << " tiltpos "
                                           << got.TiltPos << " zoompos " << got.ZoomPos;
    }
}
