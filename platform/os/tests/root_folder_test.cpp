// The one way into the files of the machine root, and the one check of a driver module, against
// what a user or another program can leave there: links, FIFOs, cut and forged modules.
#include "platform/os/machine_root.h"
#include "platform/os/module_file.h"
#include "platform/os/process.h"
#include "platform/os/root_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zel::os;

namespace {

std::string textOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// A link (to a folder, a file or nothing) and a FIFO: nothing is opened, read, made or written
// through them, and nothing waits on the FIFO.
TEST(RootFolder, NothingGoesThroughALinkOrASpecialFile) {
    ScopedMachineRoot root;
    const fs::path outside = root.path().parent_path() / ("outside-" + root.path().filename().string());
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "secret") << "outside";
    fs::create_directory_symlink(outside / "folder", root.path() / "registry");
    fs::create_directories(root.path() / "logs");
    fs::create_symlink(outside / "secret", root.path() / "logs/file");
    fs::create_symlink(outside / "missing", root.path() / "logs/dangling");
    ASSERT_EQ(mkfifo((root.path() / "logs/fifo").c_str(), 0600), 0);

    bool missing = true;
    EXPECT_FALSE(RootFolder::open("registry", true, &missing));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(RootFolder::open("registry/qt", true));
    EXPECT_FALSE(RootFolder::open("locks/sub", false, &missing));
    EXPECT_TRUE(missing);
    EXPECT_FALSE(RootFolder::open("../" + outside.filename().string(), true));

    const auto logs = RootFolder::open("logs");
    ASSERT_TRUE(logs);
    for (const char* name : {"file", "dangling", "fifo", "..", "a/b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(logs->openFile(name), -1);
        EXPECT_EQ(logs->readFile(name), std::nullopt);
        EXPECT_EQ(logs->openShared(name, 0600, true), -1);
        EXPECT_FALSE(logs->isRegularFile(name));
    }
    // Written whole, a file takes the link's place; removed, the link goes and its target stays.
    EXPECT_TRUE(logs->writeFile("file", "inside"));
    EXPECT_EQ(textOf(root.path() / "logs/file"), "inside");
    EXPECT_TRUE(logs->removeFile("dangling"));
    EXPECT_EQ(logs->readFile("file"), "inside");

    EXPECT_EQ(textOf(outside / "secret"), "outside");
    EXPECT_FALSE(fs::exists(outside / "missing"));
    EXPECT_TRUE(fs::is_empty(outside / "folder"));
    EXPECT_EQ(fs::status(outside / "folder").permissions(), fs::status(outside).permissions());
    EXPECT_THROW(machineDir("registry"), std::runtime_error);
    fs::remove_all(outside);
}

namespace {

// A shared object of the test library, changed by `forge`; whether the check takes it.
bool passes(const std::function<void(std::string&)>& forge) {
    std::string bytes = textOf(programFolder() / "libZelOsTestLib.so");
    forge(bytes);
    char name[] = "/tmp/zel-module-test-XXXXXX";
    const int fd = mkstemp(name);
    ::unlink(name);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    const bool ok = isLoadableModule(fd, "ZelOsTestAnswer");
    std::string error;
    if (LibraryHandle lib = loadCheckedModule(fd, "ZelOsTestAnswer", &error)) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(reinterpret_cast<int (*)()>(libraryProc(lib, "ZelOsTestAnswer"))(), 42);
        freeLibrary(lib);
    } else {
        EXPECT_FALSE(ok) << error;
    }
    ::close(fd);
    return ok;
}

Elf64_Ehdr header(const std::string& bytes) {
    Elf64_Ehdr h{};
    std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

// The n-th loadable segment's program header, in place.
Elf64_Phdr* loadSegment(std::string& bytes, int n) {
    const Elf64_Ehdr h = header(bytes);
    for (size_t i = 0; i < h.e_phnum; ++i) {
        auto* p = reinterpret_cast<Elf64_Phdr*>(bytes.data() + h.e_phoff + i * sizeof(Elf64_Phdr));
        if (p->p_type == PT_LOAD && n-- == 0)
            return p;
    }
    return nullptr;
}

} // namespace

// Only a whole module is loaded: its header, program headers and every segment inside the file,
// the entry exported. Cut after its symbols (the section headers put back), the loader would map
// code and data past the end of the file and fault.
// A file past a read's limit is refused by its size; a read from the middle counts what is left.
TEST(RootFolder, FilePastTheLimitIsRefusedByItsSize) {
    ScopedMachineRoot root;
    fs::create_directories(root.path() / "hardware");
    const fs::path file = root.path() / "hardware/big";
    std::ofstream(file) << "";
    fs::resize_file(file, uintmax_t(3) << 30); // sparse: no bytes on the disk
    const auto folder = RootFolder::open("hardware");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->readFile("big", size_t(1) << 20), std::nullopt);
    const int fd = folder->openFile("big");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, (off_t(3) << 30) - 10, SEEK_SET), (off_t(3) << 30) - 10);
    EXPECT_EQ(readAll(fd, 16), std::string(10, '\0'));
    ::close(fd);
}

