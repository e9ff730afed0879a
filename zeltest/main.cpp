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
    // The windows have done their closing work (CapHub closed); the process ends here without
    // tearing down the real windows, whose backend cannot yet free a form's child widgets safely.
    std::fflush(nullptr);
    std::_Exit(code);
}
