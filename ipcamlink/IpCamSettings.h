#pragma once
// The settings group "IPCam" of HKEY_LOCAL_MACHINE "\Software\qx\zel", read with the conversions
// the library relies on. Everything the library reads from the registry goes through here.
#include "ipcamlink/CamTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSettings;

class CIpCamSettings {
public:
    // `report` gets a failure row ("in ... - reason") when the settings cannot be read.
    explicit CIpCamSettings(std::function<void(const std::string&)> report = {});
    ~CIpCamSettings();

    // Opens the group "IPCam" afresh (the registry may have changed since the last read). Settings
    // that cannot be read (the registry or its settings folder unreadable, a damaged store) are
    // reported once per open and read as their defaults.
    void OpenGroup();
    void CloseGroup();

    bool ReadBool(const std::string& key, bool def);
    int32_t ReadInt(const std::string& key, int32_t def);
    std::string ReadText(const std::string& key);
    // One slot's values, read in the order of the record's fields into rec.
    void ReadSlot(int32_t slot, TCamRegParams& rec);
    // The stored default password of a camera model (subkey "ModelDefaults\XXXXXXXX" of the group).
    std::string ModelPassword(uint32_t modelID);

private:
    std::unique_ptr<QSettings> _Settings;
    std::function<void(const std::string&)> _Report;
    std::string _Unread; // why the settings could not be read at the last open, when they could not
};
