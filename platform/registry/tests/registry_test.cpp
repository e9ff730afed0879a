#include "platform/registry/registry.h"

#include "platform/os/machine_root.h"
#include "platform/registry/hive_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace zel::reg;
namespace detail = zel::reg::detail;

namespace {

Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

unsigned mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// A damaged store is reported for a read and for a write alike; `check` looks at each error.
void expectDamageReported(const std::function<void(const Error&)>& check) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (attempt == 0)
                Key::open("HKLM\\Software\\qx\\zel");
            else
                Key::create("HKLM\\Software\\qx\\zel2").writeDword("x", 1);
            FAIL() << "damage not reported";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Errc::Damaged);
            check(e);
        }
    }
}

class Registry : public ::testing::Test {
protected:
    zel::os::ScopedMachineRoot root;

    // A fresh machine root holding a copy of the store file, current while the result lives, so
    // that what is read comes from the file and not from this process's cache.
    static std::unique_ptr<zel::os::ScopedMachineRoot> rootWithACopyOfTheStore() {
        const Bytes file = readFile(storeFile(Hive::LocalMachine));
        auto other = std::make_unique<zel::os::ScopedMachineRoot>();
        writeFile(storeFile(Hive::LocalMachine), file);
        return other;
    }
};

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
    Key k = Key::create("HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\ipcam");
    k.writeDword("Count", 3);

    auto same = Key::open("hklm\\SOFTWARE\\QX\\ZEL\\IPCam");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->readDword("count"), 3u);
    EXPECT_EQ(Key::open("HKLM\\Software\\qx")->subKeyNames(), std::vector<std::string>{"zel"});
    EXPECT_EQ(Key::open("HKLM\\Software\\qx\\zel")->subKeyNames(), std::vector<std::string>{"ipcam"});

    // A write under another spelling replaces the value and keeps the first spelling.
    same->writeDword("COUNT", 7);
    EXPECT_EQ(k.valueNames(), std::vector<std::string>{"Count"});
    EXPECT_EQ(k.readDword("Count"), 7u);

    // Creating under another spelling opens the existing key.
    Key::create("HKLM\\Software\\QX\\ZEL\\IPCAM\\Slot0");
    EXPECT_EQ(Key::open("HKLM\\Software\\qx\\zel")->subKeyNames(), std::vector<std::string>{"ipcam"});
    EXPECT_EQ(k.subKeyNames(), std::vector<std::string>{"Slot0"});

    // Cyrillic and Latin-1 letters fold as well.
    Key::create("HKLM\\Software\\qx\\ZiruDidu\\User\\Профиль Ёлка").writeString("Text", "x");
    EXPECT_TRUE(keyExists("HKLM\\software\\QX\\zirudidu\\user\\ПРОФИЛЬ ёЛКА"));
    Key::create("HKLM\\Software\\Café");
    EXPECT_TRUE(keyExists("HKLM\\Software\\CAFÉ"));

    EXPECT_FALSE(Key::open("HKLM\\Software\\missing"));
    EXPECT_FALSE(k.value("missing"));
    EXPECT_THROW(Key::open("Software\\qx"), Error);
}

