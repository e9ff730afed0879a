#include "platform/ui/tests/private_display.h"

#include "tests/process_table.h"
#include "tests/tied_child.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <fcntl.h>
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

// How often a server (Xvfb, weston) is started again when it ends before naming its display (the
// numbers that are taken Xvfb passes over itself).
constexpr int kServerStarts = 5;

// The user's desktop around nested weston's window, right of it and below it: the pointer rests
// there while weston opens and comes into weston's window from there, as on a user's desktop.
// weston's x11 output takes the pointer's place only as the pointer comes into its window and moves
// it by each later move's distance from then on; a pointer already in the window when weston maps
// it comes in before weston has drawn its output, whose place on the screen weston then does not
// know yet, and weston's pointer stays in the screen's top left corner whatever the mouse does.
constexpr int kAroundNestedWeston = 32;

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

// Asks `target` (a process, or a process group where negative) to end and reaps `pid`, killing
// the target where `pid` has not ended within 30 s (a server ends in far less on a busy machine,
// and one killed leaves its socket). twm at times never hears the request: a SIGTERM that comes as
// it goes to wait for the X server is taken with the server's next event, which no one sends once
// the test is over.
void endAndReap(pid_t target, pid_t pid) {
    kill(target, SIGTERM);
    for (int polls = 0; waitpid(pid, nullptr, WNOHANG) == 0; ++polls) {
        if (polls == 3000)
            kill(target, SIGKILL);
        usleep(10'000);
    }
}

void stop(pid_t& pid) {
    if (pid <= 0)
        return;
    endAndReap(pid, pid);
    pid = 0;
}

// Stops a server that leads a process group of its own with what it started (weston: its shell,
// its keyboard and its X server), and waits until all of them are gone.
void stopGroup(pid_t& pid) {
    if (pid <= 0)
        return;
    endAndReap(-pid, pid);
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

// Text that a program writes to a file once it is ready (its log, or a file a program it starts
// writes), read as the file grows until `pattern` matches: its first group, or "" when the
// program ended first.
std::string awaitText(pid_t program, const std::string& file, const std::regex& pattern) {
    const int ended = int(syscall(SYS_pidfd_open, program, 0));
    std::string found;
    for (;;) {
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (std::smatch m; std::regex_search(text, m, pattern)) {
            found = m[1];
            break;
        }
        pollfd fd{ended, POLLIN, 0};
        if (ended < 0 || (poll(&fd, 1, 10) < 0 && errno != EINTR) || fd.revents)
            break;
    }
    if (ended >= 0)
        close(ended);
    return found;
}

// weston's X server takes the lowest display number that has no lock file, and weston dies where
// that number's socket is another user's, left behind by an X server that ended without removing
// it: weston may neither remove it nor bind its own there. Such numbers are held by a lock of the
// test's own (its process's, as X servers write theirs) until weston has taken one; the locks made.
std::vector<std::string> holdOthersDisplays() {
    std::vector<std::string> held;
    if (geteuid() == 0)
        return held;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp/.X11-unix", error)) {
        const std::string name = entry.path().filename().string();
        struct stat st {};
        if (name.size() < 2 || name[0] != 'X' || name.find_first_not_of("0123456789", 1) != std::string::npos ||
            lstat(entry.path().c_str(), &st) != 0 || st.st_uid == geteuid())
            continue;
        const std::string lock = "/tmp/.X" + name.substr(1) + "-lock";
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0)
            continue;
        char pid[12];
        std::snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
        const bool written = write(fd, pid, 11) == 11;
        close(fd);
        if (written)
            held.push_back(lock);
        else
            unlink(lock.c_str());
    }
    return held;
}

// The last `count` lines of a file, which the display's teardown removes: a log's end for a message.
std::string lastLines(const std::string& file, size_t count) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string end;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        end += lines[i] + "\n";
    return end;
}

// A program along PATH, or "" where there is none.
std::string along(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t from = 0; from <= folders.size();) {
        const size_t to = std::min(folders.find(':', from), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(from, to - from)) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        from = to + 1;
    }
    return "";
}

// This process's environment with `set` ("NAME=value") in place of what it had of those names.
std::vector<std::string> environmentWith(const std::vector<std::string>& set) {
    std::vector<std::string> env = set;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (std::none_of(set.begin(), set.end(), [&](const std::string& s) { return s.rfind(name + "=", 0) == 0; }))
            env.push_back(entry);
    }
    return env;
}

// argv-style pointers into `strings`, ended by a null.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

} // namespace

