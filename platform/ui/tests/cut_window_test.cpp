// Windows of both faces larger than a small screen (800 x 600) under a real window manager
// (openbox on a private X server), none of whose forms asks to scroll: the window manager holds
// each window to the screen, and the window scrolls to every control of its form, by the mouse
// (the wheel, the scroll bars' thumbs) and by the keyboard (each control that Tab stops at comes
// into view), while the form keeps its own size whatever its window's. A window that fits the
// screen shows its form whole, as ever, without scroll bars.
#include "platform/os/machine_root.h"
#include "platform/ui/mfc/afxwin.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/reach_by_hand.h"
#include "platform/ui/tests/user_hands.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace zel::ui::vcl;

namespace {

using zel::ui::testing::formBar;
using zel::ui::testing::windowOf;

enum class Face {
    FixedForm,    // a form of fixed size, centred on the screen
    SizeableForm, // a form the user may size and maximise, with a status bar at its foot
    Dialog,       // a modeless dialog, centred as it is made
};
// Where the form is larger than the screen.
enum class Cut { Nowhere, Below, Across, BothWays };

struct Case {
    Face face;
    Cut cut;
    std::string name() const {
        static const char* const faces[] = {"FixedForm", "SizeableForm", "Dialog"};
        static const char* const cuts[] = {"ThatFits", "CutBelow", "CutAcross", "CutBothWays"};
        return std::string(faces[int(face)]) + cuts[int(cut)];
    }
    bool below() const { return cut == Cut::Below || cut == Cut::BothWays; }
    bool across() const { return cut == Cut::Across || cut == Cut::BothWays; }
    // The form's size: larger than the screen where it is cut.
    int width() const { return across() ? 1000 : 560; }
    int height() const { return below() ? 760 : 380; }
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name();
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const Face face : {Face::FixedForm, Face::SizeableForm, Face::Dialog})
        for (const Cut cut : {Cut::Nowhere, Cut::Below, Cut::Across, Cut::BothWays})
            cases.push_back({face, cut});
    return cases;
}

// The cut windows that the user may maximise.
std::vector<Case> maximisableCases() {
    std::vector<Case> cases;
    for (const Case& c : allCases())
        if (c.face != Face::FixedForm && c.cut != Cut::Nowhere)
            cases.push_back(c);
    return cases;
}

// The controls, in their tab order: one in each corner of the form, the last at its bottom right.
struct Place {
    const char* name;
    bool right, bottom;
};
constexpr Place kPlaces[] = {
    {"First", false, false}, {"TopRight", true, false}, {"BottomLeft", false, true}, {"Last", true, true}};
constexpr int kButtonWidth = 75, kButtonHeight = 22, kMargin = 8, kStatusHeight = 19;

// A dialog of the pixel size asked (as near as its units come), with a button in each corner.
zel::ui::mfc::DialogTemplate dialogOf(const Case& c) {
    using zel::ui::mfc::ControlKind;
    // Pixels to dialog units, rounded down: a control stays within the dialog.
    const auto x = [](int px) { return px * 2 / 3; };
    const auto y = [](int px) { return px * 8 / 13; };
    zel::ui::mfc::DialogTemplate t{700, "Диалог", x(c.width()), y(c.height()), {}};
    int id = 1001;
    for (const Place& p : kPlaces)
        t.controls.push_back({id++, ControlKind::PushButton, p.name,
                              x(p.right ? c.width() - kButtonWidth - kMargin : kMargin),
                              y(p.bottom ? c.height() - kButtonHeight - kMargin : kMargin), x(kButtonWidth),
                              y(kButtonHeight)});
    return t;
}

