#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/screen_checks.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/tests/window_reach.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace zel::ui::vcl;

namespace {

// An application with the Qt backend on the offscreen platform and one form of 320 x 200.
class QtBackend : public ::testing::Test {
protected:
    QtBackend() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app.CreateForm(f);
        f->SetBounds(0, 0, 320, 200);
        f->Caption = "Проба";
    }
    // A message box over the window, answered by a click on its OK; the window is the active one
    // again after it (the offscreen platform leaves that to the program).
    void answerABox(QWidget* window) {
        QTimer::singleShot(100, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        app.MessageBox("Готово", "Сообщение", zel::os::MB_OK);
        app.runFor(100);
        if (!QTest::qWaitForWindowActive(window, 1000))
            window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    zel::os::ScopedMachineRoot root;
    TApplication app;
    zel::ui::qt::QtBackend backend{app};
    TForm* f = nullptr;
};

} // namespace

TEST_F(QtBackend, ScreenshotShowsTheFormsControlsAndPainting) {
    auto* panel = f->add<TPanel>("Blast1", 10, 10, 200, 30, "Kappa-4");
    panel->Color = zel::ui::clTeal;
    f->add<TCheckBox>("Bls11", 220, 15, 20, 20)->Checked = true;
    f->OnPaint = [f = f](TObject*) {
        f->Canvas.Pen.Color = zel::ui::clRed;
        f->Canvas.Pen.Width = 3;
        f->Canvas.MoveTo(10, 150);
        f->Canvas.LineTo(300, 150);
    };
    f->Show();
    const auto png = root.path() / "form.png";
    backend.screenshot(*f, png);
    QImage img(QString::fromStdString(png.string()));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), 320);
    // The painted line and the teal panel are in the picture.
    EXPECT_EQ(img.pixelColor(100, 150), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(100, 38).rgb() & 0xFFFFFF, 0x008080u);
}

namespace {

// The widget the backend made for a form: the top-level window with the form's title.
QWidget* windowOf(const TForm& f) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QString::fromStdString(f.Caption))
            return w;
    return nullptr;
}

} // namespace

