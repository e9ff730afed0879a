// The meter's windows under a real window manager (openbox on a private X server of 1024 x 768, a
// screen that the main dialog, 1022 wide with its frame, just fits, and on screens that it is
// larger than: 800 x 600, and 1024 x 600 where it is cut in height only): the dialog opens at its
// stored place (100,100 when none is stored) moved onto the screen as far as it fits, past the
// screen's edge too, its title bar and boxes on the screen; so does its restore from maximised.
// Every control is within the user's reach, the window scrolling to it where the screen cut it.
#include <gtest/gtest.h>

#include <QApplication>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/os/machine_root.h"
#include "platform/os/message_box.h"
#include "platform/registry/registry.h"
#include "platform/ui/tests/reach_by_hand.h"
#include "platform/ui/tests/user_hands.h"
#include "sigmeter/tests/meter_on_screen.h"

namespace {

using zel::ui::testing::Desktop;
using zel::ui::testing::windowOf;

// The place stored by the meter's last run ("mx", "my"), none on a first start.
struct Stored {
    const char* name;
    std::optional<std::pair<int, int>> place;
};

void PrintTo(const Stored& s, std::ostream* os) {
    *os << s.name;
}

const Stored kStored[] = {{"NothingStored", std::nullopt}, {"PastTheEdge", std::pair{900, 700}}};

// A window of the program's on the screen besides the form's.
[[maybe_unused]] QWidget* otherWindow(const zel::ui::vcl::TForm& form) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != windowOf(form))
            return w;
    return nullptr;
}

class MeterUnderOpenbox : public ::testing::TestWithParam<Stored> {
  protected:
    void SetUp() override {
        if (const auto& place = GetParam().place) {
            const auto key = zel::reg::Key::create(zel::reg::Hive::LocalMachine, "software\\qx\\ZEL_SGM");
            key.writeString("mx", std::to_string(place->first));
            key.writeString("my", std::to_string(place->second));
        }
    }
    // Runs the meter's dialog on the display; `script` runs on its loop once it is up, with the
    // user's hand, then the dialog is closed.
    void run(const std::function<void(CMeterRun&, zel::ui::testing::DesktopHand&)>& script) {
        sgm_test::MeterOnScreen screen([] {
            zel::os::setMessageBoxHook(
                [](const std::string&, const std::string&, uint32_t) { return zel::os::IDOK; });
        });
        zel::ui::testing::DesktopHand hand(screen.app.loop());
        loop_ = &screen.app.loop();
        screen.app.loop().after(200, [&] {
            script(*screen.meter, hand);
            screen.meter->dialog.PostMessage(zel::ui::mfc::WM_CLOSE);
        });
        screen.meter->dialog.DoModal();
        zel::os::setMessageBoxHook({});
    }

    zel::os::ScopedMachineRoot root;
    zel::ui::vcl::TApplication* loop_ = nullptr; // the meter's, while it runs
};

// The frame's boxes and the restore are tried under openbox (a binary built for another desktop,
// ZEL_WINDOW_MANAGER, tries only the reach).
#ifndef ZEL_WINDOW_MANAGER
TEST_P(MeterUnderOpenbox, OpensAndIsRestoredWithItsFrameOnTheScreen) {
    run([](CMeterRun& meter, zel::ui::testing::DesktopHand& hand) {
        const zel::ui::vcl::TForm& form = *meter.dialog.form();
        ASSERT_TRUE(hand.settle(form));
        QWidget* window = windowOf(form);
        EXPECT_TRUE(hand.frameOnScreen(window))
            << "opened with its frame off the screen: " << hand.where(window);
        const QRect normal = hand.geometry(window);
        hand.maximise(window);
        ASSERT_NO_FATAL_FAILURE(hand.clickBox(window, Desktop::Box::Maximise));
        EXPECT_TRUE(hand.serveUntil([&] { return !window->isMaximized() && hand.standsAt(window, normal); }))
            << "restored " << hand.where(window);
        EXPECT_TRUE(hand.frameOnScreen(window))
            << "restored with its frame off the screen: " << hand.where(window);
    });
}

// The server list that the user's click on "ZEL" opens over the dialog stands on the screen whole
// too, and closes by its close box.
TEST_P(MeterUnderOpenbox, ServerListOpensWithItsFrameOnTheScreen) {
    run([this](CMeterRun& meter, zel::ui::testing::DesktopHand& hand) {
        const zel::ui::vcl::TForm& form = *meter.dialog.form();
        ASSERT_TRUE(hand.settle(form));
        ASSERT_NE(meter.dialog.ServerLink(), nullptr) << "the meter reads no video server";
        // The list runs its own loop until it closes: what the user does with it runs on that loop,
        // once it is up. The watch is the script's own: a turn of it still waiting when the script
        // has ended (a failed assertion returns early) finds it gone and does nothing.
        struct Watch {
            bool checked = false;
            std::function<void()> once;
        };
        const auto watch = std::make_shared<Watch>();
        watch->once = [this, &form, &hand, mine = std::weak_ptr<Watch>(watch)] {
            const auto watch = mine.lock();
            if (!watch)
                return;
            QWidget* list = otherWindow(form);
            if (!list)
                return loop_->after(50, watch->once);
            watch->checked = true;
            EXPECT_TRUE(hand.serveUntil([&] { return hand.frameOnScreen(list); }))
                << "opened with its frame off the screen: " << hand.where(list);
            hand.clickBox(list, Desktop::Box::Close);
            // A list whose close box could not be clicked is closed all the same: its loop would
            // hold the test (and the meter) until CTest's limit.
            if (::testing::Test::HasFatalFailure())
                list->close();
        };
        loop_->after(50, watch->once);
        const std::string name = meter.dialog.GetDlgItem(1000)->control()->Name;
        QWidget* button = zel::ui::testing::widgetOf(form, name);
        ASSERT_NE(button, nullptr);
        // Brought into view first where the screen cut the dialog.
        ASSERT_EQ(zel::ui::testing::outOfSight(form, {name}), std::vector<std::string>{});
        hand.click(button->mapToGlobal(button->rect().center()));
        EXPECT_TRUE(hand.serveUntil([&] { return watch->checked && !otherWindow(form); }))
            << "the server list stays";
    });
}

#endif

// "Сохранить", "Печать" and the comment box at the dialog's right edge among them; the dialog keeps
// its own size (the least the meter takes).
TEST_P(MeterUnderOpenbox, EveryControlWithinReachByMouseAndKeyboard) {
    run([](CMeterRun& meter, zel::ui::testing::DesktopHand& hand) {
        const zel::ui::vcl::TForm& form = *meter.dialog.form();
        ASSERT_TRUE(hand.settle(form));
        zel::ui::testing::expectEveryControlWithinReach(form, hand);
        EXPECT_EQ(form.Width, 1020);
        EXPECT_EQ(form.Height, 615);
    });
}

INSTANTIATE_TEST_SUITE_P(StoredPlaces, MeterUnderOpenbox, ::testing::ValuesIn(kStored),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
