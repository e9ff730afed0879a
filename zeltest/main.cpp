// ZelTest: the installer's program. Real windows through the Qt backend.
#include <string>
#include <vector>

#include "platform/ui/qt/qt_backend.h"
#include "zeltest/ZelTestApp.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    zeltest::ZelTestApp program(args);
    zel::ui::qt::QtBackend backend(program.app());
    program.app().setBackend(&backend);
    int code = program.start() ? program.run() : program.exitCode();
    program.app().setBackend(nullptr);
    return code;
}
