/*
 * Keeps a list of simulated programs, which are records with an end time and no process behind
 * them, and offers their windows to the desktop. One shared Programs object owns the list behind a
 * mutex, and the free functions forward to it. No timer ends a program: expired entries are
 * dropped when the list is next read or added to. Image lookups try this list first and then the
 * host's processes.
 */
#include "platform/setup/pnp_programs.h"

#include "platform/os/perf_counter.h"
#include "platform/os/process.h"
#include "platform/setup/machine_files.h"
#include "platform/ui/desktop.h"

#include <algorithm>
#include <mutex>

namespace zel::setup {
namespace {

// Multiplying before dividing keeps the milliseconds: 15,000,000 ticks at 10,000,000 a second give
// 1500.
int64_t nowMs() { return os::queryPerformanceCounter() * 1000 / os::queryPerformanceFrequency(); }

class Programs : public ui::DesktopWindowProvider {
public:
    Programs() { ui::addDesktopProvider(this); }
    ~Programs() override { ui::removeDesktopProvider(this); }

    std::vector<ui::DesktopWindow> windows() override {
        std::lock_guard lock(mutex_);
        reap();
        std::vector<ui::DesktopWindow> out;
        for (const auto& p : list_)
            if (p.process.window)
                out.push_back({p.process.window, p.process.pid, p.process.windowClass, p.process.windowTitle,
                               p.enabled, p.childrenEnabled, uint64_t(p.process.startMs)});
        return out;
    }

    bool enable(uint64_t handle, bool on, bool children) override {
        std::lock_guard lock(mutex_);
        for (auto& p : list_)
            if (p.process.window == handle) {
                (children ? p.childrenEnabled : p.enabled) = on;
                return true;
            }
        return false;
    }

    pid_t start(SimulatedProcess process) {
        std::lock_guard lock(mutex_);
        reap();
        // endAll leaves this counter alone, so an id is not handed out again after the list is
        // cleared.
        process.pid = nextPid_++;
        // Without a title the handle stays 0, which windows() takes as no window to show.
        if (!process.windowTitle.empty())
            process.window = ui::newDesktopHandle();
        list_.push_back({process, true, true});
        return process.pid;
    }

    std::vector<SimulatedProcess> running() {
        std::lock_guard lock(mutex_);
        reap();
        std::vector<SimulatedProcess> out;
        for (const auto& p : list_)
            out.push_back(p.process);
        return out;
    }

    void endAll() {
        std::lock_guard lock(mutex_);
        list_.clear();
    }

    // Callers pass this to startSimulatedProcess themselves, so a change affects only programs
    // started later.
    int64_t runTime = 1500;

private:
    struct Entry {
        SimulatedProcess process;
        bool enabled, childrenEnabled;
    };
    // Call with mutex_ held; it must not lock again, as the mutex is not recursive. A program
    // started at 1000 for 1500 ms is kept at 2499 and dropped at 2500.
    void reap() {
        const int64_t t = nowMs();
        list_.erase(std::remove_if(list_.begin(), list_.end(), [t](const Entry& e) { return e.process.endMs <= t; }),
                    list_.end());
    }

    std::mutex mutex_;
    std::vector<Entry> list_;
    pid_t nextPid_ = 0x40000000;
};

// Built on first use, which is also when the desktop learns of this window provider.
Programs& programs() {
    static Programs p;
    return p;
}

} // namespace

pid_t startSimulatedProcess(const std::string& imageName, const std::string& commandLine,
                            const std::string& windowClass, const std::string& windowTitle, int64_t runMs) {
    SimulatedProcess p;
    p.imageName = imageName;
    p.commandLine = commandLine;
    p.windowClass = windowClass;
    p.windowTitle = windowTitle;
    p.startMs = nowMs();
    p.endMs = p.startMs + runMs;
    return programs().start(p);
}

std::vector<SimulatedProcess> simulatedProcesses() { return programs().running(); }

std::optional<SimulatedProcess> simulatedProcess(pid_t pid) {
    for (const SimulatedProcess& p : simulatedProcesses())
        if (p.pid == pid)
            return p;
    return std::nullopt;
}

void endSimulatedProcesses() { programs().endAll(); }

void setInstallerRunTime(int64_t ms) { programs().runTime = ms; }
int64_t installerRunTime() { return programs().runTime; }

std::optional<ProcessImage> processImage(pid_t pid) {
    if (auto p = simulatedProcess(pid))
        return ProcessImage{p->imageName, p->commandLine};
    for (const os::ProcessEntry& e : os::processList())
        if (e.pid == pid) {
            ProcessImage image{e.imageName, {}};
            if (auto cmd = readFile("/proc/" + std::to_string(pid) + "/cmdline")) {
                // The kernel ends each argument with a zero byte, so "a\0b\0" becomes "a b " with
                // a trailing space. When the file cannot be read, the image name is still returned
                // with an empty command line.
                std::replace(cmd->begin(), cmd->end(), '\0', ' ');
                image.commandLine = *cmd;
            }
            return image;
        }
    return std::nullopt;
}

} // namespace zel::setup
