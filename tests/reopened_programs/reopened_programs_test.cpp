// The programs as their user runs them, opened and closed by the window manager's close box six
// times in a row on the desktops users have and the small screens the windows meet: each opening
// shows the window at the size and place of the first, in a frame of the first's size and place,
// and what the program stores of its window (the meter's place and size, read with the registry
// tool as its user would read them) is the same after every closing, the form's own size and never
// one grown by a scroll bar the window added.
#include "platform/os/machine_root.h"
#include "platform/ui/tests/desktop_user.h"
#include "platform/ui/tests/private_display.h"
#include "tests/idle_windows/live_board_window.h"
#include "tests/tied_child.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using zel::ui::testing::Desktop;
using zel::ui::testing::PrivateDisplay;

// A bound that only ends a hang: a program's start on a busy machine (ZelTest starts its driver
// host and the simulated boards) and a desktop's answer take what the machine gives them.
constexpr auto kHang = std::chrono::seconds(120);
constexpr int kOpenings = 6;

struct Program {
    const char* name;
    const char* path;
    // Started on the default simulated installation (ZelTest shows its boards).
    bool onDefaultMachine;
    // The registry key where the program stores its window ("mx", "my", "mw", "mh", "maximized"),
    // and the size of its form, which it stores where the user did not size the window.
    const char* placementKey;
    int formWidth, formHeight;
};

const Program kPrograms[] = {
    {"ZEL_SGM", ZEL_SGM_PATH, false, "HKLM\\software\\qx\\ZEL_SGM", 1020, 615},
    {"AviTitler", AVITITLER_PATH, false, nullptr, 0, 0},
    {"ZelTest", ZELTEST_PATH, true, nullptr, 0, 0},
};

struct Case {
    const char* name;
    PrivateDisplay::Manager manager;
    int width, height;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

using M = PrivateDisplay::Manager;
// Each desktop on the screens where it does something of its own to windows larger than the
// screen: one that cuts them both ways (800 x 600), in height only (1024 x 600), and 1024 x 768,
// which the meter's dialog just fits with a thin frame and overflows in width with weston's (whose
// window then gets a horizontal scroll bar). Kwin and mutter maximise a window larger than the
// screen; twm and kwin tell no frame before a window shows, nor weston, which places a frame only
// after it showed the window (a window sized by its frame before that stood at the frame's first
// place).
const Case kCases[] = {
    {"Openbox800x600", M::Openbox, 800, 600},       {"Openbox1024x600", M::Openbox, 1024, 600},
    {"Openbox1024x768", M::Openbox, 1024, 768},     {"Twm800x600", M::Twm, 800, 600},
    {"Twm1024x600", M::Twm, 1024, 600},             {"Twm1024x768", M::Twm, 1024, 768},
    {"Kwin800x600", M::Kwin, 800, 600},             {"Kwin1024x600", M::Kwin, 1024, 600},
    {"Kwin1024x768", M::Kwin, 1024, 768},           {"KwinWayland800x600", M::KwinWayland, 800, 600},
    {"KwinWayland1024x600", M::KwinWayland, 1024, 600}, {"KwinWayland1024x768", M::KwinWayland, 1024, 768},
    {"Mutter800x600", M::Mutter, 800, 600},         {"Mutter1024x600", M::Mutter, 1024, 600},
    {"Mutter1024x768", M::Mutter, 1024, 768},       {"Weston800x600", M::Weston, 800, 600},
    {"Weston1024x600", M::Weston, 1024, 600},       {"Weston1024x768", M::Weston, 1024, 768},
};

std::string text(const QRect& r) {
    return QString::asprintf("%d,%d %dx%d", r.x(), r.y(), r.width(), r.height()).toStdString();
}

// What the X server shows of one opening: the window's own area and its frame's.
struct Seen {
    QRect window, frame;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "window " << text(s.window) << ", frame " << text(s.frame);
}

// A program's window found on the X server by its process: the first shown top-level window (by
// the tree's depth, so a frame's client before any window inside it) that bears the process's id.
class ProgramWindows : public Desktop {
  public:
    xcb_window_t shownWindowOf(pid_t pid) {
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        std::deque<xcb_window_t> next{root_};
        while (!next.empty()) {
            const xcb_window_t w = next.front();
            next.pop_front();
            if (w != root_ && shownTopLevel(w) && pidOf(w, pidAtom) == uint32_t(pid))
                return w;
            auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
            if (!tree)
                continue;
            const xcb_window_t* children = xcb_query_tree_children(tree);
            next.insert(next.end(), children, children + xcb_query_tree_children_length(tree));
            free(tree);
        }
        return XCB_WINDOW_NONE;
    }
    // The close box of the window's frame: the manager sends the window WM_DELETE_WINDOW.
    void closeBox(xcb_window_t w) { send(w, w, atom("WM_PROTOCOLS"), {atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME}); }
    Seen seen(xcb_window_t w) { return {geometry(w), frame(w)}; }

