/*
 * Looks the opener up afresh on each call, the environment's choice before PATH, then starts it
 * with the address.
 */
#include "platform/ui/url_opener.h"

#include "platform/os/process.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace zel::ui {
namespace {

// The desktop's own tool lives along PATH, unlike the system's programs.
std::optional<std::filesystem::path> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry, as in "/usr/bin::/bin", would leave a bare name that is looked up in the
        // current folder.
        if (folder.empty())
            continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> opener() {
    // A relative value gives no opener at all, without falling back to PATH; an empty one counts
    // as unset.
    if (const char* chosen = std::getenv("ZEL_URL_OPENER"); chosen && *chosen)
        return std::filesystem::path(chosen).is_absolute() ? std::optional(std::filesystem::path(chosen)) : std::nullopt;
    return findOnPath("xdg-open");
}

} // namespace

bool openUrl(const std::string& url) {
    const auto program = opener();
    // The test of program comes first: without an opener there is no path to read.
    return program && os::startProgram(program->string(), {url}, false).started;
}

} // namespace zel::ui
