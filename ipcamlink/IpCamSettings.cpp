#include "ipcamlink/IpCamSettings.h"

#include "platform/registry/qt_settings.h"

#include <QSettings>
#include <QVariant>

#include <cstdio>
#include <exception>
#include <utility>

namespace {

const char kKeyPath[] = "HKEY_LOCAL_MACHINE\\Software\\qx\\zel";
const char kGroup[] = "IPCam";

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
    return static_cast<int32_t>(static_cast<uint32_t>(v.toULongLong() & 0xFFFFFFFFu));
}

} // namespace

CIpCamSettings::CIpCamSettings(std::function<void(const std::string&)> report) : _Report(std::move(report)) {}
CIpCamSettings::~CIpCamSettings() = default;

void CIpCamSettings::OpenGroup() {
    _Settings.reset();
    std::string why;
    try {
        auto settings =
            std::make_unique<QSettings>(zel::reg::qtSettingsPath(kKeyPath), zel::reg::qtSettingsFormat());
        if (settings->status() == QSettings::NoError)
            _Settings = std::move(settings);
        else
            why = "the registry store cannot be read";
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
    _Unread.clear();
    _Settings->beginGroup(kGroup);
}

void CIpCamSettings::CloseGroup() {
    _Settings.reset();
}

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

std::string CIpCamSettings::ReadText(const std::string& key) {
    if (!_Settings)
        return std::string();
    const QVariant v = _Settings->value(QString::fromStdString(key));
    if (!v.isValid())
        return std::string();
    return v.toString().toLatin1().toStdString();
}

void CIpCamSettings::ReadSlot(int32_t slot, TCamRegParams& rec) {
    const std::string p = "Slot" + std::to_string(slot);
    rec.ModelID = ReadInt(p + "/ModelID", 0);
    rec.Vendor = ReadText(p + "/Vendor");
    rec.Series = ReadText(p + "/Series");
    rec.IPAddress = ReadText(p + "/IPAddress");
    rec.Username = ReadText(p + "/Username");
    rec.Password = ReadText(p + "/Password");
    rec.PortHTTP = ReadInt(p + "/PortHTTP", 0);
    rec.PortRTSP = ReadInt(p + "/PortRTSP", 0);
    rec.PortBaseRTP = ReadInt(p + "/PortBaseRTP", 0);
    rec.KeepAliveNeededForRTSP = ReadBool(p + "/KeepAliveNeededForRTSP", true);
    rec.ChanNum = ReadInt(p + "/ChanNum", 0);
    rec.StreamNum = ReadInt(p + "/StreamNum", 0);
    rec.VideoCodec = ReadInt(p + "/VideoCodec", 0);
    rec.AudioCodec = ReadInt(p + "/AudioCodec", 0);
    rec.Interval = ReadInt(p + "/Interval", 0);
    rec.H264Quality = ReadInt(p + "/H264Quality", 0);
}

std::string CIpCamSettings::ModelPassword(uint32_t modelID) {
    char key[48];
    std::snprintf(key, sizeof key, "ModelDefaults/%08X/Password", modelID);
    return ReadText(key);
}
