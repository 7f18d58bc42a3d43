/*
 * Wraps the dynamic loader and finds the folders of binaries on Linux. Handles from the open
 * functions go to FindSymbol and CloseLibrary, which both accept null. After a failed open,
 * LastLibraryError reads the loader's own pending message, so call it before any other loader
 * call. Folders end in a slash, ready for a file name.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "system/library.h"

namespace wqz_system {

namespace {

// A bare name would send dlopen through the library search path; keep it a file here.
std::string AsFile(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

void* OpenLibrary(const std::string& path) { return dlopen(AsFile(path).c_str(), RTLD_NOW | RTLD_LOCAL); }

void* OpenSystemLibrary(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* OpenLoadedLibrary(const std::string& path) {
    // RTLD_NOLOAD gives null unless the library is already loaded; a handle it does give holds a
    // reference and needs its own CloseLibrary.
    return dlopen(AsFile(path).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

void* FindSymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

void CloseLibrary(void* library) {
    if (library) dlclose(library);
}

std::string LastLibraryError() {
    // Reading the message clears it, so a second call gets the fallback text.
    const char* message = dlerror();
    return message ? message : "dlopen failed";
}

std::string FolderOfBinaryAt(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return "./";
    return file.substr(0, slash + 1);
}

std::string ProgramFolder() {
    // The link names the program's file with every link in its path resolved: one call.
    std::string program(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", program.data(), program.size());
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
    // counts as failure.
    if (length <= 0 || static_cast<size_t>(length) >= program.size()) return {};
    program.resize(static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace wqz_system
