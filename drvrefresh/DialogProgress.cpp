/*
 * Runs a driver removal, or a removal followed by an installation when m_nMode is 1, and shows its
 * progress. The first show creates the log window, hands it to the engine as logger and starts the
 * job. A timer then polls the engine, moves the bar and closes the dialog a little after the
 * engine falls idle. Until then every way of closing is refused.
 */
#include "drvrefresh/DialogProgress.h"

#include "drvrefresh/DriverInstaller.h"
#include "drvrefresh/DrvRfr03Dlg.h"
#include "drvrefresh/resource.h"

#include <algorithm>

using namespace zel::ui::mfc;

DialogProgress::DialogProgress() : CDialog(progressDialogTemplate()) {
    onCommand(IDC_LOG, [this] { OnLog(); });
}

DialogProgress::~DialogProgress() {
    DestroyWindow();
}

bool DialogProgress::DestroyWindow() {
    // The engine holds a plain pointer to the log window, so it has to be detached before m_pLog
    // is released below.
    if (m_pLog)
        DriverInstaller::Instance().SetLogger(nullptr);
    const bool had = CDialog::DestroyWindow();
    m_pLog.reset();
    return had;
}

void DialogProgress::DoDataExchange() {
    DDX_Control(IDC_PROGRESS, m_progress);
}

bool DialogProgress::OnInitDialog() {
    useTemplateFont(*this, progressDialogTemplate());
    m_progress.SetRange(0, 100);
    m_strTitle = m_strHeading = m_nMode == 1 ? "Установка драйверов ZEL" : "Удаление драйверов ZEL";
    SetWindowText(m_strTitle);
    SetDlgItemText(IDC_HEADING, m_strHeading);
    SetDlgItemText(IDC_RESULT, "");
    return true;
}

void DialogProgress::OnShowWindow(bool show, UINT status) {
    // A window can be shown more than once; m_bStarted makes sure the job starts only the first
    // time.
    if (!show || m_bStarted)
        return;
    m_bStarted = true;
    if (!m_pLog) {
        m_pLog = std::make_shared<DialogLog>();
        m_pLog->Create(this);
    }
    DriverInstaller& engine = DriverInstaller::Instance();
    // Set before RemoveDrivers, so that lines logged during the removal reach the window.
    engine.SetLogger(m_pLog.get());
    m_nRemoveResult = engine.RemoveDrivers(m_nMode == 1);
    if (m_nMode == 1)
        engine.StartInstall();
    SetTimer(IDT_PROGRESS, 300);
}

// When installing, removal counts for one eighth and installation for seven eighths: 100 and 40
// give (25 + 70) / 2 = 47.5, cut to 47, and 100 and 100 give 100.
int DialogProgress::BarPosition(int mode, unsigned removeProgress, unsigned installProgress) {
    const int position =
        mode == 1 ? int((removeProgress * 0.25 + installProgress * 1.75) / 2) : int(removeProgress);
    return std::min(position, 100);
}

bool DialogProgress::Failed() const {
    if (m_nRemoveResult != kResultDone)
        return true;
    return m_nMode == 1 && DriverInstaller::Instance().GetInstallResult() != kResultDone;
}

const char* DialogProgress::ClosingText() const {
    if (m_nMode == 1) {
        const int r = DriverInstaller::Instance().GetInstallResult();
        if (r == kResultInstallFailed)
            return "Установка не выполнена.";
        return r == kResultDone && m_nRemoveResult == kResultDone ? "Установка завершена."
                                                                  : "Установка завершена с ошибками.";
    }
    if (m_nRemoveResult == kResultFailed || m_nRemoveResult == kResultBusy)
        return "Удаление не выполнено.";
    return m_nRemoveResult == kResultDone ? "Удаление завершено." : "Удаление завершено с ошибками.";
}

void DialogProgress::OnTimer(UINT id) {
    if (id != IDT_PROGRESS)
        return;
    DriverInstaller& engine = DriverInstaller::Instance();
    m_progress.SetPos(BarPosition(m_nMode, engine.GetRemoveProgress(), engine.GetInstallProgress()));
    if (engine.IsBusy())
        return;
    SetDlgItemText(IDC_RESULT, ClosingText());
    // The first idle tick shows the result and the seventh closes the dialog, so the text stays
    // for about 6 * 300 ms = 1.8 s.
    if (++m_nIdleTicks == 7) {
        KillTimer(IDT_PROGRESS);
        PostMessage(WM_CLOSE);
    }
}

// Enter, Escape and the close box end the dialog only once the engine is idle: ending the program
// under a running job would cut the job short.
void DialogProgress::OnOK() {
    if (!DriverInstaller::Instance().IsBusy())
        CDialog::OnOK();
}

void DialogProgress::OnCancel() {
    if (!DriverInstaller::Instance().IsBusy())
        CDialog::OnCancel();
}

void DialogProgress::OnClose() {
    if (!DriverInstaller::Instance().IsBusy())
        CDialog::OnClose();
}

void DialogProgress::OnLog() {
    DockLogWindow(m_pLog.get(), this, 2);
    ToggleLogWindow(m_pLog.get());
}
