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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/os/machine_root.h"
#include "platform/os/root_folder.h"
#include "platform/registry/registry.h"

namespace {

constexpr const char* kIpCamKey = "HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\ipcam";

// One edit and where it came from ("argument 2", "ipcam-setup.txt line 5"): a faulty edit is named
// by its place, never shown, as it may hold a camera's password.
struct Edit {
    std::string text;
    std::string where;
};

bool decimal(const std::string& s) {
    return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
}

// The file holds the cameras' passwords: said when others than its owner can read it.
void warnWhenReadableByOthers(const zel::os::RootFolder& root, const std::filesystem::path& file) {
    struct stat st {};
    if (::fstatat(root.fd(), file.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        std::fprintf(stderr,
                     "IpCamLink.bin: warning: %s can be read by other users and may hold camera passwords; "
                     "make it readable by its owner only (chmod 600)\n",
                     file.c_str());
}

std::vector<Edit> setupFileEdits() {
    constexpr size_t kMaxSetupFile = size_t(1) << 20;
    std::vector<Edit> edits;
    const std::filesystem::path file = zel::os::machineRoot() / "ipcam-setup.txt";
    // Read from the machine root without links, and never blocking on a special file.
    const auto root = zel::os::RootFolder::root();
    const auto text = root ? root->readFile(file.filename().string(), kMaxSetupFile) : std::nullopt;
    if (!text)
        return edits;
    warnWhenReadableByOthers(*root, file);
    std::istringstream in(*text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] != '#')
            edits.push_back({line, "ipcam-setup.txt line " + std::to_string(number)});
    }
    return edits;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Edit> edits;
    for (int i = 1; i < argc; ++i)
        edits.push_back({argv[i], "argument " + std::to_string(i)});
    for (Edit& edit : setupFileEdits())
        edits.push_back(std::move(edit));
    try {
        auto key = zel::reg::Key::create(kIpCamKey);
        for (const Edit& edit : edits) {
            const size_t eq = edit.text.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "IpCamLink.bin: %s is not name=value\n", edit.where.c_str());
                return 2;
            }
            const std::string name = edit.text.substr(0, eq), value = edit.text.substr(eq + 1);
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
