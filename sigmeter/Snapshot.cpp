/*
 * Captures a form as a bitmap, then stores it as a BMP or prints it through Qt. The captured
 * bitmap feeds both the saving and the printing function, and the name built from time, camera and
 * comment is joined to the chosen folder on saving. A failed write comes back as an empty path and
 * a failed or cancelled print as false.
 */
#include "sigmeter/Snapshot.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "platform/os/user_home.h"
#include "platform/ui/qt/qt_backend.h"
#include "platform/ui/vcl/application.h"

namespace sgm {
namespace {

// At most `n` characters of UTF-8 text (a character is cut whole).
std::string FirstChars(const std::string& text, size_t n) {
    size_t i = 0, chars = 0;
    while (i < text.size() && chars < n) {
        ++i;
        // Bytes of the form 10xxxxxx continue a character and go with its first byte: two Cyrillic
        // letters count as 2 but take 4 bytes.
        while (i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80)
            ++i;
        ++chars;
    }
    return text.substr(0, i);
}

// Path separators and control characters go; ".." becomes "_" so no name climbs out.
std::string Clean(const std::string& text) {
    std::string out;
    // Works byte by byte; the bytes of multi-byte characters are all 0x80 or above and pass
    // unchanged. Each byte yields one byte, so "a..b" becomes "a__b" and the length stays.
    for (char c : text) {
        if (c == '/' || c == '\\' || (uint8_t(c) < 0x20) || c == 0x7F)
            out += '_';
        else if (c == '.' && !out.empty() && out.back() == '.')
            out.back() = '_', out += '_';
        else
            out += c;
    }
    return out;
}

} // namespace

std::string SnapshotName(const std::tm& when, const std::string& camera, const std::string& comment) {
    char text[400];
    // Text is cut before it is cleaned; tm counts months from 0 and years from 1900.
    std::snprintf(text, sizeof text, "[%02d.%02d.%04d]%02d-%02d-%02d_cam%s(%s).%s", when.tm_mday, when.tm_mon + 1,
                  when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec,
                  Clean(FirstChars(camera, 8)).c_str(), Clean(FirstChars(comment, 99)).c_str(), "bmp");
    return text;
}

std::filesystem::path SnapshotFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    std::error_code ec;
    // The error_code form makes an unreadable folder count as absent instead of throwing.
    if (!desktop.isEmpty() && std::filesystem::is_directory(desktop.toStdString(), ec))
        return desktop.toStdString();
    if (const std::filesystem::path home = zel::os::userHome(); !home.empty())
        return home;
    return std::filesystem::current_path(ec);
}

zel::ui::Bitmap CaptureClient(zel::ui::vcl::TForm& form) {
    zel::ui::vcl::TApplication* loop = zel::ui::vcl::Application;
    // No application object, or a backend other than Qt, gives null here and leads to the drawn
    // fallback below.
    if (auto* qt = loop ? dynamic_cast<zel::ui::qt::QtBackend*>(loop->backend()) : nullptr) {
        // Brings the Qt side up to date with the forms before the picture is grabbed.
        qt->sync(*loop);
        // This format has 4 bytes a pixel, which the row copy below counts on.
        const QImage shown = qt->onScreen(form).convertToFormat(QImage::Format_ARGB32);
        zel::ui::Bitmap out(shown.width(), shown.height());
        for (int y = 0; y < shown.height(); ++y)
            std::memcpy(out.row(y), shown.constScanLine(y), size_t(shown.width()) * 4);
        return out;
    }
    zel::ui::Bitmap out = form.Surface;
    zel::ui::Canvas canvas(out);
    // Hidden images are skipped; where two overlap, the later child covers the earlier.
    for (const auto& child : form.children())
        if (auto* image = dynamic_cast<zel::ui::vcl::TImage*>(child.get()); image && image->Visible)
            canvas.Draw(image->Left, image->Top, image->Picture);
    return out;
}

std::filesystem::path SaveSnapshot(const zel::ui::Bitmap& picture, const std::string& name) {
    const std::filesystem::path file = SnapshotFolder() / name;
    try {
        picture.saveBmp(file);
        return file;
    } catch (const std::exception&) {
        // The caller learns of a failed write only by the empty path.
        return {};
    }
}

bool PrintPicture(const zel::ui::Bitmap& picture, const std::filesystem::path& pdfFile) {
    // This also keeps the width, a divisor further down, from being zero.
    if (picture.empty())
        return false;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName("My Picture");
    if (!pdfFile.empty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdfFile.string()));
    } else if (QGuiApplication::platformName() == "offscreen") {
        // No display to choose a printer on: the system's default queue, when it has one.
        const QPrinterInfo queue = QPrinterInfo::defaultPrinter();
        if (queue.isNull())
            return false;
        printer.setPrinterName(queue.printerName());
    } else {
        // The dialog puts the user's choice into `printer`, so it must run before painting begins.
        QPrintDialog chooser(&printer); // starts on the default queue
        chooser.setOptions({}); // no page ranges, no selection, no print to file
        if (chooser.exec() != QDialog::Accepted)
            return false;
    }
    // QImage only wraps these pixels, so `picture` has to outlive the drawing.
    const QImage image(reinterpret_cast<const uchar*>(picture.data()), picture.width(), picture.height(),
                       picture.width() * 4, QImage::Format_ARGB32);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
    // The height follows the picture's proportions: 800 x 600 on a 4000-pixel width becomes 4000 x
    // 3000. The product is taken in 64 bits so it can't overflow an int.
    const int width = page.width(), height = int(int64_t(width) * picture.height() / picture.width());
    painter.drawImage(QRect(0, 0, width, height), image);
    return painter.end();
}

} // namespace sgm
