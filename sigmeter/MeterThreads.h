#pragma once
// The meter's own threads (the VIDDATA reader, the network state and picture threads). A failure
// that leaves one is named on the error output, as the meter names a picture source it goes on
// without; that thread ends and the dialog stays.
#include "platform/os/thread_guard.h"

#include <cstdio>
#include <thread>
#include <utility>

namespace sgm {

template <class Body> std::thread StartMeterThread(const char* name, Body body) {
    return std::thread([name, body = std::move(body)]() mutable {
        zel::os::guardedRun(body, [name](const char* what) {
            std::fprintf(stderr, "zel_sgm: the %s thread stopped: %s\n", name, what);
        });
    });
}

} // namespace sgm