TEST_F(Registry, SubkeysAreListedSortedAndValuesInCreationOrder) {
    Key k = Key::create("HKLM\\Order");
    for (const char* name : {"beta", "Alpha", "gamma"}) k.createSubKey(name);
    for (const char* name : {"z", "A", "m"}) k.writeDword(name, 1);
    EXPECT_EQ(k.subKeyNames(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(k.valueNames(), (std::vector<std::string>{"z", "A", "m"}));
}

// Many values in one key: every one found under any spelling, in creation order, after deletes in
// the middle and after a read of the store file by a fresh process.
TEST_F(Registry, ManyValuesOfOneKeyKeepTheirOrderAndAreFoundAfterDeletesAndAReload) {
    Key k = Key::create("HKLM\\Many");
    std::vector<Value> batch;
    for (uint32_t i = 0; i < 3000; ++i) batch.push_back(Value::dword("Camera" + std::to_string(i), i));
    k.setValues(batch);
    for (uint32_t i = 0; i < 3000; i += 7) EXPECT_TRUE(k.deleteValue("CAMERA" + std::to_string(i)));
    EXPECT_FALSE(k.deleteValue("camera0"));
    k.writeDword("camera1", 100001);  // replaced, keeps its place and spelling
    k.writeDword("camera0", 7);       // back, at the end, in its new spelling

    std::vector<std::string> expected;
    for (uint32_t i = 0; i < 3000; ++i)
        if (i % 7 != 0) expected.push_back("Camera" + std::to_string(i));
    expected.push_back("camera0");

    const auto other = rootWithACopyOfTheStore();
    auto reread = Key::open("HKLM\\many");
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->valueNames(), expected);
    EXPECT_EQ(reread->readDword("CAMERA1"), 100001u);
    EXPECT_EQ(reread->readDword("Camera0"), 7u);
    for (uint32_t i = 2; i < 3000; ++i)
        EXPECT_EQ(reread->readDword("cAmErA" + std::to_string(i)),
                  i % 7 == 0 ? std::nullopt : std::optional(i)) << i;
}

TEST_F(Registry, EveryTypeRoundTripsExactlyThroughTheStoreFile) {
    Bytes allBytes(256);
    for (int i = 0; i < 256; ++i) allBytes[size_t(i)] = uint8_t(i);
    const std::vector<Value> values = {
        Value::dword("Dword", 0xFFFFFFFFu),
        Value::dword("Zero", 0),
        Value::qword("Qword", 0x8000000000000001ull),
        Value::string("Text", "Ошибка инициализации библиотеки CapHub "),
        Value::string("Empty text", ""),
        Value::string("ImagePath", "%SystemRoot%\\system32\\drivers\\Bt878cap.sys", REG_EXPAND_SZ),
        Value::multiString("Multi", {"one", "два", "three"}),
        Value::binary("Channels", allBytes),
        Value::binary("Empty blob", {}),
        Value::binary("Odd type", allBytes, 0x1234),
        Value::binary("", Bytes{0, 0, 0}),  // the unnamed value
    };
    Key::create("HKLM\\Types").setValues(values);

    const auto other = rootWithACopyOfTheStore();
    auto k = Key::open("HKLM\\Types");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->values(), values);
    EXPECT_EQ(k->readDword("dword"), 0xFFFFFFFFu);
    EXPECT_EQ(k->readQword("QWORD"), 0x8000000000000001ull);
    EXPECT_EQ(k->readString("Empty text"), "");
    EXPECT_EQ(k->readString("ImagePath"), "%SystemRoot%\\system32\\drivers\\Bt878cap.sys");
    EXPECT_EQ(k->readMultiString("Multi"), (std::vector<std::string>{"one", "два", "three"}));
    EXPECT_EQ(k->readBinary("Channels"), allBytes);
    EXPECT_EQ(k->readBinary("Empty blob"), Bytes{});

    // Typed reads refuse other types instead of reinterpreting them.
    EXPECT_THROW(k->readDword("Text"), Error);
    EXPECT_THROW(k->readString("Channels"), Error);
    EXPECT_THROW(k->readQword("Dword"), Error);
}

