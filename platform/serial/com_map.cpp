// The serial-port map in the registry: value name = device path, value data = "COMn".
#include "platform/serial/serial_port.h"

#include "platform/registry/registry.h"

#include <cctype>

namespace zel::serial {

namespace {

std::string comName(int n) {
    return "COM" + std::to_string(n);
}

// The size check comes first so that b[i] stays in range. The casts matter because toupper() is
// undefined for negative values other than EOF, which a plain char above 0x7F can become.
bool sameNoCase(std::string a, std::string b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The device-path values that map to COM n (the data is outside input: anything but a string is
// skipped).
std::vector<std::string> pathsOf(const reg::Key& key, int n) {
    std::vector<std::string> out;
    for (const auto& v : key.values()) {
        // asString() throws on other types, so without this check one odd value would end the
        // whole scan.
        if (v.type != reg::REG_SZ && v.type != reg::REG_EXPAND_SZ)
            continue;
        std::string data = v.asString();
        // Data stored with its closing zero, such as "COM3\0", would otherwise differ from "COM3"
        // in length and not match.
        while (!data.empty() &&
               (data.back() == '\0' || std::isspace(static_cast<unsigned char>(data.back()))))
            data.pop_back();
        if (sameNoCase(data, comName(n)))
            out.push_back(v.name);
    }
    return out;
}

} // namespace

std::optional<std::string> comDevicePath(int comNumber) {
    if (comNumber < 1)
        return std::nullopt;
    try {
        auto key = reg::Key::open(reg::Hive::LocalMachine, kSerialCommKey);
        if (!key)
            return std::nullopt;
        auto paths = pathsOf(*key, comNumber);
        if (paths.empty() || paths.front().empty())
            return std::nullopt;
        return paths.front();
    } catch (const reg::Error&) {
        return std::nullopt; // a damaged store maps no port
    }
}

void registerComPort(int comNumber, const std::string& devicePath) {
    auto key = reg::Key::create(reg::Hive::LocalMachine, kSerialCommKey);
    // Old entries go before the new one is written: if devicePath already maps to this number,
    // deleting afterwards would remove the fresh entry. Registry errors reach the caller here,
    // unlike in comDevicePath().
    for (const auto& old : pathsOf(key, comNumber))
        key.deleteValue(old);
    key.writeString(devicePath, comName(comNumber));
}

void unregisterComPort(int comNumber) {
    auto key = reg::Key::open(reg::Hive::LocalMachine, kSerialCommKey);
    if (!key)
        return;
    for (const auto& old : pathsOf(*key, comNumber))
        key->deleteValue(old);
}

bool makerSerialDriverInstalled() {
    try {
        // The presence of the service key is the whole test; its values are not read.
        return reg::Key::open(reg::Hive::LocalMachine, kMakerSerialService).has_value();
    } catch (const reg::Error&) {
        return false;
    }
}

} // namespace zel::serial
