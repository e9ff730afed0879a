// AviTitler: the overlay settings editor, in real windows through the Qt backend.
#include "avititler/Program.h"

#include "platform/ui/qt/qt_backend.h"

#include <QFileDialog>

#include <cstdio>
#include <cstdlib>

int main() {
    auto* app = new zel::ui::vcl::TApplication();
    auto* backend = new zel::ui::qt::QtBackend(*app);
    app->setBackend(backend);
    const int code = avititler::RunProgram(*app, [](avititler::TForm1& form) {
        form.OpenPictureDialog1.chooser = [](const std::string&) {
            return QFileDialog::getOpenFileName(nullptr, QString(), QString(), "Bitmaps (*.bmp)")
                .toStdString();
        };
    });
    // The settings are stored; what is left is process memory, so the process ends here.
    std::fflush(nullptr);
    std::_Exit(code);
}
