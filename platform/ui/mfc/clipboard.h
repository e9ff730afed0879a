#pragma once
// The clipboard of the machine's desktop session, as the dialogs use it: Unicode text only.
// Kept in the process, and handed to the real clipboard when a Qt application runs.
#include <optional>
#include <string>

namespace zel::ui::mfc {

// OpenClipboard ... CloseClipboard in one step: replaces the clipboard's text. False when the
// clipboard cannot be opened (another window holds it).
bool SetClipboardText(const std::string& utf8);
std::optional<std::string> GetClipboardText();
// Makes the next opens fail (another program holding the clipboard), for tests.
void SetClipboardBusy(bool busy);

} // namespace zel::ui::mfc
