#pragma once
// Which of Qt's platforms the programs ask for, by the session they run in.
#include <string>

namespace zel::ui {

// The platform to ask Qt for ("" leaves the choice to Qt), from the session's QT_QPA_PLATFORM,
// DISPLAY and WAYLAND_DISPLAY (null where unset):
// - a platform the user names stands;
// - where an X server runs (an X11 desktop's, or a Wayland session's XWayland), "xcb": Qt would
//   take its wayland platform in a Wayland session, where a program can neither place its
//   windows nor learn their frames before they show, and the windows stood past the screen;
// - a Wayland session without an X server is left to Qt (its wayland platform);
// - without any display, "offscreen": the programs still draw, print and save.
std::string qtPlatformFor(const char* platform, const char* display, const char* wayland);

} // namespace zel::ui
