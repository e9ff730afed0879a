// The desktop's opener gets the address as one argument, whatever it holds: no shell reads it.
#include <gtest/gtest.h>

#include "platform/os/machine_root.h"
#include "platform/ui/url_opener.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A stand-in opener that writes each argument it got on a line of `out`.
fs::path RecordingOpener(const fs::path& folder, const fs::path& out) {
    const fs::path script = folder / "opener";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string()
                          << ".part' && mv '" << out.string() << ".part' '" << out.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

std::string WaitForFile(const fs::path& file) {
    for (int i = 0; i < 3000 && !fs::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(UrlOpener, TheAddressIsTheOpenersOnlyArgument) {
    zel::os::ScopedMachineRoot root;
    const fs::path out = root.path() / "args";
    setenv("ZEL_URL_OPENER", RecordingOpener(root.path(), out).c_str(), 1);
    const std::string url = "https://zel.example/a b\";touch '" + (root.path() / "pwned").string() + "';echo \"$HOME";
    EXPECT_TRUE(zel::ui::openUrl(url));
    EXPECT_EQ(WaitForFile(out), url + "\n");
    EXPECT_FALSE(fs::exists(root.path() / "pwned"));

    setenv("ZEL_URL_OPENER", "relative/opener", 1); // only an absolute path names the opener
    EXPECT_FALSE(zel::ui::openUrl(url));
    setenv("ZEL_URL_OPENER", (root.path() / "missing").c_str(), 1);
    EXPECT_FALSE(zel::ui::openUrl(url));
    unsetenv("ZEL_URL_OPENER");
}

} // namespace
