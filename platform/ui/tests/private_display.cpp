#include "platform/ui/tests/private_display.h"

#include "tests/process_table.h"
#include "tests/tied_child.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zel::ui::testing {

namespace {

// How often the server is started again when it ends before naming its display (the numbers that
// are taken it passes over itself).
constexpr int kServerStarts = 5;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(a);
    return atom;
}

bool hasManagerCheck(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check) {
    auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool named = p && xcb_get_property_value_length(p) == 4;
    free(p);
    return named;
}

// Waits until a window manager runs on the display: it names its check window on the root window
// once it has taken the root's windows over (waitForFraming waits for it to frame them). The wait
// ends on the root's property changes and on the manager's end, never on a clock; false when
// the manager ended first or the display went away.
bool waitForManager(pid_t manager) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const int ended = int(syscall(SYS_pidfd_open, manager, 0));
    bool runs = false;
    if (!xcb_connection_has_error(c) && ended >= 0) {
        const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        // Read after the changes are watched: a change in between still comes as an event.
        while (!(runs = hasManagerCheck(c, root, check))) {
            bool changed = false;
            while (!changed) {
                while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                    changed = changed || ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                                          reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == check);
                    free(e);
                }
                if (changed || xcb_connection_has_error(c))
                    break;
                pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {ended, POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 && errno != EINTR)
                    break;
                if (fds[1].revents)
                    break;
            }
            if (!changed)
                break;
        }
    }
    if (ended >= 0)
        close(ended);
    xcb_disconnect(c);
    return runs;
}

void stop(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

// Stops a server that leads a process group of its own with what it started (weston: its shell,
// its keyboard and its X server), and waits until all of them are gone.
void stopGroup(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Those that ended wait for the test's launcher to reap them.
    const auto groupRuns = [group = pid] {
        for (const zel::test::ProcessState& p : zel::test::runningProcesses())
            if (p.group == group)
                return true;
        return false;
    };
    for (int polls = 0; groupRuns(); ++polls) {
        if (polls == 500)
            kill(-pid, SIGKILL);
        usleep(10'000);
    }
    pid = 0;
}

// Whether the window manager lists the window among the windows it frames (_NET_CLIENT_LIST).
bool listed(xcb_connection_t* c, xcb_window_t root, xcb_atom_t list, xcb_window_t w) {
    auto* p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    bool found = false;
    if (p) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(p));
        for (int i = 0; i < xcb_get_property_value_length(p) / 4 && !found; ++i)
            found = windows[i] == w;
        free(p);
    }
    return found;
}

// Openbox names its check window before it frames the windows mapped on the display, and a window
// mapped in between is never framed nor shown. A window of the display's own is mapped until the
// manager lists it, then destroyed, and the wait ends once the manager has let it go: from then
// on a window mapped is the manager's to frame. The window is mapped again after each
// kFramingRetryMs without a change on the root window (a map the manager missed); the wait ends
// on the manager's end or after kFramingTries of those. False when the manager never framed it.
constexpr int kFramingRetryMs = 50, kFramingTries = 1200;

bool waitForFraming(pid_t manager) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const int ended = int(syscall(SYS_pidfd_open, manager, 0));
    bool framed = false;
    if (!xcb_connection_has_error(c) && ended >= 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_atom_t list = internAtom(c, "_NET_CLIENT_LIST");
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // Until the manager lists the window (wanted), or no longer does.
        const auto waitUntil = [&](bool wanted) {
            for (int tries = 0; tries < kFramingTries; ++tries) {
                xcb_flush(c);
                if (listed(c, screen->root, list, probe) == wanted)
                    return true;
                pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {ended, POLLIN, 0}};
                const int ready = poll(fds, 2, kFramingRetryMs);
                if ((ready < 0 && errno != EINTR) || fds[1].revents || xcb_connection_has_error(c))
                    return false;
                while (xcb_generic_event_t* e = xcb_poll_for_event(c))
                    free(e);
                if (wanted && ready == 0)
                    xcb_map_window(c, probe); // a map the manager missed
            }
            return false;
        };
        xcb_map_window(c, probe);
        framed = waitUntil(true);
        xcb_destroy_window(c, probe);
        framed = framed && waitUntil(false);
    }
    if (ended >= 0)
        close(ended);
    xcb_disconnect(c);
    return framed;
}

