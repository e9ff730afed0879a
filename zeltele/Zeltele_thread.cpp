#include "zeltele/Zeltele_thread.h"

#include "platform/os/thread_guard.h"

#include <cstdio>
#include <pthread.h>

namespace zeltele {

TTeleThread::TTeleThread(TeleCore& core, TelePlatform& platform) : core_(core), platform_(platform) {
    // The wake event belongs to the machine root of the program that starts the sender: it is made
    // here, on the starter's thread, not by the loop whenever it first runs (when that root may be
    // gone). Set, it gives the loop its first pass at once.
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
        // A pass that fails (a port or the registry gone under it) is named once on the error
        // output; the commands of the next passes are still sent.
        zel::os::guardedRun([this] { core_.serveTeleQueues(); },
                            [this](const char* what) {
                                if (!failureTold_.exchange(true))
                                    std::fprintf(stderr, "ZelTele: a pass of the sender failed: %s\n", what);
                            });
    }
}

} // namespace zeltele
