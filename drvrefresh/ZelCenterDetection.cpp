/*
 * Looks for the running surveillance program in two independent ways, by its desktop window and by
 * its process image, and answers 0 when a search finds nothing.
 */
#include "drvrefresh/ZelCenterDetection.h"

#include "drvrefresh/text.h"
#include "platform/os/process.h"
#include "platform/setup/pnp_programs.h"
#include "platform/ui/desktop.h"

uint64_t FindZelCenterWindow() {
    for (const zel::ui::DesktopWindow& w : zel::ui::desktopWindows()) {
        if (w.className != "TMainForm" || w.title.empty())
            continue;
        // The trailing space is part of the match: "ZelCenter 3" is found, a bare "ZelCenter" is
        // not.
        if (drvrefresh::lowerCase(w.title).find("zelcenter ") != std::string::npos)
            return w.handle;
    }
    return 0;
}

namespace {

bool isZelCenterImage(const std::string& imageName) {
    std::string name = drvrefresh::lowerCase(imageName);
    // Cuts at the last slash of either kind, so a full path compares by its file name; a bare name
    // stays whole.
    const size_t cut = name.find_last_of("\\/");
    if (cut != std::string::npos)
        name = name.substr(cut + 1);
    return name == "zelcenter.exe";
}

} // namespace

bool IsZelCenterProcess(pid_t pid) {
    // A pid whose image cannot be had counts as another program.
    auto image = zel::setup::processImage(pid);
    return image && isZelCenterImage(image->imageName);
}

pid_t FindZelCenterProcess() {
    // Every process, however many there are.
    for (const zel::setup::SimulatedProcess& p : zel::setup::simulatedProcesses())
        if (isZelCenterImage(p.imageName))
            return p.pid;
    for (const zel::os::ProcessEntry& p : zel::os::processList())
        if (p.pid != 0 && isZelCenterImage(p.imageName))
            return p.pid;
    return 0;
}
