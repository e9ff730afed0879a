#pragma once
// The desktop of the simulated machine: its top-level windows, as window enumeration, window texts
// and EnableWindow see them across processes.
//
// The window layer registers each shown top-level window of its process as one small file in the
// machine root (machineDir("desktop")), removed when the window goes; a file whose process has
// ended (no process of that id, or one started at another time) does not count and is removed. Simulated programs of this process (the system's installation windows)
// add their windows through a provider. A window handle is a number unique on the machine.
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::ui {

struct DesktopWindow {
    uint64_t handle = 0;
    pid_t processId = 0;       // the owner (a simulated program's own id for its windows)
    std::string className;
    std::string title;
    bool enabled = true;
    bool childrenEnabled = true; // all its controls together
    uint64_t raisedAt = 0;       // a sequence number: the most recently raised window is on top
    uint64_t processStart = 0;   // the owner's start time (os::processStartTime); 0 for simulated owners
};

// Windows of simulated programs of this process.
class DesktopWindowProvider {
public:
    virtual ~DesktopWindowProvider() = default;
    virtual std::vector<DesktopWindow> windows() = 0;
    // Enables or disables a window of the provider (with `children`: its controls, else the window
    // itself); false when the handle is not the provider's.
    virtual bool enable(uint64_t handle, bool on, bool children) = 0;
};
void addDesktopProvider(DesktopWindowProvider* provider);
void removeDesktopProvider(DesktopWindowProvider* provider);

// Registers a top-level window of this process; the handle it gets.
uint64_t registerDesktopWindow(const std::string& className, const std::string& title);
void updateDesktopWindow(uint64_t handle, const std::string& title, bool enabled);
void unregisterDesktopWindow(uint64_t handle);

// Every live top-level window of the machine, in Z order (topmost first).
std::vector<DesktopWindow> desktopWindows();
bool isDesktopWindow(uint64_t handle);
// With `children`: the window's controls, else the window itself.
bool enableDesktopWindow(uint64_t handle, bool on, bool children);
// Brings a window to the top (SetForegroundWindow and the like).
bool raiseDesktopWindow(uint64_t handle);
// A new handle for a simulated window (unique on the machine).
uint64_t newDesktopHandle();

} // namespace zel::ui
