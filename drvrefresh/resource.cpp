/*
 * Holds the dialogs' layouts and the logo as constant data built in code. Each template is a
 * function-local static, built on the first call and handed out by reference from then on; the
 * logo is painted once in the same manner, on an in-memory bitmap. The font helper works on live
 * controls instead, so it has to run after the dialog has created them.
 */
#include "drvrefresh/resource.h"

#include "platform/ui/canvas.h"

using zel::ui::mfc::ControlKind;
using zel::ui::mfc::DialogTemplate;

const DialogTemplate& mainDialogTemplate() {
    // Positions and sizes are dialog units, not pixels: the exit button spans 54 to 54 + 71 = 125
    // of the 132 wide dialog. Its id 1 is IDOK, which is how the dialog's result and the tests
    // know it.
    static const DialogTemplate t{IDD_MAIN,
                                  "Драйвер ZEL ",
                                  132,
                                  138,
                                  {
                                      {1, ControlKind::DefPushButton, "Выход", 54, 114, 71, 18},
                                      {IDC_REMOVE, ControlKind::PushButton, "Удаление драйвера из системы", 3, 66, 122, 18},
                                      {IDC_INSTALL, ControlKind::PushButton, "Установка/обновление драйвера", 3, 90, 122, 18},
                                      {IDC_STATE, ControlKind::Edit, "", 3, 48, 122, 12, true, false},
                                      {IDC_LOG, ControlKind::PushButton, "Журнал", 6, 114, 42, 18},
                                  }};
    return t;
}

const DialogTemplate& logDialogTemplate() {
    static const DialogTemplate t{IDD_LOG,
                                  "Журнал установки",
                                  340,
                                  167,
                                  {
                                      {IDC_LOG_LIST, ControlKind::ListBox, "", 1, 1, 337, 140},
                                      {IDC_COPY, ControlKind::PushButton, "Копировать", 266, 144, 72, 18},
                                      {IDC_HIDE, ControlKind::PushButton, "Скрыть", 6, 144, 78, 18},
                                      {IDC_CLEAR, ControlKind::PushButton, "Очистить", 210, 144, 48, 12},
                                  }};
    return t;
}

const DialogTemplate& progressDialogTemplate() {
    static const DialogTemplate t{IDD_PROGRESS,
                                  "Dialog",
                                  340,
                                  65,
                                  {
                                      {IDC_PROGRESS, ControlKind::Progress, "", 6, 18, 330, 18},
                                      {IDC_LOG, ControlKind::PushButton, "Журнал", 288, 42, 48, 18},
                                      {IDC_HEADING, ControlKind::Static, "Static", 6, 6, 330, 8},
                                      {IDC_RESULT, ControlKind::Static, "Static", 6, 42, 240, 8},
                                  }};
    return t;
}

void useTemplateFont(zel::ui::mfc::CDialog& dialog, const DialogTemplate& t) {
    // A template entry without a window or a control behind it is passed over.
    for (const auto& c : t.controls)
        if (zel::ui::mfc::CWnd* item = dialog.GetDlgItem(c.id))
            if (auto* control = item->control())
                control->Font.Name = "Liberation Sans";
}

const zel::ui::Bitmap& logoBitmap() {
    static const zel::ui::Bitmap logo = [] {
        zel::ui::Bitmap b(195, 223, 0xFFFFFFFFu);
        zel::ui::Canvas c(b);
        // TColor keeps blue in the high byte, so 0x8A4A1E is the RGB colour 0x1E4A8A.
        c.Brush.Color = zel::ui::TColor(0x8A4A1E); // deep blue (BGR)
        c.FillRect(zel::ui::Rect(0, 0, 195, 64));
        c.Brush.Color = zel::ui::TColor(0x2A9AE8); // an orange rule
        c.FillRect(zel::ui::Rect(0, 64, 195, 68));
        // Qt needs its GUI application object before fonts can be used, so this precedes the first
        // text measurement.
        zel::ui::ensureQtGui();
        // The brush is still orange here; clearing it lets the blue band show behind the letters.
        c.Brush.Style = zel::ui::BrushStyle::Clear;
        c.Font.Size = 26;
        c.Font.Style = zel::ui::fsBold;
        c.Font.Color = zel::ui::TColor(0xFFFFFF);
        // Half of the room left over goes to each side: a text 75 pixels wide would start at (195
        // - 75) / 2 = 60.
        c.TextOut((195 - c.TextWidth("ZEL")) / 2, 10, "ZEL");
        return b;
    }();
    return logo;
}
