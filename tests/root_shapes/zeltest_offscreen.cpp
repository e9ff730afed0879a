// ZelTest as its main() runs it, on Qt's offscreen platform, for a test that reads what the user
// would see: every message box is written to the standard output ("[caption] text") and answered
// with its default button, as a user who reads it and presses Enter. A start that gets through
// writes the capture boards CapHub opened and closes the main window as the user does. The exit
// code is the program's.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/message_box.h"
#include "platform/ui/qt/qt_backend.h"
#include "zeltest/ZelTestApp.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* program = new zeltest::ZelTestApp(std::vector<std::string>(argv + 1, argv + argc));
    auto* backend = new zel::ui::qt::QtBackend(program->app());
    program->app().setBackend(backend);
    zel::os::setMessageBoxHook([](const std::string& text, const std::string& caption, uint32_t flags) {
        std::printf("[%s] %s\n", caption.c_str(), text.c_str());
        std::fflush(stdout);
        return zel::os::defaultButtonResult(flags);
    });
    const bool started = program->start();
    if (started) {
        std::printf("capture boards opened %d\n", program->mainForm()->DevCounts->BtOpened);
        program->mainForm()->Close();
    }
    const int code = started ? 0 : program->exitCode();
    // As the program's own main(): the process ends without unwinding the loaded libraries.
    std::fflush(nullptr);
    std::_Exit(code);
}
