/*
 * Keeps two counters per kind of report, occurrences and occurrences told, so that Tell can print
 * the first one at once and TellCounts can later print just the difference.
 */
#include "common/VidDataLog.h"

#include <cstdio>

namespace {
// After its first line, a report is counted and the count told at most this often.
constexpr std::chrono::seconds kCountEvery{10};
} // namespace

VidDataLog::VidDataLog(const char* who, std::span<const char* const> texts)
    : who_(who), texts_(texts), reports_(texts.size()), told_(texts.size()), lastCount_(Clock::now()) {}

void VidDataLog::Tell(int kind, const char* detail) {
    if (reports_[kind]++ > 0)
        return;
    ++told_[kind];
    std::fprintf(stderr, "%s: %s%s%s%s\n", who_, texts_[kind], *detail ? " (" : "", detail,
                 *detail ? ")" : "");
}

void VidDataLog::TellCounts(bool last) {
    const Clock::time_point now = Clock::now();
    if (!last && now - lastCount_ < kCountEvery)
        return;
    lastCount_ = now;
    // With 1 told and 5 reported this prints 4, then evens the counters, so a kind that stays
    // quiet prints nothing next time.
    for (size_t r = 0; r < reports_.size(); ++r)
        if (reports_[r] > told_[r]) {
            std::fprintf(stderr, "%s: %llu more times: %s\n", who_,
                         static_cast<unsigned long long>(reports_[r] - told_[r]), texts_[r]);
            told_[r] = reports_[r];
        }
}
