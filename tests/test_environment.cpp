// Linked into every test binary: the test environment of the build tree (HOME, the XDG folders,
// the temporary and runtime folders; no machine root, no session bus and nothing of the desktop of
// the user's), which CTest gives each test, set by the binary itself before anything else runs, so
// that a test started by hand, and the programs and servers it starts, write nothing into the
// user's own folders (GStreamer's plugin cache, Qt's runtime folder, a default machine root), start
// no bus and show nothing on the user's screen. Under CTest the launcher has given it already, with
// the run's own copies of the folders (ZEL_TEST_RUN set), and it stays as given.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace {

// ZEL_TEST_ENVIRONMENT: "NAME=set:value" and "NAME=unset:" entries separated by '|'.
__attribute__((constructor(101))) void useTestEnvironment() {
    if (const char* run = std::getenv("ZEL_TEST_RUN"); run && *run)
        return;
    for (std::string_view list = ZEL_TEST_ENVIRONMENT; !list.empty();) {
        const std::string_view entry = list.substr(0, list.find('|'));
        list.remove_prefix(std::min(entry.size() + 1, list.size()));
        const size_t eq = entry.find('='), colon = entry.find(':', eq);
        if (eq == std::string_view::npos || colon == std::string_view::npos) continue;
        const std::string name(entry.substr(0, eq));
        if (entry.substr(eq + 1, colon - eq - 1) == "set")
            ::setenv(name.c_str(), std::string(entry.substr(colon + 1)).c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // Folders that are used as they are, never made on demand; the runtime folder owner-only.
    for (const char* name : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR"})
        if (const char* folder = std::getenv(name)) ::mkdir(folder, 0700);
}

}  // namespace