// twm names nothing on the root window as it takes the display over. A window of the display's own
// is mapped until the manager has framed it (put it in a frame window of its own), then
// destroyed: from then on a window mapped is the manager's to frame (twm frames the windows it
// finds mapped as it starts, too). The wait ends on the window's changes and on the manager's
// end, never on a clock.
bool waitForReparenting(pid_t manager) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const int ended = int(syscall(SYS_pidfd_open, manager, 0));
    bool framed = false;
    if (!xcb_connection_has_error(c) && ended >= 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t probe = xcb_generate_id(c);
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
        // Placed where it stands, as the user's own place (ICCCM's WM_NORMAL_HINTS, USPosition and
        // USSize): twm asks the user to place a window that names no place.
        const uint32_t hints[18] = {1 | 2, 0, 0, 1, 1};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        xcb_map_window(c, probe);
        xcb_flush(c);
        while (!framed && !xcb_connection_has_error(c)) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                const auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(e);
                const bool reparented = (e->response_type & 0x7F) == XCB_REPARENT_NOTIFY;
                framed = framed || (reparented && r->parent != screen->root);
                free(e);
            }
            if (framed)
                break;
            pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {ended, POLLIN, 0}};
            if ((poll(fds, 2, -1) < 0 && errno != EINTR) || fds[1].revents)
                break;
        }
        xcb_destroy_window(c, probe);
        xcb_flush(c);
    }
    if (ended >= 0)
        close(ended);
    xcb_disconnect(c);
    return framed;
}

// The X display that weston's log names once its X server listens ("xserver listening on display
// :N"), read as the log grows until then; "" when weston ended first.
std::string westonsDisplay(pid_t weston, const std::string& log) {
    static const std::string said = "xserver listening on display ";
    const int ended = int(syscall(SYS_pidfd_open, weston, 0));
    std::string display;
    for (;;) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (const size_t at = text.find(said); at != std::string::npos) {
            display = text.substr(at + said.size(), text.find('\n', at) - at - said.size());
            break;
        }
        pollfd fd{ended, POLLIN, 0};
        if (ended < 0 || (poll(&fd, 1, 10) < 0 && errno != EINTR) || fd.revents)
            break;
    }
    if (ended >= 0)
        close(ended);
    return display;
}

} // namespace

void PrivateDisplay::SetUp() {
    if (manager_ == Manager::Weston) {
        startWeston();
    } else {
        bool started = false;
        for (int i = 0; i < kServerStarts && !started; ++i)
            started = startServer();
        if (!started)
            fail("Xvfb ended before it named its display, " + std::to_string(kServerStarts) + " times");
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (manager_ != Manager::None && manager_ != Manager::Weston)
        startManager();
}

void PrivateDisplay::startWeston() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        fail("weston needs a runtime folder (XDG_RUNTIME_DIR)");
    // Its X server's sockets go where every X server's do; a folder that nothing made yet is made
    // as X servers make it.
    if (mkdir("/tmp/.X11-unix", 01777) == 0)
        chmod("/tmp/.X11-unix", 01777);
    const std::string socket = "zel-weston-" + std::to_string(getpid());
    westonLog_ = std::string(runtime) + "/" + socket + ".log";
    westonConfig_ = std::string(runtime) + "/" + socket + ".ini";
    // No panel: weston tells its X clients no work area, and its panel would stand over the title
    // bars of windows at the screen's top. Pictures of the screen (weston-screenshooter) show
    // where weston shows the windows, which its X window manager does not always tell the X
    // server (a window's frame can stand at the screen's top left there while it shows elsewhere).
    std::ofstream(westonConfig_) << "[shell]\npanel-position=none\n";
    const std::string log = "--log=" + westonLog_, width = "--width=" + std::to_string(width_),
                      height = "--height=" + std::to_string(height_), name = "--socket=" + socket,
                      config = "--config=" + westonConfig_;
    const char* argv[] = {"weston",       "--backend=headless-backend.so", "--use-pixman", "--xwayland", "--debug",
                          config.c_str(), "--idle-time=0", width.c_str(), height.c_str(), name.c_str(),
                          log.c_str(),    nullptr};
    if (zel::test::startTied(server_, argv, {.searchPath = true, .ownGroup = true}) != 0) {
        server_ = 0;
        fail("weston cannot be started (scripts/install-deps installs it)");
    }
    westonGroup_ = true;
    const std::string display = westonsDisplay(server_, westonLog_);
    if (display.empty())
        fail("weston ended before its X server listened");
    setenv("DISPLAY", display.c_str(), 1);
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    // The X server starts with the first client; its window manager then takes the display.
    if (!waitForManager(server_))
        fail("weston's X window manager never took the display");
    if (!waitForReparenting(server_))
        fail("weston never framed an X window");
}

