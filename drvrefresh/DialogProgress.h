#pragma once
// DialogProgress: the unattended run. Starts the engine's work when first shown, follows it on a
// progress bar, shows a closing text when the engine is idle and closes itself on the seventh idle
// tick. Its result tells the program's exit status.
#include "drvrefresh/DialogLog.h"
#include "platform/ui/mfc/afxwin.h"

#include <memory>

class DialogProgress : public zel::ui::mfc::CDialog {
public:
    static constexpr zel::ui::mfc::UINT IDT_PROGRESS = 400;

    DialogProgress();
    ~DialogProgress() override;
    bool DestroyWindow() override;

    void SetMode(int mode) { m_nMode = mode; }
    // True when anything of the run failed (removal or installation).
    bool Failed() const;
    DialogLog* logWindow() const { return m_pLog.get(); }
    zel::ui::mfc::CProgressCtrl m_progress;

    // The bar's position for the engine's two progress values.
    static int BarPosition(int mode, unsigned removeProgress, unsigned installProgress);

    void OnLog();

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnClose() override;
    void OnTimer(zel::ui::mfc::UINT id) override;
    void OnShowWindow(bool show, zel::ui::mfc::UINT status) override;
    bool OnHelpInfo() override { return false; }

private:
    const char* ClosingText() const;

    std::string m_strTitle, m_strHeading;
    int m_nIdleTicks = 0;
    int m_nMode = 0;
    int m_nRemoveResult = 0;
    bool m_bStarted = false;
    std::shared_ptr<DialogLog> m_pLog;
};