// A fixed window cannot be resized or maximised; a centred one stands in the screen's middle.
TEST_F(QtBackend, FormsKeepTheirBorderStyleAndPosition) {
    TForm* fixed = f;
    TForm* free;
    app.CreateForm(free);
    fixed->Caption = "Фиксированное";
    fixed->SetBounds(0, 0, 300, 200);
    fixed->BorderStyle = TFormBorderStyle::bsSingle;
    fixed->BorderIcons = biSystemMenu | biMinimize;
    fixed->Position = TPosition::poScreenCenter;
    free->Caption = "Свободное";
    free->SetBounds(0, 0, 300, 200);
    fixed->Show();
    free->Show();
    app.runFor(100);

    QWidget* f = windowOf(*fixed);
    QWidget* s = windowOf(*free);
    ASSERT_TRUE(f && s);
    EXPECT_EQ(f->minimumSize(), QSize(300, 200));
    EXPECT_EQ(f->maximumSize(), QSize(300, 200));
    EXPECT_FALSE(f->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_LE((f->frameGeometry().center() - f->screen()->availableGeometry().center()).manhattanLength(), 2);
    EXPECT_NE(s->maximumSize(), QSize(300, 200));
    EXPECT_TRUE(s->windowFlags() & Qt::WindowMaximizeButtonHint);
}

// Disabled text is greyed; a left-justified caption starts at the left; a control takes the form's
// font; a colour box shows its colours.
TEST_F(QtBackend, ControlsShowStateAlignmentFontAndColours) {
    f->Font.Style = zel::ui::fsBold;
    auto* on = f->add<TButton>("On", 10, 10, 120, 30, "Применить");
    auto* off = f->add<TButton>("Off", 140, 10, 120, 30, "Применить");
    off->Enabled = false;
    auto* left = f->add<TPanel>("Left", 10, 50, 300, 30, "Слева");
    left->Alignment = TAlignment::LeftJustify;
    auto* colors = f->add<TColorBox>("Colors", 10, 90, 150, 24);
    colors->setSelected(zel::ui::clRed);
    EXPECT_EQ(on->Font.Style, unsigned(zel::ui::fsBold));
    f->Show();
    const auto png = root.path() / "controls.png";
    backend.screenshot(*f, png);
    const QImage img(QString::fromStdString(png.string()));
    ASSERT_FALSE(img.isNull());

    auto darkest = [&](const TControl* c, int fromX, int toX) {
        return zel::ui::testing::darkest(img, fromX, c->Top + 4, toX, c->Top + c->Height - 4);
    };
    EXPECT_LT(darkest(on, on->Left + 4, on->Left + on->Width - 4), 150);
    EXPECT_GT(darkest(off, off->Left + 4, off->Left + off->Width - 4), 250);
    // The caption's letters lie in the panel's left third only.
    EXPECT_LT(darkest(left, left->Left + 2, left->Left + 100), 150);
    EXPECT_GT(darkest(left, left->Left + 100, left->Left + left->Width - 2), 450);
    // The red swatch of the selected colour.
    int red = 0;
    for (int y = colors->Top; y < colors->Top + colors->Height; ++y)
        for (int x = colors->Left; x < colors->Left + 40; ++x)
            red += img.pixelColor(x, y) == QColor(255, 0, 0);
    EXPECT_GT(red, 50);
}

// An action posted from another thread ends the loop's wait for window-system events (which lasts
// up to a minute when nothing is due), as a posted message wakes a waiting program.
TEST_F(QtBackend, AnActionPostedFromAnotherThreadEndsTheWait) {
    f->Show();
    app.runOnce(false);
    std::atomic<bool> ran{false};
    std::thread poster([this, &ran] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        app.post([&ran] { ran = true; });
    });
    const auto start = std::chrono::steady_clock::now();
    while (!ran && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        app.runOnce(true);
    const auto waited = std::chrono::steady_clock::now() - start;
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(waited, std::chrono::seconds(30)); // not the minute of an idle wait
}

// --- a user's hands on the widgets

namespace {

using zel::ui::testing::widgetOf;

// Darker pixels (channel sum below 300) of a rectangle of a widget's picture.
int darkIn(const QImage& img, QRect r) {
    int n = 0;
    for (int y = std::max(r.top(), 0); y <= std::min(r.bottom(), img.height() - 1); ++y)
        for (int x = std::max(r.left(), 0); x <= std::min(r.right(), img.width() - 1); ++x) {
            const QColor p = img.pixelColor(x, y);
            n += p.red() + p.green() + p.blue() < 300;
        }
    return n;
}

} // namespace

// Check marks are drawn; a click on a line's mark and Space on the selected line toggle it and
// raise the check event.
TEST_F(QtBackend, CheckListBoxShowsItsMarksAndTheUserTogglesThem) {
    auto* list = f->add<TCheckListBox>("Cams", 10, 10, 200, 120);
    list->Items = {"   1  ( 1 )", "   2  ( 2 )", "   3  ( 3 )"};
    list->Checked = {0, 1, 0};
    int checks = 0;
    list->OnClickCheck = [&](TObject*) { ++checks; };
    f->Show();
    app.runFor(50);
    auto* q = widgetOf<QListWidget>(*f, "Cams");
    ASSERT_TRUE(q);
    const QImage before = q->viewport()->grab().toImage();
    auto markArea = [&](int row) { return QRect(zel::ui::testing::checkMarkOf(q, row) - QPoint(5, 5), QSize(11, 11)); };
    EXPECT_GT(darkIn(before, markArea(1)), darkIn(before, markArea(0)) + 5) << "no check mark drawn";

    QTest::mouseClick(q->viewport(), Qt::LeftButton, {}, zel::ui::testing::checkMarkOf(q, 2));
    app.runFor(50);
    EXPECT_TRUE(list->checked(2));
    QTest::mouseClick(q->viewport(), Qt::LeftButton, {}, q->visualItemRect(q->item(1)).center());
    QTest::keyClick(q, Qt::Key_Space);
    app.runFor(50);
    EXPECT_EQ(list->ItemIndex, 1);
    EXPECT_FALSE(list->checked(1));
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(list->Checked, (std::vector<uint8_t>{0, 0, 1}));
    const QImage after = q->viewport()->grab().toImage();
    EXPECT_GT(darkIn(after, markArea(2)), darkIn(after, markArea(1)) + 5);
}

// A press raises the mouse-down event at once; the mouse-up comes only with the release.
TEST_F(QtBackend, MouseDownAndUpFollowTheButtonOfTheHand) {
    std::vector<std::string> events;
    TControl* controls[] = {f->add<TButton>("Move", 10, 10, 40, 25, "^"), f->add<TPanel>("Out", 60, 10, 16, 16)};
    for (TControl* c : controls) {
        c->OnMouseDown = [&events, c](TObject*, TMouseButton, TShiftState, int, int) { events.push_back(c->Name + " down"); };
        c->OnMouseUp = [&events, c](TObject*, TMouseButton, TShiftState, int, int) { events.push_back(c->Name + " up"); };
    }
    f->Show();
    app.runFor(50);
    for (TControl* c : controls) {
        events.clear();
        QWidget* w = widgetOf(*f, c->Name);
        ASSERT_TRUE(w);
        zel::ui::testing::press(w);
        app.runFor(300); // held
        EXPECT_EQ(events, std::vector<std::string>{c->Name + " down"});
        zel::ui::testing::release(w);
        app.runFor(50);
        EXPECT_EQ(events, (std::vector<std::string>{c->Name + " down", c->Name + " up"}));
    }
}

namespace {

// A choice of a scroll bar's context menu, by its place among the menu's entries (separators not
// counted): opened by a right click at `at`, the entry clicked.
void chooseFromMenu(QScrollBar* bar, QPoint at, int entry) {
    QTimer::singleShot(0, [entry] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << "no context menu";
        QList<QAction*> entries = menu->actions();
        entries.removeIf([](const QAction* a) { return a->isSeparator(); });
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entries.at(entry)).center());
    });
    QTest::mouseClick(bar->window()->windowHandle(), Qt::RightButton, {}, bar->mapTo(bar->window(), at));
}

} // namespace

