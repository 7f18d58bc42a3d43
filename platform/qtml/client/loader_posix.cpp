/*
 * Finds and opens library files through the POSIX dynamic loader, reporting failure as an empty
 * string or a null pointer.
 */
#include "loader.h"

#include <dlfcn.h>

#include <cstdlib>

namespace qtml_client {

std::string ClientModuleFolder() {
    Dl_info info{};
    // The function's own address tells dladdr which loaded binary to name.
    if (!dladdr(reinterpret_cast<void*>(&ClientModuleFolder), &info) || !info.dli_fname) return {};
    std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return "./";
    // Keeps the slash, so a file name can be appended directly: "lib/client.so" gives "lib/".
    return file.substr(0, slash + 1);
}

std::string EnginePathFromEnvironment() {
    const char* value = std::getenv("QTML_ENGINE");
    if (!value || !*value) return {};
    std::string path = value;
    // A bare name would send dlopen through the library search path; keep it a file here.
    if (path.find('/') == std::string::npos) path = "./" + path;
    return path;
}

void* OpenLibrary(const std::string& path) {
    // With RTLD_NOW an unresolved function fails the open instead of a later call.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* name) {
    return dlsym(library, name);
}

void CloseLibrary(void* library) {
    dlclose(library);
}

}  // namespace qtml_client
