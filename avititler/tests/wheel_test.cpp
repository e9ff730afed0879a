// The window under a real window manager (openbox on a private X server) and a real mouse's wheel:
// the focus that the window gives itself as it opens is not the user's, so the wheel over the font
// box it opens on changes no font until the user clicks into the box.
#include "avititler/tests/under_openbox.h"

#include "platform/ui/tests/user_hands.h"

namespace avititler::testing {
namespace {

// AviTitler just opened, with the focus on its all-fonts box that the window's activation gave it:
// two notches with the pointer resting on the box change neither font box; after a click into it
// the same two notches step it, and the other box follows as the program makes it.
TEST_F(UnderOpenbox, TheFontBoxTheWindowOpensOnStepsOnlyOnceClickedInto) {
    QWidget* box = zel::ui::testing::widgetOf(*form, "ComboBox2");
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->hasFocus()) << "the window opened with the focus elsewhere";
    ASSERT_GE(form->ComboBox2->Items.size(), 2u);
    const QPoint at = box->mapToGlobal(box->rect().center());
    hand->wheel(at, false, 2);
    EXPECT_EQ(form->ComboBox2->Text, "System");
    EXPECT_EQ(form->ComboBox1->Text, "System");

    hand->click(at);
    ASSERT_TRUE(box->hasFocus());
    hand->wheel(at, false, 2);
    EXPECT_EQ(form->ComboBox2->Text, form->ComboBox2->Items[1]);
    EXPECT_EQ(DrawFontName, form->ComboBox2->Items[1]);
}

} // namespace
} // namespace avititler::testing