TEST(ModuleFile, EverySegmentLiesInsideTheFile) {
    EXPECT_TRUE(passes([](std::string&) {}));
    const std::pair<const char*, std::function<void(std::string&)>> forged[] = {
        {"cut after the symbols",
         [](std::string& b) {
             Elf64_Ehdr h = header(b);
             const std::string sections = b.substr(h.e_shoff, size_t(h.e_shnum) * h.e_shentsize);
             b.resize(loadSegment(b, 1)->p_offset);
             h.e_shoff = b.size();
             std::memcpy(b.data(), &h, sizeof h);
             b += sections;
         }},
        {"a segment running past the end",
         [](std::string& b) { loadSegment(b, 0)->p_filesz = b.size() + 1; }},
        {"a segment at an offset past the end",
         [](std::string& b) { loadSegment(b, 1)->p_offset = uint64_t(1) << 40; }},
        {"more file than memory in a segment",
         [](std::string& b) { loadSegment(b, 0)->p_filesz = loadSegment(b, 0)->p_memsz + 1; }},
        {"program headers past the end",
         [](std::string& b) {
             Elf64_Ehdr h = header(b);
             h.e_phoff = b.size() - 8;
             std::memcpy(b.data(), &h, sizeof h);
         }},
        {"no program headers",
         [](std::string& b) {
             Elf64_Ehdr h = header(b);
             h.e_phnum = 0;
             std::memcpy(b.data(), &h, sizeof h);
         }},
        {"the header alone", [](std::string& b) { b.resize(sizeof(Elf64_Ehdr)); }},
    };
    for (const auto& [what, forge] : forged)
        EXPECT_FALSE(passes(forge)) << what;
}

// The checked bytes load whatever stands where the temporary folder should be (missing, a file):
// the copy the loader maps is no file of any folder. Each load is a copy of its own, also while an
// earlier copy of the same module stays loaded.
TEST(ModuleFile, LoadsWhateverTheTemporaryFolderIs) {
    ScopedMachineRoot root;
    const std::string usual = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    const fs::path file = root.path() / "a-file";
    std::ofstream(file) << "not a folder";
    for (const fs::path& temp : {root.path() / "missing", file}) {
        SCOPED_TRACE(temp.string());
        setenv("TMPDIR", temp.c_str(), 1);
        EXPECT_TRUE(passes([](std::string&) {}));
    }
    usual.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", usual.c_str(), 1);

    const int fd = ::open((programFolder() / "libZelOsTestLib.so").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string error;
    LibraryHandle first = loadCheckedModule(fd, "ZelOsTestAnswer", &error);
    ASSERT_NE(first, nullptr) << error;
    LibraryHandle second = loadCheckedModule(fd, "ZelOsTestAnswer", &error);
    ASSERT_NE(second, nullptr) << error;
    ::close(fd);
    EXPECT_NE(first, second);
    EXPECT_NE(libraryProc(first, "ZelOsTestAnswer"), libraryProc(second, "ZelOsTestAnswer"));
    freeLibrary(second);
    freeLibrary(first);
}
