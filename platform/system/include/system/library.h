// Loading libraries and finding files beside them, for the stand-ins and their tests. The same
// calls on both systems: dlopen and dladdr on Linux, LoadLibraryExW and GetModuleFileNameW on
// Windows. Paths are UTF-8.
#pragma once

#include <string>

namespace wqz_system {

// Opens the library with every symbol bound now and none made global; nullptr on failure.
// A relative path is taken from the current folder, never searched for.
void* OpenLibrary(const std::string& path);
// A library of the system's by its file name, found where the system keeps its libraries (on
// Linux the loader's search path, on Windows the system folder); nullptr on failure.
void* OpenSystemLibrary(const std::string& name);
// The library at that path when it is already loaded (with one more reference), else nullptr.
void* OpenLoadedLibrary(const std::string& path);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);
// Why the last OpenLibrary failed, as the system says it.
std::string LastLibraryError();
// The folder (with a trailing separator) of the binary that holds `address`, or "" if unknown.
std::string FolderOfBinaryAt(const void* address);
// The folder (with a trailing separator) of the running program, or "" if unknown.
std::string ProgramFolder();
// The value of an environment variable, or "" when it is unset or empty.
std::string EnvironmentValue(const char* name);

}  // namespace wqz_system
