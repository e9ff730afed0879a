#pragma once
// The program's start: one copy only, then the window and the message loop.
#include "avititler/AviFont.h"

#include "platform/ui/vcl/application.h"

#include <functional>

namespace avititler {

// The name of the lock by which a second copy is refused.
inline constexpr const char* kInstanceName = "ZEL :: AviTitler";

// Runs the program on `app`; `wire` sees the window after it is built and before the loop runs
// (the real program hands it the file dialog). Answers the exit code.
int RunProgram(TApplication& app, const std::function<void(TForm1&)>& wire = {});

} // namespace avititler
