/*
 * Checks that libraries asked for by their Windows names are found beside the program or beside a
 * given library, and nowhere else. The tests load a small library, call its export through a
 * looked-up address, and look at the error text for a missing one.
 */
#include "platform/os/library.h"
#include "platform/os/process.h"

#include <gtest/gtest.h>

using namespace zel::os;

TEST(Library, LoadsByWindowsNameFromTheProgramFolder) {
    for (const char* name : {"ZelOsTestLib.dll", "zelostestlib.DLL"}) {
        std::string error;
        LibraryHandle lib = loadLibraryBesideProgram(name, &error);
        ASSERT_TRUE(lib) << name << ": " << error;
        auto answer = reinterpret_cast<int (*)()>(libraryProc(lib, "ZelOsTestAnswer"));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer(), 42);
        EXPECT_FALSE(libraryProc(lib, "NoSuchExport"));
        freeLibrary(lib);
    }
}

TEST(Library, LoadsBesideTheCallingLibrary) {
    // programFolder is a function of libzel_os.so, so this asks for the folder of that library.
    std::string error;
    LibraryHandle lib =
        loadLibraryBeside(reinterpret_cast<const void*>(&programFolder), "ZelOsTestLib.dll", &error);
    ASSERT_TRUE(lib) << error;
    freeLibrary(lib);
    // The address of a variable in the test program makes the program's own folder the place to
    // look, where the call above used an address inside a library.
    static int inProgram = 0;
    lib = loadLibraryBeside(&inProgram, "ZelOsTestLib.dll", &error);
    ASSERT_TRUE(lib) << error;
    freeLibrary(lib);
}

TEST(Library, NeverSearchesElsewhere) {
    std::string error;
    EXPECT_FALSE(loadLibraryBesideProgram("IpCamLink_missing.dll", &error));
    EXPECT_NE(error.find("libIpCamLink_missing.so"), std::string::npos) << error;
    EXPECT_NE(error.find(programFolder().string()), std::string::npos) << error;
    // libc is on every search path, but not in the program folder.
    EXPECT_FALSE(loadLibraryBesideProgram("c.so.6"));
    // Names carrying a folder, with either kind of slash, are refused, even where such a file may
    // exist.
    for (const char* withFolder :
         {"../ZelOsTestLib.dll", "bin\\ZelOsTestLib.dll", "/usr/lib/libc.so.6", ".."})
        EXPECT_FALSE(loadLibraryBesideProgram(withFolder)) << withFolder;
}
