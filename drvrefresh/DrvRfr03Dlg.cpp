/*
 * Runs driver removal and installation from one dialog, with timers in place of blocking waits.
 * Removal happens inside the button's handler; an installation is only started there, and a timer
 * polls the engine until it is idle and then reports the result. Further timers look for
 * ZelCenter, once after the start and then repeatedly while it blocks the work. The log window
 * belongs to the dialog and is lent to the engine, so the loan has to end before the window is
 * destroyed.
 */
#include "drvrefresh/DrvRfr03Dlg.h"

#include "drvrefresh/DriverInstaller.h"
#include "drvrefresh/ZelCenterDetection.h"
#include "drvrefresh/resource.h"
#include "drvrefresh/text.h"
#include "platform/os/clock_wait.h"
#include "platform/os/message_box.h"
#include "platform/os/restart.h"
#include "platform/ui/desktop.h"

#include <cstdarg>

using namespace zel::ui::mfc;
using zel::os::MB_ICONINFORMATION;
using zel::os::MB_OK;
using zel::os::MB_OKCANCEL;

namespace {

constexpr const char* kCaption = "Внимание!";
constexpr const char* kSeparator = "------------------------------------";
// OnTimer steps through these with % 4, so the number of frames and that 4 must agree.
const char* const kSpinner[] = {"[ - ]", "[ \\ ]", "[ | ]", "[ / ]"};

} // namespace

// Side 1 puts the log at the anchor's top right corner, side 2 under its bottom left; any other
// value leaves it where it is. An anchor with left 100, top 50 and right 500 gives (500, 50) for
// side 1.
void DockLogWindow(DialogLog* log, CWnd* anchor, int side) {
    if (!log || !anchor)
        return;
    CRect a, l;
    anchor->GetWindowRect(&a);
    log->GetWindowRect(&l);
    if (side == 1)
        log->SetWindowPos(a.right, a.top);
    else if (side == 2)
        log->SetWindowPos(a.left, a.bottom);
}

void ToggleLogWindow(DialogLog* log) {
    if (log)
        log->ShowWindow(log->IsWindowVisible() ? SW_HIDE : SW_SHOW);
}

CDrvRfr03Dlg::CDrvRfr03Dlg() : CDialog(mainDialogTemplate()) {
    onCommand(IDC_REMOVE, [this] { OnRemove(); });
    onCommand(IDC_INSTALL, [this] { OnInstall(); });
    onCommand(IDC_LOG, [this] { OnLog(); });
}

// Ends the engine's use of the log even if the window was not destroyed earlier; on a second pass
// m_pLog is already null and the engine is left alone.
CDrvRfr03Dlg::~CDrvRfr03Dlg() {
    DestroyWindow();
}

bool CDrvRfr03Dlg::DestroyWindow() {
    // The engine lets go of the log window before it goes.
    if (m_pLog)
        DriverInstaller::Instance().SetLogger(nullptr);
    const bool had = CDialog::DestroyWindow();
    m_pLog.reset();
    return had;
}

bool CDrvRfr03Dlg::OnInitDialog() {
    // A copy that runs already is found by its title; this one steps aside.
    if (uint64_t running = FindWindowByTitle(kTitle)) {
        zel::ui::raiseDesktopWindow(running);
        // m_bCanClose is still true here, so the cancel goes through; returning before SetTimer
        // means this copy never starts its checks.
        OnCancel();
        return false;
    }
    // Set only after the search above, so that the search cannot match this window by the title
    // given here.
    SetWindowText(kTitle);
    useTemplateFont(*this, mainDialogTemplate());
    BringWindowToTop();
    SetState("Выберите действие.");
    // Both buttons stay off until the start check, 300 ms later, finds that ZelCenter is not
    // running.
    EnableActions(false);
    SetTimer(IDT_START_CHECK, 300);
    return true;
}

// Cancel and close are ignored from the start of an installation until FinishInstall unlocks them.
void CDrvRfr03Dlg::OnCancel() {
    if (m_bCanClose)
        CDialog::OnCancel();
}

void CDrvRfr03Dlg::OnClose() {
    if (m_bCanClose)
        CDialog::OnClose();
}

void CDrvRfr03Dlg::EnableActions(bool on) {
    GetDlgItem(IDC_REMOVE)->EnableWindow(on);
    GetDlgItem(IDC_INSTALL)->EnableWindow(on);
}

// The flag stops OnCancel and OnClose, but nothing tests it for IDOK, so that button has to be
// disabled as well.
void CDrvRfr03Dlg::AllowClose(bool on) {
    m_bCanClose = on;
    GetDlgItem(IDOK)->EnableWindow(on);
}

bool CDrvRfr03Dlg::IsSurveillanceRunning() {
    return FindZelCenterWindow() != 0 || FindZelCenterProcess() != 0;
}