std::string PrivateDisplay::inputDisplay() {
    const char* input = std::getenv("ZEL_TEST_INPUT_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    return input && *input ? input : display ? display : "";
}

void PrivateDisplay::SetUp() {
    unsetenv("ZEL_TEST_INPUT_DISPLAY");
    const bool wayland = manager_ == Manager::Weston || manager_ == Manager::WestonNested ||
                         manager_ == Manager::KwinWayland || manager_ == Manager::Mutter;
    if (qt_ == Platform::Wayland && !wayland)
        fail("Qt's wayland platform needs a Wayland desktop (weston, kwin_wayland or mutter)");
    if (manager_ != Manager::Weston) {
        bool started = false;
        for (int i = 0; i < kServerStarts && !started; ++i)
            started = startServer();
        if (!started)
            fail("Xvfb ended before it named its display, " + std::to_string(kServerStarts) + " times");
    }
    if (manager_ == Manager::Weston || manager_ == Manager::WestonNested)
        startWeston();
    if (manager_ == Manager::Kwin || manager_ == Manager::KwinWayland || manager_ == Manager::Mutter)
        startSession();
    if (manager_ == Manager::KwinWayland || manager_ == Manager::Mutter)
        startCompositor();
    setenv("QT_QPA_PLATFORM", qt_ == Platform::Wayland ? "wayland" : "xcb", 1);
    // weston's headless output has no seat (no keyboard, no pointer), which a desktop always has:
    // Qt's wayland text input asks the seat's keyboard for each edit that takes the focus and
    // crashes without one. The tests' keys are Qt's own events there; Qt composes them as on X11.
    if (qt_ == Platform::Wayland && manager_ == Manager::Weston)
        setenv("QT_IM_MODULE", "compose", 1);
    if (manager_ == Manager::Openbox || manager_ == Manager::Twm || manager_ == Manager::Kwin)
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
    // Nested, weston shows its output in a window of the Xvfb (DISPLAY), at its top left, and
    // reads the user's mouse and keyboard from there; it and its X server end with its group.
    const bool nested = manager_ == Manager::WestonNested;
    const char* backend = nested ? "--backend=x11-backend.so" : "--backend=headless-backend.so";
    const char* argv[] = {"weston",       backend,         "--use-pixman", "--xwayland",   "--debug",
                          config.c_str(), "--idle-time=0", width.c_str(),  height.c_str(), name.c_str(),
                          log.c_str(),    nullptr};
    pid_t& weston = nested ? manager_pid_ : server_;
    managerGroup_ = nested;
    if (nested)
        restPointerBesideWeston();
    // Another test of the same user releases the display numbers it held once its own weston
    // listened: a number it held while this test looked is free again by the time this weston picks
    // one, and that weston dies on the other user's socket. It is started again on a new look.
    std::string display;
    for (int i = 0; i < kServerStarts && display.empty(); ++i) {
        unlink(westonLog_.c_str());
        const std::vector<std::string> held = holdOthersDisplays();
        const int started = zel::test::startTied(weston, argv, {.searchPath = true, .ownGroup = true});
        if (started == 0)
            display = awaitText(weston, westonLog_, std::regex("xserver listening on display (:[0-9]+)"));
        for (const std::string& lock : held)
            unlink(lock.c_str());
        if (started != 0) {
            weston = 0;
            fail("weston cannot be started (scripts/install-deps installs it)");
        }
        if (display.empty())
            stopGroup(weston);
    }
    if (display.empty())
        fail("weston ended before its X server listened, " + std::to_string(kServerStarts) +
             " times; the end of its log:\n" + lastLines(westonLog_, 12));
    if (nested)
        setenv("ZEL_TEST_INPUT_DISPLAY", std::getenv("DISPLAY"), 1);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    // The X server starts with the first client; its window manager then takes the display.
    if (!waitForManager(weston))
        fail("weston's X window manager never took the display");
    if (!waitForReparenting(weston))
        fail("weston never framed an X window");
}

void PrivateDisplay::startSession() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-desktop-XXXXXX";
    if (!mkdtemp(folder.data()))
        fail("no folder for the desktop's session: " + std::string(std::strerror(errno)));
    session_ = folder;
    for (const char* sub : {"home", "config", "data", "cache", "state", "runtime"})
        if (mkdir((session_ + "/" + sub).c_str(), 0700) != 0)
            fail("no folder for the desktop's session: " + std::string(std::strerror(errno)));
    int fds[2];
    if (pipe(fds) != 0)
        fail(std::string("no pipe for the session bus's address: ") + std::strerror(errno));
    const std::string address = "--address=unix:path=" + session_ + "/runtime/bus",
                      tell = "--print-address=" + std::to_string(fds[1]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(), tell.c_str(), nullptr};
    // In the desktop's own folders, in a group of its own: the services it starts for the desktop
    // (KDE's shortcut keeper) keep their settings there and end with it.
    std::vector<std::string> env = sessionEnvironment();
    std::vector<char*> envp = pointers(env);
    const int spawned = zel::test::startTied(
        bus_, argv, {.searchPath = true, .closed = fds[0], .env = envp.data(), .ownGroup = true});
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        bus_ = 0;
        fail("dbus-daemon cannot be started (scripts/install-deps installs it)");
    }
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        busAddress_ += c;
    close(fds[0]);
    if (busAddress_.empty())
        fail("the desktop's session bus ended before it named its address");
}

