#pragma once
// Loading libraries by Windows file name ("IpCamLink.dll" -> libIpCamLink.so) from a known folder
// only: the program's own folder, or the folder of the library that asks.
#include <string>

namespace zel::os {

using LibraryHandle = void*;

// Loads `name` from the program's folder. nullptr on failure with the reason in *error. A name with
// a folder part is refused: libraries are never searched elsewhere.
LibraryHandle loadLibraryBesideProgram(const std::string& name, std::string* error = nullptr);
// Loads `name` from the folder of the module (program or shared library) that holds
// addressInCaller, e.g. the address of a function of the calling library. A resident library stays
// mapped after its last freeLibrary and is found again by the next load: for libraries that keep
// process-wide allocations they never release, which unloading would drop on every cycle.
LibraryHandle loadLibraryBeside(const void* addressInCaller, const std::string& name,
                                std::string* error = nullptr, bool resident = false);
// GetProcAddress: the exported symbol, or nullptr.
void* libraryProc(LibraryHandle library, const char* symbol);
void freeLibrary(LibraryHandle library);

} // namespace zel::os
