#pragma once
// Message boxes with Windows-shaped flags and results, shown by whatever the window layer installs.
// Without a hook the box is written to stderr and answered with its default button.
#include <cstdint>
#include <functional>
#include <string>

namespace zel::os {

// Buttons (low four bits).
inline constexpr uint32_t MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
                          MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5;
// Icons.
inline constexpr uint32_t MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
                          MB_ICONINFORMATION = 0x40;
// Default button.
inline constexpr uint32_t MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200;
// Modality.
inline constexpr uint32_t MB_APPLMODAL = 0x0000, MB_SYSTEMMODAL = 0x1000, MB_TASKMODAL = 0x2000;
// Results.
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

using MessageBoxHook =
    std::function<int(const std::string& text, const std::string& caption, uint32_t flags)>;

// Installs the hook for this process (an empty function restores the default).
void setMessageBoxHook(MessageBoxHook hook);
int messageBox(const std::string& text, const std::string& caption, uint32_t flags);
// The result of pressing the default button of a box with these flags.
int defaultButtonResult(uint32_t flags);

} // namespace zel::os
