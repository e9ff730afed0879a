// The user's hand on a window that its program shows while the window manager has not put it on
// the screen yet, as a busy manager does a while later (twm frames the window first): the test
// plays such a manager on a private X server of its own. The hand turns the wheel, clicks and
// types once the screen shows the window and the window has the keyboard's focus, as the user does,
// and each act reaches the window; given before, it went to the desktop's root window and was lost.
#include "platform/os/machine_root.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/tests/desktop_hand.h"
#include "platform/ui/tests/private_display.h"
#include "platform/ui/tests/user_hands.h"
#include "platform/ui/vcl/application.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace zel::ui::vcl;

namespace {

using zel::ui::testing::DesktopHand;
using zel::ui::testing::PrivateDisplay;
using zel::ui::testing::windowOf;

[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay(PrivateDisplay::Manager::None));

// A window manager from a thread and a connection of its own: it carries out the program's moves
// and sizes as asked, and holds the windows that the program maps until the test lets them go;
// each is mapped `lateMs` after that and given the keyboard's focus, as a manager that frames a
// window first does.
class LateManager : public zel::ui::testing::X11Connection {
  public:
    explicit LateManager(int lateMs) : late_(lateMs) {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        // In force before the program shows a window: the request is checked.
        taken_ = !xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &mask));
        thread_ = std::thread([this] { run(); });
    }
    ~LateManager() {
        stop_ = true;
        thread_.join();
    }
    bool taken() const { return taken_; }
    // The windows held until now are mapped `lateMs` from now.
    void letGo() {
        const std::lock_guard<std::mutex> lock(mutex_);
        due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(late_);
    }

  private:
    void run() {
        std::vector<xcb_window_t> held;
        while (!stop_) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                if ((e->response_type & 0x7F) == XCB_MAP_REQUEST)
                    held.push_back(reinterpret_cast<xcb_map_request_event_t*>(e)->window);
                if ((e->response_type & 0x7F) == XCB_CONFIGURE_REQUEST)
                    configure(*reinterpret_cast<xcb_configure_request_event_t*>(e));
                free(e);
            }
            if (!held.empty() && isDue()) {
                for (const xcb_window_t w : held) {
                    xcb_map_window(c_, w);
                    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
                }
                held.clear();
                xcb_flush(c_);
            }
            pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
            poll(&fd, 1, 5);
        }
    }
    bool isDue() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return due_ && std::chrono::steady_clock::now() >= *due_;
    }
    // The values come in the order of their bits in the mask.
    void configure(const xcb_configure_request_event_t& r) {
        std::vector<uint32_t> values;
        const std::pair<uint16_t, uint32_t> asked[] = {
            {XCB_CONFIG_WINDOW_X, uint32_t(r.x)},
            {XCB_CONFIG_WINDOW_Y, uint32_t(r.y)},
            {XCB_CONFIG_WINDOW_WIDTH, r.width},
            {XCB_CONFIG_WINDOW_HEIGHT, r.height},
            {XCB_CONFIG_WINDOW_BORDER_WIDTH, r.border_width},
            {XCB_CONFIG_WINDOW_SIBLING, r.sibling},
            {XCB_CONFIG_WINDOW_STACK_MODE, r.stack_mode},
        };
        for (const auto& [bit, value] : asked)
            if (r.value_mask & bit)
                values.push_back(value);
        xcb_configure_window(c_, r.window, r.value_mask, values.data());
        xcb_flush(c_);
    }

    const int late_;
    bool taken_ = false;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> due_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What the hand does to the window at its middle.
struct Act {
    const char* name;
    std::function<void(DesktopHand&, QPoint)> act;
};

void PrintTo(const Act& a, std::ostream* os) {
    *os << a.name;
}

const Act kActs[] = {
    {"Wheel", [](DesktopHand& hand, QPoint at) { hand.wheel(at, false, 1); }},
    {"Click", [](DesktopHand& hand, QPoint at) { hand.click(at); }},
    {"Key", [](DesktopHand& hand, QPoint) { hand.key(zel::ui::testing::kTabKey); }},
};

class HandOnALateWindow : public ::testing::TestWithParam<Act> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(manager.taken()) << "another window manager holds the display";
        app.CreateForm(form);
        form->Caption = "Окно";
    }

    LateManager manager{300};
    zel::os::ScopedMachineRoot root;
    TApplication app;
    zel::ui::qt::QtBackend backend{app};
    DesktopHand hand{app};
    TForm* form = nullptr;
};

// Away from the pointer, which stands in the screen's middle: a key typed before the window has the
// focus goes to the root window under it.
TEST_P(HandOnALateWindow, ReachesTheWindowOnceTheScreenShowsIt) {
    form->SetBounds(40, 40, 240, 160);
    form->Show();
    QWidget* w = nullptr;
    ASSERT_TRUE(hand.serveUntil([&] { return (w = windowOf(*form)) && w->isVisible(); }));
    ASSERT_FALSE(hand.shown(w)) << "the manager did not hold the window back";
    manager.letGo();
    GetParam().act(hand, w->mapToGlobal(w->rect().center()));
    EXPECT_TRUE(hand.shown(w));
}

INSTANTIATE_TEST_SUITE_P(Acts, HandOnALateWindow, ::testing::ValuesIn(kActs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
