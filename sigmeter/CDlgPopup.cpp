/*
 * Shows a line of text in a small dialog that a timer hides again, and places that dialog by the
 * main window.
 */
#include "sigmeter/CDlgPopup.h"

using namespace zel::ui::mfc;

namespace {
constexpr UINT kHideTimer = 666;
}

CDlgPopup::CDlgPopup() : CDialog(DialogTemplate{109, "", 200, 24, {{1104, ControlKind::Static, "", 4, 6, 192, 12}}}) {}

void CDlgPopup::ShowText(const std::string& text) {
    SetDlgItemText(1104, text);
    ShowWindow(SW_SHOW);
    SetTimer(kHideTimer, 3000);
}

void CDlgPopup::OnTimer(UINT id) {
    if (id != kHideTimer)
        return;
    // The timer would repeat, so it is stopped at its first tick.
    KillTimer(kHideTimer);
    ShowWindow(SW_HIDE);
}

void CDlgPopup::PlacePopup(const CRect& main, const CRect& desktop) {
    CRect own{};
    GetWindowRect(&own);
    const int w = own.Width(), h = own.Height();
    int x = main.right - w, y = main.bottom;
    if (desktop.right < main.right)
        x = desktop.right - w;
    // With a desktop bottom of 1080, a main bottom of 1000 and h of 40, 1100 exceeds 1080, so y
    // becomes 980.
    if (desktop.bottom < y + h + 60) {
        y = desktop.bottom - h - 60;
        x = main.left <= 0 ? 0 : main.left;
    }
    SetWindowPos(x, y);
}
