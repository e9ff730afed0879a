/*
 * Passes loading, symbol lookup and unloading on to zel::os, and accepts a null module, giving a
 * null symbol or doing nothing.
 */
#include "ipcamlink/LibraryLoader.h"

#include "platform/os/library.h"

void* LoadLibraryBeside(const std::string& windowsName, bool resident) {
    // This function's own address identifies the library whose folder is searched.
    return zel::os::loadLibraryBeside(reinterpret_cast<const void*>(&LoadLibraryBeside), windowsName, nullptr,
                                      resident);
}

void* LibrarySymbol(void* module, const char* name) {
    return module ? zel::os::libraryProc(module, name) : nullptr;
}

void FreeLibraryModule(void* module) {
    if (module)
        zel::os::freeLibrary(module);
}
