/*
 * Tracks the machine's top-level windows across processes by keeping one small text file per
 * window in a shared desktop folder, named by the window's handle. Registering writes the file;
 * updating, enabling and raising read it, change fields and write it back whole; listing reads the
 * files and deletes those whose owner has ended. Windows of simulated programs come from
 * registered providers instead, and desktopWindows merges both kinds in Z order.
 */
#include "platform/ui/desktop.h"

#include "platform/os/root_folder.h"
#include "platform/os/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zel::ui {
namespace {

std::mutex& providerLock() {
    static std::mutex m;
    return m;
}
std::vector<DesktopWindowProvider*>& providers() {
    static std::vector<DesktopWindowProvider*> list;
    return list;
}

// Window files live in the machine root's desktop folder, reached without links.
std::optional<os::RootFolder> desktopFolder() { return os::RootFolder::open("desktop", true); }

// A handle: the process id in the high half, a counter of the process below.
uint64_t nextHandle() {
    static std::atomic<uint32_t> counter{0};
    // Process 1000's first handle is 1000 * 2^32 + 1 = 4294967296001. The decimal form is the file
    // name, so processes that run at the same time don't collide.
    return (uint64_t(uint32_t(getpid())) << 32) | ++counter;
}

uint64_t nextRaise() {
    // Raise order across processes: the modification clock is coarse, so a counter file would
    // be needed for strict order; the time in nanoseconds is enough for windows raised by hand.
    return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The window's own process still runs: its id alone could belong to a later process by now.
bool ownerAlive(const DesktopWindow& w) {
    // Signal 0 sends nothing and only tests for the process. EPERM still means that it exists,
    // under another user.
    if (w.processId <= 0 || (kill(w.processId, 0) != 0 && errno != EPERM))
        return false;
    // A start time of 0 means none was recorded, and the id alone has to do.
    return w.processStart == 0 || os::processStartTime(w.processId) == w.processStart;
}

std::string fileOf(uint64_t handle) { return std::to_string(handle); }

void writeWindow(const DesktopWindow& w) {
    // One value per line, in the order in which readWindow takes them; a change here has to be
    // made there too.
    std::ostringstream out;
    out << w.processId << '\n' << w.className << '\n' << w.title << '\n' << int(w.enabled) << '\n'
        << int(w.childrenEnabled) << '\n' << w.raisedAt << '\n' << w.processStart << '\n';
    if (const auto folder = desktopFolder())
        folder->writeFile(fileOf(w.handle), out.str(), 0600); // window texts may carry what the user typed
}

std::optional<DesktopWindow> readWindow(const std::string& file) {
    constexpr size_t kMaxWindowFile = 64 * 1024;
    const auto folder = desktopFolder();
    const auto text = folder ? folder->readFile(file, kMaxWindowFile) : std::nullopt;
    if (!text)
        return std::nullopt;
    std::istringstream in(*text);
    DesktopWindow w;
    std::string pid, enabled, children, raised;
    if (!std::getline(in, pid) || !std::getline(in, w.className) || !std::getline(in, w.title) ||
        !std::getline(in, enabled) || !std::getline(in, children) || !std::getline(in, raised))
        return std::nullopt;
    // The number parsers throw on text without leading digits or out of range, and such a file
    // counts as no window. The start time line may be absent, which leaves processStart at 0.
    try {
        w.handle = std::stoull(file);
        w.processId = pid_t(std::stol(pid));
        w.enabled = enabled == "1";
        w.childrenEnabled = children == "1";
        w.raisedAt = std::stoull(raised);
        if (std::string start; std::getline(in, start))
            w.processStart = std::stoull(start);
    } catch (...) {
        return std::nullopt;
    }
    return w;
}

void removeWindow(const std::string& file) {
    if (const auto folder = desktopFolder())
        folder->removeFile(file);
}

std::vector<DesktopWindow> fileWindows() {
    std::vector<DesktopWindow> found;
    const auto folder = desktopFolder();
    for (const std::string& name : folder ? folder->entries() : std::vector<std::string>{}) {
        // Handles are plain decimal digits, so a name with a dot can't be a window's file.
        if (name.find('.') != std::string::npos)
            continue;
        auto w = readWindow(name);
        if (w && ownerAlive(*w))
            found.push_back(*w);
        else if (w) // a window of a process that was killed: nobody else removes it
            removeWindow(name);
    }
    return found;
}

} // namespace

void addDesktopProvider(DesktopWindowProvider* provider) {
    std::lock_guard lock(providerLock());
    providers().push_back(provider);
}

void removeDesktopProvider(DesktopWindowProvider* provider) {
    std::lock_guard lock(providerLock());
    auto& list = providers();
    list.erase(std::remove(list.begin(), list.end(), provider), list.end());
}

uint64_t newDesktopHandle() { return nextHandle(); }

uint64_t registerDesktopWindow(const std::string& className, const std::string& title) {
    DesktopWindow w{nextHandle(), getpid(), className, title, true, true, nextRaise(), os::processStartTime(getpid())};
    writeWindow(w);
    return w.handle;
}

void updateDesktopWindow(uint64_t handle, const std::string& title, bool enabled) {
    // Reading first keeps the fields not passed in, such as childrenEnabled and raisedAt. A handle
    // without a file is ignored.
    auto w = readWindow(fileOf(handle));
    if (!w)
        return;
    w->title = title;
    w->enabled = enabled;
    writeWindow(*w);
}

void unregisterDesktopWindow(uint64_t handle) {
    removeWindow(fileOf(handle));
}

std::vector<DesktopWindow> desktopWindows() {
    std::vector<DesktopWindow> all = fileWindows();
    {
        // Held while the providers run, so a provider must not add or remove providers from
        // windows() or enable(): the mutex isn't recursive.
        std::lock_guard lock(providerLock());
        for (DesktopWindowProvider* p : providers())
            for (DesktopWindow& w : p->windows())
                all.push_back(std::move(w));
    }
    // Highest raisedAt first; on a tie the stable sort keeps file windows ahead of provider
    // windows.
    std::stable_sort(all.begin(), all.end(),
                     [](const DesktopWindow& a, const DesktopWindow& b) { return a.raisedAt > b.raisedAt; });
    return all;
}

bool isDesktopWindow(uint64_t handle) {
    for (const DesktopWindow& w : desktopWindows())
        if (w.handle == handle)
            return true;
    return false;
}

bool enableDesktopWindow(uint64_t handle, bool on, bool children) {
    {
        // Providers are asked first, and the first to accept the handle ends the search. The
        // window file is tried only after the lock is released.
        std::lock_guard lock(providerLock());
        for (DesktopWindowProvider* p : providers())
            if (p->enable(handle, on, children))
                return true;
    }
    auto w = readWindow(fileOf(handle));
    if (!w)
        return false;
    (children ? w->childrenEnabled : w->enabled) = on;
    writeWindow(*w);
    return true;
}

bool raiseDesktopWindow(uint64_t handle) {
    // Providers aren't asked here, so a handle without a window file gives false.
    auto w = readWindow(fileOf(handle));
    if (!w)
        return false;
    w->raisedAt = nextRaise();
    writeWindow(*w);
    return true;
}

} // namespace zel::ui
