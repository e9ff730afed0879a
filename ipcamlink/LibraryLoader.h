#pragma once
// Loading a library that lies in IpCamLink's own folder, by its Windows file name.
#include <string>

// resident: the library stays mapped after FreeLibraryModule (see zel::os::loadLibraryBeside).
void* LoadLibraryBeside(const std::string& windowsName, bool resident = false);
void* LibrarySymbol(void* module, const char* name);
void FreeLibraryModule(void* module);
