/*
 * Loads shared libraries by Windows-style name from one given folder. Both public loaders only
 * work out that folder, from the program or from the module holding an address, and pass it to a
 * common routine. That routine refuses names with a folder part, maps the name to a host file,
 * finds it regardless of letter case and opens it.
 */
#include "platform/os/library.h"

#include "platform/os/process.h"
#include "platform/os/windows_path.h"

#include <cctype>
#include <dlfcn.h>
#include <link.h>

namespace fs = std::filesystem;

namespace zel::os {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

// The file in `folder` named `file`, or the one whose name differs only in letter case (Windows
// names are case-blind); nullopt when there is none or the choice is not unique.
std::optional<fs::path> findInFolder(const fs::path& folder, const std::string& file) {
    // An exact match wins even when other spellings exist. Otherwise, with "libfoo.so" and
    // "LIBFOO.so" present, asking for "libFoo.so" finds nothing rather than picking by directory
    // order.
    std::error_code ec;
    if (fs::exists(folder / file, ec))
        return folder / file;
    std::optional<fs::path> found;
    const std::string want = lower(file);
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (lower(entry.path().filename().string()) != want)
            continue;
        if (found)
            return std::nullopt;
        found = entry.path();
    }
    return found;
}

LibraryHandle loadFrom(const fs::path& folder, const std::string& name, std::string* error, bool resident = false) {
    // Checked before the name is joined to the folder, as a separator or ".." could lead out of
    // it.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        fail(error, "\"" + name + "\" is not a library file name");
        return nullptr;
    }
    const std::string file = hostFileName(name);
    const auto path = findInFolder(folder, file);
    if (!path) {
        fail(error, "cannot load \"" + name + "\": no " + file + " in " + folder.string());
        return nullptr;
    }
    // Clears any older error, so the text read after a failed dlopen belongs to this call.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here with a reason instead of at their first call,
    // and RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded
    // later.
    void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL | (resident ? RTLD_NODELETE : 0));
    if (!handle) {
        const char* why = dlerror();
        fail(error,
             "cannot load \"" + name + "\" (" + path->string() + "): " + (why ? why : "unknown error"));
    }
    return handle;
}

} // namespace

LibraryHandle loadLibraryBesideProgram(const std::string& name, std::string* error) {
    return loadFrom(programFolder(), name, error);
}

LibraryHandle loadLibraryBeside(const void* addressInCaller, const std::string& name, std::string* error,
                                bool resident) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!::dladdr1(addressInCaller, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) {
        fail(error, "cannot load \"" + name + "\": the calling module is unknown");
        return nullptr;
    }
    // The program itself has an empty name in the link map.
    if (!map->l_name || !*map->l_name)
        return loadFrom(programFolder(), name, error, resident);
    std::error_code ec;
    // Resolves symbolic links, so the folder searched is that of the real file; if that fails, the
    // path is used as the loader recorded it.
    fs::path module = fs::weakly_canonical(map->l_name, ec);
    return loadFrom((ec ? fs::path(map->l_name) : module).parent_path(), name, error, resident);
}

void* libraryProc(LibraryHandle library, const char* symbol) {
    // A null handle must not reach dlsym, where glibc takes it as RTLD_DEFAULT and searches the
    // global symbols.
    if (!library || !symbol)
        return nullptr;
    return ::dlsym(library, symbol);
}

void freeLibrary(LibraryHandle library) {
    if (library)
        ::dlclose(library);
}

} // namespace zel::os
