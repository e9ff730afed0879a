#include "platform/ui/desktop.h"

#include "platform/os/machine_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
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
    // The second one's id now names a live process started at another time: the machine's first
    // (the test's parent may have started within the clock tick of the ended one).
    std::ifstream in(reused);
    std::stringstream rest;
    std::string pid;
    std::getline(in, pid);
    rest << in.rdbuf();
    in.close();
    std::ofstream(reused, std::ios::trunc) << 1 << '\n' << rest.str();

    const auto windows = zel::ui::desktopWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].handle, own);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(reused));
    zel::ui::unregisterDesktopWindow(own);
}

// The desktop folder made a link to a folder outside the machine: a window is neither written
// there nor read from there; a window file that is a FIFO is passed over, never waited on.
TEST(Desktop, WindowFilesStayInsideTheMachineRoot) {
    zel::os::ScopedMachineRoot root;
    const fs::path outside = root.path().parent_path() / ("outside-" + root.path().filename().string());
    fs::create_directories(outside);
    std::ofstream(outside / "4294967297") << getpid() << "\n#32770\nplanted\n1\n1\n1\n0\n";
    fs::create_directory_symlink(outside, root.path() / "desktop");
    const uint64_t handle = zel::ui::registerDesktopWindow("#32770", "own");
    EXPECT_TRUE(zel::ui::desktopWindows().empty());
    EXPECT_FALSE(zel::ui::isDesktopWindow(handle));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"4294967297"});
    fs::remove_all(outside);

    fs::remove(root.path() / "desktop");
    fs::create_directories(root.path() / "desktop");
    ASSERT_EQ(mkfifo((root.path() / "desktop/4294967298").c_str(), 0600), 0);
    const uint64_t own = zel::ui::registerDesktopWindow("#32770", "own");
    const auto windows = zel::ui::desktopWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].handle, own);
    zel::ui::unregisterDesktopWindow(own);
}
