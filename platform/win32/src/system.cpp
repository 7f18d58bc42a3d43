// The system version, modules, the failure hooks (views of the platform's switch) and the state object.
#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <string>

#include "state.h"

namespace win32 {

// Built on the first call, so it is ready even for code that runs during static initialisation.
System& TheSystem() {
    static System system;
    return system;
}

// A view of the platform's one switch.
void FailCallAfter(Call call, int64_t successes) {
    faults::FailAfter(faults::Layer::Win32, successes, static_cast<int32_t>(call));
}

void SetSystemVersion(const SystemVersion& version) { TheSystem().version = version; }

SystemVersion GetSystemVersion() { return TheSystem().version; }

namespace {

// "GDIPLUS.DLL" and "gdiplus" name the same module.
std::string ModuleKey(const char* name) {
    std::string key;
    for (const char* at = name; *at; ++at) key += static_cast<char>(std::tolower(static_cast<unsigned char>(*at)));
    // "GDIPLUS.DLL" has 11 characters and is cut to 7. A bare ".dll" is kept whole, so the key
    // doesn't become empty.
    if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
    return key;
}

// Modules the stand-in offers, by key: files beside this library.
struct KnownModule {
    const char* key;
    const char* file;
};
constexpr KnownModule kModules[] = {{"gdiplus", "libwqz_gdiplus.so"}};

std::string OwnFolder() {
    // Looks up which loaded file contains TheSystem. If that fails, the empty result makes
    // LoadLibraryA pass a bare file name to dlopen, which then searches the usual library paths.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&TheSystem), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // The slash is kept so a file name can be appended directly: "/a/b.so" gives "/a/".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void SetModuleMissing(const char* name, bool missing) {
    if (!name) return;
    if (missing)
        TheSystem().missing_modules.insert(ModuleKey(name));
    else
        TheSystem().missing_modules.erase(ModuleKey(name));
}

// Unlike module names, entry names are stored as given, so case matters.
void SetProcMissing(const char* name, bool missing) {
    if (!name) return;
    if (missing)
        TheSystem().missing_procs.insert(name);
    else
        TheSystem().missing_procs.erase(name);
}

// Heap blocks, GDI objects and loaded modules are left alone; only the version, the missing lists
// and the fault switch return to their defaults.
void ResetSystem() {
    System& system = TheSystem();
    system.version = SystemVersion{};
    system.missing_modules.clear();
    system.missing_procs.clear();
    faults::Disarm();
}

}  // namespace win32

using win32::System;
using win32::TheSystem;

extern "C" BOOL WQZ_WINAPI GetVersionExW(OSVERSIONINFOW* info) {
    if (!info) return 0;
    System& system = TheSystem();
    const win32::SystemVersion& version = system.version;
    const DWORD size = info->dwOSVersionInfoSize;
    // The longer record is accepted only if the configured version offers it; otherwise its size
    // is refused like any other wrong size.
    const bool extended = size == sizeof(OSVERSIONINFOEXW) && version.extended_record;
    if (!extended && size != sizeof(OSVERSIONINFOW)) return 0;
    if (version.fails || system.Fails(win32::Call::GetVersionExW)) return 0;
    OSVERSIONINFOEXW record{};
    record.dwOSVersionInfoSize = size;
    record.dwMajorVersion = version.major;
    record.dwMinorVersion = version.minor;
    record.dwBuildNumber = version.build;
    record.dwPlatformId = version.platform;
    if (version.service_pack) {
        const std::string text = "Service Pack " + std::to_string(version.service_pack);
        // Stopping at 127 leaves the last of the 128 characters as the zero that ends the text.
        for (size_t i = 0; i < text.size() && i < 127; ++i) record.szCSDVersion[i] = static_cast<WCHAR>(text[i]);
    }
    record.wServicePackMajor = version.service_pack;
    record.wProductType = 1;  // a workstation
    // The short structure is the leading part of the long one, so copying fewer bytes drops just
    // the fields after the service pack text.
    std::memcpy(info, &record, extended ? sizeof(OSVERSIONINFOEXW) : sizeof(OSVERSIONINFOW));
    return 1;
}

extern "C" HMODULE WQZ_WINAPI LoadLibraryA(LPCSTR name) {
    if (!name) return nullptr;
    System& system = TheSystem();
    const std::string key = win32::ModuleKey(name);
    if (system.missing_modules.count(key)) return nullptr;
    for (const win32::KnownModule& module : win32::kModules) {
        if (key != module.key) continue;
        // Asked only once the module is known and not marked missing, so other names don't use up
        // a countdown to failure.
        if (system.Fails(win32::Call::LoadLibraryA)) return nullptr;
        // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps
        // the module's symbols out of other libraries' lookups.
        void* library = dlopen((win32::OwnFolder() + module.file).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        system.modules.insert(library);
        return static_cast<HMODULE>(library);
    }
    return nullptr;
}

extern "C" FARPROC WQZ_WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
    System& system = TheSystem();
    // Values below 0x10000 are ordinals, which no stand-in module exports.
    if (!system.modules.count(module) || reinterpret_cast<uintptr_t>(name) < 0x10000) return nullptr;
    // Has to follow the ordinal test: building the lookup string reads through name, which for an
    // ordinal or null isn't a readable address.
    if (system.missing_procs.count(name)) return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(module, name));
}

// Loaded modules stay mapped for the life of the process, as the plug-in never frees them.
extern "C" BOOL WQZ_WINAPI FreeLibrary(HMODULE module) { return TheSystem().modules.count(module) ? 1 : 0; }