TEST_F(Registry, TreesCopyAndDeleteWhole) {
    Key src = Key::create("HKLM\\Software\\qx\\zel\\ipcam");
    src.writeDword("Count", 2);
    src.createSubKey("Slot0").writeString("IPAddress", "10.0.0.5");
    src.createSubKey("Slot1\\Deep").writeBinary("Blob", Bytes{1, 2, 3});

    copyTree("HKLM\\Software\\qx\\zel\\ipcam", "HKLM\\Software\\qx\\zel\\ipcamCopy");
    auto copy = Key::open("HKLM\\Software\\qx\\zel\\ipcamcopy");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->readDword("Count"), 2u);
    EXPECT_EQ(copy->openSubKey("slot0")->readString("IPAddress"), "10.0.0.5");
    EXPECT_EQ(copy->openSubKey("Slot1\\Deep")->readBinary("Blob"), (Bytes{1, 2, 3}));

    // Copying back replaces values of the same name and keeps the others.
    copy->writeDword("Count", 5);
    src.writeDword("Extra", 1);
    copyTree("HKLM\\Software\\qx\\zel\\ipcamCopy", "HKLM\\Software\\qx\\zel\\ipcam");
    EXPECT_EQ(src.readDword("Count"), 5u);
    EXPECT_EQ(src.readDword("Extra"), 1u);

    // Into its own subtree and into another hive.
    copyTree("HKLM\\Software\\qx\\zel\\ipcam", "HKLM\\Software\\qx\\zel\\ipcam\\Slot0\\Backup");
    EXPECT_EQ(Key::open("HKLM\\Software\\qx\\zel\\ipcam\\Slot0\\Backup\\Slot0")->readString("IPAddress"), "10.0.0.5");
    copyTree("HKLM\\Software\\qx\\zel\\ipcam", "HKCU\\Saved");
    EXPECT_EQ(Key::open("HKEY_CURRENT_USER\\Saved")->readDword("Count"), 5u);
    EXPECT_THROW(copyTree("HKLM\\Nothing", "HKLM\\Other"), Error);

    EXPECT_TRUE(deleteTree("HKLM\\Software\\qx\\zel\\IPCAM"));
    EXPECT_FALSE(keyExists("HKLM\\Software\\qx\\zel\\ipcam\\Slot1\\Deep"));
    EXPECT_FALSE(deleteTree("HKLM\\Software\\qx\\zel\\ipcam"));
    EXPECT_TRUE(keyExists("HKLM\\Software\\qx\\zel\\ipcamCopy\\Slot1\\Deep"));
    EXPECT_THROW(deleteTree("HKLM"), Error);

    // A handle on a deleted key says so.
    try {
        src.writeDword("Count", 1);
        FAIL() << "a write to a deleted key succeeded";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Errc::KeyDeleted);
    }
    EXPECT_TRUE(copy->deleteSubKey("slot1"));
    EXPECT_EQ(copy->subKeyNames(), std::vector<std::string>{"Slot0"});
    EXPECT_TRUE(copy->deleteValue("count"));
    EXPECT_FALSE(copy->deleteValue("Count"));
}

TEST_F(Registry, NamesAndDepthBeyondTheLimitsAreRefused) {
    Key k = Key::create("HKLM\\Limits");
    auto refused = [](auto&& call) {
        try {
            call();
        } catch (const Error& e) {
            return e.code() == Errc::BadPath;
        }
        return false;
    };
    EXPECT_TRUE(refused([&] { k.createSubKey(std::string(256, 'k')); }));
    EXPECT_TRUE(refused([&] { k.writeDword(std::string(16384, 'v'), 1); }));
    std::string deep;
    for (int i = 0; i < 520; ++i) deep += "d\\";
    EXPECT_TRUE(refused([&] { k.createSubKey(deep); }));
    EXPECT_TRUE(k.subKeyNames().empty());
    EXPECT_TRUE(k.valueNames().empty());
    k.createSubKey(std::string(255, 'k')).writeDword(std::string(16383, 'v'), 1);
}

TEST_F(Registry, StoreIsOwnerOnly) {
    Key::create("HKLM\\Software\\qx\\zel\\ipcam\\Slot0").writeString("Password", "secret");
    EXPECT_EQ(mode(storeFile(Hive::LocalMachine)), 0600u);
    EXPECT_EQ(mode(storeFile(Hive::LocalMachine).string() + ".lock"), 0600u);
    EXPECT_EQ(mode(storeFile(Hive::LocalMachine).parent_path()), 0700u);
}

