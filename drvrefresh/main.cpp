// DrvRefresh: removes the capture drivers and installs them again, interactively or unattended.
#include "drvrefresh/DriverInstaller.h"
#include "drvrefresh/DrvRfr03App.h"
#include "platform/ui/qt/qt_backend.h"

int main(int argc, char** argv) {
    CDrvRfr03App app;
    zel::ui::qt::QtBackend backend(app.loop());
    app.loop().setBackend(&backend);
    DriverInstaller::Instance();
    const int code = app.Run(argc, argv);
    DriverInstaller::DestroyInstance(); // its threads end before the windows' world goes
    return code;
}
