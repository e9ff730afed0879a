#pragma once
// CHiResTimer and the performance counter it reads.
#include <cstdint>

// The machine's performance counter and its frequency (counts a second).
int64_t PerfCounter();
int64_t PerfFrequency();

class CHiResTimer {
public:
    CHiResTimer() { Restart(); }
    void Restart();
    double Elapsed() const; // seconds

private:
    int64_t _Start = 0;
};