// The timer set here turns the buttons on again once ZelCenter has gone, so the user need not
// restart the dialog.
void CDrvRfr03Dlg::RefuseForZelCenter() {
    MessageBox("Пожалуйста, завершите работу ZelCenter.", kCaption, MB_OK | MB_ICONINFORMATION);
    WriteLog("Ошибка: работает ZelCenter.");
    EnableActions(false);
    SetTimer(IDT_ZELCENTER_POLL, 1000);
}

void CDrvRfr03Dlg::SetState(const std::string& text) {
    SetDlgItemText(IDC_STATE, text);
    // Repaints at once, because RunRemove goes straight on into the engine's removal without
    // returning to the message loop.
    GetDlgItem(IDC_STATE)->UpdateWindow();
}

void CDrvRfr03Dlg::WriteLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (m_pLog)
        m_pLog->AddLine(drvrefresh::formatLineV(format, args));
    va_end(args);
}

void CDrvRfr03Dlg::WriteLogA(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (m_pLog)
        m_pLog->AddLineA(drvrefresh::formatLineV(format, args));
    va_end(args);
}

void CDrvRfr03Dlg::OnTimer(UINT id) {
    switch (id) {
    case IDT_START_CHECK:
        // A timer repeats until killed; stopping it first makes this a single check that cannot
        // fire again while the message box is open.
        KillTimer(IDT_START_CHECK);
        if (IsSurveillanceRunning()) {
            MessageBox("Пожалуйста, завершите работу ZelCenter.", kCaption, MB_OK | MB_ICONINFORMATION);
            EnableActions(false);
            SetTimer(IDT_ZELCENTER_POLL, 1000);
        } else {
            EnableActions(true);
        }
        break;
    case IDT_ZELCENTER_POLL:
        if (IsSurveillanceRunning()) {
            EnableActions(false);
        } else {
            KillTimer(IDT_ZELCENTER_POLL);
            // Not while an installation runs: the buttons come back when the engine is idle.
            if (!DriverInstaller::Instance().IsBusy() && !HasTimer(IDT_INSTALL_POLL))
                EnableActions(true);
        }
        break;
    case IDT_INSTALL_POLL:
        if (DriverInstaller::Instance().IsBusy()) {
            SetState(std::string("Установка оборудования ") + kSpinner[m_nSpinner]);
            m_nSpinner = (m_nSpinner + 1) % 4;
        } else {
            // Stopped before FinishInstall, whose message box would otherwise let this timer fire
            // and finish the job a second time.
            KillTimer(IDT_INSTALL_POLL);
            FinishInstall();
        }
        break;
    default:
        break;
    }
}

void CDrvRfr03Dlg::OnRemove() {
    RunRemove();
}

// Returns the engine's result, or kResultFailed without calling the engine when ZelCenter runs.
// Done and busy are only logged and shown as the state; the other outcomes also fill the failure
// text, which is logged and shown in a message box.
int CDrvRfr03Dlg::RunRemove(bool installFollows) {
    WriteLog(kSeparator);
    WriteLog("Удаление драйвера.");
    if (IsSurveillanceRunning()) {
        RefuseForZelCenter();
        return kResultFailed;
    }
    EnableActions(false);
    SetState("Идет удаление драйвера...");
    const int r = DriverInstaller::Instance().RemoveDrivers(installFollows);
    EnableActions(true);
    std::string failure;
    switch (r) {
    case kResultDone:
        WriteLog("Драйвер удален.");
        SetState("Драйвер удален.");
        break;
    case kResultPartial: {
        // As for a removal that failed: the step's own reason where it gave one.
        const std::string& why = DriverInstaller::Instance().RemoveRefusal();
        failure = "Драйвер удален не полностью.\n\n" +
                  (why.empty() ? "Возможно, у пользователя недостаточно прав или необходима перезагрузка системы."
                               : why);
        SetState("Драйвер удален не полностью.");
        break;
    }
    case kResultBusy:
        WriteLog("Ошибка: выполняется другая операция.");
        SetState("Драйвер не удален.");
        break;
    default: {
        // The step that refused says why; only without its word is it put down to the user's rights.
        const std::string& why = DriverInstaller::Instance().RemoveRefusal();
        failure = "Драйвер не удален.\n\n" + (why.empty() ? "Возможно, у пользователя недостаточно прав." : why);
        SetState("Драйвер не удален.");
        break;
    }
    }
    if (!failure.empty()) {
        // Passed through %s because the text may carry the engine's own reason, and a percent sign
        // in it must not be read as a format.
        WriteLog("%s", failure.c_str());
        AfxMessageBox(failure, MB_OK | MB_ICONINFORMATION);
    }
    WriteLogA("");
    return r;
}

