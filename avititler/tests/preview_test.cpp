// The preview as drawn on its canvas: where the date/time and the caption stand, in what colours.
#include "avititler/tests/avititler_fixture.h"

#include <algorithm>

namespace avititler::testing {
namespace {

// The box starts inside out, so the first point sets all four edges: after add(5, 7) it is 5, 7,
// 5, 7. A right edge still at -1 means that no point was added.
struct Box2 {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1; // inclusive
    bool empty() const { return right < 0; }
    void add(int x, int y) {
        left = std::min(left, x), top = std::min(top, y);
        right = std::max(right, x), bottom = std::max(bottom, y);
    }
};

// Scans the drawn preview for pixels that are not the fill and compares their bounds with extents
// measured through the form, so the expected positions follow the font in use. The helpers read
// `form`, so a test must call build() or plain() first.
class PreviewTest : public AviTitlerTest {
  protected:
    // White letters without outline on black, so every letter pixel is exactly white.
    TForm1& plain() {
        TForm1& f = build();
        f.ColorBox1->choose(15);
        f.RadioGroup9->choose(1);
        return f;
    }
    const zel::ui::Bitmap& preview() { return form->Image1->Picture; }
    uint32_t fill() const { return zel::ui::toPixel(FillColor); }
    // Pixels that differ from the fill inside [l, r) x [t, b).
    Box2 marked(int l, int t, int r, int b) {
        // The limits are clamped to the picture, so a region may reach past its edges; one wholly
        // outside gives an empty box.
        Box2 box;
        for (int y = std::max(t, 0); y < std::min(b, preview().height()); ++y)
            for (int x = std::max(l, 0); x < std::min(r, preview().width()); ++x)
                if (preview().pixel(x, y) != fill())
                    box.add(x, y);
        return box;
    }
    Box2 marked() { return marked(0, 0, preview().width(), preview().height()); }
    TForm1::Extent measure(const std::string& s) { return form->DrawTextItem(s, 0, 0, 0, 0); }
    // The box is inclusive, hence the strict comparison on the far side: with x = 10 and w = 5 the
    // last allowed column is 14. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    static void expectWithin(const Box2& b, int x, int y, int w, int h) {
        ASSERT_FALSE(b.empty());
        EXPECT_GE(b.left, x);
        EXPECT_GE(b.top, y);
        EXPECT_LT(b.right, x + w);
        EXPECT_LT(b.bottom, y + h);
    }
};

TEST_F(PreviewTest, IndependentCaptionAtBottomCentre) {
    TForm1& f = plain();
    f.RadioGroup6->choose(1);
    f.RadioGroup8->choose(1);
    f.RadioGroup5->choose(4);
    ASSERT_EQ(Settings.PlaceText, 5);
    const auto t = measure("Камера 28");
    // The margin is four fifths of the text height, in whole pixels. A height of 15 gives d = 12,
    // so on the 450 pixel high preview the caption starts at y = 450 - 12 - 15 = 423.
    const int d = 4 * t.cy / 5;
    const int x = (500 - t.cx) / 2, y = 450 - d - t.cy;
    const Box2 all = marked();
    expectWithin(all, x, y, t.cx, t.cy);
    // Standing within the rectangle is not enough, as a cut caption would too; the ink must also
    // span more than half of the measured width.
    EXPECT_GT(all.right - all.left, t.cx / 2);
    for (int yy = all.top; yy <= all.bottom; ++yy)
        for (int xx = all.left; xx <= all.right; ++xx) {
            // Without an outline only the fill and pure white may occur, so letters with smoothed
            // edges would fail here.
            const uint32_t p = preview().pixel(xx, yy);
            ASSERT_TRUE(p == fill() || p == zel::ui::toPixel(zel::ui::clWhite)) << std::hex << p;
        }
}

TEST_F(PreviewTest, LinkedGroupStandsAtItsPlaceWithTheCaptionOnItsSide) {
    TForm1& f = plain();
    const auto t = measure("Камера 28");
    const auto dt = measure("00/00/0000  00:00:00"); // digits share one width
    const int d = 4 * t.cy / 5;
    struct Case {
        int side; // item of RadioGroup4
        int place;
    };
    // The four pairs cover each side of the caption together with both rows and all three columns
    // of places.
    for (const Case c : {Case{0, 6}, Case{1, 1}, Case{2, 2}, Case{3, 4}}) {
        SCOPED_TRACE(c.side * 10 + c.place);
        f.RadioGroup4->choose(c.side);
        f.RadioGroup2->choose(c.place - 1);
        f.Button3->Click();
        const bool stacked = c.side < 2;
        // Stacked strings take the wider width, and half a margin is added to their heights. With
        // both heights 15, d is 12 and the group is 15 + 15 + 6 = 36 high. Side by side, two
        // margins separate the strings.
        const int gw = stacked ? std::max(dt.cx, t.cx) : t.cx + dt.cx + 2 * d;
        const int gh = stacked ? dt.cy + t.cy + d / 2 : std::max(dt.cy, t.cy);
        // Places count from 1, three to a row: place 6 gives 5 % 3 = 2, the right column, and
        // being above 3 it is in the bottom row.
        const int col = (c.place - 1) % 3;
        const int gx = col == 0 ? d : col == 1 ? (500 - gw) / 2 : 500 - d - gw;
        const int gy = c.place <= 3 ? d : 450 - d - gh;
        // Only the second string of the pair is shifted: the caption for items 1 (below) and 3
        // (right), the date and time for items 0 and 2. With d = 12 a stacked second string starts
        // 18 pixels down.
        const int tx = c.side == 3 ? dt.cx + 2 * d : 0, ty = c.side == 1 ? d + d / 2 : 0;
        const int dx = c.side == 2 ? t.cx + 2 * d : 0, dy = c.side == 0 ? d + d / 2 : 0;
        expectWithin(marked(), gx, gy, gw, gh);
        // The scan is already limited to the string's own rectangle, so this check shows that
        // something is drawn there; the stray count below shows that nothing is drawn elsewhere.
        expectWithin(marked(gx + tx, gy + ty, gx + tx + t.cx, gy + ty + t.cy), gx + tx, gy + ty, t.cx, t.cy);
        expectWithin(marked(gx + dx, gy + dy, gx + dx + dt.cx, gy + dy + dt.cy), gx + dx, gy + dy, dt.cx,
                     dt.cy);
        // Nothing of either string stands outside its own place in the group.
        auto inside = [](int x, int y, int l, int t, int w, int h) {
            return x >= l && y >= t && x < l + w && y < t + h;
        };
        int stray = 0;
        for (int y = 0; y < 450; ++y)
            for (int x = 0; x < 500; ++x)
                if (preview().pixel(x, y) != fill() && !inside(x, y, gx + tx, gy + ty, t.cx, t.cy) &&
                    !inside(x, y, gx + dx, gy + dy, dt.cx, dt.cy))
                    ++stray;
        EXPECT_EQ(stray, 0);
    }
}

TEST_F(PreviewTest, OutlineSurroundsTheLettersInItsOwnColour) {
    TForm1& f = build();
    f.ColorBox1->choose(15); // white letters
    f.ColorBox2->choose(9);  // red outline
    f.RadioGroup6->choose(1);
    f.RadioGroup8->choose(1); // the caption alone at place 1
    const auto t = measure("Камера 28");
    const int d = 4 * t.cy / 5;
    const Box2 all = marked();
    // The outline is one pixel wide by default, so the allowed rectangle grows by one pixel on
    // each side.
    expectWithin(all, d - 1, d - 1, t.cx + 2, t.cy + 2);
    int white = 0, other = 0;
    for (int y = all.top; y <= all.bottom; ++y)
        for (int x = all.left; x <= all.right; ++x) {
            const uint32_t p = preview().pixel(x, y);
            if (p == zel::ui::toPixel(zel::ui::clWhite))
                ++white;
            else if (p != fill())
                ++other;
        }
    EXPECT_GT(white, 20);
    EXPECT_GT(other, white / 2); // the outline around every letter
}

TEST_F(PreviewTest, NothingShowsWhenTheStringsWouldVanishOrAreOff) {
    TForm1& f = build();
    f.ColorBox3->choose(12); // blue fill
    f.ColorBox1->choose(15);
    f.ColorBox2->choose(15); // outline colour equal to the letters: the key colour swallows them
    EXPECT_TRUE(marked().empty());
    // A different outline colour alone brings the strings back, which shows that the equal colours
    // had hidden them.
    f.ColorBox2->choose(9);
    EXPECT_FALSE(marked().empty());
    f.RadioGroup6->choose(1);
    f.RadioGroup8->choose(1);
    f.RadioGroup3->choose(1);
    EXPECT_TRUE(marked().empty());
    // The centre pixel proves that the fill itself was drawn, and not just that all pixels are
    // alike.
    EXPECT_EQ(preview().pixel(250, 225), zel::ui::toPixel(zel::ui::clBlue));
}

TEST_F(PreviewTest, CaptionShowsItsFirstSeventeenCharacters) {
    TForm1& f = plain();
    f.RadioGroup6->choose(1);
    f.RadioGroup8->choose(1);
    f.Edit1->type("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ"); // 20, drawn up to 17
    f.Button3->Click();
    const auto w16 = measure("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ");
    const auto w17 = measure("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ");
    const int d = 4 * w17.cy / 5;
    const Box2 all = marked();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.left >= d, true);
    // The right edge must lie past the width of 16 letters and short of that of 17: the
    // seventeenth is drawn and the eighteenth is not.
    EXPECT_GE(all.right, d + w16.cx);
    EXPECT_LT(all.right, d + w17.cx);
}