// Each way the user moves a scroll bar reports its steps and ends the scroll where the bar stands,
// so that what the program takes at the end of a scroll is what the bar shows: the thumb dragged
// (its track, then its drop at the release), a click on an arrow or on the track, the keys and the
// wheel once the bar has the focus, and the choices of its context menu.
TEST_F(QtBackend, ScrollBarReportsEachStepOfAUsersScrollAndEndsEveryScroll) {
    auto* bar = f->add<TScrollBar>("Speed", 10, 10, 200, 17);
    bar->Max = 99;
    bar->Position = 50;
    std::vector<TScrollCode> steps;
    int taken = -1; // what the program takes at the end of a scroll
    bar->OnScroll = [&](TObject*, TScrollCode code, int& pos) {
        steps.push_back(code);
        if (code == scEndScroll)
            taken = pos;
    };
    f->Show();
    app.runFor(50);
    QWidget* window = zel::ui::testing::windowOf(*f);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* q = widgetOf<QScrollBar>(*f, "Speed");
    ASSERT_TRUE(q);
    const auto click = [](QScrollBar* q, QPoint at) { QTest::mouseClick(q, Qt::LeftButton, {}, at); };
    struct Way {
        const char* what;
        std::function<void(QScrollBar*)> move;
        std::vector<TScrollCode> steps;
    };
    const Way ways[] = {
        {"the thumb dragged",
         [](QScrollBar* q) {
             const QRect thumb = zel::ui::testing::thumbOf(q);
             zel::ui::testing::drag(q, thumb.center(), thumb.center() + QPoint(40, 0));
         },
         {scTrack, scTrack, scTrack, scTrack, scPosition, scEndScroll}},
        {"a click on the right arrow",
         [&](QScrollBar* q) { click(q, QPoint(q->width() - 4, q->height() / 2)); },
         {scLineDown, scEndScroll}},
        {"a click on the track left of the thumb",
         [&](QScrollBar* q) { click(q, QPoint(zel::ui::testing::thumbOf(q).left() - 4, q->height() / 2)); },
         {scPageUp, scEndScroll}},
        {"the Right key",
         [](QScrollBar* q) { QTest::keyClick(q, Qt::Key_Right); },
         {scLineDown, scEndScroll}},
        {"the Left key", [](QScrollBar* q) { QTest::keyClick(q, Qt::Key_Left); }, {scLineUp, scEndScroll}},
        {"Page Down", [](QScrollBar* q) { QTest::keyClick(q, Qt::Key_PageDown); }, {scPageDown, scEndScroll}},
        {"Home", [](QScrollBar* q) { QTest::keyClick(q, Qt::Key_Home); }, {scTop, scEndScroll}},
        {"a notch of the wheel towards the user",
         [](QScrollBar* q) { zel::ui::testing::turnWheel(q, -1); },
         {scLineDown, scEndScroll}},
        {"a notch of the wheel away",
         [](QScrollBar* q) { zel::ui::testing::turnWheel(q, 1); },
         {scLineUp, scEndScroll}},
        {"the menu's right edge",
         [](QScrollBar* q) { chooseFromMenu(q, QPoint(20, q->height() / 2), 2); },
         {scBottom, scEndScroll}},
        {"the menu's scroll here",
         [](QScrollBar* q) { chooseFromMenu(q, QPoint(60, q->height() / 2), 0); },
         {scPosition, scEndScroll}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        steps.clear();
        taken = -1;
        const int before = bar->Position;
        way.move(q);
        app.runFor(50);
        EXPECT_EQ(steps, way.steps);
        EXPECT_NE(bar->Position, before) << "the bar did not move";
        EXPECT_EQ(q->value(), bar->Position);
        EXPECT_EQ(taken, bar->Position) << "the end of the scroll is not where the bar stands";
    }
}

// A memo takes typing unless it is read-only.
TEST_F(QtBackend, MemoIsEditableUnlessReadOnly) {
    auto* memo = f->add<TMemo>("Counts", 10, 10, 150, 80);
    auto* fixed = f->add<TMemo>("Fixed", 170, 10, 140, 80);
    fixed->ReadOnly = true;
    fixed->Lines = {"5"};
    int changes = 0;
    memo->OnChange = [&](TObject*) { ++changes; };
    f->Show();
    app.runFor(50);
    for (const char* name : {"Counts", "Fixed"}) {
        QWidget* w = widgetOf(*f, name);
        ASSERT_TRUE(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::keyClicks(w, "3");
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClicks(w, "12");
    }
    app.runFor(50);
    EXPECT_EQ(memo->Lines, (std::vector<std::string>{"3", "12"}));
    EXPECT_GT(changes, 0);
    EXPECT_EQ(fixed->Lines, std::vector<std::string>{"5"});
}

// A control without a tab stop is passed over when the focused button is disabled, and a text the
// program gives a read-only edit is shown even while the edit holds the focus; what a user is
// typing into an edit stays until the program changes the text.
TEST_F(QtBackend, ProgramTextReachesTheScreenAndControlsWithoutTabStopTakeNoFocus) {
    auto* remove = f->add<TButton>("Remove", 10, 10, 100, 25, "Удалить");
    auto* state = f->add<TEdit>("State", 10, 40, 200, 21);
    state->ReadOnly = true;
    state->TabStop = false;
    state->Text = "Выберите действие.";
    f->add<TButton>("Exit", 10, 70, 100, 25, "Выход");
    auto* typed = f->add<TEdit>("Typed", 10, 100, 200, 21);
    f->Show();
    app.runFor(50);
    QWidget* removeW = widgetOf(*f, "Remove");
    auto* stateW = widgetOf<QLineEdit>(*f, "State");
    ASSERT_TRUE(removeW && stateW);
    removeW->activateWindow();
    removeW->setFocus();
    remove->Enabled = false;
    state->Text = "Драйвер удалён.";
    app.runFor(50);
    EXPECT_FALSE(stateW->hasFocus());
    EXPECT_EQ(widgetOf(*f, "Exit")->hasFocus(), true);

    stateW->setFocus(); // a click puts the focus there
    state->Text = "Драйвер установлен.";
    app.runFor(50);
    EXPECT_EQ(stateW->text().toStdString(), "Драйвер установлен.");

    auto* typedW = widgetOf<QLineEdit>(*f, "Typed");
    typedW->setFocus();
    QTest::keyClicks(typedW, "abc");
    app.runFor(50);
    EXPECT_EQ(typedW->text().toStdString(), "abc");
    typed->Text = "new";
    app.runFor(50);
    EXPECT_EQ(typedW->text().toStdString(), "new");
}

// While a form is shown modally the other windows take no input: a close of its owner is refused,
// so that the owner's closing work never runs under the modal form; afterwards it closes.
TEST_F(QtBackend, ModalFormBlocksItsOwnerUntilItCloses) {
    TForm* dialog;
    app.CreateForm(dialog);
    dialog->Name = "Dialog";
    dialog->SetBounds(40, 40, 200, 100);
    f->Name = "Main";
    bool ownerClosed = false;
    f->OnClose = [&](TObject*, TCloseAction&) { ownerClosed = true; };
    f->Show();
    app.runFor(50);
    bool blocked = false;
    // Once the modal window is up and the active modal one: the owner's close box.
    zel::ui::testing::actWhen(
        app,
        [&] {
            QWidget* modal = zel::ui::testing::windowOf(*dialog);
            return modal && modal->isVisible() && QApplication::activeModalWidget() == modal;
        },
        [&](bool up) {
            blocked = up;
            zel::ui::testing::closeWindow(zel::ui::testing::windowOf(*f));
            app.post([&] { app.post([&] { dialog->Close(); }); }); // after the owner's close was handled
        });
    EXPECT_EQ(dialog->ShowModal(), mrCancel);
    EXPECT_TRUE(blocked) << "the modal window never came up as the active modal one";
    EXPECT_FALSE(ownerClosed);
    EXPECT_FALSE(app.Terminated);
    zel::ui::testing::closeWindow(zel::ui::testing::windowOf(*f));
    app.runFor(50);
    EXPECT_TRUE(ownerClosed);
}

// The standard buttons of message boxes read in Russian.
TEST_F(QtBackend, MessageBoxButtonsReadInRussian) {
    f->Show();
    app.runFor(50);
    QStringList texts;
    QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        for (QAbstractButton* b : box->buttons())
            texts << b->text().remove('&');
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(app.MessageBox("Удалить?", "Вопрос", zel::os::MB_YESNO), zel::os::IDNO);
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"Да", "Нет"}));
}

