// IpCamLink.bin: the IP camera set-up program that ZelTest starts from the IP pseudo-board's
// button. It edits the IP camera settings under HKLM\Software\qx\zel\ipcam and ends; ZelTest
// waits for it to end, tells the user when it failed and reads the camera count "Count" afterwards.
//
// The edits come from the command line ("name=value" after the program's name) and then from the
// set-up file "ipcam-setup.txt" of the machine root, one "name=value" a line, which plays the
// installer at the keyboard. A name "Slot<i>\<name>" writes into the subkey of camera i. Values
// are stored as IpCamLink reads them: the names it reads as numbers take a decimal number, stored as
// a DWORD; every other value is stored as text, as typed (a password "000123" stays "000123").
// "wait=ms" keeps the program open that long, as an installer at work would. Every edit is checked
// before the first is written: a faulty one writes nothing.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include "platform/os/machine_root.h"
#include "platform/os/root_folder.h"
#include "platform/registry/key_path.h"
#include "platform/registry/registry.h"

namespace {

constexpr const char* kIpCamKey = "HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\ipcam";

// One edit and where it came from ("argument 2", "ipcam-setup.txt line 5"): a faulty edit is named
// by its place, never shown, as it may hold a camera's password.
struct Edit {
    std::string text;
    std::string where;
};

// How IpCamLink reads a value: as a number (integers and booleans, 32 bits) or as text.
enum class Kind { Number, Text };

struct NameKind {
    const char* name;
    Kind kind;
};

// The names IpCamLink reads, and how (the top of the key holds "Log" and "Count", a camera's
// subkey "Slot<i>" the others, a model's subkey under "ModelDefaults" a "Password"). A name of no
// such meaning is kept as text.
constexpr NameKind kNames[] = {
    {"Log", Kind::Number},        {"Count", Kind::Number},       {"ModelID", Kind::Number},
    {"Vendor", Kind::Text},       {"Series", Kind::Text},        {"IPAddress", Kind::Text},
    {"Username", Kind::Text},     {"Password", Kind::Text},      {"PortHTTP", Kind::Number},
    {"PortRTSP", Kind::Number},   {"PortBaseRTP", Kind::Number}, {"KeepAliveNeededForRTSP", Kind::Number},
    {"ChanNum", Kind::Number},    {"StreamNum", Kind::Number},   {"VideoCodec", Kind::Number},
    {"AudioCodec", Kind::Number}, {"Interval", Kind::Number},    {"H264Quality", Kind::Number},
};

// Registry names are compared without case.
Kind kindOf(const std::string& valueName) {
    for (const NameKind& n : kNames)
        if (::strcasecmp(n.name, valueName.c_str()) == 0)
            return n.kind;
    return Kind::Text;
}

// A decimal number of 32 bits.
std::optional<uint32_t> number(const std::string& s) {
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long v = std::stoull(s);
    if (v > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

// One step of the run, checked: a pause, or a value written into the key or one of its subkeys.
struct Step {
    std::optional<uint32_t> pauseMs;
    std::string subKey; // empty: the key itself
    std::string valueName;
    std::optional<uint32_t> dword; // else the text
    std::string text;
};

// The step of an edit, or the fault that names it by its place (never by its value).
std::optional<Step> stepOf(const Edit& edit, std::string& fault) {
    const size_t eq = edit.text.find('=');
    if (eq == std::string::npos || eq == 0) {
        fault = edit.where + " is not name=value";
        return std::nullopt;
    }
    const std::string name = edit.text.substr(0, eq), value = edit.text.substr(eq + 1);
    Step step;
    if (name == "wait") {
        if (!(step.pauseMs = number(value))) {
            fault = edit.where + ": wait takes a number of milliseconds";
            return std::nullopt;
        }
        return step;
    }
    const size_t slash = name.rfind('\\');
    step.subKey = slash == std::string::npos ? "" : name.substr(0, slash);
    step.valueName = slash == std::string::npos ? name : name.substr(slash + 1);
    if (step.valueName.empty()) {
        fault = edit.where + " has no value name";
        return std::nullopt;
    }
    try {
        zel::reg::detail::splitSubPath(step.subKey);
        zel::reg::detail::checkValueName(step.valueName);
    } catch (const zel::reg::Error&) {
        fault = edit.where + " names no registry value";
        return std::nullopt;
    }
    if (kindOf(step.valueName) == Kind::Text) {
        step.text = value;
        return step;
    }
    if (!(step.dword = number(value))) {
        fault = edit.where + ": " + step.valueName + " takes a decimal number";
        return std::nullopt;
    }
    return step;
}

void run(const Step& step, const zel::reg::Key& key) {
    if (step.pauseMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*step.pauseMs));
        return;
    }
    const auto target = step.subKey.empty() ? key : key.createSubKey(step.subKey);
    if (step.dword)
        target.writeDword(step.valueName, *step.dword);
    else
        target.writeString(step.valueName, step.text);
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
    std::vector<Step> steps;
    for (const Edit& edit : edits) {
        std::string fault;
        const auto step = stepOf(edit, fault);
        if (!step) {
            std::fprintf(stderr, "IpCamLink.bin: %s\n", fault.c_str());
            return 2;
        }
        steps.push_back(*step);
    }
    try {
        const auto key = zel::reg::Key::create(kIpCamKey);
        for (const Step& step : steps)
            run(step, key);
    } catch (const zel::reg::Error& e) {
        std::fprintf(stderr, "IpCamLink.bin: %s\n", e.what());
        return 1;
    }
    return 0;
}
