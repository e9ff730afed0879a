// wdreg: the driver tool that installs and removes driver services. This stand-in records every
// call (one line of its arguments in <root>/wdreg.log, each argument in brackets as it came) and
// applies the two service changes ZelTest asks for to the registry:
//   -name <display> -file <service> delete                 removes the service key
//   -name <display> -file <service> -startup boot create   creates it, started at boot
// Arguments may carry leading blanks and quotes; anything else is recorded and ignored.
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/os/root_folder.h"
#include "platform/registry/registry.h"

namespace {

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

std::string bare(const std::string& arg) {
    const auto first = arg.find_first_not_of(" \t\"");
    if (first == std::string::npos)
        return {};
    const auto last = arg.find_last_not_of(" \t\"");
    return arg.substr(first, last - first + 1);
}

// A service name is one registry key name: no path separators, not empty.
bool plainName(const std::string& name) {
    return !name.empty() && name.find_first_of("\\/") == std::string::npos && name != "." && name != "..";
}

void record(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i)
        line += (i ? " [" : "[") + args[i] + ']';
    line += '\n';
    // Appended in the machine root, never through a link.
    const auto root = zel::os::RootFolder::root();
    const int fd = root ? root->openShared("wdreg.log", 0644, true) : -1;
    if (fd >= 0) {
        zel::os::writeAll(fd, line.data(), line.size());
        ::close(fd);
    }
}

int apply(const std::vector<std::string>& args) {
    std::string service, startup, action;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string word = bare(args[i]);
        const bool hasNext = i + 1 < args.size();
        if (word == "-file" && hasNext)
            service = bare(args[++i]);
        else if (word == "-startup" && hasNext)
            startup = bare(args[++i]);
        else if (word == "-name" && hasNext)
            ++i;
        else if (word == "delete" || word == "create")
            action = word;
    }
    if (!plainName(service) || action.empty())
        return 1;
    using zel::reg::Hive;
    using zel::reg::Key;
    if (action == "delete") {
        if (auto services = Key::open(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services"))
            services->deleteSubKey(service);
        return 0;
    }
    Key key = Key::create(Hive::LocalMachine, kServicesKey + service);
    key.writeDword("Type", 1);
    key.writeDword("Start", startup == "boot" ? 0 : 3);
    key.writeString("ImagePath", "System32\\drivers\\" + service + ".sys", zel::reg::REG_EXPAND_SZ);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Recorded after the change, so whoever reads the record finds the change made.
    int result = 2;
    try {
        result = apply(args);
    } catch (const std::exception&) {
    }
    try {
        record(args);
    } catch (const std::exception&) {
    }
    return result;
}
