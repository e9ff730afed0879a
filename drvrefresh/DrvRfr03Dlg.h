#pragma once
// CDrvRfr03Dlg: the interactive window of DrvRefresh. Removes the capture drivers, or removes and
// installs them, refuses while ZelCenter runs, offers a restart after an installation, keeps a log
// window docked at its right and lets only one copy of itself run.
#include "drvrefresh/DialogLog.h"
#include "platform/ui/mfc/afxwin.h"

#include <memory>
#include <string>

class CDrvRfr03Dlg : public zel::ui::mfc::CDialog {
public:
    static constexpr zel::ui::mfc::UINT IDT_INSTALL_POLL = 100, IDT_ZELCENTER_POLL = 200, IDT_START_CHECK = 300;
    static constexpr const char* kTitle = "Драйвер ZEL";

    CDrvRfr03Dlg();
    ~CDrvRfr03Dlg() override;

    bool DestroyWindow() override;
    DialogLog* logWindow() const { return m_pLog.get(); }
    int spinner() const { return m_nSpinner; }

    void OnRemove();
    void OnInstall();
    void OnLog();

protected:
    bool OnInitDialog() override;
    void OnCancel() override;
    void OnClose() override;
    void OnTimer(zel::ui::mfc::UINT id) override;
    void OnShowWindow(bool show, zel::ui::mfc::UINT status) override;
    void OnMove(int x, int y) override;
    void OnPaint() override;
    bool OnHelpInfo() override { return false; }

private:
    // The removal, alone or as the start of an installation job (DriverInstaller::RemoveDrivers).
    int RunRemove(bool installFollows = false);
    void EnableActions(bool on);
    void AllowClose(bool on);
    bool IsSurveillanceRunning();
    void RefuseForZelCenter();
    void SetState(const std::string& text);
    void WriteLog(const char* format, ...);
    void WriteLogA(const char* format, ...);
    void RestartWindows();
    void CreateLogWindow();
    void DockLogWindow(CWnd* anchor, int side);
    void ShowLogWindow(bool show);
    void ToggleLogWindow();
    void FinishInstall();

    int m_nSpinner = 0;
    std::shared_ptr<DialogLog> m_pLog;
    bool m_bCanClose = true;
};

// Placing and showing a dialog's log window (shared by both dialogs).
void DockLogWindow(DialogLog* log, zel::ui::mfc::CWnd* anchor, int side);
void ToggleLogWindow(DialogLog* log);