bool PrivateDisplay::startServer() {
    int fds[2];
    if (pipe(fds) != 0)
        fail(std::string("no pipe for Xvfb's display: ") + std::strerror(errno));
    // The server picks a free display number itself and writes it to the pipe once it listens: the
    // first whose socket name in the machine's abstract socket namespace it can bind, saying "server
    // already running" for each one taken. It neither reads nor makes lock files in /tmp, so a
    // server of a test run whose /tmp is its own is passed over as any other.
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width_) + "x" + std::to_string(height_) + "x24";
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                          screen.c_str(), "-nolisten",  "tcp",      nullptr};
    // SIGTERM when the test process ends: the server removes its socket.
    const int spawned = zel::test::startTied(server_, argv, {.searchPath = true, .closed = fds[0]});
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        server_ = 0;
        fail("Xvfb cannot be started (scripts/install-deps installs it)");
    }
    // The number, or the end of the pipe when the server ended without one.
    std::string display;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(fds[0]);
    if (display.empty()) {
        stop(server_);
        return false;
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return true;
}

void PrivateDisplay::startManager() {
    if (manager_ == Manager::Twm) {
        // In the C locale: its fonts in another one name character sets that the X server's fonts
        // lack, a warning each.
        std::vector<std::string> env{"LC_ALL=C"};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("LC_ALL=", 0) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* wm[] = {"twm", nullptr};
        if (zel::test::startTied(manager_pid_, wm, {.searchPath = true, .env = envp.data()}) != 0) {
            manager_pid_ = 0;
            fail("twm cannot be started (scripts/install-deps installs it)");
        }
        if (!waitForReparenting(manager_pid_))
            fail("twm ended before it framed a window");
        return;
    }
    // Its own session manager and no start-up programs: only the window manager.
    const char* wm[] = {"openbox", "--sm-disable", nullptr};
    if (zel::test::startTied(manager_pid_, wm, {.searchPath = true}) != 0) {
        manager_pid_ = 0;
        fail("openbox cannot be started (scripts/install-deps installs it)");
    }
    if (!waitForManager(manager_pid_))
        fail("openbox ended before it took the display");
    if (!waitForFraming(manager_pid_))
        fail("openbox never framed a window");
}

void PrivateDisplay::fail(const std::string& why) {
    std::fprintf(stderr, "The private display cannot start: %s\n", why.c_str());
    std::fflush(stderr);
    TearDown();
    std::exit(EXIT_FAILURE);
}

void PrivateDisplay::TearDown() {
    stop(manager_pid_);
    if (westonGroup_)
        stopGroup(server_);
    stop(server_);
    for (const std::string& file : {westonLog_, westonConfig_})
        if (!file.empty())
            unlink(file.c_str());
}

} // namespace zel::ui::testing
