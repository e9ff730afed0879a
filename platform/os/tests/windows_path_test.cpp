/*
 * Checks the text mapping of Windows drive paths and file names onto host ones, each test walking
 * a table of inputs and expected results. The path cases cover what is accepted as well as what
 * must be refused, and the failing input is printed with the mismatch.
 */
#include "platform/os/machine_root.h"
#include "platform/os/windows_path.h"

#include <gtest/gtest.h>

using namespace zel::os;

TEST(WindowsPath, DrivePathsMapUnderTheMachineRoot) {
    // Stays in scope for the whole test, because hostPath asks for the machine root anew at each
    // call.
    ScopedMachineRoot root;
    const auto c = root.path() / "drive_c";
    const struct {
        const char* in;
        // nullopt marks a refused path: in "c:\a\..\..\secret" the first ".." takes back "a" and
        // the second finds nothing left to drop.
        std::optional<std::filesystem::path> out;
    } cases[] = {
        {"c:\\ZelBtConfig.txt", c / "ZelBtConfig.txt"},
        {"C:\\ZelBtConfig.txt", c / "ZelBtConfig.txt"},
        {"c:/dir/file.bmp", c / "dir" / "file.bmp"},
        {"c:\\a\\\\b\\.\\c.txt", c / "a" / "b" / "c.txt"},
        {"c:\\a\\..\\b.txt", c / "b.txt"},
        {"\\Logs\\x.txt", c / "Logs" / "x.txt"},
        {"d:\\x", root.path() / "drive_d" / "x"},
        {"c:\\..\\secret", std::nullopt},
        {"c:\\a\\..\\..\\secret", std::nullopt},
        {"c:/../../etc/passwd", std::nullopt},
        {"c:relative.txt", std::nullopt},
        {"relative.txt", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"c:\\a:stream", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& t : cases)
        EXPECT_EQ(hostPath(t.in), t.out) << t.in;
}

TEST(WindowsPath, FileNameRuleBothWays) {
    const std::pair<const char*, const char*> names[] = {
        {"ZEL_SGM.exe", "ZEL_SGM"},
        {"ZelTest.EXE", "ZelTest"},
        {"IpCamLink.dll", "libIpCamLink.so"},
        {"zelavcdec.DLL", "libzelavcdec.so"},
        {"Bt878cap.sys", "Bt878cap.so"},
        {"IpCamLink.bin", "IpCamLink.bin"},
        {"wdreg\\wdreg.exe", "wdreg/wdreg"},
        {"exe", "exe"},
        {".dll", ".dll"},
    };
    for (const auto& [windows, host] : names)
        EXPECT_EQ(hostFileName(windows), host) << windows;

    EXPECT_EQ(windowsImageName("ZEL_SGM"), "ZEL_SGM.exe");
    EXPECT_EQ(windowsImageName("/opt/zel/bin/ZelTest"), "ZelTest.exe");
    EXPECT_EQ(windowsImageName("IpCamLink.bin"), "IpCamLink.bin");
}
