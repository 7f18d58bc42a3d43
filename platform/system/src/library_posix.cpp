#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "system/library.h"

namespace wqz_system {

namespace {

// A bare name would send dlopen through the library search path; keep it a file here.
std::string AsFile(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

void* OpenLibrary(const std::string& path) { return dlopen(AsFile(path).c_str(), RTLD_NOW | RTLD_LOCAL); }

void* OpenLoadedLibrary(const std::string& path) {
    return dlopen(AsFile(path).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

void* FindSymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }

void CloseLibrary(void* library) {
    if (library) dlclose(library);
}

std::string LastLibraryError() {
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
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string() + "/";
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace wqz_system