TEST_F(Registry, DamagedStoreIsReportedByNameAndKept) {
    struct Damage {
        const char* what;
        void (*apply)(Bytes&);
    };
    const Damage damages[] = {
        {"flipped byte", [](Bytes& b) { b[b.size() - 3] ^= 0x40; }},
        {"truncated", [](Bytes& b) { b.resize(b.size() / 2); }},
        {"empty", [](Bytes& b) { b.clear(); }},
        {"not a store", [](Bytes& b) { b.assign({'h', 'e', 'l', 'l', 'o', '\n'}); }},
        {"bad version", [](Bytes& b) { b[7] = '9'; }},
    };
    const fs::path file = storeFile(Hive::LocalMachine);
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        zel::os::ScopedMachineRoot fresh;
        Key::create("HKLM\\Software\\qx\\zel").writeBinary("Channels", Bytes(1024, 7));
        const fs::path file = storeFile(Hive::LocalMachine);
        Bytes bytes = readFile(file);
        d.apply(bytes);
        writeFile(file, bytes);

        expectDamageReported([&](const Error& e) {
            EXPECT_EQ(e.file(), file);
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        });
        EXPECT_EQ(readFile(file), bytes) << "the damaged file was changed";
        // Other hives go on working.
        Key::create("HKCU\\Fine").writeDword("x", 1);
    }
}

// A store file past the size a store may have (3 GB, sparse) is refused by its size, before it is
// read, for reading and writing alike, and left as it is.
TEST_F(Registry, StorePastItsSizeLimitIsRefusedBeforeItIsRead) {
    Key::create("HKLM\\Software\\qx\\zel").writeDword("x", 1);
    const fs::path file = storeFile(Hive::LocalMachine);
    fs::resize_file(file, uintmax_t(3) << 30);
    expectDamageReported([](const Error& e) {
        EXPECT_NE(std::string(e.what()).find("more than a store may hold (256 MB)"), std::string::npos)
            << e.what();
    });
    EXPECT_EQ(fs::file_size(file), uintmax_t(3) << 30);
}

// Bodies that pass the checksum but not the structure checks: refused, never trusted for sizes.
TEST_F(Registry, MalformedBodyWithAValidChecksumIsReportedAsDamage) {
    auto u32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    const std::string empty = u32(0);
    std::string deep;
    for (int i = 0; i < 600; ++i) deep += u32(i == 0 ? 0 : 1) + (i == 0 ? "" : "k") + empty + u32(1);
    const std::string bodies[] = {
        u32(0) + u32(0xFFFFFFFF),                                    // value count past the end
        u32(0) + u32(1) + u32(0x7FFFFFFF),                           // name length past the end
        u32(0) + u32(1) + u32(1) + "v" + u32(4) + u32(1000) + "ab",  // data length past the end
        u32(0) + empty + u32(2) + (u32(1) + "b" + empty + empty) + (u32(1) + "a" + empty + empty),  // unsorted
        u32(0) + u32(2) + (u32(1) + "v" + u32(4) + empty) + (u32(1) + "V" + u32(4) + empty) + empty,  // twice
        u32(1) + "x" + empty + empty,                                // a named root
        deep,                                                        // nested too deep
        u32(0) + empty + empty + "trailing",
    };
    const fs::path file = storeFile(Hive::LocalMachine);
    for (const auto& body : bodies) {
        char header[64];
        std::snprintf(header, sizeof header, "ZELREG 1 %zu %08x\n", body.size(),
                      zel::reg::detail::crc32(body));
        const std::string text = header + body;
        writeFile(file, Bytes(text.begin(), text.end()));
        try {
            Key::open("HKLM\\Anything");
            ADD_FAILURE() << "accepted body of " << body.size() << " bytes";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Errc::Damaged) << e.what();
        }
    }
}

