#pragma once
// The system's own device-installation programs, simulated inside the process that asked for the
// re-enumeration: on version 5 the new-hardware wizard (rundll32.exe running the new-device library
// with "pnp_device_install" on its command line, with a window titled "Found New Hardware Wizard"),
// on version 6 and above the notifier dinotify.exe with its window "DiNotifyWindow". Each runs for
// a while on the platform clock (virtual time in tests) and then ends; its window is on the
// desktop while it runs.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::setup {

struct SimulatedProcess {
    pid_t pid = 0;             // ids from 0x40000000 up, never a real process's
    std::string imageName;     // "rundll32.exe"
    std::string commandLine;
    std::string windowTitle;   // empty: no window
    std::string windowClass;
    int64_t startMs = 0, endMs = 0; // on the platform clock
    uint64_t window = 0;
};

// Starts a simulated program now, running for `runMs`. Returns its process id.
pid_t startSimulatedProcess(const std::string& imageName, const std::string& commandLine,
                            const std::string& windowClass, const std::string& windowTitle, int64_t runMs);
// The simulated programs that run now.
std::vector<SimulatedProcess> simulatedProcesses();
std::optional<SimulatedProcess> simulatedProcess(pid_t pid);
void endSimulatedProcesses();

// How long the installation programs run (ms), for tests that need other timings; default 1500.
void setInstallerRunTime(int64_t ms);
int64_t installerRunTime();

// Image name and command line of any process of the machine: simulated ones first, then the
// real process list; nullopt when there is none with that id.
struct ProcessImage {
    std::string imageName;
    std::string commandLine;
};
std::optional<ProcessImage> processImage(pid_t pid);

} // namespace zel::setup