std::vector<std::string> PrivateDisplay::sessionEnvironment() const {
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::vector<std::string> set{"HOME=" + session_ + "/home",
                                 "XDG_CONFIG_HOME=" + session_ + "/config",
                                 "XDG_DATA_HOME=" + session_ + "/data",
                                 "XDG_CACHE_HOME=" + session_ + "/cache",
                                 "XDG_STATE_HOME=" + session_ + "/state",
                                 "XDG_RUNTIME_DIR=" + session_ + "/runtime",
                                 "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
                                 "DISPLAY=" + display,
                                 // Compositing off on X11, as on most machines without a GPU; a
                                 // nested compositor draws in software.
                                 manager_ == Manager::Kwin ? "KWIN_COMPOSE=N" : "KWIN_COMPOSE=Q",
                                 "MUTTER_DEBUG_DUMMY_MODE_SPECS=" + std::to_string(width_) + "x" +
                                     std::to_string(height_),
                                 "LC_ALL=C"};
    std::vector<std::string> env = environmentWith(set);
    std::erase_if(env, [](const std::string& e) {
        return e.rfind("QT_QPA_PLATFORM=", 0) == 0 || e.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
               e.rfind("XAUTHORITY=", 0) == 0;
    });
    return env;
}

void PrivateDisplay::startCompositor() {
    const std::string outer = std::getenv("DISPLAY"), runtime = session_ + "/runtime";
    std::vector<std::string> env = sessionEnvironment();
    std::vector<char*> envp = pointers(env);
    std::string socket, log = session_ + "/compositor.log", told;
    std::vector<std::string> args;
    if (manager_ == Manager::KwinWayland) {
        // A copy of its own: the installed binary carries file capabilities, which a container's
        // processes may not take on.
        const std::string installed = along("kwin_wayland"), copy = session_ + "/kwin_wayland";
        std::error_code error;
        if (installed.empty() || !std::filesystem::copy_file(installed, copy, error))
            fail("kwin_wayland cannot be started (scripts/install-deps installs it)");
        // kwin starts the programs it is given once its XWayland listens, with DISPLAY set: this
        // one writes it down for the test.
        told = session_ + "/display";
        std::ofstream(session_ + "/tell") << "#!/bin/sh\nprintf '%s\\n' \"$DISPLAY\" > \"" << told
                                          << ".new\" && mv \"" << told << ".new\" \"" << told << "\"\n";
        chmod((session_ + "/tell").c_str(), 0700);
        socket = "zel-kwin";
        args = {copy,     "--x11-display", outer,  "--xwayland", "--width", std::to_string(width_),
                "--height", std::to_string(height_), "--socket", socket, "--no-lockscreen",
                "--no-global-shortcuts", session_ + "/tell"};
    } else {
        socket = "zel-mutter";
        args = {"mutter", "--nested", "--wayland", "--wayland-display=" + socket};
    }
    std::vector<char*> argv = pointers(args);
    managerGroup_ = true;
    if (zel::test::startTied(manager_pid_, argv.data(),
                             {.searchPath = true, .log = log.c_str(), .env = envp.data(), .ownGroup = true}) != 0) {
        manager_pid_ = 0;
        fail(args[0] + " cannot be started (scripts/install-deps installs it)");
    }
    const std::string display =
        manager_ == Manager::KwinWayland
            ? awaitText(manager_pid_, told, std::regex("(:[0-9]+)\n"))
            : awaitText(manager_pid_, log, std::regex("Using public X11 display (:[0-9]+)"));
    if (display.empty())
        fail("the compositor ended before its XWayland listened; the end of its log:\n" + lastLines(log, 12));
    // mutter's XWayland asks for the key it wrote into its runtime folder.
    for (const auto& entry : std::filesystem::directory_iterator(runtime))
        if (entry.path().filename().string().rfind(".mutter-Xwaylandauth", 0) == 0)
            setenv("XAUTHORITY", entry.path().c_str(), 1);
    setenv("ZEL_TEST_INPUT_DISPLAY", outer.c_str(), 1);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("WAYLAND_DISPLAY", (runtime + "/" + socket).c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    if (!waitForManager(manager_pid_))
        fail("the compositor's X window manager never took the display");
    if (!waitForReparenting(manager_pid_))
        fail("the compositor never framed an X window");
}

void PrivateDisplay::restPointerBesideWeston() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const int beside = kAroundNestedWeston / 2;
        xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, int16_t(width_ + beside), int16_t(height_ + beside));
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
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
    const int around = manager_ == Manager::WestonNested ? kAroundNestedWeston : 0;
    const std::string screen = std::to_string(width_ + around) + "x" + std::to_string(height_ + around) + "x24";
    // The desktop around nested weston stays as it is between its clients: a server that resets
    // once its last client left puts the pointer back in the screen's middle.
    std::vector<const char*> argv{"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp"};
    if (around)
        argv.push_back("-noreset");
    argv.push_back(nullptr);
    // SIGTERM when the test process ends: the server removes its socket.
    const int spawned = zel::test::startTied(server_, argv.data(), {.searchPath = true, .closed = fds[0]});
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

