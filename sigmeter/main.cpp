// ZEL_SGM: the video signal meter.
#include "platform/ui/qt/qt_backend.h"
#include "sigmeter/Capp01App.h"

int main(int argc, char** argv) {
    Capp01App app;
    zel::ui::qt::QtBackend backend(app.loop());
    app.loop().setBackend(&backend);
    return app.Run(argc, argv);
}
