// IpCamLink.bin: the IP camera set-up program that ZelTest starts from the IP pseudo-board's
// button. It edits the IP camera settings under HKLM\Software\qx\zel\ipcam and ends; ZelTest
// waits for it to end and reads the camera count "Count" afterwards.
//
// The edits come from the command line ("name=value" after the program's name) and then from the
// set-up file "ipcam-setup.txt" of the machine root, one "name=value" a line, which plays the
// installer at the keyboard. A value of decimal digits is stored as a DWORD, anything else as a
// string; a name "Slot<i>\<value>" writes into the subkey of camera i; "wait=ms" keeps the program
// open that long first, as an installer at work would.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/machine_root.h"
#include "platform/registry/registry.h"

namespace {

constexpr const char* kIpCamKey = "HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\ipcam";

bool decimal(const std::string& s) {
    return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> setupFileLines() {
    std::vector<std::string> lines;
    std::ifstream in(zel::os::machineRoot() / "ipcam-setup.txt");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    return lines;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> edits(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (std::string& line : setupFileLines())
        edits.push_back(std::move(line));
    try {
        auto key = zel::reg::Key::create(kIpCamKey);
        for (const std::string& edit : edits) {
            const size_t eq = edit.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "IpCamLink.bin: \"%s\" is not name=value\n", edit.c_str());
                return 2;
            }
            const std::string name = edit.substr(0, eq), value = edit.substr(eq + 1);
            if (name == "wait" && decimal(value)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
                continue;
            }
            // "Slot0\IPAddress=..." names a value of a camera's subkey.
            const size_t slash = name.rfind('\\');
            const auto target = slash == std::string::npos ? key : key.createSubKey(name.substr(0, slash));
            const std::string valueName = slash == std::string::npos ? name : name.substr(slash + 1);
            if (decimal(value))
                target.writeDword(valueName, uint32_t(std::stoul(value)));
            else
                target.writeString(valueName, value);
        }
    } catch (const zel::reg::Error& e) {
        std::fprintf(stderr, "IpCamLink.bin: %s\n", e.what());
        return 1;
    }
    return 0;
}