// Work that holds the loop (busy) serves the window in its pauses: a close reaches the form, while
// a click on a button is dropped, then and after the work.
TEST_F(QtBackend, BusyWorkHearsTheCloseButTakesNoClick) {
    f->Name = "Main";
    auto* button = f->add<TButton>("Go", 10, 10, 80, 25, "Пуск");
    int clicks = 0, closes = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    f->OnClose = [&](TObject*, TCloseAction& action) {
        ++closes;
        action = TCloseAction::caNone;
    };
    f->Show();
    app.runFor(50);
    {
        const TApplication::Busy busy(app);
        QTest::mouseClick(zel::ui::testing::widgetOf(*f, "Go"), Qt::LeftButton);
        zel::ui::testing::closeWindow(zel::ui::testing::windowOf(*f));
        app.ServeWindows();
        EXPECT_EQ(closes, 1) << "the close waited for the work's end";
    }
    app.runFor(50);
    EXPECT_EQ(clicks, 0) << "a click during the work ran";
    QTest::mouseClick(zel::ui::testing::widgetOf(*f, "Go"), Qt::LeftButton);
    app.runFor(50);
    EXPECT_EQ(clicks, 1);
}

// A form taller and wider than the screen (the offscreen screen is 800 x 600) that scrolls: its
// window fits the screen, the form keeps its size, and the window scrolls to every control.
TEST_F(QtBackend, FormLargerThanTheScreenScrollsToEveryControl) {
    f->Name = "Main";
    f->AutoScroll = true;
    f->SetBounds(0, 0, 1100, 1500);
    f->add<TButton>("TopLeft", 10, 10, 80, 25, "1");
    f->add<TButton>("BottomRight", 1000, 1460, 80, 25, "2");
    f->Show();
    app.runFor(100);
    QWidget* window = zel::ui::testing::windowOf(*f);
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(window->height(), screen.height());
    EXPECT_LE(window->width(), screen.width());
    EXPECT_EQ(zel::ui::testing::outOfSight(*f, {"TopLeft", "BottomRight"}), std::vector<std::string>{});
    app.runFor(100);
    EXPECT_EQ(f->Height, 1500);
    EXPECT_EQ(f->Width, 1100);
    // Without scrolling the far corner is out of sight, as the check says.
    TForm* plain;
    app.CreateForm(plain);
    plain->Name = "Plain";
    plain->SetBounds(0, 0, 300, 200);
    plain->add<TButton>("Beyond", 250, 190, 80, 25, "3");
    plain->Show();
    app.runFor(100);
    EXPECT_EQ(zel::ui::testing::outOfSight(*plain, {"Beyond"}),
              std::vector<std::string>{"Beyond: outside its window"});
}

