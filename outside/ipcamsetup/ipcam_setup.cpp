// IpCamLink.bin: the IP camera set-up program that ZelTest starts from the IP pseudo-board's
// button. It edits the IP camera settings under HKLM\Software\qx\zel\ipcam and ends; ZelTest
// waits for it to end, tells the user when it failed and reads the camera count "Count" afterwards.
//
// The edits come from the command line ("name=value" after the program's name) and then from the
// set-up file "ipcam-setup.txt" of the machine root, one "name=value" a line, which plays the
// installer at the keyboard; blanks around the name and the value are not part of them, nor is a
// UTF-8 byte-order mark at the file's start part of its first line. Only the
// names IpCamLink reads are taken: "Log", "Count", "Slot<i>\<name>" for camera i (0 to Count-1, the
// Count this run leaves) and "ModelDefaults\<model in 8 hex digits>\Password". Values are stored as
// IpCamLink reads them: the names it reads as numbers take a decimal number, stored as a DWORD;
// texts are stored as typed (a password "000123" stays "000123"). "wait=ms" keeps the program open
// that long, as an installer at work would. Every edit, and the set-up file itself, is checked
// before the first is written: a fault writes nothing and ends the program with exit code 2.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ipcamlink/IpCamSettingNames.h"
#include "platform/os/machine_root.h"
#include "platform/os/root_folder.h"
#include "platform/registry/registry.h"

