#pragma once
// A short notice below the main window for three seconds.
#include <string>

#include "platform/ui/mfc/afxwin.h"

class CDlgPopup : public zel::ui::mfc::CDialog {
  public:
    CDlgPopup();
    void ShowText(const std::string& text);
    // Places the popup at the main window's bottom right, kept above the desktop's bottom edge.
    void PlacePopup(const zel::ui::mfc::CRect& main, const zel::ui::mfc::CRect& desktop);
    std::string Text() const { return GetDlgItemText(1104); }

  protected:
    void OnTimer(zel::ui::mfc::UINT id) override;
    void OnOK() override {}
};
