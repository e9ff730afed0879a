#pragma once
// Starting programs and listing the running ones, as the system's code sees them.
//
// Programs are found in the program's own folder (never along PATH or in the current folder) by
// the file-name rule of windows_path.h. A started program gets ZEL_MACHINE_ROOT in its environment,
// which is also how the process list knows the processes of this machine root.
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zel::os {

// The folder of this program's file (/proc/self/exe).
std::filesystem::path programFolder();

// Where a program named by the system's code lives: a bare or relative name ("ZEL_SGM.exe",
// "wdreg\wdreg.exe") under the program folder, an absolute host path or a drive path as it is;
// the last component mapped by hostFileName(). nullopt when a relative name climbs out of the
// program folder.
std::optional<std::filesystem::path> programPath(const std::string& program);

struct StartResult {
    bool started = false;
    pid_t pid = -1;
    int exitCode = -1;       // with wait: the program's exit code (128 + signal when killed)
    std::string errorOutput; // with wait and keepErrorOutput: what the program wrote to its error output
    std::string error;       // why it did not start
};

// Starts `program` with `args` (argv[1]...; argv[0] is the program's name as given), without a
// shell. With `wait` the call returns when the program has ended. With `keepErrorOutput` what the
// program writes to its error output (the first kKeptErrorOutput bytes) is kept for the caller in
// place of going to this program's: in the result with `wait`, else from waitProgramEnd.
inline constexpr size_t kKeptErrorOutput = 64 * 1024;
StartResult startProgram(const std::string& program, const std::vector<std::string>& args, bool wait,
                         bool keepErrorOutput = false);

struct ProgramEnd {
    int exitCode = -1;
    std::string errorOutput; // when it was started with keepErrorOutput
};

// Waits at most timeoutMs for a program started without waiting; how it ended, or nullopt when it
// still runs (or is not our child).
std::optional<ProgramEnd> waitProgramEnd(pid_t pid, int timeoutMs);
// The same, for its exit code alone.
std::optional<int> waitProgram(pid_t pid, int timeoutMs);

struct ProcessEntry {
    pid_t pid = 0;
    std::string imageName;           // as Windows shows it: "ZEL_SGM.exe", "IpCamLink.bin"
    std::filesystem::path imagePath; // the host program file
};

// The running processes of this machine root (this process included), in pid order.
std::vector<ProcessEntry> processList();

// When a process started, in the system's clock ticks since boot; 0 when there is no such process.
// With the pid it names one process: a pid that comes again belongs to a later start.
uint64_t processStartTime(pid_t pid);

} // namespace zel::os
