#pragma once
// Batch files of delete commands, as the installer leaves them behind to remove driver files:
// lines "del [/q] [/f] <path>" where the path may be quoted and its last part may hold '*' and '?'.
// They are carried out here, never by a shell: each path is resolved inside the machine root
// (machine_files.h), and a line of any other kind, or a path that leads outside, is skipped; so is
// a delete in the Windows folder when the user lacks rights.
#include <cstdint>
#include <string>

namespace zel::setup {

struct BatchRun {
    bool started = false; // false when the batch file cannot be read
    int deleted = 0;      // files removed
    int skipped = 0;      // lines not carried out
    // The first of them that the system refused: its error code (ERROR_ACCESS_DENIED for the user's
    // rights, 0 when none was refused) and its words (empty when it said no more than the code).
    uint32_t error = 0;
    std::string refusal;
};

// Runs the batch file at a drive path ("C:\WINDOWS\system32\drivers\_zeldrvdel.bat") to its end, as
// a process that is started and not waited for would, but at once.
BatchRun runDeleteBatch(const std::string& batchPath);

} // namespace zel::setup
