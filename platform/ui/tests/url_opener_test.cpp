// The desktop's opener gets the address as one argument, whatever it holds: no shell reads it.
#include <gtest/gtest.h>

#include "platform/os/machine_root.h"
#include "platform/ui/tests/recording_opener.h"
#include "platform/ui/url_opener.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(UrlOpener, TheAddressIsTheOpenersOnlyArgument) {
    zel::os::ScopedMachineRoot root;
    const zel::ui::testing::RecordingOpener opener(root.path());
    setenv("ZEL_URL_OPENER", opener.path().c_str(), 1);
    const std::string url = "https://zel.example/a b\";touch '" + (root.path() / "pwned").string() + "';echo \"$HOME";
    EXPECT_TRUE(zel::ui::openUrl(url));
    EXPECT_EQ(opener.arguments(), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists(root.path() / "pwned"));

    setenv("ZEL_URL_OPENER", "relative/opener", 1); // only an absolute path names the opener
    EXPECT_FALSE(zel::ui::openUrl(url));
    setenv("ZEL_URL_OPENER", (root.path() / "missing").c_str(), 1);
    EXPECT_FALSE(zel::ui::openUrl(url));
    unsetenv("ZEL_URL_OPENER");
}

} // namespace