TEST_F(PreviewTest, SystemColoursDrawLikeTheirPlainValues) {
    TForm1& f = build();
    f.ColorBox3->choose(12);                    // blue fill
    // The fields are set directly, past the colour boxes, so the preview changes only when the
    // button below redraws it. On the blue fill both black and white stand out.
    Settings.FontColor = zel::ui::clWindowText; // black
    Settings.BorderColor = zel::ui::clWindow;   // white
    f.Button3->Click();
    int black = 0, white = 0;
    for (int y = 0; y < 450; ++y)
        for (int x = 0; x < 500; ++x) {
            const uint32_t p = preview().pixel(x, y);
            black += p == zel::ui::toPixel(zel::ui::clBlack);
            white += p == zel::ui::toPixel(zel::ui::clWhite);
        }
    EXPECT_GT(black, 20);
    EXPECT_GT(white, 20);
}

TEST_F(PreviewTest, DateOrTimeAloneStandsAtItsPlace) {
    TForm1& f = plain();
    f.RadioGroup3->choose(1); // caption off: the margin comes from the date/time
    f.RadioGroup2->choose(2); // top right
    struct Case {
        int dateItem, timeItem;
        const char* pattern;
    };
    // Item 0 is on and item 1 off, so the cases are the date alone, the time alone and both.
    for (const Case c :
         {Case{0, 1, "00/00/0000"}, Case{1, 0, "00:00:00"}, Case{0, 0, "00/00/0000  00:00:00"}}) {
        SCOPED_TRACE(c.pattern);
        // On the way from the first case to the second both are off for a moment; the chosen place
        // must survive that.
        f.RadioGroup6->choose(c.dateItem);
        f.RadioGroup8->choose(c.timeItem);
        f.Button3->Click();
        const auto e = measure(c.pattern);
        const int d = 4 * e.cy / 5;
        const Box2 all = marked();
        // The text ends one margin before the right edge: with d = 12 and a width of 70 it starts
        // at 500 - 12 - 70 = 418.
        expectWithin(all, 500 - d - e.cx, d, e.cx, e.cy);
        EXPECT_GT(all.right - all.left, e.cx * 3 / 4);
    }
}

} // namespace
} // namespace avititler::testing
