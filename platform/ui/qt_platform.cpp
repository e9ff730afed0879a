/*
 * The first of the three values that is neither null nor empty decides, so an X display outranks a
 * Wayland one.
 */
#include "platform/ui/qt_platform.h"

namespace zel::ui {

namespace {

bool named(const char* value) {
    return value && *value;
}

} // namespace

std::string qtPlatformFor(const char* platform, const char* display, const char* wayland) {
    if (named(platform))
        return "";
    if (named(display))
        return "xcb";
    if (named(wayland))
        return "";
    return "offscreen";
}

} // namespace zel::ui
