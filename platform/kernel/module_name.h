#pragma once
// The module a service's image path names, as the driver host takes it: shared with the setup
// world, so that what an installation counts as loadable is what the host will load.
#include <algorithm>
#include <cctype>
#include <string>

namespace zel::kernel {

// "\SystemRoot\System32\drivers\Bt878cap.sys" -> "Bt878cap"; "" for a name that is not a plain
// module name (a module is only ever loaded from the host's own folder).
inline std::string moduleBaseName(const std::string& imagePath) {
    const size_t slash = imagePath.find_last_of("\\/");
    std::string name = imagePath.substr(slash == std::string::npos ? 0 : slash + 1);
    for (const char* ext : {".sys", ".so"}) {
        const size_t n = std::string(ext).size();
        if (name.size() > n) {
            std::string tail = name.substr(name.size() - n);
            std::transform(tail.begin(), tail.end(), tail.begin(), ::tolower);
            if (tail == ext) {
                name.resize(name.size() - n);
                break;
            }
        }
    }
    if (name.empty())
        return "";
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return "";
    return name;
}

} // namespace zel::kernel
