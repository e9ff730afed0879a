#pragma once
// The simulated machine: the hardware a machine description (JSON) names, built and owned here.
//
//   {
//     "cameras": [ { "id": "cam1", "number": 1, "phaseLines": 0, "noiseMv": 2, ... } ],
//     "pci": [
//       { "type": "bt878-quad", "bus": 2, "slot": 0, "subsystem": "0x1440",
//         "chips": [ { "inputs": [ "cam1", null, {"from": "xp", "output": 0}, ... ], "i2c": [ ... ] },
//                    ... four chips ... ] },
//       { "type": "bt878", "bus": 3, "slot": 1, "inputs": [ ... ],
//         "i2c": [ { "type": "crosspoint", "id": "xp", "chips": 4, "inputs": [ ... ] } ] },
//       { "type": "saa7134" | "tw6801" | "saa7134-pcmcia", "bus": 4, "slot": 0, "inputs": [ ... ] }
//     ],
//     "serial": [ { "type": "switcher-old" | "switcher-nx4" | "digital-input" | "watchdog" | "ptz",
//                   "com": 3, ... } ]
//   }
//
// The full key list is in machines/README.md. A bad description is refused with DescriptionError
// naming the file, the place (a JSON pointer such as "/pci/0/chips/2/inputs/1") and the reason.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/hw/pci_device.h"

namespace zel::hw {

class Bt878Chip;
class Camera;
class CrosspointSwitch;
class I2cDevice;
class SerialDevice;
class SimpleCaptureFunction;

class DescriptionError : public std::runtime_error {
public:
    DescriptionError(std::string file, std::string pointer, std::string reason);
    const std::string& file() const { return file_; }
    const std::string& pointer() const { return pointer_; } // JSON pointer, "" for the whole document
    const std::string& reason() const { return reason_; }

private:
    std::string file_;
    std::string pointer_;
    std::string reason_;
};

// One serial device's place: the COM port it stands on and the pseudo-terminal that carries it.
struct SerialPortEntry {
    int comPort = 0;
    std::string ptyPath; // the subordinate side, e.g. "/dev/pts/7"
};

class Machine {
public:
    // Reads and checks a description file; throws DescriptionError. Image files named in it are
    // found relative to the file's folder.
    static std::unique_ptr<Machine> load(const std::filesystem::path& file);
    // The description of the machine root (hardware/machine.json), its folder and file reached
    // without links: nullptr when there is none; DescriptionError for a link, a special file, one
    // too large to be a description, or a bad one.
    static std::unique_ptr<Machine> loadInstalled();
    // The ids of the PCI functions that description names (upper case, in bus order), for callers
    // that only ask what hardware is there. The file is read once for each version of it the
    // process meets (one look at the file a call); the answer, or the DescriptionError, is kept.
    struct FunctionIds {
        std::string hardwareId, instanceId;
    };
    static std::vector<FunctionIds> installedFunctionIds();
    // The same from a parsed document; `source` names it in errors.
    static std::unique_ptr<Machine> fromJson(const nlohmann::json& doc, const std::string& source,
                                             const std::filesystem::path& baseDir = {});

    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Every PCI function in bus order (bus, slot, function): one per capture chip.
    const std::vector<PciFunction*>& pciFunctions() const;
    // The Bt878 chips among them, in the same order.
    const std::vector<Bt878Chip*>& bt878Chips() const;
    // The SAA7134, TW6801 and card functions among them, in the same order.
    const std::vector<SimpleCaptureFunction*>& otherBoards() const;
    // Cameras, crosspoint switches and other I2C devices by their description id, serial devices
    // by COM port (nullptr when none).
    Camera* camera(const std::string& id) const;
    CrosspointSwitch* crosspoint(const std::string& id) const;
    I2cDevice* i2cDevice(const std::string& id) const;
    SerialDevice* serialDevice(int comPort) const;

    // Serial devices: opens one pseudo-terminal each, enters them in the registry's serial-port map
    // (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, value name = pty path, data = "COMn") of the current
    // machine root and runs them on the machine's serial thread. Stopped by stopSerial or the
    // destructor (which also removes the map entries). Throws std::runtime_error when a
    // pseudo-terminal cannot be opened.
    void startSerial();
    void stopSerial();
    std::vector<SerialPortEntry> serialPorts() const;
    const std::vector<SerialDevice*>& serialDevices() const;

    // Writes the Plug and Play entries Windows keeps for the PCI functions
    // (HKLM\System\CurrentControlSet\Enum\PCI\<hardware id>\<instance id> with "Driver",
    // and the class keys the "Driver" values name) into the current machine root's registry.
    void writePnpEntries() const;

    // Runs every PCI function up to `now` (see PciFunction::advanceTo).
    void advanceTo(Nanoseconds now);

    struct Impl;

private:
    explicit Machine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace zel::hw
