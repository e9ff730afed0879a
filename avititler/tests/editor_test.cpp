// The window's controls driving the settings.
#include "avititler/tests/avititler_fixture.h"

#include "avititler/Program.h"
#include "platform/os/instance_lock.h"
#include "platform/os/tests/refused_locks.h"

#include <fstream>

namespace avititler::testing {
namespace {

const char* const kConflict = "Дата и Текст конфликтуют с расположением в кадре";

// Nothing is stored under Current here, so the window comes up on its built-in values.
TEST_F(AviTitlerTest, OpensWithTheDefaults) {
    TForm1& f = build();
    EXPECT_EQ(f.Caption, "Настройка параметров вывода текстовой информации в видекадре");
    EXPECT_EQ(f.ClientWidth(), 844);
    EXPECT_EQ(f.ClientHeight(), 673);
    EXPECT_TRUE(f.RadioGroup2->Visible);
    EXPECT_TRUE(f.RadioGroup4->Visible);
    // The caption starts linked to the date and time, so its own place group is hidden; the file
    // name and the picture switch stay hidden until a picture is loaded.
    EXPECT_FALSE(f.RadioGroup5->Visible);
    EXPECT_FALSE(f.Edit2->Visible);
    EXPECT_FALSE(f.RadioGroup7->Visible);
    // An item index is the place less one: the default place 6 is item 5.
    EXPECT_EQ(f.RadioGroup2->ItemIndex, 5);
    EXPECT_EQ(f.RadioGroup4->ItemIndex, 0);
    EXPECT_EQ(f.RadioGroup9->Items, (std::vector<std::string>{"Есть", "Нет"}));
    EXPECT_EQ(f.RadioGroup9->ItemIndex, 0);
    EXPECT_EQ(f.ComboBox1->Text, "System");
    EXPECT_EQ(f.ComboBox2->Text, "System");
    EXPECT_FALSE(f.ComboBox2->Items.empty());
    EXPECT_EQ(f.ColorBox2->Selected(), 0xC0DCC0u);
    EXPECT_GE(f.ColorBox2->ItemIndex, 0);
    EXPECT_EQ(RedrawEnabled, 1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AviTitlerTest, DateAndTimeOffHideTheirPlaceAndFreeTheCaption) {
    TForm1& f = build();
    // Item 1 means off. The time is still on after this step, so the place group must stay; it
    // goes only when both are off.
    f.RadioGroup6->choose(1);
    EXPECT_TRUE(f.RadioGroup2->Visible);
    f.RadioGroup8->choose(1);
    EXPECT_EQ(Settings.KeyDate, 0);
    EXPECT_EQ(Settings.KeyTime, 0);
    EXPECT_FALSE(f.RadioGroup2->Visible);
    EXPECT_FALSE(f.RadioGroup4->Visible);
    // With no date or time left to stand beside, the caption gets its own place group instead of
    // the side choice.
    EXPECT_TRUE(f.RadioGroup5->Visible);
    // The caption off and on again brings its side choice back even with no date or time.
    f.RadioGroup3->choose(1);
    EXPECT_FALSE(f.RadioGroup5->Visible);
    f.RadioGroup3->choose(0);
    EXPECT_TRUE(f.RadioGroup4->Visible);
}

TEST_F(AviTitlerTest, ChoosingThePlaceOfTheOtherIsRefusedWithAMessage) {
    TForm1& f = build();
    f.RadioGroup4->choose(4); // independent caption at place 1, date/time at 6
    EXPECT_EQ(Settings.LinkTextDate, 0);
    EXPECT_TRUE(f.RadioGroup5->Visible);
    EXPECT_TRUE(boxes.empty());

    // Item 5 is place 6, which the date and time hold. The choice is refused: the field keeps
    // place 1 and the group is set back to item 0, so control and setting agree again.
    f.RadioGroup5->choose(5);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kConflict);
    EXPECT_EQ(Settings.PlaceText, 1);
    EXPECT_EQ(f.RadioGroup5->ItemIndex, 0);

    // The same refusal the other way round: item 0 is place 1, held by the caption.
    f.RadioGroup2->choose(0);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(Settings.PlaceDate, 6);
    EXPECT_EQ(f.RadioGroup2->ItemIndex, 5);

    // Linking and unlinking into a collision only warns.
    f.RadioGroup4->choose(0);
    // The collision is written straight into the control and the field while the caption is
    // linked. Unlinking then brings it out: a third box appears, but place 6 is kept.
    f.RadioGroup5->ItemIndex = 5;
    Settings.PlaceText = 6;
    f.RadioGroup4->choose(4);
    EXPECT_EQ(boxes.size(), 3u);
    EXPECT_EQ(Settings.PlaceText, 6);
}

TEST_F(AviTitlerTest, RadioGroupsSetTheirFields) {
    TForm1& f = build();
    struct Case {
        int item;
        int32_t linked, side;
    };
    // The side is 8 shifted left by the item, so item 3 gives 8 << 3 = 64. Item 0 comes last
    // because the window already starts on it, and choosing it first would show no change.
    for (const Case c : {Case{1, 1, 16}, Case{2, 1, 32}, Case{3, 1, 64}, Case{0, 1, 8}}) {
        f.RadioGroup4->choose(c.item);
        EXPECT_EQ(Settings.LinkTextDate, c.linked);
        EXPECT_EQ(Settings.TextPlace, c.side);
    }
    // Item 0 turns bold off, which is saved below as FontStyle 0.
    f.RadioGroup1->choose(0);
    EXPECT_FALSE(FontBold);
    f.RadioGroup9->choose(1);
    EXPECT_EQ(Settings.DrawBorder, 0);
    EXPECT_FALSE(f.ColorBox2->Visible);
    EXPECT_FALSE(f.Label5->Visible);
    f.RadioGroup9->choose(0);
    EXPECT_TRUE(f.ColorBox2->Visible);

    f.ColorBox1->choose(9);
    EXPECT_EQ(Settings.FontColor, zel::ui::clRed);
    f.ColorBox2->choose(15);
    EXPECT_EQ(Settings.BorderColor, zel::ui::clWhite);
    f.ColorBox3->choose(12);
    EXPECT_EQ(FillColor, zel::ui::clBlue);

    f.Edit1->type("Въезд");
    // 40 lies above the upper bound of the size, so the control holds 24, and 24 is what gets
    // saved.
    f.CSpinEdit1->enter(40);
    EXPECT_EQ(f.CSpinEdit1->Value, 24);
    // The choices so far live only in memory; this click writes them, and current() throws if no
    // group was written.
    f.Button7->Click();
    const zel::reg::Key key = current();
    EXPECT_EQ(key.readDword("FontColor").value(), zel::ui::clRed);
    EXPECT_EQ(key.readDword("BorderColor").value(), zel::ui::clWhite);
    EXPECT_EQ(key.readDword("FontStyle").value(), 0u);
    EXPECT_EQ(key.readDword("FontSize").value(), 24u);
    EXPECT_EQ(key.readString("Text").value(), "Въезд");
}

// Both boxes name the same font: a choice in one must show in the other, and DrawFontName follows
// either of them.
TEST_F(AviTitlerTest, FontNamesFollowEachOther) {
    TForm1& f = build();
    f.ComboBox1->choose(7); // Tahoma
    EXPECT_EQ(DrawFontName, "Tahoma");
    EXPECT_EQ(f.ComboBox2->Text, "Tahoma");
    f.ComboBox2->Text = "Noto Sans Mono";
    // The handler is called by hand to stand for the user's edit. A name that ComboBox1 does not
    // offer empties that box, while DrawFontName still takes it.
    f.ComboBox2->OnChange(f.ComboBox2);
    EXPECT_EQ(DrawFontName, "Noto Sans Mono");
    EXPECT_EQ(f.ComboBox1->Text, "");
    f.ComboBox2->Text = "Verdana";
    f.ComboBox2->OnChange(f.ComboBox2);
    EXPECT_EQ(f.ComboBox1->Text, "Verdana");
    f.ComboBox2->Text = "verdana"; // case counts
    f.ComboBox2->OnChange(f.ComboBox2);
    EXPECT_EQ(f.ComboBox1->Text, "");
}

TEST_F(AviTitlerTest, LoadsABackgroundPictureAndKeepsTheOldOneOnABadFile) {
    TForm1& f = build();
    zel::ui::Bitmap picture(40, 30, 0xFF102030u);
    const auto good = root.path() / "frame.bmp";
    picture.saveBmp(good);
    std::string chosen = good.string();
    // The chooser holds `chosen` by reference, so each later click gets whatever path the test has
    // put there by then.
    f.OpenPictureDialog1.chooser = [&](const std::string& filter) {
        EXPECT_NE(filter.find("bmp"), std::string::npos);
        return chosen;
    };
    f.Button1->Click();
    EXPECT_TRUE(f.Edit2->Visible);
    EXPECT_EQ(f.Edit2->Text, good.string());
    EXPECT_EQ(ShowPicture, 1);
    EXPECT_TRUE(f.RadioGroup7->Visible);
    EXPECT_EQ(f.RadioGroup7->ItemIndex, 0);
    EXPECT_EQ(f.Image1->Picture.pixel(5, 5), 0xFF102030u);

    const auto bad = root.path() / "bad.bmp";
    std::ofstream(bad) << "not a picture";
    chosen = bad.string();
    // A file that cannot be read raises one box and must leave both the shown path and the 40
    // pixel wide picture as they were.
    f.Button1->Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(f.Edit2->Text, good.string());
    EXPECT_EQ(f.DrawnPicture.width(), 40);

    // An empty path makes Execute answer false, so neither a load nor another box follows.
    chosen.clear(); // cancelled
    f.Button1->Click();
    EXPECT_EQ(boxes.size(), 1u);

    f.RadioGroup7->choose(1);
    EXPECT_EQ(ShowPicture, 0);
}

TEST_F(AviTitlerTest, ExitEndsAtOnceWithoutSaving) {
    TForm1& f = build();
    f.Button2->Click();
    // The fixture replaced ExitProcess with a recorder, so the test outlives the exit and can
    // check that no Current group was written.
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(zel::reg::Key::open(std::string(kUserKey) + "\\" + kCurrent));
}

TEST_F(AviTitlerTest, ASecondCopyIsRefused) {
    bool held = false;
    // `first` must live until RunProgram has returned, since it is what holds the lock against the
    // second copy.
    auto first = zel::os::InstanceLock::acquire(kInstanceName, &held);
    ASSERT_TRUE(first);
    EXPECT_EQ(RunProgram(*app), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Может быть загружена только одна программа AviTitler!");
    EXPECT_EQ(boxes[0].caption, "Ошибка");
    EXPECT_TRUE(boxes[0].flags & zel::os::MB_ICONERROR);
    // No form exists, which shows that the lock is tried before the window is built.
    EXPECT_TRUE(app->forms().empty());
}

// A lock that cannot be had for another reason than a running copy: the program says why and
// ends as it does for a running copy, without its window.
class AviTitlerRefusedLock : public AviTitlerTest,
                             public ::testing::WithParamInterface<zel::os::test::Planter> {};

TEST_P(AviTitlerRefusedLock, IsSaidAndEndsTheProgram) {
    SKIP_UNLESS_PLANTABLE(GetParam());
    for (const auto& refusal : zel::os::test::lockRefusalsBy(GetParam())) {
        SCOPED_TRACE(refusal.what);
        // Each refusal gets a machine root of its own, so that what one plants cannot spoil the
        // next. The application can be used again because a refused start builds no form.
        const zel::os::ScopedMachineRoot machine;
        const std::string said = refusal.plant(machine.path(), kInstanceName);
        ASSERT_FALSE(said.empty());
        boxes.clear();
        EXPECT_EQ(RunProgram(*app), 0);
        ASSERT_EQ(boxes.size(), 1u);
        // The box must carry the lock's name and then the reason that plant() returned, not the
        // text about a running copy.
        EXPECT_EQ(boxes[0].text, std::string("lock \"") + kInstanceName + "\": " + said);
        EXPECT_TRUE(boxes[0].flags & zel::os::MB_ICONERROR);
        EXPECT_TRUE(app->forms().empty());
    }
}
INSTANTIATE_TEST_SUITE_P(Planters, AviTitlerRefusedLock, zel::os::test::kPlanters,
                         zel::os::test::planterName);

} // namespace
} // namespace avititler::testing
