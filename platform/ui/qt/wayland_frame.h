#pragma once
// The frame around a top-level window on Qt's wayland platform, where no program places its windows
// nor learns where the compositor shows them, and where the screen's available geometry is the
// whole output: what a window takes of the screen besides its own area. Two parts make it: the
// decoration that Qt draws itself where the compositor leaves that to the program (its title bar
// and borders: weston, mutter), and what the compositor keeps around a window (its own title bar
// where it decorates windows itself, as kwin does, and the panels of the desktop).
#include <QMargins>
#include <QSize>

#include <optional>

class QWidget;

namespace zel::ui::qt {

// Whether Qt runs on its wayland platform.
bool onWayland();

// The largest window that the compositor leaves room for on the screen (its own area with the
// decoration that Qt draws in it, without the compositor's own), as the compositor tells a window
// of a client: xdg-shell's configure bounds, else the size it gives the window maximised. Asked on
// a connection of this process's own, with a window that is never mapped and that asks the
// compositor to decorate it, as Qt asks for a window with a title bar (`titled`). A side the
// compositor does not tell is 0; nullopt when it left the question unanswered for a long while.
std::optional<QSize> askCompositorRoom(bool titled);

// The frame that the widget's window would get, asked before the window is shown: Qt's own
// decoration of a window of its flags (a window of the same flags shown and withdrawn before
// anything is drawn in it, which the compositor never maps), and the screen's share that the
// compositor keeps beyond the room it leaves a window (askCompositorRoom), counted at the top
// (a title bar) and evenly at the sides: where the window stands is the compositor's to choose.
// nullopt when the compositor left the question unanswered.
std::optional<QMargins> askWaylandFrame(const QWidget& unshown);

} // namespace zel::ui::qt
