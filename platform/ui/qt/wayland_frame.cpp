#include "platform/ui/qt/wayland_frame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <wayland-client.h>

#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>

namespace zel::ui::qt {

namespace {

// A compositor answers at once; one stalled this long is taken for one that will not answer.
constexpr auto kAnswerWait = std::chrono::seconds(2);

// The compositor's globals that the question needs, bound on the question's connection.
struct Globals {
    wl_compositor* compositor = nullptr;
    xdg_wm_base* shell = nullptr;
    zxdg_decoration_manager_v1* decorations = nullptr;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        g->compositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        // The fourth version tells a window its bounds.
        g->shell = static_cast<xdg_wm_base*>(
            wl_registry_bind(registry, name, &xdg_wm_base_interface, std::min<uint32_t>(version, 4)));
    else if (std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0)
        g->decorations = static_cast<zxdg_decoration_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1));
}
void globalRemoved(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{global, globalRemoved};

void ping(void*, xdg_wm_base* shell, uint32_t serial) {
    xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener kShell{ping};

// What the compositor told the question's window by its first configure.
struct Told {
    QSize bounds, size;
    bool configured = false;
};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    static_cast<Told*>(data)->size = QSize(width, height);
}
void toplevelClose(void*, xdg_toplevel*) {}
void toplevelBounds(void* data, xdg_toplevel*, int32_t width, int32_t height) {
    static_cast<Told*>(data)->bounds = QSize(width, height);
}
const xdg_toplevel_listener kToplevel{toplevelConfigure, toplevelClose, toplevelBounds, nullptr};

void surfaceConfigure(void* data, xdg_surface*, uint32_t) {
    static_cast<Told*>(data)->configured = true;
}
const xdg_surface_listener kSurface{surfaceConfigure};

void decorationConfigure(void*, zxdg_toplevel_decoration_v1*, uint32_t) {}
const zxdg_toplevel_decoration_v1_listener kDecoration{decorationConfigure};

// Serves the connection until `done` holds; false when the connection broke or the compositor
// said nothing for kAnswerWait.
template <class Done> bool serveUntil(wl_display* display, Done done) {
    const auto until = std::chrono::steady_clock::now() + kAnswerWait;
    while (!done()) {
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        if (done()) {
            wl_display_cancel_read(display);
            break;
        }
        wl_display_flush(display);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&fd, 1, int(left.count())) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR)
                continue;
            return false;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return false;
    }
    return true;
}

// A window that asks the compositor to decorate it where the compositor does and that is never
// mapped (nothing is ever attached to its surface), maximised where asked: what the compositor
// tells it by its first configure.
std::optional<Told> ask(wl_display* display, const Globals& g, bool titled, bool maximised) {
    Told told;
    wl_surface* surface = wl_compositor_create_surface(g.compositor);
    xdg_surface* role = xdg_wm_base_get_xdg_surface(g.shell, surface);
    xdg_surface_add_listener(role, &kSurface, &told);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(role);
    xdg_toplevel_add_listener(toplevel, &kToplevel, &told);
    zxdg_toplevel_decoration_v1* decoration = nullptr;
    if (g.decorations && titled) {
        decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(g.decorations, toplevel);
        zxdg_toplevel_decoration_v1_add_listener(decoration, &kDecoration, nullptr);
        zxdg_toplevel_decoration_v1_set_mode(decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    }
    if (maximised)
        xdg_toplevel_set_maximized(toplevel);
    wl_surface_commit(surface);
    const bool answered = serveUntil(display, [&] { return told.configured; });
    if (decoration)
        zxdg_toplevel_decoration_v1_destroy(decoration);
    xdg_toplevel_destroy(toplevel);
    xdg_surface_destroy(role);
    wl_surface_destroy(surface);
    wl_display_flush(display);
    return answered ? std::optional<Told>(told) : std::nullopt;
}

// Qt's own decoration of a window of the widget's flags, which Qt makes as the window is shown:
// a window shown and withdrawn at once has nothing drawn in it, and the compositor maps no window
// that has nothing to show.
QMargins qtDecoration(const QWidget& unshown) {
    QWindow probe;
    probe.setFlags(unshown.windowFlags());
    probe.resize(unshown.size());
    probe.setVisible(true);
    const QMargins margins = probe.frameMargins();
    probe.setVisible(false);
    return margins;
}

} // namespace

bool onWayland() {
    return QGuiApplication::platformName().startsWith("wayland");
}

std::optional<QSize> askCompositorRoom(bool titled) {
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return QSize();
    Globals g;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &g);
    bool listed = false;
    wl_callback* sync = wl_display_sync(display);
    static const wl_callback_listener kSynced{
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(sync, &kSynced, &listed);
    std::optional<QSize> room;
    if (serveUntil(display, [&] { return listed; })) {
        room = QSize();
        if (g.compositor && g.shell) {
            xdg_wm_base_add_listener(g.shell, &kShell, nullptr);
            const std::optional<Told> normal = ask(display, g, titled, false);
            room = normal ? std::optional<QSize>(normal->bounds) : std::nullopt;
            // No bounds told (a compositor of xdg-shell's earlier versions): a maximised window
            // takes the room.
            if (normal && normal->bounds.isEmpty()) {
                const std::optional<Told> maximised = ask(display, g, titled, true);
                room = maximised ? std::optional<QSize>(maximised->size) : std::nullopt;
            }
        }
    }
    if (g.decorations)
        zxdg_decoration_manager_v1_destroy(g.decorations);
    if (g.shell)
        xdg_wm_base_destroy(g.shell);
    if (g.compositor)
        wl_compositor_destroy(g.compositor);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return room;
}

std::optional<QMargins> askWaylandFrame(const QWidget& unshown) {
    const QMargins own = qtDecoration(unshown);
    const std::optional<QSize> room = askCompositorRoom(!(unshown.windowFlags() & Qt::FramelessWindowHint));
    if (!room)
        return std::nullopt;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize area = screen ? screen->availableGeometry().size() : QSize();
    const int wide = room->width() > 0 ? std::max(0, area.width() - room->width()) : 0;
    const int tall = room->height() > 0 ? std::max(0, area.height() - room->height()) : 0;
    return own + QMargins(wide / 2, tall, wide - wide / 2, 0);
}

} // namespace zel::ui::qt
