#pragma once
// Waiting on the platform clock (perf_counter.h) from any thread: Sleep and timed event waits.
//
// In real time these are plain timed waits. In virtual time a thread that takes part
// (ClockParticipant) sleeps until the clock reaches its deadline, and whoever moves the clock (the
// window loop) first waits until every participant is waiting — on the clock or on an event that
// has not been set — so virtual time never runs ahead of a worker that is busy.
#include <cstdint>

namespace zel::os {

// A place among the participants, taken by the thread that starts another one, so that the clock
// waits for the new thread from the moment it is started.
struct ClockTicket {
    bool valid = false;
};
ClockTicket reserveClockParticipant();

// Registers the calling thread as a participant for the life of the object (on a reserved place).
class ClockParticipant {
public:
    ClockParticipant();
    explicit ClockParticipant(ClockTicket reserved);
    ~ClockParticipant();
    ClockParticipant(const ClockParticipant&) = delete;
    ClockParticipant& operator=(const ClockParticipant&) = delete;
};

void sleepOnClock(int64_t ms);

// A manual- or auto-reset event whose timed waits run on the platform clock.
class ClockEvent {
public:
    explicit ClockEvent(bool manualReset, bool initiallySet = false);
    void set();
    void reset();
    // True when the event was set within timeoutMs (-1: no limit).
    bool wait(int64_t timeoutMs);

private:
    bool manual_;
    bool set_;
};

// Called by whoever advances virtual time: waits (at most a few real seconds) until no participant
// is running.
void waitForClockParticipants();

} // namespace zel::os
