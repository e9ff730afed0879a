// Unloading the library while the process goes on ends its sender thread before the tables and
// the lock go, and leaves nothing of the library behind.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/TTeleCommand.h"
#include "common/TZelTeleFunction.h"
#include "platform/os/machine_root.h"

namespace {

// Each thread of the process has a directory under /proc/self/task whose comm file holds its name,
// cut by Linux to 15 characters. A thread that ends during the walk gives no line and is passed
// over.
bool threadNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        if (std::getline(comm, n) && n == name)
            return true;
    }
    return false;
}

std::string libraryPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libZelTele.so").string();
}

TEST(ZelTeleUnload, UnloadingEndsTheSenderThread) {
    zel::os::ScopedMachineRoot root;
    const std::string path = libraryPath();
    // Loading at run time gives the test a handle of its own, so that the dlclose below can really
    // unload the library.
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto open = reinterpret_cast<int (*)(TTeleCommand*, int, uint8_t)>(::dlsym(lib, "ZelCamTele_Open"));
    auto write =
        reinterpret_cast<int (*)(TTeleCommand*, TZelTeleFunction)>(::dlsym(lib, "ZelCamTele_WriteTele"));
    ASSERT_TRUE(open && write);

    TTeleCommand ip{};
    ip.Protocol = 12;
    ip.PanSpeed = 20;
    ASSERT_EQ(open(&ip, 0, 0), 0);
    // The thread may not be visible under its name as soon as open returns, so the test polls
    // every 5 ms, for 20 s at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!threadNamed("TeleThread") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(threadNamed("TeleThread"));
    // The commands alternate from tfStop at i = 0 to tfPanLeft at i = 49, so a move is the last
    // one before the unload.
    for (int i = 0; i < 50; ++i)
        write(&ip, i % 2 ? tfPanLeft : tfStop);

    ASSERT_EQ(::dlclose(lib), 0);
    EXPECT_FALSE(threadNamed("TeleThread"));
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is still resident, so null
    // shows it is gone.
    EXPECT_EQ(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

} // namespace