// A store written while only ASCII, Latin-1 and Cyrillic letters folded: subkeys sorted by that
// folding ("Ωx" before "αy") and names that today's folding makes one ("Σίγμα" and "σίγμα", "Ґ" and
// "ґ"). It reads as it was written, nothing is lost, and the first of two such names is found
// until it is deleted.
TEST_F(Registry, StoreSortedByTheEarlierFoldingReadsAsWritten) {
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto name = [&](const std::string& s) { return u32(uint32_t(s.size())) + s; };
    auto dword = [&](const std::string& n, uint32_t v) { return name(n) + u32(REG_DWORD) + u32(4) + u32(v); };
    auto leaf = [&](const std::string& n, uint32_t v) { return name(n) + u32(1) + dword("v", v) + u32(0); };
    const std::string body = name("") + u32(0) + u32(1) + // the root
                             name("Software") + u32(2) + dword("Σίγμα", 1) + dword("σίγμα", 2) + u32(4) +
                             leaf("Ωx", 1) + leaf("αy", 2) + leaf("Ґ", 3) + leaf("ґ", 4);
    char header[64];
    std::snprintf(header, sizeof header, "ZELREG 1 %zu %08x\n", body.size(), detail::crc32(body));
    const std::string text = header + body;
    writeFile(storeFile(Hive::LocalMachine), Bytes(text.begin(), text.end()));

    Key sw = *Key::open("HKLM\\Software");
    EXPECT_EQ(sw.subKeyNames(), (std::vector<std::string>{"αy", "Ωx", "Ґ", "ґ"}));
    EXPECT_EQ(sw.valueNames(), (std::vector<std::string>{"Σίγμα", "σίγμα"}));
    EXPECT_EQ(Key::open("HKLM\\Software\\ωX")->readDword("v"), 1u);
    EXPECT_EQ(Key::open("HKLM\\Software\\ґ")->readDword("v"), 3u);
    EXPECT_EQ(sw.readDword("ΣΊΓΜΑ"), 1u);

    sw.writeDword("New", 5); // written back whole, in today's order
    {
        const auto other = rootWithACopyOfTheStore();
        EXPECT_EQ(Key::open("HKLM\\Software")->valueNames(),
                  (std::vector<std::string>{"Σίγμα", "σίγμα", "New"}));
        EXPECT_EQ(Key::open("HKLM\\Software")->subKeyNames(),
                  (std::vector<std::string>{"αy", "Ωx", "Ґ", "ґ"}));
    }
    EXPECT_TRUE(sw.deleteValue("σίγμα"));
    EXPECT_EQ(sw.readDword("Σίγμα"), 2u);
    EXPECT_TRUE(sw.deleteSubKey("Ґ"));
    EXPECT_EQ(Key::open("HKLM\\Software\\Ґ")->readDword("v"), 4u);
    EXPECT_EQ(sw.valueNames(), (std::vector<std::string>{"σίγμα", "New"}));
}

TEST_F(Registry, UnrenamedTemporaryFromACrashedWriterIsIgnoredAndCleared) {
    Key k = Key::create("HKLM\\Crash");
    k.writeString("Value", "old");
    const fs::path file = storeFile(Hive::LocalMachine);
    const fs::path tmp = file.string() + ".tmp.99999.1";
    writeFile(tmp, Bytes{'Z', 'E', 'L', 'R', 'E', 'G', ' ', '1'});  // half written, never renamed

    EXPECT_EQ(k.readString("Value"), "old");
    k.writeString("Value", "new");
    EXPECT_EQ(k.readString("Value"), "new");
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(Registry, ReadsAreServedFromTheCacheUntilTheFileIsReplaced) {
    Key k = Key::create("HKLM\\Cache");
    k.writeDword("a", 1);
    const Bytes before = readFile(storeFile(Hive::LocalMachine));
    // Another process replaces the file (here: a copy taken earlier put back by rename).
    Key::create("HKLM\\Cache").writeDword("a", 2);
    EXPECT_EQ(k.readDword("a"), 2u);
    const fs::path replacement = storeFile(Hive::LocalMachine).string() + ".other";
    writeFile(replacement, before);
    fs::rename(replacement, storeFile(Hive::LocalMachine));
    EXPECT_EQ(k.readDword("a"), 1u);
}

}  // namespace