namespace {

// A scrolled form of 1100 x 2000, more than two screens of the offscreen platform tall, with a
// button in each corner above the status bar at its foot, and a spin box at the top.
class ScrolledForm : public QtBackend {
protected:
    void SetUp() override {
        f->Name = "Main";
        f->AutoScroll = true;
        f->SetBounds(0, 0, 1100, 2000);
        f->add<TCSpinEdit>("Count", 10, 10, 60, 21)->Value = 4;
        f->add<TButton>("TopRight", 1010, 10, 80, 25, "1");
        f->add<TButton>("BottomLeft", 10, 1950, 80, 25, "2");
        f->add<TButton>("BottomRight", 1010, 1950, 80, 25, "3")->OnClick = [this](TObject*) { ++clicks; };
        auto* bar = f->add<TStatusBar>("Status", 0, 1980, 1100, 20);
        bar->SimplePanel = true;
        bar->SimpleText = "Поиск";
        f->Show();
        app.runFor(100);
        window = zel::ui::testing::windowOf(*f);
        vbar = zel::ui::testing::formBar(*f, Qt::Vertical);
        ASSERT_TRUE(window && vbar && zel::ui::testing::formBar(*f, Qt::Horizontal));
    }
    std::vector<std::string> controls() const { return {"Count", "TopRight", "BottomLeft", "BottomRight"}; }
    // The status bar stands at the window's foot across its width, above nothing else.
    void expectStatusAtTheFoot() {
        QWidget* status = zel::ui::testing::widgetOf(*f, "Status");
        EXPECT_EQ(status->geometry(), QRect(0, window->height() - 20, window->width(), 20));
        EXPECT_EQ(window->childAt(status->geometry().center()), status);
    }
    QWidget* window = nullptr;
    QScrollBar* vbar = nullptr;
    int clicks = 0;
};

} // namespace

// The form keeps its own size and scrolls to every control whatever the window system does to
// its window: made smaller (as a window manager fits it to the screen), or maximised.
TEST_F(ScrolledForm, KeepsItsSizeWhateverItsWindow) {
    const std::function<void()> changes[] = {
        [this] { window->resize(600, 450); },
        [this] { window->setWindowState(Qt::WindowMaximized); },
        [this] { window->setWindowState(Qt::WindowNoState); },
    };
    for (const auto& change : changes) {
        change();
        app.runFor(100);
        EXPECT_EQ(f->Width, 1100);
        EXPECT_EQ(f->Height, 2000);
        EXPECT_EQ(zel::ui::testing::outOfSight(*f, controls()), std::vector<std::string>{});
        expectStatusAtTheFoot();
    }
    EXPECT_TRUE(f->WindowState == TWindowState::wsNormal);
    vbar->setValue(vbar->maximum());
    EXPECT_EQ(zel::ui::testing::outOfSight(*f, {"BottomLeft"}), std::vector<std::string>{})
        << "the status bar covers the rows above it";
}

// Tab takes the view along to each control it stops at; the page keys, Home and End move the form
// where the focused control does not use them.
TEST_F(ScrolledForm, FollowsTheFocusAndTakesThePageKeys) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(zel::ui::testing::tabTo(*f, "BottomRight"), std::vector<std::string>{});
    EXPECT_GT(vbar->value(), 0);
    struct Key {
        Qt::Key key;
        int value;
    };
    const int page = std::min(vbar->pageStep(), vbar->maximum());
    for (const Key& k : {Key{Qt::Key_Home, 0}, Key{Qt::Key_PageDown, page}, Key{Qt::Key_End, vbar->maximum()},
                         Key{Qt::Key_PageUp, vbar->maximum() - page}}) {
        QTest::keyClick(window->focusWidget(), k.key);
        EXPECT_EQ(vbar->value(), k.value) << QTest::toString(k.key);
    }
    EXPECT_EQ(window->focusWidget(), zel::ui::testing::widgetOf(*f, "BottomRight"));
    // The spin box uses the page keys: the form stays.
    EXPECT_EQ(zel::ui::testing::tabTo(*f, "Count"), std::vector<std::string>{});
    const int at = vbar->value();
    QTest::keyClick(window->focusWidget(), Qt::Key_PageDown);
    EXPECT_EQ(vbar->value(), at);
}

