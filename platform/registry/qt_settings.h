#pragma once
// Qt settings over the machine's registry: a custom QSettings format whose "file" stands for a
// registry key. A settings object made with it sees the key's values as top-level keys and each
// subkey as a group, like the native settings of Windows in system scope:
//
//   QSettings s(zel::reg::qtSettingsPath("HKEY_LOCAL_MACHINE\\Software\\qx\\zel"),
//               zel::reg::qtSettingsFormat());
//   s.beginGroup("IPCam");
//   int count = s.value("Count").toInt();
//
// REG_DWORD comes back as an int (the 32 bits taken as signed), REG_QWORD as qlonglong,
// REG_SZ and REG_EXPAND_SZ as QString, REG_MULTI_SZ as QStringList, everything else as QByteArray.
// Qt compares settings keys with case on Linux, so group names are offered in their stored
// spelling and in the usual other spellings ("ipcam" is found as "IPCam", "IPCAM", "Ipcam", ...).
// The settings object reads the key when it is made. On sync it stores the values that the caller
// set (int and bool as REG_DWORD, 64-bit integers as REG_QWORD, QString as REG_SZ, QStringList as
// REG_MULTI_SZ, QByteArray as REG_BINARY); removing a key through the settings object does not
// delete it from the registry. A damaged store gives the status QSettings::FormatError.
#include <QSettings>
#include <QString>

#include <string>

namespace zel::reg {

// The format, registered once per process.
QSettings::Format qtSettingsFormat();

// The settings file that stands for a key ("HKEY_LOCAL_MACHINE\\Software\\qx\\zel"). Makes sure
// the file exists and that a settings object made after this call reads the key afresh.
QString qtSettingsPath(const QString& keyPath);

// Why the last read of a settings file (QSettings::fileName()) failed, as the registry said it;
// empty when it did not. A settings object whose status is QSettings::FormatError was refused so.
std::string qtSettingsReadError(const QString& fileName);

}  // namespace zel::reg
