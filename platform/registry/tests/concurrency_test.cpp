// Several processes on one key: whole values only, nothing lost, a killed writer harmless.
#include "platform/registry/registry.h"

#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zel::reg;

namespace {

// Forks processes, and in one test starts threads, that write and read one registry key at the
// same time, then checks what is left. wholeValue builds a payload that carries its writer and
// round, isWhole rebuilds it from those to judge a read, and spawn turns an exception in a child
// into an exit code for the parent. The key has to exist before a child starts, since the children
// open it and do not create it.
constexpr const char* kKey = "HKLM\\Software\\qx\\zel\\Race";

// A value whose every byte depends on (writer, round), so a torn value is recognisable.
Bytes wholeValue(uint8_t writer, uint32_t round) {
    // The length depends on writer and round too: writer 2 in round 149 gets 3000 + 200 + 49 =
    // 3249 bytes, so a mix of two writers' values can show in the size as well as in the bytes.
    Bytes b(3000 + writer * 100 + round % 50);
    b[0] = writer;
    for (int i = 0; i < 4; ++i) b[1 + size_t(i)] = uint8_t(round >> (8 * i));
    for (size_t i = 5; i < b.size(); ++i) b[i] = uint8_t(writer * 31 + round * 7 + i);
    return b;
}

bool isWhole(const Bytes& b) {
    // The writer and the round take five bytes; anything shorter has nothing to rebuild the value
    // from.
    if (b.size() < 5) return false;
    uint32_t round = 0;
    for (int i = 0; i < 4; ++i) round |= uint32_t(b[1 + size_t(i)]) << (8 * i);
    return b == wholeValue(b[0], round);
}

template <typename Body>
pid_t spawn(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int rc = 0;
        try {
            body();
        } catch (const std::exception& e) {
            fprintf(stderr, "child: %s\n", e.what());
            rc = 1;
        }
        // Ends the child here, so that it neither returns into the test body nor runs destructors
        // of objects copied from the parent, such as the ScopedMachineRoot.
        _exit(rc);
    }
    return pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RegistryProcesses, RacingWritersLoseNothingAndReadersSeeWholeValues) {
    zel::os::ScopedMachineRoot root;
    // Seeded before the forks, so that a reader running ahead of the writers still finds a value;
    // none of the three writers has number 9.
    Key::create(kKey).writeBinary("Shared", wholeValue(9, 0));
    constexpr int kWriters = 3;
    constexpr uint32_t kRounds = 150;

    std::vector<pid_t> writers;
    for (uint8_t w = 0; w < kWriters; ++w) {
        writers.push_back(spawn([w] {
            const Key k = *Key::open(kKey);
            for (uint32_t r = 0; r < kRounds; ++r) {
                k.writeBinary("Shared", wholeValue(w, r));
                // A value of its own each round: a lost update would drop one of these.
                k.writeDword("W" + std::to_string(w) + "_" + std::to_string(r), r);
            }
        }));
    }
    // Another process reads all the time.
    const pid_t reader = spawn([] {
        const Key k = *Key::open(kKey);
        for (int i = 0; i < 3000; ++i)
            if (!isWhole(*k.readBinary("Shared"))) throw std::runtime_error("torn value seen");
    });
    size_t reads = 0;
    const Key k = *Key::open(kKey);
    std::vector<pid_t> pending = writers;
    while (!pending.empty()) {
        ASSERT_TRUE(isWhole(*k.readBinary("Shared")));
        ++reads;
        for (auto it = pending.begin(); it != pending.end();) {
            int status = 0;
            // With WNOHANG the result is 0 for a child still running, so reading goes on until
            // every writer has been reaped.
            if (waitpid(*it, &status, WNOHANG) == *it) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    EXPECT_EQ(waitExit(reader), 0);

    std::set<std::string> names;
    for (const auto& n : k.valueNames()) names.insert(n);
    for (int w = 0; w < kWriters; ++w)
        for (uint32_t r = 0; r < kRounds; ++r)
            EXPECT_TRUE(names.count("W" + std::to_string(w) + "_" + std::to_string(r))) << w << " " << r;
    const Bytes last = *k.readBinary("Shared");
    ASSERT_TRUE(isWhole(last));
    uint32_t round = 0;
    for (int i = 0; i < 4; ++i) round |= uint32_t(last[1 + size_t(i)]) << (8 * i);
    // Each writer stores its rounds in order, so whichever write to Shared came last overall was
    // its writer's final one: round 149, from any of the three.
    EXPECT_EQ(round, kRounds - 1);
    EXPECT_GT(reads, 0u);
}

TEST(RegistryProcesses, ThreadsOfOneProcessLoseNothing) {
    zel::os::ScopedMachineRoot root;
    const Key k = Key::create(kKey);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&k, t] {
            for (uint32_t r = 0; r < 40; ++r) k.writeDword("T" + std::to_string(t) + "_" + std::to_string(r), r);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(k.valueNames().size(), 4u * 40u);
}

TEST(RegistryProcesses, WriterKilledMidWriteLeavesAWholeValue) {
    zel::os::ScopedMachineRoot root;
    const Key k = Key::create(kKey);
    k.writeBinary("Shared", wholeValue(9, 0));
    for (int attempt = 0; attempt < 5; ++attempt) {
        const pid_t child = spawn([] {
            const Key k = *Key::open(kKey);
            // 1 MiB of data makes each write longer, so that the kill is more likely to land
            // inside one.
            Bytes big(1 << 20);
            for (uint32_t r = 1;; ++r) {
                k.writeBinary("Big", big);
                k.writeBinary("Shared", wholeValue(1, r));
            }
        });
        // Wait until the child has written at least once, then kill it wherever it is.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!k.hasValue("Big") && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(k.hasValue("Big"));
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 7));  // vary the kill point
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        // What is found depends on the kill point: the value from before this child, or one of the
        // child's rounds. Either is right as long as it is whole.
        ASSERT_TRUE(isWhole(*k.readBinary("Shared")));
        // The lock died with the writer: the next write goes through.
        k.writeBinary("Shared", wholeValue(2, uint32_t(attempt)));
        EXPECT_EQ(*k.readBinary("Shared"), wholeValue(2, uint32_t(attempt)));
        // Without this the next attempt would see the old Big at once and not wait for its own
        // child to write.
        k.deleteValue("Big");
    }
}

}  // namespace