// Removes the old drivers first, then starts the engine and returns; from there the
// IDT_INSTALL_POLL timer carries the job to FinishInstall.
void CDrvRfr03Dlg::OnInstall() {
    if (IsSurveillanceRunning()) {
        RefuseForZelCenter();
        return;
    }
    MessageBox("Пожалуйста, дождитесь завершения установки драйверов. Это может занять несколько минут.\n\n"
               "Внимание. После установки драйвера необходимо перезагрузить компьютер и запустить программу "
               "ZelTest для настройки устройств.",
               kCaption, MB_OK | MB_ICONINFORMATION);
    UpdateWindow();
    RunRemove(true); // its result does not stop the installation, but a failed one fails it
    UpdateWindow();
    zel::os::sleepOnClock(50);
    SetState("Установка драйвера...");
    WriteLog(kSeparator);
    WriteLog("Установка драйвера.");
    // Closing is locked before the engine starts, so the dialog and the log it lends stay alive
    // during the job.
    AllowClose(false);
    // Needed again, since RunRemove enables the buttons after its removal.
    EnableActions(false);
    DriverInstaller::Instance().StartInstall();
    SetTimer(IDT_INSTALL_POLL, 333);
}

void CDrvRfr03Dlg::FinishInstall() {
    DriverInstaller& engine = DriverInstaller::Instance();
    int major = 0;
    engine.GetOsVersion(&major);
    const int result = engine.GetInstallResult();
    const char* state = result == kResultDone      ? "Установка завершена."
                        : result == kResultPartial ? "Установка завершена с ошибками."
                                                   : "Установка не выполнена.";
    SetState(state);
    // The tests run from left to right, so the question appears only if the installation did not
    // fail and the engine recommends a restart.
    if (result != kResultInstallFailed && engine.IsRestartRecommended() &&
        MessageBox(
            "Для корректной работы драйвера рекомендуется перезагрузка системы.\nПосле перезагрузки не "
            "забудьте запустить программу ZelTest для настройки устройств.\nНажмите OK для перезагрузки.",
            kCaption, MB_OKCANCEL | MB_ICONINFORMATION) == zel::os::IDOK)
        RestartWindows();
    // Below version 6 a complete success adds no summary to the log: major 5 with kResultDone
    // writes nothing here, while major 5 with kResultPartial, or major 6 with any result, does.
    if (major >= 6 || result != kResultDone) {
        WriteLog("%s", state);
        WriteLog("");
    }
    EnableActions(!IsSurveillanceRunning());
    AllowClose(true);
}

void CDrvRfr03Dlg::RestartWindows() {
    // Recorded by the platform, never carried out.
    if (!zel::os::enableShutdownPrivilege())
        return;
    // Each request is made only if the one before it was refused: a plain restart, then one that
    // forces hung programs, then one that forces all of them.
    if (!zel::os::requestRestart(zel::os::EWX_REBOOT, 0) &&
        !zel::os::requestRestart(zel::os::EWX_REBOOT | zel::os::EWX_FORCEIFHUNG, 0))
        zel::os::requestRestart(zel::os::EWX_REBOOT | zel::os::EWX_FORCE, 0);
}

// Does nothing when the log exists, so showing the dialog again keeps the same window and its
// lines.
void CDrvRfr03Dlg::CreateLogWindow() {
    if (m_pLog)
        return;
    m_pLog = std::make_shared<DialogLog>();
    m_pLog->Create(this);
}

void CDrvRfr03Dlg::OnShowWindow(bool show, UINT status) {
    if (show) {
        CreateLogWindow();
        // The engine gets a plain pointer while m_pLog keeps ownership; DestroyWindow takes the
        // pointer back before releasing the log.
        DriverInstaller::Instance().SetLogger(m_pLog.get());
    }
    BringWindowToTop();
}

void CDrvRfr03Dlg::DockLogWindow(CWnd* anchor, int side) {
    ::DockLogWindow(m_pLog.get(), anchor, side);
}
void CDrvRfr03Dlg::ShowLogWindow(bool show) {
    if (m_pLog)
        m_pLog->ShowWindow(show ? SW_SHOW : SW_HIDE);
}
void CDrvRfr03Dlg::ToggleLogWindow() {
    ::ToggleLogWindow(m_pLog.get());
}

void CDrvRfr03Dlg::OnLog() {
    // Docked before it is toggled, so a hidden log appears in its place beside the dialog.
    DockLogWindow(this, 1);
    ToggleLogWindow();
}

void CDrvRfr03Dlg::OnMove(int x, int y) {
    // Moves made while the dialog is hidden are skipped; OnLog docks the log again anyway.
    if (IsWindowVisible())
        DockLogWindow(this, 1);
}

void CDrvRfr03Dlg::OnPaint() {
    if (!form())
        return;
    canvas().StretchDraw(zel::ui::Rect(0, 0, form()->Width, form()->Height), logoBitmap());
}
