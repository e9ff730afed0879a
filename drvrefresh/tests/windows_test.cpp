// DrvRefresh's windows as the window system shows them (Qt, offscreen): every label drawn whole,
// the dialog centred on its screen, and the dialog keys pressed on the real window.
#include "drvrefresh/DrvRfr03App.h"
#include "drvrefresh/DrvRfr03Dlg.h"
#include "drvrefresh/resource.h"
#include "drvrefresh/tests/drvrefresh_fixture.h"
#include "platform/os/message_box.h"
#include "platform/ui/qt/qt_backend.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <functional>

using namespace drvtest;
using namespace zel::ui::mfc;

namespace {

// The columns of a control's rectangle that hold ink (dark pixels) in its middle rows: the text
// drawn on it. {-1, -1} when there is none.
std::pair<int, int> inkColumns(const QImage& shot, const zel::ui::vcl::TControl& c) {
    int first = -1, last = -1;
    for (int x = c.Left; x < c.Left + c.Width; ++x)
        for (int y = c.Top + c.Height / 5; y < c.Top + c.Height * 4 / 5; ++y)
            if (qGray(shot.pixel(x, y)) < 96) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
    return {first, last};
}

// The width the text's ink takes in the control's font.
int inkWidth(const zel::ui::vcl::TControl& c, const std::string& text) {
    QFont font(QString::fromStdString(c.Font.Name));
    font.setPixelSize((c.Font.Size * 96 + 36) / 72);
    return QFontMetrics(font).boundingRect(QString::fromStdString(text)).width();
}

QWidget* shownWindow(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            return w;
    return nullptr;
}

class DrvRefreshWindows : public DrvRefreshMachine {
  protected:
    void SetUp() override {
        DrvRefreshMachine::SetUp();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Runs the main dialog with the Qt backend; `act` once it stands on the screen. Its result.
    int runMainDialog(const std::function<void(CDrvRfr03Dlg&, zel::ui::qt::QtBackend&)>& act) {
        CDrvRfr03App app;
        zel::ui::qt::QtBackend backend(app.loop());
        app.loop().setBackend(&backend);
        CDrvRfr03Dlg dialog;
        app.loop().after(400, [&] { act(dialog, backend); });
        const int result = dialog.DoModal();
        app.loop().setBackend(nullptr);
        return result;
    }
};

} // namespace

// Labels of the buttons and of the state field are drawn whole: ink as wide as the text, clear of
// the control's edges.
TEST_F(DrvRefreshWindows, LabelsAreDrawnWhole) {
    runMainDialog([](CDrvRfr03Dlg& dialog, zel::ui::qt::QtBackend& backend) {
        dialog.SetDlgItemText(IDC_STATE, "Драйвер удален не полностью.");
        const fs::path png = fs::path(ZEL_BINARY_DIR) / "screenshots" / "drvrefresh-main-labels.png";
        fs::create_directories(png.parent_path());
        backend.screenshot(*dialog.form(), png);
        const QImage shot(QString::fromStdString(png.string()));
        const std::pair<int, std::string> labels[] = {{IDC_REMOVE, "Удаление драйвера из системы"},
                                                      {IDC_INSTALL, "Установка/обновление драйвера"},
                                                      {IDC_STATE, "Драйвер удален не полностью."},
                                                      {IDOK, "Выход"},
                                                      {IDC_LOG, "Журнал"}};
        for (const auto& [id, text] : labels) {
            SCOPED_TRACE(text);
            const auto& c = *dialog.GetDlgItem(id)->control();
            const auto [first, last] = inkColumns(shot, c);
            EXPECT_GE(last - first + 1, inkWidth(c, text) - 3); // anti-aliased edges may stay light
            EXPECT_GT(first, c.Left + 2);
            EXPECT_LT(last, c.Left + c.Width - 3);
        }
        dialog.GetDlgItem(IDOK)->control()->Click();
    });
}

// The dialog stands in the middle of the screen it opens on; Escape and Enter work as in any
// dialog: Escape cancels (while closing is allowed), Enter presses "Выход".
TEST_F(DrvRefreshWindows, CentredAndAnsweringTheDialogKeys) {
    zel::os::setMessageBoxHook(
        [](const std::string&, const std::string&, uint32_t) { return zel::os::IDOK; });
    const int cancelled = runMainDialog([](CDrvRfr03Dlg&, zel::ui::qt::QtBackend&) {
        QWidget* w = shownWindow("Драйвер ZEL");
        ASSERT_NE(w, nullptr);
        const QRect screen = w->screen()->availableGeometry();
        EXPECT_LE(std::abs(w->geometry().center().x() - screen.center().x()), 2);
        EXPECT_LE(std::abs(w->geometry().center().y() - screen.center().y()), 2);
        QTest::keyClick(w, Qt::Key_Escape);
    });
    EXPECT_EQ(cancelled, IDCANCEL);
    const int ended = runMainDialog([](CDrvRfr03Dlg&, zel::ui::qt::QtBackend&) {
        QWidget* w = shownWindow("Драйвер ZEL");
        ASSERT_NE(w, nullptr);
        QTest::keyClick(w, Qt::Key_Return);
    });
    EXPECT_EQ(ended, IDOK);
    zel::os::setMessageBoxHook({});
}
