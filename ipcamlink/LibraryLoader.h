#pragma once
// Loading a library that lies in IpCamLink's own folder, by its Windows file name.
#include <string>

void* LoadLibraryBeside(const std::string& windowsName);
void* LibrarySymbol(void* module, const char* name);
void FreeLibraryModule(void* module);
