/*
 * Checks QSettings as a front end to the registry: values written through Key are read through a
 * settings object built from qtSettingsPath and qtSettingsFormat, and the other way round. The
 * cases cover value types, names in differing case, a change made between load and sync, a missing
 * key and a damaged store. Settings objects live in short scopes, so that a later one has to show
 * the registry as the steps before it left it.
 */
#include "platform/registry/qt_settings.h"

#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/case_pairs.h"

#include <gtest/gtest.h>

using namespace zel::reg;

namespace {

const char* kZel = "HKEY_LOCAL_MACHINE\\Software\\qx\\zel";

TEST(QtSettings, GroupReadsTheKeyWrittenThroughTheRegistry) {
    zel::os::ScopedMachineRoot root;
    Key ipcam = Key::create("HKLM\\Software\\qx\\zel\\ipcam");
    ipcam.writeDword("Count", 2);
    ipcam.writeDword("Log", 1);
    Key slot = ipcam.createSubKey("Slot0");
    slot.writeDword("ModelID", 0x821F8BE7u);
    slot.writeString("IPAddress", "192.168.0.90");
    slot.writeString("Password", "пароль");
    slot.writeBinary("Raw", Bytes{0, 1, 0xFF});
    Key::create("HKLM\\Software\\qx\\zel").writeBinary("Channels", Bytes(1024, 0));

    {
        QSettings s(qtSettingsPath(kZel), qtSettingsFormat());
        EXPECT_EQ(s.status(), QSettings::NoError);
        s.beginGroup("IPCam");
        const QVariant count = s.value("Count");
        EXPECT_EQ(count.typeId(), QMetaType::Int);
        EXPECT_EQ(count.toInt(), 2);
        EXPECT_TRUE(s.value("Log", false).toBool());
        // 0x821F8BE7 is 2183105511, above the largest int, so the same 32 bits read as
        // -2111861785.
        EXPECT_EQ(s.value("Slot0/ModelID").toInt(), int(0x821F8BE7u));  // negative as a signed int
        EXPECT_EQ(s.value("Slot0/IPAddress").typeId(), QMetaType::QString);
        EXPECT_EQ(s.value("Slot0/IPAddress").toString(), "192.168.0.90");
        EXPECT_EQ(s.value("Slot0/Password").toString(), QString::fromUtf8("пароль"));
        EXPECT_EQ(s.value("Slot0/Raw").typeId(), QMetaType::QByteArray);
        // The length is given because the first byte is zero; taken as a plain C string, the
        // literal would be empty.
        EXPECT_EQ(s.value("Slot0/Raw").toByteArray(), QByteArray("\x00\x01\xFF", 3));
        EXPECT_EQ(s.value("Slot1/ModelID", 0).toInt(), 0);
        s.endGroup();
        EXPECT_EQ(s.value("Channels").toByteArray().size(), 1024);
        EXPECT_EQ(s.value("ipcam/Count").toInt(), 2);
    }

    // A settings object made later sees the registry as it is then.
    ipcam.writeDword("Count", 3);
    {
        QSettings s(qtSettingsPath(kZel), qtSettingsFormat());
        EXPECT_EQ(s.value("IPCam/Count").toInt(), 3);
    }

    // What it writes lands in the registry key of the group, whatever its spelling there.
    {
        QSettings s(qtSettingsPath(kZel), qtSettingsFormat());
        s.beginGroup("IPCam");
        s.setValue("Slot1/IPAddress", "10.1.1.1");
        s.setValue("Slot1/PortHTTP", 8080);
        s.endGroup();
        ipcam.writeDword("Log", 0);  // changed by someone else meanwhile: not put back
        // Log was still 1 when this object was made, so storing its whole view would undo the 0;
        // just the two values set here may be written. The explicit call lets the status be
        // checked while the object lives.
        s.sync();
        EXPECT_EQ(s.status(), QSettings::NoError);
    }
    // One name in its first spelling: a second key "IPCam" would mean that the group was matched
    // by case.
    EXPECT_EQ(Key::open("HKLM\\Software\\qx\\zel")->subKeyNames(), std::vector<std::string>{"ipcam"});
    EXPECT_EQ(ipcam.openSubKey("slot1")->readString("IPAddress"), "10.1.1.1");
    EXPECT_EQ(ipcam.openSubKey("slot1")->readDword("PortHTTP"), 8080u);
    EXPECT_EQ(ipcam.readDword("Log"), 0u);
    EXPECT_EQ(ipcam.readDword("Count"), 3u);
}

// A group and a value written through the settings class in another spelling of any script land
// in the key and value of the first spelling where the spellings fold alike; and the group is read
// under its spelling in capitals.
TEST(QtSettings, GroupsAndValuesOfEveryScriptCompareWithoutCase) {
    zel::os::ScopedMachineRoot root;
    for (const auto& pair : test::kCasePairs)
        Key::create(std::string(kZel) + "\\" + pair.stored).writeDword(pair.stored, 1);
    {
        QSettings s(qtSettingsPath(kZel), qtSettingsFormat());
        for (const auto& pair : test::kCasePairs) {
            const QString stored = QString::fromUtf8(pair.stored);
            // Has to come before the write below, which for a pair that folds alike turns this
            // same value into 2.
            EXPECT_EQ(s.value(stored.toUpper() + "/" + stored).toInt(), 1) << pair.stored;
            s.setValue(QString::fromUtf8(pair.other) + "/" + QString::fromUtf8(pair.other), 2);
        }
        s.sync();
        EXPECT_EQ(s.status(), QSettings::NoError);
    }
    const Key zel = *Key::open(kZel);
    for (const auto& pair : test::kCasePairs) {
        SCOPED_TRACE(pair.stored);
        const Key stored = *zel.openSubKey(pair.stored);
        EXPECT_EQ(stored.valueNames(), std::vector<std::string>{pair.stored});
        // For "Maß" and "MAẞ" the 2 replaced the stored 1; for "Straße" and "STRASSE" it went into
        // a key of its own and the 1 stays.
        EXPECT_EQ(stored.readDword(pair.stored), pair.same ? 2u : 1u);
        EXPECT_EQ(zel.openSubKey(pair.other)->readDword(pair.other), 2u);
    }
    // The 12 stored names give a key each, and the three pairs with same false add one more each:
    // 15.
    EXPECT_EQ(zel.subKeyNames().size(), test::kCasePairs.size() + 3); // the pairs that stay apart
}

TEST(QtSettings, MissingKeyReadsEmptyAndDamagedStoreIsAFormatError) {
    zel::os::ScopedMachineRoot root;
    {
        QSettings s(qtSettingsPath("HKLM\\Software\\Nobody"), qtSettingsFormat());
        EXPECT_EQ(s.value("Count", 7).toInt(), 7);
        EXPECT_TRUE(s.allKeys().isEmpty());
    }
    // Gives the hive a store file to damage, as "r+b" below opens only a file that exists.
    Key::create(kZel).writeDword("x", 1);
    {
        std::FILE* f = std::fopen(storeFile(Hive::LocalMachine).c_str(), "r+b");
        ASSERT_TRUE(f);
        // Overwrites the second-last byte in place, so the file keeps its length and just its
        // content is wrong.
        std::fseek(f, -2, SEEK_END);
        std::fputc('!', f);
        std::fclose(f);
    }
    QSettings s(qtSettingsPath(kZel), qtSettingsFormat());
    EXPECT_EQ(s.status(), QSettings::FormatError);
}

}  // namespace