void PrivateDisplay::writeTwmSettings() {
    std::ifstream system("/etc/X11/twm/system.twmrc");
    if (!system)
        fail("twm's settings (/etc/X11/twm/system.twmrc) cannot be read (scripts/install-deps installs twm)");
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zel-twmrc-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        fail("no file for twm's settings: " + std::string(std::strerror(errno)));
    close(fd);
    twmSettings_ = path;
    if (!(std::ofstream(path) << system.rdbuf() << "\nOpaqueMove\nNoGrabServer\n"))
        fail("twm's settings cannot be written to " + path);
}

void PrivateDisplay::startManager() {
    const auto run = [&](std::vector<std::string> args, std::vector<std::string> env, const char* name) {
        std::vector<char*> argv = pointers(args), envp = pointers(env);
        if (zel::test::startTied(manager_pid_, argv.data(),
                                 {.searchPath = true, .env = envp.data(), .ownGroup = managerGroup_}) != 0) {
            manager_pid_ = 0;
            fail(std::string(name) + " cannot be started (scripts/install-deps installs it)");
        }
    };
    if (manager_ == Manager::Twm) {
        // The system's settings with windows moved whole: twm's outline move holds the X server
        // until the button goes up, and no hand of a test's reaches the server meanwhile.
        writeTwmSettings();
        // In the C locale: its fonts in another one name character sets that the X server's fonts
        // lack, a warning each.
        run({"twm", "-f", twmSettings_}, environmentWith({"LC_ALL=C"}), "twm");
        if (!waitForReparenting(manager_pid_))
            fail("twm ended before it framed a window");
        return;
    }
    if (manager_ == Manager::Kwin) {
        managerGroup_ = true;
        run({"kwin_x11"}, sessionEnvironment(), "kwin_x11");
    } else {
        // Its own session manager and no start-up programs: only the window manager.
        run({"openbox", "--sm-disable"}, environmentWith({}), "openbox");
    }
    if (!waitForManager(manager_pid_))
        fail("the window manager ended before it took the display");
    if (!waitForFraming(manager_pid_))
        fail("the window manager never framed a window");
}

void PrivateDisplay::fail(const std::string& why) {
    std::fprintf(stderr, "The private display cannot start: %s\n", why.c_str());
    std::fflush(stderr);
    TearDown();
    std::exit(EXIT_FAILURE);
}

void PrivateDisplay::TearDown() {
    // Qt on the compositor takes the compositor's end for a fault and ends the process at once:
    // the application goes first.
    if (qt_ == Platform::Wayland)
        delete QCoreApplication::instance();
    // A compositor ends its XWayland itself, which then removes its socket and lock from /tmp;
    // what it started and left is ended with its group.
    if (managerGroup_ && manager_pid_ > 0) {
        const pid_t group = manager_pid_;
        stop(manager_pid_);
        manager_pid_ = group;
        stopGroup(manager_pid_);
    }
    stop(manager_pid_);
    stopGroup(bus_);
    if (manager_ == Manager::Weston)
        stopGroup(server_);
    stop(server_);
    std::vector<std::string> ownFiles{westonLog_, westonConfig_, twmSettings_};
    if (!westonLog_.empty()) {
        // A weston that died leaves its Wayland socket and the socket's lock behind, named as its
        // log without ".log".
        const std::string socket = westonLog_.substr(0, westonLog_.size() - std::string(".log").size());
        ownFiles.insert(ownFiles.end(), {socket, socket + ".lock"});
    }
    for (const std::string& file : ownFiles)
        if (!file.empty())
            unlink(file.c_str());
    if (!session_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(session_, ignored);
        session_.clear();
    }
}

} // namespace zel::ui::testing
