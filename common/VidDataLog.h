#pragma once
// What a side of "VIDDATA" tells on the error stream about what the other process did to the block
// (cut it short, made it anew, offered what does not fit): each kind the first time it happens,
// after that only as a count told now and then, so that a hostile peer cannot flood the log.
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

class VidDataLog {
  public:
    // `who` leads each line; `texts` are the kinds of report, by number (static texts).
    VidDataLog(const char* who, std::span<const char* const> texts);
    // Reports `kind`: told with `detail` the first time, counted after that.
    void Tell(int kind, const char* detail = "");
    // The counts not told yet, at most every ten seconds, or at once when `last`.
    void TellCounts(bool last);

  private:
    using Clock = std::chrono::steady_clock;
    const char* who_;
    std::span<const char* const> texts_;
    std::vector<uint64_t> reports_, told_;
    Clock::time_point lastCount_;
};
