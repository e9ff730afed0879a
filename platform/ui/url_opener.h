#pragma once
// Opens a web address with the desktop's opener, as the shell's "open" does on the original
// platform. The opener is the program named by the environment value ZEL_URL_OPENER (an absolute
// path: a test puts a recording script there), else "xdg-open" found along PATH. It is started
// without a shell, with the address as its only argument, and not waited for.
#include <string>

namespace zel::ui {

// False when there is no opener or it could not be started.
bool openUrl(const std::string& url);

} // namespace zel::ui