class CutWindow : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const Case& c = GetParam();
        if (c.face == Face::Dialog) {
            dialog = std::make_unique<zel::ui::mfc::CDialog>(dialogOf(c));
            ASSERT_TRUE(dialog->Create(nullptr));
            form = dialog->form();
            // Found by their captions' names, as the forms' controls are.
            for (size_t i = 0; i < std::size(kPlaces); ++i)
                form->find("id" + std::to_string(1001 + i))->Name = kPlaces[i].name;
        } else {
            app.loop().CreateForm(form);
            form->Caption = "Окно";
            form->SetBounds(0, 0, c.width(), c.height());
            form->Position = TPosition::poScreenCenter;
            if (c.face == Face::FixedForm)
                form->BorderStyle = TFormBorderStyle::bsSingle;
            const int foot = c.face == Face::SizeableForm ? kStatusHeight : 0;
            for (const Place& p : kPlaces)
                form->add<TButton>(p.name, p.right ? c.width() - kButtonWidth - kMargin : kMargin,
                                   p.bottom ? c.height() - foot - kButtonHeight - kMargin : kMargin,
                                   kButtonWidth, kButtonHeight, p.name);
            if (foot) {
                auto* status = form->add<TStatusBar>("Status", 0, c.height() - foot, c.width(), foot);
                status->SimplePanel = true;
                status->SimpleText = "Готово";
            }
        }
        form->Name = "Cut";
        form->find("Last")->OnClick = [this](TObject*) { ++lastClicks; };
        designed = QSize(form->Width, form->Height);
        if (dialog)
            dialog->ShowWindow(zel::ui::mfc::SW_SHOW);
        else
            form->Show();
        ASSERT_TRUE(hand.settle(*form));
        window = windowOf(*form);
    }

    // The form has heard of its window: what it reads of its size is its own.
    void expectOwnSize(const char* when) {
        hand.serveUntil([&] { return QSize(form->Width, form->Height) == designed; });
        EXPECT_EQ(QSize(form->Width, form->Height), designed) << when << ": " << hand.where(window);
    }
    // The scroll bars the window shows are those of the sides where the form is cut.
    void expectBarsWhereCut() {
        const Case& c = GetParam();
        EXPECT_EQ(formBar(*form, Qt::Vertical) != nullptr, c.below()) << hand.where(window);
        EXPECT_EQ(formBar(*form, Qt::Horizontal) != nullptr, c.across()) << hand.where(window);
        if (c.cut == Cut::Nowhere) {
            EXPECT_EQ(window->size(), designed) << "a form that fits is not shown whole";
        }
    }
    // Every control is brought into view with the scroll bars and the last one acts on a real click.
    void clickTheLast() {
        EXPECT_EQ(zel::ui::testing::outOfSight(*form, zel::ui::testing::shownControls(*form)),
                  std::vector<std::string>{});
        ASSERT_EQ(zel::ui::testing::outOfSight(*form, {"Last"}), std::vector<std::string>{});
        QWidget* last = zel::ui::testing::widgetOf(*form, "Last");
        const int before = lastClicks;
        hand.click(last->mapToGlobal(last->rect().center()));
        EXPECT_TRUE(hand.serveUntil([&] { return lastClicks > before; })) << "the last control took no click";
    }
    // From the top left, the user presses Tab until the last control has the focus: each control the
    // focus stops at stands in view.
    void tabToTheLast() {
        for (QScrollBar* bar : {formBar(*form, Qt::Vertical), formBar(*form, Qt::Horizontal)})
            if (bar)
                zel::ui::testing::dragThumb(bar, 0);
        QWidget* first = zel::ui::testing::widgetOf(*form, "First");
        QWidget* last = zel::ui::testing::widgetOf(*form, "Last");
        hand.click(first->mapToGlobal(first->rect().center()));
        ASSERT_TRUE(hand.serveUntil([&] { return first->hasFocus(); })) << "a click did not focus the first";
        std::vector<std::string> outOfView;
        for (size_t i = 0; i < std::size(kPlaces) && !last->hasFocus(); ++i) {
            hand.key(zel::ui::testing::kTabKey);
            QWidget* focus = QApplication::focusWidget();
            if (focus && !zel::ui::testing::inView(focus))
                outOfView.push_back(focus->objectName().toStdString());
        }
        EXPECT_TRUE(last->hasFocus()) << "Tab never reached the last control";
        EXPECT_EQ(outOfView, std::vector<std::string>{}) << "focused out of view";
    }

    zel::os::ScopedMachineRoot root;
    zel::ui::mfc::CWinApp app{"Проба"};
    zel::ui::qt::QtBackend backend{app.loop()};
    zel::ui::testing::DesktopHand hand{app.loop()};
    std::unique_ptr<zel::ui::mfc::CDialog> dialog;
    TForm* form = nullptr;
    QWidget* window = nullptr;
    QSize designed;
    int lastClicks = 0;
};

