#pragma once
// The watcher's count of its polls: a job ends five polls after the system's installation windows
// were last seen, or after 80 polls in which none was ever seen.
struct WatchCount {
    static constexpr int kGoneLimit = 5, kIdleLimit = 80;
    int gonePolls = 0, idlePolls = 0;

    void reset() { gonePolls = idlePolls = 0; }
    // Counts one poll; true once a limit has been reached (it stays reached until reset).
    bool poll(bool seen, bool seenSinceArmed) {
        if (seen) {
            reset();
        } else if (seenSinceArmed) {
            ++gonePolls;
            idlePolls = 0;
        } else {
            gonePolls = 0;
            ++idlePolls;
        }
        return gonePolls >= kGoneLimit || idlePolls >= kIdleLimit;
    }
};
