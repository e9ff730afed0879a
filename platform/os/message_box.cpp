/*
 * Keeps one process-wide hook behind a mutex and sends each box to it, or works out an answer from
 * the button and default-button bits of the flags.
 */
#include "platform/os/message_box.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace zel::os {

namespace {

std::mutex hookMutex;
MessageBoxHook& hook() {
    static MessageBoxHook h;
    return h;
}

std::vector<int> buttonsOf(uint32_t flags) {
    switch (flags & 0xF) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

} // namespace

void setMessageBoxHook(MessageBoxHook h) {
    std::lock_guard lock(hookMutex);
    hook() = std::move(h);
}

int defaultButtonResult(uint32_t flags) {
    const auto buttons = buttonsOf(flags);
    // Flags 0x103 give index 1 of yes, no, cancel, so IDNO; 0x204 gives index 2 of only two
    // buttons and falls back to the first, IDYES.
    const std::size_t index = (flags >> 8) & 0xF;
    return buttons[index < buttons.size() ? index : 0];
}

int messageBox(const std::string& text, const std::string& caption, uint32_t flags) {
    MessageBoxHook h;
    {
        // Only the copy is made under the lock, so a hook may itself open a box or replace the
        // hook without deadlock.
        std::lock_guard lock(hookMutex);
        h = hook();
    }
    if (h)
        return h(text, caption, flags);
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    return defaultButtonResult(flags);
}

} // namespace zel::os