// A click through the window system on a control near the view's edge, or on the visible half of
// one cut by the edge, acts the first time: the press gives the control the focus and moves no
// view (the view that followed the focus took the control from under the pointer, and the release
// beside it dropped the click).
TEST_F(ScrolledForm, AClickNearTheViewsEdgeActsTheFirstTimeAndMovesNoView) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    int topClicks = 0;
    f->find("TopRight")->OnClick = [&](TObject*) { ++topClicks; };
    QScrollBar* hbar = zel::ui::testing::formBar(*f, Qt::Horizontal);
    hbar->setValue(hbar->maximum());
    struct Place {
        const char* what;
        const char* control;
        int value; // of the vertical bar
        int& clicks;
    };
    // The button's middle is 1962 px down the form.
    const int viewHeight = vbar->height();
    const Place places[] = {
        {"5 px from the bottom edge", "BottomRight", vbar->maximum(), clicks},
        {"cut by the bottom edge", "BottomRight", 1962 - viewHeight, clicks},
        {"10 px from the top edge", "TopRight", 0, topClicks},
        {"cut by the top edge", "TopRight", 22, topClicks},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.what);
        vbar->setValue(p.value);
        QWidget* w = zel::ui::testing::widgetOf(*f, p.control);
        const QRect shown =
            QRect(w->mapTo(window, QPoint(0, 0)), w->size()) & QRect(0, 0, vbar->x(), hbar->y());
        ASSERT_FALSE(shown.isEmpty());
        // The focus elsewhere, as before a user's first click on the control.
        if (QWidget* had = window->focusWidget())
            had->clearFocus();
        const int before = vbar->value(), hbefore = hbar->value();
        p.clicks = 0;
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, shown.center());
        app.runFor(50);
        EXPECT_EQ(p.clicks, 1);
        EXPECT_EQ(vbar->value(), before) << "the press moved the view";
        EXPECT_EQ(hbar->value(), hbefore) << "the press moved the view";
        EXPECT_TRUE(w->hasFocus());
        QTest::qWait(QApplication::doubleClickInterval() + 50);
    }
}

// The view follows the focus that the program sets, as it follows Tab.
TEST_F(ScrolledForm, FollowsTheFocusThatTheProgramSets) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWidget* w = zel::ui::testing::widgetOf(*f, "BottomLeft");
    w->setFocus();
    EXPECT_TRUE(w->hasFocus());
    EXPECT_GT(vbar->value(), 0);
    EXPECT_TRUE(zel::ui::testing::inView(w));
}

// Where the user left the view, it stays when the focus comes back without the user moving it: a
// message box closed, the window made active again, and the focus leaving a control that the
// program disabled or hid.
TEST_F(ScrolledForm, TheViewStaysWhereTheUserLeftItWhenTheFocusComesBack) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_EQ(zel::ui::testing::tabTo(*f, "BottomRight"), std::vector<std::string>{});
    ASSERT_GT(vbar->value(), 0);
    zel::ui::testing::dragThumb(vbar, 0); // the user reads the top
    ASSERT_EQ(vbar->value(), 0);

    answerABox(window);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(window->focusWidget(), zel::ui::testing::widgetOf(*f, "BottomRight"));
    EXPECT_EQ(vbar->value(), 0) << "the message box's close moved the view";

    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(vbar->value(), 0) << "the window made active again moved the view";
    other.hide();

    // The program disables the focused control: the focus passes on to the next, out of view.
    ASSERT_EQ(zel::ui::testing::tabTo(*f, "BottomLeft"), std::vector<std::string>{});
    zel::ui::testing::dragThumb(vbar, 0);
    f->find("BottomLeft")->Enabled = false;
    app.runFor(50);
    EXPECT_EQ(window->focusWidget(), zel::ui::testing::widgetOf(*f, "BottomRight"));
    EXPECT_EQ(vbar->value(), 0) << "a control disabled moved the view";
    // ... or hides it.
    ASSERT_EQ(zel::ui::testing::tabTo(*f, "Count"), std::vector<std::string>{});
    zel::ui::testing::dragThumb(vbar, vbar->maximum());
    const int bottom = vbar->value();
    f->find("Count")->Visible = false;
    app.runFor(50);
    EXPECT_EQ(window->focusWidget(), zel::ui::testing::widgetOf(*f, "TopRight"));
    EXPECT_EQ(vbar->value(), bottom) << "a control hidden moved the view";
    // Tab still takes the view along.
    f->find("BottomLeft")->Enabled = true;
    app.runFor(50);
    zel::ui::testing::dragThumb(vbar, vbar->maximum() / 2);
    QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(window->focusWidget(), zel::ui::testing::widgetOf(*f, "BottomLeft"));
    EXPECT_TRUE(zel::ui::testing::inView(window->focusWidget()));
}

