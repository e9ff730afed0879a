/*
 * Reads typed values through a QSettings object that is held only between OpenGroup and
 * CloseGroup. A reader called outside that span, or after a failed open, gives back the caller's
 * default or empty text. ReadSlot and ModelPassword build keys below the group and go through the
 * same readers, so the conversion rules sit in one place. _Unread outlives the object and keeps a
 * lasting failure from being reported at every open.
 */
#include "ipcamlink/IpCamSettings.h"

#include "ipcamlink/IpCamSettingNames.h"

#include "platform/registry/qt_settings.h"

#include <QFile>
#include <QSettings>
#include <QVariant>

#include <cstdio>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace {

const char kKeyPath[] = "HKEY_LOCAL_MACHINE\\Software\\qx\\zel";
const char kGroup[] = "IPCam";

// Bool counts as a number, so a stored true reads as 1 through ReadInt.
bool isNumber(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// A 32-bit number is taken as it stands, whatever its sign.
int32_t numberValue(const QVariant& v) {
    // The mask keeps the low 32 bits, so a stored 4294967295 and a stored -1 both come out as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(v.toULongLong() & 0xFFFFFFFFu));
}

// Why a settings object read nothing: the registry's reason for a store it could not read, the
// system's for a file it could not open (the object keeps only that it failed; a second open says
// why).
std::string whyUnread(const QSettings& settings) {
    if (settings.status() == QSettings::FormatError) {
        const std::string said = zel::reg::qtSettingsReadError(settings.fileName());
        return said.empty() ? "the registry store cannot be read" : said;
    }
    QFile file(settings.fileName());
    const std::string opened = file.open(QIODevice::ReadOnly) ? "" : ": " + file.errorString().toStdString();
    return "the settings file " + settings.fileName().toStdString() + " cannot be opened" + opened;
}

} // namespace

CIpCamSettings::CIpCamSettings(std::function<void(const std::string&)> report) : _Report(std::move(report)) {}
CIpCamSettings::~CIpCamSettings() = default;

void CIpCamSettings::OpenGroup() {
    // Dropped first, so a failed open leaves no old object behind and the readers fall back to
    // defaults.
    _Settings.reset();
    std::string why;
    try {
        auto settings =
            std::make_unique<QSettings>(zel::reg::qtSettingsPath(kKeyPath), zel::reg::qtSettingsFormat());
        if (settings->status() == QSettings::NoError)
            _Settings = std::move(settings);
        else
            why = whyUnread(*settings);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!_Settings) {
        // Said once for as long as the same reason lasts, not at every read.
        if (_Report && why != _Unread)
            _Report(std::string("in CIpCamSettings::OpenGroup - ") + why + "; the defaults are used");
        _Unread = why;
        return;
    }
    // Forgetting the reason after a good open lets the same failure be reported again if it
    // returns later.
    _Unread.clear();
    _Settings->beginGroup(kGroup);
}

void CIpCamSettings::CloseGroup() {
    _Settings.reset();
}

// Empty text, "0" and "false" in any case are false; other text is true, so "no" reads as true. A
// value that is neither number nor text gives def.
bool CIpCamSettings::ReadBool(const std::string& key, bool def) {
    if (!_Settings)
        return def;
    const QVariant v = _Settings->value(QString::fromStdString(key));
    if (!v.isValid())
        return def;
    if (isNumber(v))
        return numberValue(v) != 0;
    if (v.metaType().id() == QMetaType::QString) {
        const QString s = v.toString();
        return !(s.isEmpty() || s == "0" || s.compare("false", Qt::CaseInsensitive) == 0);
    }
    return def;
}

// The default stands in only for a missing value or unopened settings. Text that is present but
// not a decimal number gives 0: " 80 " reads as 80, "80x" as 0.
int32_t CIpCamSettings::ReadInt(const std::string& key, int32_t def) {
    if (!_Settings)
        return def;
    const QVariant v = _Settings->value(QString::fromStdString(key));
    if (!v.isValid())
        return def;
    if (isNumber(v))
        return numberValue(v);
    if (v.metaType().id() == QMetaType::QString) {
        bool ok = false;
        const qlonglong n = v.toString().trimmed().toLongLong(&ok, 10);
        return ok ? static_cast<int32_t>(static_cast<uint32_t>(n & 0xFFFFFFFF)) : 0;
    }
    return 0;
}

// The result holds one Latin-1 byte per character, not UTF-8. A number stored under the key comes
// back as its decimal text.
std::string CIpCamSettings::ReadText(const std::string& key) {
    if (!_Settings)
        return std::string();
    const QVariant v = _Settings->value(QString::fromStdString(key));
    if (!v.isValid())
        return std::string();
    return v.toString().toLatin1().toStdString();
}

void CIpCamSettings::ReadSlot(int32_t slot, TCamRegParams& rec) {
    // QSettings takes "/" as the subkey separator, so slot 3 reads its address from
    // "Slot3/IPAddress".
    const std::string p = ipcam_names::kSlotPrefix + std::to_string(slot) + "/";
    for (const ipcam_names::SlotValue& v : ipcam_names::kSlotValues) {
        const std::string key = p + v.name;
        std::visit(
            [&](auto field) {
                // The member pointer's type picks the reader at compile time, so a new table row
                // of one of these three types needs no change here.
                auto& to = rec.*field;
                if constexpr (std::is_same_v<std::decay_t<decltype(to)>, std::string>)
                    to = ReadText(key);
                else if constexpr (std::is_same_v<std::decay_t<decltype(to)>, bool>)
                    to = ReadBool(key, v.missing != 0);
                else
                    to = ReadInt(key, v.missing);
            },
            v.field);
    }
}

std::string CIpCamSettings::ModelPassword(uint32_t modelID) {
    // Model 0x1A2B gives "ModelDefaults/00001A2B/Password", 31 characters, which fits the buffer
    // with its terminator.
    char key[48];
    std::snprintf(key, sizeof key, "%s/%0*X/%s", ipcam_names::kModelDefaults, ipcam_names::kModelIdDigits,
                  modelID, ipcam_names::kModelPassword);
    return ReadText(key);
}
