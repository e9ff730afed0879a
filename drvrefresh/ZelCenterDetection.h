#pragma once
// Whether the surveillance program ZelCenter runs: a window of it on the desktop, or its process.
#include <cstdint>
#include <sys/types.h>

// The first top-level window of class "TMainForm" whose title holds "zelcenter " in any case; 0.
uint64_t FindZelCenterWindow();
// A process whose image is "zelcenter.exe" in any case, among all the machine's processes (the
// real ones and the simulated ones); 0.
pid_t FindZelCenterProcess();
bool IsZelCenterProcess(pid_t pid);