// While the application is busy the form scrolls by its bars, the wheel and the keys, the wheel
// over a control scrolls the form and leaves the control, and clicks are still refused.
TEST_F(ScrolledForm, ScrollsWhileTheApplicationIsBusy) {
    auto* spin = zel::ui::testing::widgetOf<QAbstractSpinBox>(*f, "Count");
    const TApplication::Busy busy(app);
    const QPoint at = spin->rect().center();
    QWheelEvent wheel(at, spin->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(spin, &wheel);
    EXPECT_GT(vbar->value(), 0);
    EXPECT_EQ(spin->text(), "4");
    QTest::keyClick(window, Qt::Key_End);
    EXPECT_EQ(vbar->value(), vbar->maximum());
    zel::ui::testing::dragThumb(vbar, 0);
    EXPECT_EQ(vbar->value(), 0);
    EXPECT_EQ(zel::ui::testing::outOfSight(*f, {"BottomRight"}), std::vector<std::string>{});
    QTest::mouseClick(zel::ui::testing::widgetOf(*f, "BottomRight"), Qt::LeftButton);
    app.ServeWindows();
    EXPECT_EQ(clicks, 0);
    expectStatusAtTheFoot();
}

// The wheel over a control that takes a value from it, while the control lacks the focus,
// scrolls the form either way and neither changes the value nor gives the control the focus; the
// control that the user tabbed to steps with the wheel, and the form stays. The focus that Qt
// passes on to the control when the program disables the focused button ahead of it is not the
// user's: the wheel scrolls and the value stays, until the user takes that focus (a click where it
// changes no value, else Backtab and Tab). Nor is the focus that the window gives its first control
// as it is made active.
TEST_F(ScrolledForm, TheWheelChangesOnlyTheFocusedControlsValue) {
    f->add<TButton>("AheadOfCameras", 10, 370, 60, 25, "1");
    auto* spin = f->add<TCSpinEdit>("Cameras", 10, 400, 60, 21);
    spin->MaxValue = 8;
    spin->Value = 4;
    f->add<TButton>("AheadOfProtocol", 90, 370, 60, 25, "2");
    auto* combo = f->add<TComboBox>("Protocol", 90, 400, 120, 21);
    combo->Style = TComboBoxStyle::csDropDownList;
    combo->Items = {"Pelco-D", "Pelco-P", "Kalatel"};
    combo->ItemIndex = 1;
    f->add<TButton>("AheadOfColour", 230, 370, 60, 25, "3");
    auto* colour = f->add<TColorBox>("Colour", 230, 400, 120, 21);
    colour->ItemIndex = 2;
    f->add<TButton>("AheadOfLevel", 370, 370, 60, 25, "4");
    auto* level = f->add<TTrackBar>("Level", 370, 400, 150, 30);
    level->Position = 5;
    f->add<TButton>("AheadOfSpeed", 540, 370, 60, 25, "5");
    auto* speed = f->add<TScrollBar>("Speed", 540, 400, 120, 17);
    speed->Max = 99;
    speed->Position = 50;
    struct Control {
        const char* name;
        std::function<int()> value;
        bool clickTakes; // a click on its middle changes no value
    };
    const Control controls[] = {
        {"Cameras", [spin] { return spin->Value; }, true},
        {"Protocol", [combo] { return combo->ItemIndex; }, false},
        {"Colour", [colour] { return colour->ItemIndex; }, false},
        {"Level", [level] { return level->Position; }, false},
        {"Speed", [speed] { return speed->Position; }, true}, // the click on its thumb
    };
    app.runFor(50);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // One notch over the control: it steps and the form stays, or the form scrolls and it stays.
    const auto turn = [this](const Control& c, QWidget* w, int notches, bool steps) {
        const int value = c.value(), at = vbar->value();
        zel::ui::testing::turnWheel(w, notches);
        app.runFor(20);
        if (steps) {
            EXPECT_NE(c.value(), value) << "the focused control did not step";
            EXPECT_EQ(vbar->value(), at);
        } else {
            EXPECT_LT((vbar->value() - at) * notches, 0) << "the form did not scroll";
            EXPECT_EQ(c.value(), value);
        }
    };
    // The focus that the window gave its first control as it was made active is not the user's.
    QWidget* first = zel::ui::testing::widgetOf(*f, "Count");
    ASSERT_TRUE(first->hasFocus());
    auto* count = static_cast<TCSpinEdit*>(f->find("Count"));
    turn({"Count", [count] { return count->Value; }, true}, first, -1, false);
    // What the program does, with another window active for the while where `away`.
    QWidget other;
    other.resize(100, 100);
    const auto elsewhere = [&](bool away, const std::function<void()>& meanwhile) {
        if (away) {
            other.show();
            other.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        }
        meanwhile();
        if (away) {
            other.hide();
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        }
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = zel::ui::testing::widgetOf(*f, c.name);
        if (QWidget* had = window->focusWidget())
            had->clearFocus();
        zel::ui::testing::dragThumb(vbar, 0);
        for (const int notches : {-1, -1, 1}) {
            turn(c, w, notches, false);
            EXPECT_FALSE(w->hasFocus());
        }
        ASSERT_EQ(zel::ui::testing::tabTo(*f, c.name), std::vector<std::string>{});
        turn(c, w, -1, true);

        // Disabled in the window or while another window is active (the focus passed on comes
        // with the window's activation); the window made active again gives it back as it was.
        TControl* ahead = f->find(std::string("AheadOf") + c.name);
        for (const bool away : {false, true}) {
            SCOPED_TRACE(away ? "disabled while another window is active" : "disabled in the window");
            ASSERT_EQ(zel::ui::testing::tabTo(*f, ahead->Name), std::vector<std::string>{});
            elsewhere(away, [&] {
                ahead->Enabled = false;
                app.runFor(20);
            });
            ASSERT_TRUE(w->hasFocus()) << "Qt did not pass the focus on to the control";
            turn(c, w, -1, false);
            elsewhere(true, [] {});
            turn(c, w, -1, false);
            ahead->Enabled = true;
            app.runFor(20);
        }
        zel::ui::testing::dragThumb(vbar, 0);
        ASSERT_TRUE(zel::ui::testing::inView(w));
        if (c.clickTakes) {
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                              w->mapTo(window, w->rect().center()));
        } else {
            QTest::keyClick(w, Qt::Key_Backtab);
            QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
        }
        app.runFor(20);
        ASSERT_TRUE(w->hasFocus());
        turn(c, w, 1, true);
        elsewhere(true, [] {});
        turn(c, w, -1, true);
    }
}

