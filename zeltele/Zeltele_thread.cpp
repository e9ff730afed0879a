#include "zeltele/Zeltele_thread.h"

#include <pthread.h>

namespace zeltele {

TTeleThread::TTeleThread(TeleCore& core, TelePlatform& platform) : core_(core), platform_(platform) {
    // The named event is made where the starter stands (its machine root) before the loop runs;
    // the loop's first pass follows at once, as with a fresh event, which is made set.
    platform_.setWake();
    thread_ = std::thread([this] { Execute(); });
}

TTeleThread::~TTeleThread() {
    Terminate();
    WaitFor();
}

void TTeleThread::Terminate() {
    terminated_ = true;
    platform_.setWake();
}

void TTeleThread::WaitFor() {
    if (thread_.joinable())
        thread_.join();
}

void TTeleThread::Execute() {
    pthread_setname_np(pthread_self(), "TeleThread");
    while (!terminated_) {
        platform_.waitWake(kTeleWaitMs);
        // Reset before the pass: a command written during the pass sets the event again, so the
        // next pass follows at once instead of after the time-out.
        platform_.resetWake();
        core_.serveTeleQueues();
    }
}

} // namespace zeltele
