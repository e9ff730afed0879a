/*
 * Picks a run mode from the command line and runs one modal dialog for it, so the program's work
 * is over when InitInstance returns.
 */
#include "drvrefresh/DrvRfr03App.h"

#include "drvrefresh/DialogProgress.h"
#include "drvrefresh/DrvRfr03Dlg.h"

void CustomCommandLineInfo::ParseParam(const std::string& param, bool flag, bool last) {
    // The first i or u wins: after it the mode is no longer RunModeDialog, and later flags go to
    // the base parser.
    if (flag && m_nRunMode == RunModeDialog) {
        if (param == "i")
            m_nRunMode = RunModeInstall;
        else if (param == "u")
            m_nRunMode = RunModeRemove;
        return; // any other flag is dropped
    }
    CCommandLineInfo::ParseParam(param, flag, last);
}

bool CDrvRfr03App::InitInstance() {
    CustomCommandLineInfo info;
    ParseCommandLine(info);
    const int mode = info.GetRunMode();
    if (mode == RunModeInstall || mode == RunModeRemove) {
        DialogProgress dialog;
        m_pMainWnd = &dialog;
        dialog.SetMode(mode);
        dialog.DoModal();
        exitCode = dialog.Failed() ? 1 : 0;
    } else {
        CDrvRfr03Dlg dialog;
        m_pMainWnd = &dialog;
        dialog.DoModal();
    }
    // The dialog was local to its branch and is gone by now.
    m_pMainWnd = nullptr;
    return false;
}