  private:
    bool shownTopLevel(xcb_window_t w) {
        auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect;
        free(a);
        return shown;
    }
    uint32_t pidOf(xcb_window_t w, xcb_atom_t pidAtom) {
        auto* p = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const uint32_t pid = p && xcb_get_property_value_length(p) == 4
                                 ? *static_cast<const uint32_t*>(xcb_get_property_value(p))
                                 : 0;
        free(p);
        return pid;
    }
};

// A program started from the test, tied to it.
pid_t start(const char* path) {
    const char* argv[] = {path, nullptr};
    pid_t pid = -1;
    return zel::test::startTied(pid, argv) == 0 ? pid : -1;
}

// The exit code of a program started from the test once it ended within `bound` (128 + the signal
// that ended it); nullopt while it runs.
std::optional<int> ended(pid_t pid, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The values of a registry key as the registry tool lists them ("name  REG_SZ  data" lines).
std::map<std::string, std::string> storedValues(const char* key) {
    int out[2];
    if (pipe(out) != 0)
        return {};
    const char* argv[] = {REG_TOOL_PATH, "query", key, nullptr};
    pid_t pid = -1;
    const int started = zel::test::startTied(pid, argv, {.output = out[1], .closed = out[0]});
    close(out[1]);
    std::string listing;
    char buffer[4096];
    for (ssize_t n; started == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        listing.append(buffer, size_t(n));
    close(out[0]);
    if (started == 0)
        ended(pid, kHang);
    std::map<std::string, std::string> values;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, type, data;
        if (words >> name >> type && type.rfind("REG_", 0) == 0) {
            std::getline(words >> std::ws, data);
            values[name] = data;
        }
    }
    return values;
}

class ReopenedPrograms : public ::testing::TestWithParam<Case> {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "reopened_programs_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv); // the desktop's waits pass Qt's events on
    }
    void SetUp() override {
        display_.SetUp();
        desktop_ = std::make_unique<ProgramWindows>();
    }
    void TearDown() override {
        desktop_.reset();
        display_.TearDown();
    }

    // One opening: the program started, its window shown and settled (the program and the
    // manager have carried out all they had to do and the window stands still), closed by the
    // close box; what the X server showed, nullopt where the program did not show its window or
    // did not end with exit code 0.
    std::optional<Seen> open(const Program& program) {
        const pid_t pid = start(program.path);
        if (pid <= 0) {
            ADD_FAILURE() << program.name << " did not start";
            return std::nullopt;
        }
        const auto end = std::chrono::steady_clock::now() + kHang;
        xcb_window_t w = XCB_WINDOW_NONE;
        std::optional<int> code;
        while ((w = desktop_->shownWindowOf(pid)) == XCB_WINDOW_NONE && std::chrono::steady_clock::now() < end &&
               !(code = ended(pid, std::chrono::milliseconds(50)))) {
        }
        std::optional<Seen> seen;
        if (w != XCB_WINDOW_NONE) {
            Seen last{};
            for (int stillRounds = 0; stillRounds < 2 && std::chrono::steady_clock::now() < end;) {
                const bool caughtUp = desktop_->answers(w) && desktop_->managerCaughtUp();
                const Seen now = desktop_->seen(w);
                stillRounds = caughtUp && now == last ? stillRounds + 1 : 0;
                last = now;
            }
            seen = last;
            desktop_->closeBox(w);
        } else {
            ADD_FAILURE() << program.name << " showed no window";
            if (!code)
                kill(pid, SIGTERM);
        }
        if (!code)
            code = ended(pid, kHang);
        // The manager is done with the closed window before the next opens (kwin places a new
        // window clear of one it still holds).
        desktop_->managerCaughtUp();
        if (code != 0) {
            ADD_FAILURE() << program.name << (code ? " ended with " + std::to_string(*code) : " did not end");
            if (!code)
                kill(pid, SIGKILL), ended(pid, kHang);
            return std::nullopt;
        }
        return seen;
    }

    PrivateDisplay display_{GetParam().manager, GetParam().width, GetParam().height};
    std::unique_ptr<ProgramWindows> desktop_;
};

TEST_P(ReopenedPrograms, EachOpeningStandsAsTheFirstAndStoresTheSame) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        zel::os::ScopedMachineRoot root;
        if (program.onDefaultMachine)
            zel_idle::installDefaultMachine(ZEL_SOURCE_DIR);
        std::optional<Seen> first;
        std::map<std::string, std::string> firstStored;
        for (int i = 0; i < kOpenings; ++i) {
            const std::optional<Seen> seen = open(program);
            if (!seen)
                break;
            std::printf("%s opening %d: %s\n", program.name, i + 1, (std::ostringstream() << *seen).str().c_str());
            if (!first)
                first = seen;
            EXPECT_EQ(*seen, *first) << program.name << " opening " << i + 1;
            if (!program.placementKey)
                continue;
            const auto stored = storedValues(program.placementKey);
            std::string listed;
            for (const auto& [name, value] : stored)
                listed += name + "=" + value + " ";
            std::printf("%s stored after closing %d: %s\n", program.name, i + 1, listed.c_str());
            // A window the desktop maximised (one larger than the screen, under kwin and mutter)
            // stores only that; a normal one its place and size, the size its form's.
            const bool maximised = stored.count("maximized") && stored.at("maximized") == "1";
            EXPECT_TRUE(stored.count("maximized")) << "after closing " << i + 1;
            for (const char* name : {"mx", "my", "mw", "mh"})
                EXPECT_TRUE(maximised || stored.count(name)) << name << " not stored after closing " << i + 1;
            for (const auto& [name, size] : {std::pair{"mw", program.formWidth}, std::pair{"mh", program.formHeight}}) {
                if (stored.count(name)) {
                    EXPECT_EQ(stored.at(name), std::to_string(size)) << name << " after closing " << i + 1;
                }
            }
            if (i == 0)
                firstStored = stored;
            EXPECT_EQ(stored, firstStored) << "after closing " << i + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, ReopenedPrograms, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
