#include "platform/ui/desktop.h"

#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A window registered by a child process that then ended without removing it, as a killed
// program leaves it; its entry file.
fs::path entryOfEndedProcess(const std::string& title) {
    const pid_t child = fork();
    if (child == 0) {
        zel::ui::registerDesktopWindow("#32770", title);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A handle holds its process id in its high half.
    for (const auto& entry : fs::directory_iterator(zel::os::machineDir("desktop")))
        if (entry.path().filename().string().find('.') == std::string::npos &&
            std::stoull(entry.path().filename().string()) >> 32 == uint64_t(uint32_t(child)))
            return entry.path();
    return {};
}

} // namespace

// An entry counts only while its own process lives: not once it ended, and not when its process
// id has come to another process since.
TEST(Desktop, EntriesOfEndedProcessesAreReaped) {
    zel::os::ScopedMachineRoot root;
    const uint64_t own = zel::ui::registerDesktopWindow("#32770", "own");

    const fs::path ended = entryOfEndedProcess("Драйвер ZEL");
    ASSERT_FALSE(ended.empty());
    const fs::path reused = entryOfEndedProcess("Драйвер ZEL");
    ASSERT_FALSE(reused.empty());
    // The second one's id now names a live process: the test's parent, started at another time.
    std::ifstream in(reused);
    std::stringstream rest;
    std::string pid;
    std::getline(in, pid);
    rest << in.rdbuf();
    in.close();
    std::ofstream(reused, std::ios::trunc) << getppid() << '\n' << rest.str();

    const auto windows = zel::ui::desktopWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].handle, own);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(reused));
    zel::ui::unregisterDesktopWindow(own);
}
