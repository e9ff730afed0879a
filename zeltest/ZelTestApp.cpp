/*
 * Carries the program from its command-line words to an exit code. start() claims the instance
 * lock before it creates the windows, and run() follows only when start() returned true; otherwise
 * exitCode_ already holds the result. A ProgramEnd thrown while the windows are created or from
 * the message loop is caught here and becomes that same exit code.
 */
#include "zeltest/ZelTestApp.h"

#include "platform/os/message_box.h"
#include "zeltest/Nx2e.h"
#include "zeltest/ZelTI_IPtest.h"
#include "zeltest/ZelTI_TM.h"
#include "zeltest/ZelTI_TestAll.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_TestExt.h"
#include "zeltest/ZelTI_TestSync.h"
#include "zeltest/ZelT_TestDIB.h"

namespace zeltest {

using namespace zel::ui::vcl;

namespace {

const char* const kLockFailure = "Ошибка проверки запущенной копии программы\n";

} // namespace

ZelTestApp::ZelTestApp(std::vector<std::string> args)
    : args_(std::move(args)), app_(std::make_unique<TApplication>()) {}

ZelTestApp::~ZelTestApp() {
    // The windows go before the lock that kept a second copy out.
    app_.reset();
    lock_.reset();
}

bool ZelTestApp::start() {
    std::string line;
    for (const std::string& a : args_)
        line += (line.empty() ? "" : " ") + a;
    StartOptions options;
    // The switch counts only as the sole word: "-c" sets it, while "-c x" joins to a different
    // line and does not.
    options.reportSwitch = line == "-c";

    bool held = false;
    std::string why;
    lock_ = zel::os::InstanceLock::acquire(kInstanceLockName, &held, &why);
    // held tells a running copy (exit code 0) from a lock that could not be made (exit code 1,
    // with the reason shown).
    if (!lock_ && held) {
        app_->MessageBox("Копия программы уже запущена", "Предупреждение", zel::os::MB_SYSTEMMODAL);
        exitCode_ = 0;
        return false;
    }
    // Without its lock a second copy could not be told: the program ends as it would for one.
    if (!lock_) {
        app_->MessageBox(kLockFailure + why, "Ошибка", zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONERROR);
        exitCode_ = 1;
        return false;
    }

    app_->Title = "";
    try {
        // A ProgramEnd from one window skips the creation of those after it.
        app_->CreateForm(main_, options);
        app_->CreateForm(TestForm);
        app_->CreateForm(ZELForm);
        app_->CreateForm(TestExtForm);
        app_->CreateForm(SyncForm);
        app_->CreateForm(ZelTM);
        app_->CreateForm(FTestDIB);
        app_->CreateForm(IPTestForm);
        app_->CreateForm(FXx2e);
    } catch (const ProgramEnd& end) {
        exitCode_ = end.exitCode;
        return false;
    }
    return true;
}

int ZelTestApp::run() {
    try {
        app_->Run();
    } catch (const ProgramEnd& end) {
        exitCode_ = end.exitCode;
    }
    // Still 0 when the loop ends without a ProgramEnd.
    return exitCode_;
}

} // namespace zeltest
