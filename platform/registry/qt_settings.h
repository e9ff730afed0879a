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
// REG_DWORD comes back as an int (uint values above INT_MAX as uint), REG_QWORD as qlonglong,
// REG_SZ and REG_EXPAND_SZ as QString, REG_MULTI_SZ as QStringList, everything else as QByteArray.
// Qt compares settings keys with case on Linux, so group names are offered in their stored
// spelling and in the usual other spellings ("ipcam" is found as "IPCam", "IPCAM", "Ipcam", ...).
// The settings object reads the key when it is made; writes store int as REG_DWORD, QString as
// REG_SZ and QByteArray as REG_BINARY.
#include <QSettings>
#include <QString>

namespace zel::reg {

// The format, registered once per process.
QSettings::Format qtSettingsFormat();

// The settings file that stands for a key ("HKEY_LOCAL_MACHINE\\Software\\qx\\zel"). Makes sure
// the file exists and that a settings object made after this call reads the key afresh.
QString qtSettingsPath(const QString& keyPath);

}  // namespace zel::reg
