// The platform seam of the client: how a library file is found and opened. A Windows build
// replaces loader_posix.cpp with LoadLibrary and GetModuleFileName.
#pragma once

#include <string>

namespace qtml_client {

// The folder (with a trailing separator) of the binary that holds the client, or "" if unknown.
std::string ClientModuleFolder();
// The engine path the environment names, or "" when it names none.
std::string EnginePathFromEnvironment();
// Opens the library with every symbol bound now and none made global; nullptr on failure.
void* OpenLibrary(const std::string& path);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

}  // namespace qtml_client