// A form made once and shown again for each use gives the focus back, as it opens again, to the
// control that had it when it closed: that focus is the window's own choice, not the user's, so the
// wheel over the control changes no value until the user clicks or tabs into it. While the window
// stays open, the focus given back after a message box or another window was active stays the
// user's.
TEST_F(QtBackend, AFormShownAgainGivesTheWheelNoFocusUntilTheUserTakesIt) {
    TForm* reused;
    app.CreateForm(reused);
    reused->Name = "Reused";
    reused->SetBounds(40, 40, 300, 120);
    reused->add<TButton>("Ahead", 10, 10, 60, 25, "1");
    auto* spin = reused->add<TCSpinEdit>("Count", 10, 50, 60, 21);
    spin->MaxValue = 8;
    spin->Value = 4;
    auto* combo = reused->add<TComboBox>("Protocol", 90, 50, 120, 21);
    combo->Style = TComboBoxStyle::csDropDownList;
    combo->Items = {"Pelco-D", "Pelco-P", "Kalatel"};
    combo->ItemIndex = 1;
    f->Show();
    reused->Show();
    app.runFor(50);
    QWidget* window = zel::ui::testing::windowOf(*reused);
    const auto activate = [&] {
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    };
    struct Taking {
        const char* control;
        bool byClick; // on its middle, where a click changes no value; else Tab
        std::function<int()> value;
    };
    const Taking takings[] = {
        {"Count", true, [spin] { return spin->Value; }},
        {"Protocol", false, [combo] { return combo->ItemIndex; }},
    };
    QWidget other;
    other.resize(100, 100);
    struct Away {
        const char* how;
        bool stillTheUsers;
        std::function<void()> goAndComeBack;
    };
    const Away aways[] = {
        {"closed and shown again", false,
         [&] {
             reused->Close();
             app.runFor(50);
             ASSERT_FALSE(window->isVisible());
             // The window under it is made active, as the desktop does (the offscreen platform
             // leaves that to the program).
             QWidget* owner = zel::ui::testing::windowOf(*f);
             owner->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(owner));
             reused->Show();
             app.runFor(50);
             activate();
         }},
        {"a message box answered", true, [&] { answerABox(window); }},
        {"another window made active, and the window again", true,
         [&] {
             other.show();
             other.activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
             other.hide();
             activate();
         }},
    };
    activate();
    for (const Taking& t : takings) {
        QWidget* w = zel::ui::testing::widgetOf(*reused, t.control);
        for (const Away& away : aways) {
            SCOPED_TRACE(std::string(t.control) + ", " + away.how);
            if (QWidget* had = window->focusWidget())
                had->clearFocus(); // the user takes the focus anew
            if (t.byClick)
                QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                                  w->mapTo(window, w->rect().center()));
            else
                ASSERT_EQ(zel::ui::testing::tabTo(*reused, t.control), std::vector<std::string>{});
            app.runFor(20);
            ASSERT_TRUE(w->hasFocus());
            away.goAndComeBack();
            ASSERT_TRUE(w->hasFocus()) << "the focus did not come back to the control";
            const int value = t.value();
            zel::ui::testing::turnWheel(w, -1);
            app.runFor(20);
            if (away.stillTheUsers) {
                EXPECT_NE(t.value(), value) << "the control the user focused did not step";
                zel::ui::testing::turnWheel(w, 1);
                app.runFor(20);
            }
            EXPECT_EQ(t.value(), value);
            if (t.byClick) // the next click is not a double click
                QTest::qWait(QApplication::doubleClickInterval() + 50);
        }
    }
}

// A message box is modal to every form: a close of a form under it is refused, before and after
// the box is answered.
TEST_F(QtBackend, CloseUnderAMessageBoxIsRefused) {
    f->Name = "Main";
    int closes = 0;
    f->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
    f->Show();
    app.runFor(50);
    bool refused = false;
    QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        zel::ui::testing::closeWindow(zel::ui::testing::windowOf(*f));
        refused = !app.userClose(f);
        box->button(QMessageBox::Ok)->click();
    });
    app.MessageBox("Готово", "Сообщение", zel::os::MB_OK);
    app.runFor(50);
    EXPECT_TRUE(refused);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(f->Visible);
}