namespace {

constexpr const char* kIpCamKey = "HKEY_LOCAL_MACHINE\\Software\\qx\\zel\\ipcam";
constexpr const char* kSetupFile = "ipcam-setup.txt";
constexpr size_t kMaxSetupFile = size_t(1) << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF"; // UTF-8

// One edit and where it came from ("argument 2", "ipcam-setup.txt line 5"): a faulty edit is named
// by its place, never shown, as it may hold a camera's password.
struct Edit {
    std::string text;
    std::string where;
};

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Without the blanks around it (and the '\r' of a line ended the Windows way).
std::string trimmed(std::string_view s) {
    constexpr const char* kBlanks = " \t\r";
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(s.substr(first, s.find_last_not_of(kBlanks) - first + 1));
}

// A model's number as IpCamLink spells it, in upper-case hexadecimal digits.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The parts of a name between its backslashes.
std::vector<std::string_view> parts(std::string_view name) {
    std::vector<std::string_view> out;
    for (size_t at = 0;;) {
        const size_t slash = name.find('\\', at);
        out.push_back(name.substr(at, slash - at));
        if (slash == std::string_view::npos)
            return out;
        at = slash + 1;
    }
}

bool allOf(std::string_view s, const char* chars) {
    return !s.empty() && s.find_first_not_of(chars) == std::string_view::npos;
}

// A decimal number of 32 bits.
std::optional<uint32_t> number(const std::string& s) {
    if (s.size() > 10 || !allOf(s, "0123456789"))
        return std::nullopt;
    const unsigned long long v = std::stoull(s);
    if (v > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

// A setting IpCamLink reads, as an edit names it: where it is stored, under the name IpCamLink
// gives it, and whether it is read as a number.
struct Setting {
    std::string subKey; // empty: the key itself
    std::string valueName;
    bool isNumber = false;
    std::optional<int64_t> slot; // the camera of a slot's value; -1 for a slot no camera can have
};

bool isNumber(ipcam_names::Kind kind) {
    return kind != ipcam_names::Kind::Text;
}

// The camera of "Slot<i>": IpCamLink reads slots by their number in decimal without leading zeros;
// a negative or oversized number is a slot of no camera.
std::optional<int64_t> slotOf(std::string_view part) {
    const size_t prefix = std::strlen(ipcam_names::kSlotPrefix);
    if (part.size() <= prefix || !sameName(part.substr(0, prefix), ipcam_names::kSlotPrefix))
        return std::nullopt;
    std::string_view digits = part.substr(prefix);
    const bool negative = digits.front() == '-';
    if (negative)
        digits.remove_prefix(1);
    if (!allOf(digits, "0123456789") || (digits.size() > 1 && digits.front() == '0'))
        return std::nullopt;
    if (negative || digits.size() > 10)
        return -1;
    const int64_t n = std::stoll(std::string(digits));
    return n > INT32_MAX ? -1 : n;
}

// The setting a name stands for: a value at the top of the group, one of a camera's slot, or a
// model's default password; nullopt for a name IpCamLink does not read.
std::optional<Setting> settingOf(const std::string& name) {
    const auto p = parts(name);
    if (p.size() == 1) {
        for (const auto& v : ipcam_names::kGroupValues)
            if (sameName(p[0], v.name))
                return Setting{"", v.name, isNumber(v.kind), std::nullopt};
        return std::nullopt;
    }
    if (p.size() == 2) {
        const auto slot = slotOf(p[0]);
        if (!slot)
            return std::nullopt;
        for (const auto& v : ipcam_names::kSlotValues)
            if (sameName(p[1], v.name))
                return Setting{ipcam_names::kSlotPrefix + std::to_string(*slot), v.name,
                               isNumber(ipcam_names::kindOf(v)), slot};
        return std::nullopt;
    }
    if (p.size() == 3 && sameName(p[0], ipcam_names::kModelDefaults) &&
        p[1].size() == size_t(ipcam_names::kModelIdDigits) && allOf(p[1], "0123456789abcdefABCDEF") &&
        sameName(p[2], ipcam_names::kModelPassword))
        return Setting{std::string(ipcam_names::kModelDefaults) + "\\" + upper(p[1]),
                       ipcam_names::kModelPassword, false, std::nullopt};
    return std::nullopt;
}

// One step of the run, checked: a pause, or a value written into the key or one of its subkeys.
struct Step {
    std::optional<uint32_t> pauseMs;
    Setting setting;
    std::optional<uint32_t> dword; // else the text
    std::string text;
    std::string where;
};

// The step of an edit, or the fault that names it by its place (never by its value).
std::optional<Step> stepOf(const Edit& edit, std::string& fault) {
    const size_t eq = edit.text.find('=');
    const std::string name = trimmed(std::string_view(edit.text).substr(0, eq));
    if (eq == std::string::npos || name.empty()) {
        fault = edit.where + " is not name=value";
        return std::nullopt;
    }
    const std::string value = trimmed(std::string_view(edit.text).substr(eq + 1));
    Step step;
    step.where = edit.where;
    if (name == "wait") {
        if (!(step.pauseMs = number(value))) {
            fault = edit.where + ": wait takes a number of milliseconds";
            return std::nullopt;
        }
        return step;
    }
    const auto setting = settingOf(name);
    if (!setting) {
        fault = edit.where + " names no setting IpCamLink reads";
        return std::nullopt;
    }
    step.setting = *setting;
    if (!setting->isNumber) {
        step.text = value;
        return step;
    }
    if (!(step.dword = number(value))) {
        fault = edit.where + ": " + setting->valueName + " takes a decimal number";
        return std::nullopt;
    }
    // IpCamLink opens no camera at all for a larger Count: told here, not found in its log.
    if (setting->subKey.empty() && setting->valueName == ipcam_names::kCount &&
        *step.dword > uint32_t(ipcam_names::kMaxCount)) {
        fault = edit.where + ": Count takes at most " + std::to_string(ipcam_names::kMaxCount) + " cameras";
        return std::nullopt;
    }
    return step;
}

// The cameras IpCamLink will read after this run: the last Count it writes, else the stored one
// (a DWORD, as this program and ZelTest write it), taken as IpCamLink takes it (32 bits, signed).
int64_t cameraCount(const std::vector<Step>& steps) {
    for (auto s = steps.rbegin(); s != steps.rend(); ++s)
        if (s->dword && s->setting.subKey.empty() && s->setting.valueName == ipcam_names::kCount)
            return int32_t(*s->dword);
    const auto key = zel::reg::Key::open(kIpCamKey);
    const auto stored = key ? key->value(ipcam_names::kCount) : std::nullopt;
    return stored && stored->type == zel::reg::REG_DWORD ? int32_t(stored->asDword()) : 0;
}

// Whether every slot's value belongs to one of `count` cameras; else the fault of the first that
// does not.
bool slotsFit(const std::vector<Step>& steps, int64_t count, std::string& fault) {
    for (const Step& step : steps) {
        const auto slot = step.setting.slot;
        if (!slot || (*slot >= 0 && *slot < count))
            continue;
        fault = count < 1 ? step.where + " names a slot, but Count sets up no camera"
                          : step.where + " names a slot outside Slot0 to Slot" + std::to_string(count - 1) +
                                " (Count=" + std::to_string(count) + ")";
        return false;
    }
    return true;
}

void run(const Step& step, const zel::reg::Key& key) {
    if (step.pauseMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(*step.pauseMs));
        return;
    }
    const Setting& s = step.setting;
    const auto target = s.subKey.empty() ? key : key.createSubKey(s.subKey);
    if (step.dword)
        target.writeDword(s.valueName, *step.dword);
    else
        target.writeString(s.valueName, step.text);
}

// Why the set-up file standing in the machine root is not taken, or nothing when it is: it is read
// only as a plain file of at most 1 MB, never through a link (which could lead out of the root) and
// never waiting on a FIFO.
std::string refusalOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return "is a link; it is taken only as a plain file in the machine root";
    if (S_ISDIR(st.st_mode))
        return "is a folder, not a file";
    if (!S_ISREG(st.st_mode))
        return "is not a plain file (a FIFO, socket or device)";
    if (size_t(st.st_size) > kMaxSetupFile)
        return "is larger than " + std::to_string(kMaxSetupFile >> 20) + " MB";
    return {};
}

// The file holds the cameras' passwords: said when others than its owner can read it.
void warnWhenReadableByOthers(const struct stat& st, const std::filesystem::path& file) {
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        std::fprintf(stderr,
                     "IpCamLink.bin: warning: %s can be read by other users and may hold camera passwords; "
                     "make it readable by its owner only (chmod 600)\n",
                     file.c_str());
}

// The set-up file's bytes, or nullopt with why they cannot be had: the system's reason (permission
// denied, an input/output error), or a file swapped for another kind or grown past 1 MB since it
// was looked at.
std::optional<std::string> readSetupFile(const zel::os::RootFolder& root, std::string& why) {
    auto bytes = root.readFile(kSetupFile, kMaxSetupFile);
    if (!bytes)
        why = errno == EFBIG ? "is larger than " + std::to_string(kMaxSetupFile >> 20) + " MB"
                             : "cannot be read: " + zel::os::whyNotOpened(errno);
    return bytes;
}

// The edits of the set-up file (none when there is no file), or nullopt with the fault when the file
// is there and cannot be taken.
std::optional<std::vector<Edit>> setupFileEdits(std::string& fault) {
    std::vector<Edit> edits;
    const auto root = zel::os::RootFolder::root();
    if (!root)
        return edits; // no machine root yet, so no file in it
    const std::filesystem::path file = root->path() / kSetupFile;
    struct stat st {};
    if (::fstatat(root->fd(), kSetupFile, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return edits;
        fault = file.string() + " cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    if (const std::string refusal = refusalOf(st); !refusal.empty()) {
        fault = file.string() + " " + refusal;
        return std::nullopt;
    }
    std::string why;
    const auto text = readSetupFile(*root, why);
    if (!text) {
        fault = file.string() + " " + why;
        return std::nullopt;
    }
    warnWhenReadableByOthers(st, file);
    // A byte-order mark, as many editors save text, is not part of the first line.
    std::string_view body = *text;
    if (body.starts_with(kByteOrderMark))
        body.remove_prefix(kByteOrderMark.size());
    std::istringstream in{std::string(body)};
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string bare = trimmed(line);
        if (!bare.empty() && bare[0] != '#')
            edits.push_back({line, std::string(kSetupFile) + " line " + std::to_string(number)});
    }
    return edits;
}

int refused(const std::string& fault) {
    std::fprintf(stderr, "IpCamLink.bin: %s\n", fault.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Edit> edits;
    for (int i = 1; i < argc; ++i)
        edits.push_back({argv[i], "argument " + std::to_string(i)});
    std::string fault;
    const auto fileEdits = setupFileEdits(fault);
    if (!fileEdits)
        return refused(fault);
    edits.insert(edits.end(), fileEdits->begin(), fileEdits->end());
    std::vector<Step> steps;
    for (const Edit& edit : edits) {
        const auto step = stepOf(edit, fault);
        if (!step)
            return refused(fault);
        steps.push_back(*step);
    }
    try {
        if (!slotsFit(steps, cameraCount(steps), fault))
            return refused(fault);
        const auto key = zel::reg::Key::create(kIpCamKey);
        for (const Step& step : steps)
            run(step, key);
    } catch (const zel::reg::Error& e) {
        std::fprintf(stderr, "IpCamLink.bin: %s\n", e.what());
        return 1;
    }
    return 0;
}