TEST_P(CutWindow, ScrollsToEveryControlByMouseAndKeyboard) {
    EXPECT_TRUE(hand.frameOnScreen(window)) << "the frame is off the screen: " << hand.where(window);
    expectOwnSize("opened");
    expectBarsWhereCut();
    EXPECT_EQ(zel::ui::testing::wheelToTheEnd(*form, hand), "");
    ASSERT_NO_FATAL_FAILURE(clickTheLast());
    ASSERT_NO_FATAL_FAILURE(tabToTheLast());
}

class MaximisedCutWindow : public CutWindow {
  protected:
    // The user's restore box, until the window stands restored where the window manager put it.
    void restore() {
        ASSERT_NO_FATAL_FAILURE(hand.clickBox(window, zel::ui::testing::Desktop::Box::Maximise));
        EXPECT_TRUE(hand.serveUntil([&] { return !window->isMaximized(); }))
            << "not restored: " << hand.where(window);
        ASSERT_TRUE(hand.settle(*form));
    }
    // The window goes (the user's close box; the dialog's program hides it) and its program shows
    // it again.
    void closeAndShowAgain() {
        if (dialog)
            dialog->ShowWindow(zel::ui::mfc::SW_HIDE);
        else
            hand.close(window);
        ASSERT_TRUE(hand.serveUntil([&] {
            return !form->Visible && !window->isVisible() && hand.released(window);
        })) << "the window stays open";
        if (dialog)
            dialog->ShowWindow(zel::ui::mfc::SW_SHOW);
        else
            form->Show();
    }
};

// Maximised by the user and restored, and maximised, minimised and closed and opened again
// maximised and restored, a window that its form is larger than scrolls to every control; the
// form keeps its own size throughout, and the restored window has the size it opened with.
TEST_P(MaximisedCutWindow, ScrollsToEveryControlMaximisedAndRestored) {
    const QSize normal = window->size();
    hand.maximise(window);
    ASSERT_TRUE(hand.settle(*form));
    expectOwnSize("maximised");
    EXPECT_EQ(zel::ui::testing::outOfSight(*form, zel::ui::testing::shownControls(*form)),
              std::vector<std::string>{});
    ASSERT_NO_FATAL_FAILURE(restore());
    expectOwnSize("restored");
    EXPECT_EQ(window->size(), normal) << "restored " << hand.where(window);
    EXPECT_TRUE(hand.frameOnScreen(window)) << "the frame is off the screen: " << hand.where(window);
    expectBarsWhereCut();
    ASSERT_NO_FATAL_FAILURE(clickTheLast());

    hand.maximise(window);
    hand.minimise(window);
    ASSERT_NO_FATAL_FAILURE(closeAndShowAgain());
    EXPECT_TRUE(hand.serveUntil([&] { return window->isMaximized() && hand.inFront(window); }))
        << "opened again " << hand.where(window);
    ASSERT_TRUE(hand.settle(*form));
    expectOwnSize("opened again maximised");
    ASSERT_NO_FATAL_FAILURE(restore());
    expectOwnSize("restored after it opened again");
    EXPECT_EQ(window->size(), normal) << "restored after it opened again " << hand.where(window);
    EXPECT_EQ(zel::ui::testing::outOfSight(*form, zel::ui::testing::shownControls(*form)),
              std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BothFaces, CutWindow, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return info.param.name(); });
INSTANTIATE_TEST_SUITE_P(BothFaces, MaximisedCutWindow, ::testing::ValuesIn(maximisableCases()),
                         [](const auto& info) { return info.param.name(); });

} // namespace
