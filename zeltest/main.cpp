// ZelTest: the installer's program. Real windows through the Qt backend.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/qt/qt_backend.h"
#include "zeltest/ZelTestApp.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto* program = new zeltest::ZelTestApp(args);
    auto* backend = new zel::ui::qt::QtBackend(program->app());
    program->app().setBackend(backend);
    const int code = program->start() ? program->run() : program->exitCode();
    // The windows have done their closing work (capture stopped, CapHub closed); what is left is
    // process memory, so the process ends here without unwinding the loaded libraries.
    std::fflush(nullptr);
    std::_Exit(code);
}
