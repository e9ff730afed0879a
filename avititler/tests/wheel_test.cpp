// The window under a real window manager (openbox on a private X server) and a real mouse's wheel:
// the focus that the window gives itself as it opens is not the user's, so the wheel over the font
// box it opens on changes no font until the user clicks into the box.
#include "avititler/tests/avititler_fixture.h"

#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/private_display.h"
#include "platform/ui/tests/user_hands.h"
#include "zeltest/tests/desktop_user.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>

namespace avititler::testing {
namespace {

using zel::ui::testing::PrivateDisplay;

[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay(PrivateDisplay::Manager::Openbox));

class UnderOpenbox : public AviTitlerTest {
  protected:
    void SetUp() override {
        AviTitlerTest::SetUp();
        setenv("QT_QPA_PLATFORM", "xcb", 1); // the private display's
        backend = std::make_unique<zel::ui::qt::QtBackend>(*app);
        build();
        ASSERT_TRUE(serveUntil([&] { return settled(); })) << "the window manager never settled the window";
        pointer = std::make_unique<zeltest_test::PointerWatch>();
    }
    void TearDown() override {
        pointer.reset();
        app->setBackend(nullptr);
        backend.reset();
        AviTitlerTest::TearDown();
    }
    // Serves the program and the window system until `done` holds, for at most a minute of a busy
    // machine; whether it came to hold.
    bool serveUntil(const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 60'000) {
            app->runFor(1);
            QTest::qWait(5);
        }
        return done();
    }
    // The window is the active one and the X server has it where the program has it.
    bool settled() {
        window = zel::ui::testing::windowOf(*form);
        return window && QApplication::activeWindow() == window &&
               desktop.geometry(xcb_window_t(window->winId())) ==
                   QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    }
    // What the user's hand does at a point of the screen, until the window has taken it: a move of
    // the pointer that came after it is seen there (the X server keeps the order); then the
    // program has what it brought.
    void act(QPoint at, const std::function<void()>& hand) {
        hand();
        const QPoint after = at + QPoint(1 + moves++ % 2, 0); // never where the last move was seen
        desktop.moveTo(after);
        EXPECT_TRUE(serveUntil([&] { return pointer->seenAt(after); }))
            << "the hand never reached the window";
        app->ProcessMessages();
    }
    void notches(QPoint at, int count) {
        for (int i = 0; i < count; ++i)
            act(at, [&] { desktop.wheel(at, false); });
    }

    std::unique_ptr<zel::ui::qt::QtBackend> backend;
    QWidget* window = nullptr;
    zeltest_test::Desktop desktop;
    std::unique_ptr<zeltest_test::PointerWatch> pointer;
    int moves = 0;
};

// AviTitler just opened, with the focus on its all-fonts box that the window's activation gave it:
// two notches with the pointer resting on the box change neither font box; after a click into it
// the same two notches step it, and the other box follows as the program makes it.
TEST_F(UnderOpenbox, TheFontBoxTheWindowOpensOnStepsOnlyOnceClickedInto) {
    QWidget* box = zel::ui::testing::widgetOf(*form, "ComboBox2");
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->hasFocus()) << "the window opened with the focus elsewhere";
    ASSERT_GE(form->ComboBox2->Items.size(), 2u);
    const QPoint at = box->mapToGlobal(box->rect().center());
    notches(at, 2);
    EXPECT_EQ(form->ComboBox2->Text, "System");
    EXPECT_EQ(form->ComboBox1->Text, "System");

    act(at, [&] { desktop.click(at); });
    ASSERT_TRUE(box->hasFocus());
    notches(at, 2);
    EXPECT_EQ(form->ComboBox2->Text, form->ComboBox2->Items[1]);
    EXPECT_EQ(DrawFontName, form->ComboBox2->Items[1]);
}

} // namespace
} // namespace avititler::testing
