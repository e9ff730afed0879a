#pragma once
// The application object and its command line: flag "i" runs an unattended installation, "u" an
// unattended removal, anything else the interactive dialog.
#include "platform/ui/mfc/afxwin.h"

enum RunMode { RunModeDialog = 0, RunModeInstall = 1, RunModeRemove = 2 };

class CustomCommandLineInfo : public zel::ui::mfc::CCommandLineInfo {
public:
    void ParseParam(const std::string& param, bool flag, bool last) override;
    int GetRunMode() const { return m_nRunMode; }

private:
    int m_nRunMode = RunModeDialog;
};

class CDrvRfr03App : public zel::ui::mfc::CWinApp {
public:
    CDrvRfr03App() : CWinApp("DrvRefresh") {}
    // Shows the one dialog of the run modally; the exit code is 1 when an unattended run failed.
    bool InitInstance() override;
};
