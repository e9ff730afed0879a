// The Plug and Play watcher: every 350 ms, while armed, it looks for the system's device
// installation among the desktop's windows and ends the installation job once it has gone. On
// version 5 it keeps the new-hardware wizard windows disabled while it watches.
#include "drvrefresh/InstallWatcher.h"
#include "drvrefresh/DriverInstaller.h"

#include "drvrefresh/text.h"
#include "platform/os/thread_guard.h"
#include "platform/setup/pnp_programs.h"
#include "platform/ui/desktop.h"

namespace {

constexpr int kPollMs = 350;

std::string imageOf(const zel::ui::DesktopWindow& w, std::string* commandLine) {
    auto image = zel::setup::processImage(w.processId);
    if (!image)
        return {};
    if (commandLine)
        *commandLine = drvrefresh::lowerCase(image->commandLine);
    return drvrefresh::lowerCase(image->imageName);
}

// Disables (or enables) a new-hardware wizard window with all its controls.
void lockWizardWindow(const zel::ui::DesktopWindow& w, bool enable) {
    if (w.title.empty())
        return;
    const std::string title = drvrefresh::lowerCase(w.title);
    if (title.find("нового оборудования") == std::string::npos &&
        title.find("new hardware") == std::string::npos)
        return;
    zel::ui::enableDesktopWindow(w.handle, enable, true);
    zel::ui::enableDesktopWindow(w.handle, enable, false);
}

void unlockWizardWindows() {
    for (const zel::ui::DesktopWindow& w : zel::ui::desktopWindows())
        lockWizardWindow(w, true);
}

// The new-device library run through rundll32 to install a device (version 5).
bool probeNewDevWindow(const zel::ui::DesktopWindow& w) {
    lockWizardWindow(w, false);
    std::string commandLine;
    return imageOf(w, &commandLine) == "rundll32.exe" &&
           commandLine.find("newdev.dll") != std::string::npos &&
           commandLine.find("pnp_device_install") != std::string::npos;
}

// The device-installation notifier (version 6 and above).
bool probeDiNotifyWindow(const zel::ui::DesktopWindow& w) {
    return imageOf(w, nullptr) == "dinotify.exe" &&
           drvrefresh::lowerCase(w.title).find("dinotifywindow") != std::string::npos;
}

} // namespace

void DriverInstaller::ArmWatcher() {
    m_bSeenSinceArmed = false;
    m_bWatchArmedForJob = true;
    m_bWatchArmed = true;
}

void DriverInstaller::InstallWatcher() {
    WatchCount count;
    for (;;) {
        if (m_hStopEvent->wait(kPollMs))
            break;
        if (!m_bWatchArmed) {
            count.reset();
            continue;
        }
        bool seen = false;
        // A desktop that cannot be read: the poll saw nothing, and the job fails.
        zel::os::guardedRun(
            [&] {
                for (const zel::ui::DesktopWindow& w : zel::ui::desktopWindows()) {
                    if (m_nOsMajor == 5)
                        seen |= probeNewDevWindow(w);
                    else if (m_nOsMajor >= 6)
                        seen |= probeDiNotifyWindow(w);
                }
            },
            [this](const char* what) {
                if (!m_bWatchFailed.exchange(true))
                    LogLineA("Ошибка: %s", what);
            });
        if (seen)
            m_bSeenSinceArmed = true;
        // The job ends once the system's installation is over and the worker has returned.
        if (count.poll(seen, m_bSeenSinceArmed) && m_bWorkerDone) {
            count.reset();
            DisarmWatcher();
            if (m_nOsMajor == 5)
                unlockWizardWindows();
            if (m_bWatchFailed.exchange(false))
                m_nInstallResult = kResultInstallFailed;
            EndInstallJob();
        }
    }
    if (m_nOsMajor == 5)
        unlockWizardWindows();
    m_hStopEvent->reset();
}
