// The registry group the recording program reads: what is saved, what is loaded, and refusals.
#include "avititler/tests/avititler_fixture.h"

#include "avititler/Program.h"

#include <fstream>
#include <variant>

namespace avititler::testing {
namespace {

using zel::reg::Key;
using zel::reg::Value;

// The alternative held in `value` also names the registry type to expect: a uint32_t stands for a
// DWORD, a string for REG_SZ.
struct Expected {
    const char* name;
    std::variant<uint32_t, std::string> value;
};

// Compares the whole Current group with the list. Each value's type is checked before it is read,
// so a number saved as a string fails by its type. current() throws when the group does not exist.
void expectCurrentHolds(const std::vector<Expected>& expected) {
    const Key key = AviTitlerTest::current();
    std::vector<std::string> names;
    for (const Expected& e : expected) {
        names.push_back(e.name);
        SCOPED_TRACE(e.name);
        if (auto* n = std::get_if<uint32_t>(&e.value)) {
            ASSERT_EQ(key.value(e.name).value().type, zel::reg::REG_DWORD);
            EXPECT_EQ(key.readDword(e.name).value(), *n);
        } else {
            ASSERT_EQ(key.value(e.name).value().type, zel::reg::REG_SZ);
            EXPECT_EQ(key.readString(e.name).value(), std::get<std::string>(e.value));
        }
    }
    // Exactly these values, in the order they are written.
    EXPECT_EQ(key.valueNames(), names);
}

// The same values, in the same order, as storeCurrent writes when it is given no changes.
const std::vector<Expected> kDefaults = {{"KeyDate", 1u},     {"KeyTime", 1u},
                                         {"KeyText", 1u},     {"LinkTextDate", 1u},
                                         {"TextPlace", 8u},   {"PlaceDate", 6u},
                                         {"PlaceText", 1u},   {"FontName", std::string("System")},
                                         {"FontSize", 10u},   {"FontStyle", 1u},
                                         {"FontColor", 0u},   {"BorderColor", 0xC0DCC0u},
                                         {"BorderWidth", 1u}, {"Text", std::string("Камера 28")},
                                         {"DrawBorder", 1u},  {"Reserved1", 0u},
                                         {"Reserved2", 0u}};

TEST_F(AviTitlerTest, FirstStartCreatesTheEmptyGroupAndSavesTheDefaults) {
    TForm1& f = build();
    const auto user = Key::open(kUserKey);
    ASSERT_TRUE(user);
    // Building the window creates the user key but puts nothing under it; the Current group
    // appears only with the save below.
    EXPECT_TRUE(user->subKeyNames().empty());
    f.Button7->Click();
    expectCurrentHolds(kDefaults);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AviTitlerTest, StoredSettingsLoadAndSaveBackValueByValue) {
    storeCurrent({Value::dword("KeyDate", 1), Value::dword("KeyTime", 0), Value::dword("KeyText", 1),
                  Value::dword("LinkTextDate", 0), Value::dword("TextPlace", 32),
                  Value::dword("PlaceDate", 2), Value::dword("PlaceText", 4),
                  Value::string("FontName", "Tahoma"), Value::dword("FontSize", 30),
                  Value::dword("FontStyle", 0), Value::dword("FontColor", 0x123456),
                  Value::dword("BorderColor", 0x0000FF), Value::dword("BorderWidth", 3),
                  Value::string("Text", "Подъезд номер 4, северная сторона"), Value::dword("DrawBorder", 0)});
    // An extra value that the window does not know. The list checked after the save lacks it, so
    // saving must leave only the window's own values in the group.
    current().writeDword("HandMade", 7);
    TForm1& f = build();

    EXPECT_EQ(Settings.KeyDate, 1);
    EXPECT_EQ(Settings.KeyTime, 0);
    EXPECT_EQ(Settings.LinkTextDate, 0);
    EXPECT_EQ(Settings.PlaceDate, 2);
    EXPECT_EQ(Settings.PlaceText, 4);
    EXPECT_EQ(f.RadioGroup6->ItemIndex, 0);
    EXPECT_EQ(f.RadioGroup8->ItemIndex, 1);
    EXPECT_EQ(f.RadioGroup2->ItemIndex, 1);
    // An unlinked caption is shown as item 4 whatever TextPlace holds. The stored side, 32, is not
    // shown but must be kept and saved back.
    EXPECT_EQ(f.RadioGroup4->ItemIndex, 4);
    EXPECT_EQ(f.RadioGroup5->ItemIndex, 3);
    EXPECT_TRUE(f.RadioGroup5->Visible);
    EXPECT_EQ(f.ComboBox2->Text, "Tahoma");
    EXPECT_EQ(f.ComboBox1->Text, "Tahoma");
    // The stored 30 is brought down to 24 on loading, so the save below writes 24; it is the one
    // stored setting that comes back changed.
    EXPECT_EQ(f.CSpinEdit1->Value, 24); // held within 2..24
    EXPECT_EQ(f.RadioGroup1->ItemIndex, 0);
    EXPECT_EQ(f.ColorBox1->ItemIndex, -1); // not a named colour, kept as it is
    EXPECT_EQ(Settings.FontColor, 0x123456u);
    EXPECT_EQ(f.ColorBox2->Selected(), 0x0000FFu);
    EXPECT_EQ(f.RadioGroup9->ItemIndex, 1);
    EXPECT_FALSE(f.ColorBox2->Visible);
    // With the outline off its colour is hidden, yet the colour and the width of 3 are still
    // loaded and saved.
    EXPECT_FALSE(f.Label5->Visible);
    EXPECT_TRUE(boxes.empty());

    f.Button7->Click();
    expectCurrentHolds({{"KeyDate", 1u},
                        {"KeyTime", 0u},
                        {"KeyText", 1u},
                        {"LinkTextDate", 0u},
                        {"TextPlace", 32u},
                        {"PlaceDate", 2u},
                        {"PlaceText", 4u},
                        {"FontName", std::string("Tahoma")},
                        {"FontSize", 24u},
                        {"FontStyle", 0u},
                        {"FontColor", 0x123456u},
                        {"BorderColor", 0x0000FFu},
                        {"BorderWidth", 3u},
                        {"Text", std::string("Подъезд номер 4, северная сторона")},
                        {"DrawBorder", 0u},
                        {"Reserved1", 0u},
                        {"Reserved2", 0u}});
}

TEST_F(AviTitlerTest, GroupWithoutCurrentLoadsNothing) {
    // Creating a group beside Current makes the user key exist without the settings the window
    // loads at its start.
    Key::create(std::string(kUserKey) + "\\Night").writeDword("KeyDate", 0);
    TForm1& f = build();
    // The group is listed by name, but its KeyDate of 0 is not taken over: the defaults stay in
    // force.
    EXPECT_EQ(f.ProfileNames, std::vector<std::string>{"Night"});
    EXPECT_EQ(Settings.KeyDate, 1);
    EXPECT_EQ(Settings.PlaceDate, 6);
    EXPECT_EQ(f.Edit1->Text, "Камера 28");
}

TEST_F(AviTitlerTest, MissingOrMistypedValuesStopTheStartWithTheRegistryText) {
    struct Case {
        const char* value;
        bool asString;
        const char* text;
    };
    // Two numbers are missing and two are stored as strings. The message names the value and
    // differs between the two kinds of failure.
    const Case cases[] = {{"BorderWidth", false, "Failed to get data for 'BorderWidth'"},
                          {"DrawBorder", false, "Failed to get data for 'DrawBorder'"},
                          {"KeyDate", true, "Invalid data type for 'KeyDate'"},
                          {"FontSize", true, "Invalid data type for 'FontSize'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Writes the complete group again, so that the value broken by the previous case is whole
        // and just one is wrong in each round.
        storeCurrent();
        if (c.asString)
            current().writeString(c.value, "1");
        else
            current().deleteValue(c.value);
        boxes.clear();
        // Every round starts on a new application, so nothing left from a failed start can reach
        // the next one.
        app.reset();
        app = std::make_unique<TApplication>();
        // The exit code is 0 although the start failed; the recorded box is the only sign of the
        // failure.
        EXPECT_EQ(RunProgram(*app), 0);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_TRUE(boxes[0].flags & zel::os::MB_ICONERROR);
    }
}

TEST_F(AviTitlerTest, MissingStringsLoadAsEmptyAndStringOfAnotherTypeIsRefused) {
    storeCurrent();
    // Unlike a missing number, which stops the start, a missing string loads as empty text and the
    // window still opens.
    current().deleteValue("Text");
    current().deleteValue("FontName");
    TForm1& f = build();
    EXPECT_EQ(f.Edit1->Text, "");
    EXPECT_EQ(f.ComboBox2->Text, "");
    EXPECT_EQ(f.ComboBox1->Text, "");

    current().writeDword("Text", 5);
    // The handler is called directly so that the exception reaches the test. A string value that
    // exists with another type is refused, not read as empty.
    EXPECT_THROW(f.Button4Click(nullptr), ERegistryException);
}

TEST_F(AviTitlerTest, HandEditedPlacesAndFlagsAreHeldToWhatTheWindowOffers) {
    // Places are held to 1..6, so 0 becomes 1 and 99 becomes 6. Any nonzero flag counts as on: 5,
    // 7 and 9 all act as 1. A TextPlace of 3 is none of the four sides and shows as item 0.
    storeCurrent({Value::dword("PlaceDate", 0), Value::dword("PlaceText", 99), Value::dword("KeyDate", 5),
                  Value::dword("DrawBorder", 7), Value::dword("FontStyle", 9), Value::dword("TextPlace", 3),
                  Value::dword("LinkTextDate", 1)});
    TForm1& f = build();
    EXPECT_EQ(Settings.PlaceDate, 1);
    EXPECT_EQ(f.RadioGroup2->ItemIndex, 0);
    EXPECT_EQ(Settings.PlaceText, 6);
    EXPECT_EQ(f.RadioGroup5->ItemIndex, 5);
    EXPECT_EQ(Settings.KeyDate, 1);
    EXPECT_EQ(Settings.DrawBorder, 1);
    EXPECT_EQ(f.RadioGroup9->ItemIndex, 0);
    EXPECT_EQ(f.RadioGroup1->ItemIndex, 1);
    // The side group falls back to its first item, so it never opens with nothing chosen for this
    // value.
    EXPECT_EQ(f.RadioGroup4->ItemIndex, 0);
}

TEST_F(AviTitlerTest, SaveThatCannotReachTheRegistryIsReported) {
    // The window is built while the store is still whole, so loading succeeds and only the save
    // can fail.
    TForm1& f = build();
    // A damaged store refuses every write to the hive.
    std::ofstream(zel::reg::storeFile(zel::reg::Hive::LocalMachine), std::ios::trunc) << "garbage";
    f.Button7->Click();
    ASSERT_EQ(boxes.size(), 1u);
    // The box must name the group that could not be written, so the user learns what was not
    // saved.
    EXPECT_NE(boxes[0].text.find("Current"), std::string::npos);
    EXPECT_TRUE(boxes[0].flags & zel::os::MB_ICONERROR);
}

} // namespace
} // namespace avititler::testing
