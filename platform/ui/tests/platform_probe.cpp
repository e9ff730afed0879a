// Starts Qt as the programs do (ensureQtGui) in the environment it is given, shows a window and
// says which platform Qt took: "platform <name>".
#include "platform/ui/canvas.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main() {
    zel::ui::ensureQtGui();
    QWidget window;
    window.show();
    QApplication::processEvents();
    std::printf("platform %s\n", QGuiApplication::platformName().toUtf8().constData());
    return 0;
}
