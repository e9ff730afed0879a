// A peer process for the os tests. Commands:
//   exit N                      exit with code N
//   complain TEXT COUNT         write TEXT COUNT times to the error output, exit with code 5
//   args FILE ARG...            write each argument on its own line into FILE
//   shm NAME SIZE               open block NAME, put word 0 + 1 into word 1, set event NAME.done
//   hold-shm NAME SIZE EVENT    create block NAME, write 0xABCD into word 0, set EVENT, wait to be killed
//   hold-lock NAME EVENT        take instance lock NAME, set EVENT, wait to be killed (exit 3 when refused)
//   wait-event NAME [PAD...]    wait up to 60 s for event NAME (exit 0 when it came, 1 otherwise);
//                               PAD arguments are not used: a long list makes the start itself long
//   device ECHO                 open "\\.\Fake0", send ECHO, print the reply or the host error
//   idle                        wait to be killed
//   start-ending-at-exit        start a copy of itself without waiting ("idle"), then exit: the copy
//                               ends while this process ends, after its static objects are gone
#include "platform/os/device_io.h"
#include "platform/os/instance_lock.h"
#include "platform/os/named_event.h"
#include "platform/os/process.h"
#include "platform/os/shared_memory.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace zel::os;

namespace {

int setEvent(const std::string& name) {
    auto e = NamedEvent::open(name);
    if (!e)
        return 2;
    e->set();
    return 0;
}

[[noreturn]] void waitToBeKilled() {
    for (;;)
        pause();
}

pid_t endsAtExit = -1;

// Runs last at exit (registered before any static object was made): the started copy ends now,
// and this process waits until the copy was reaped, and a moment longer for what the reaping does.
void endTheStartedCopy() {
    if (endsAtExit <= 0)
        return;
    ::kill(endsAtExit, SIGKILL);
    for (int i = 0; i < 6000 && ::kill(endsAtExit, 0) == 0; ++i)
        ::usleep(5000);
    ::usleep(100000);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string cmd = argv[1];
    if (cmd == "exit" && argc == 3)
        return std::atoi(argv[2]);
    if (cmd == "complain" && argc == 4) {
        for (int i = std::atoi(argv[3]); i > 0; --i)
            std::fputs(argv[2], stderr);
        return 5;
    }
    if (cmd == "args" && argc >= 3) {
        std::ofstream out(argv[2]);
        out << argv[0] << '\n';
        for (int i = 3; i < argc; ++i)
            out << argv[i] << '\n';
        return 0;
    }
    if (cmd == "shm" && argc == 4) {
        std::string error;
        auto block = SharedMemory::open(argv[2], std::strtoul(argv[3], nullptr, 10), &error);
        if (!block) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
        auto* words = static_cast<uint32_t*>(block->data());
        words[1] = words[0] + 1;
        return setEvent(std::string(argv[2]) + ".done");
    }
    if (cmd == "hold-shm" && argc == 5) {
        auto block = SharedMemory::create(argv[2], std::strtoul(argv[3], nullptr, 10));
        if (!block)
            return 2;
        static_cast<uint32_t*>(block->data())[0] = 0xABCD;
        if (setEvent(argv[4]) != 0)
            return 2;
        waitToBeKilled();
    }
    if (cmd == "hold-lock" && argc == 4) {
        auto lock = InstanceLock::acquire(argv[2]);
        if (!lock)
            return 3;
        if (setEvent(argv[3]) != 0)
            return 2;
        waitToBeKilled();
    }
    if (cmd == "wait-event" && argc >= 3) {
        auto e = NamedEvent::open(argv[2]);
        return e && e->wait(60000) ? 0 : 1;
    }
    if (cmd == "idle" && argc == 2)
        waitToBeKilled();
    if (cmd == "start-ending-at-exit" && argc == 2) {
        std::atexit(endTheStartedCopy);
        const StartResult started = startProgram(argv[0], {"idle"}, false);
        endsAtExit = started.pid;
        return started.started ? 0 : 2;
    }
    if (cmd == "device" && argc == 3) {
        const DeviceHandle h = openDevice("\\\\.\\Fake0");
        if (h == kInvalidDevice) {
            std::printf("no device: %s\n", driverHostError().c_str());
            return 1;
        }
        char reply[64] = {};
        uint32_t got = 0;
        const bool ok = deviceIoControl(h, 0x222000, argv[2], static_cast<uint32_t>(std::strlen(argv[2])),
                                        reply, sizeof reply - 1, &got);
        closeDevice(h);
        std::printf("%s %s\n", ok ? "reply" : "failed", reply);
        return ok ? 0 : 1;
    }
    return 2;
}
