/*
 * Wraps the Windows module loader behind UTF-8 strings, converting to wide ones for each system
 * call. OpenLibrary and OpenSystemLibrary record their outcome in last_error, which
 * LastLibraryError turns into text; the other functions leave it alone. Both folder lookups end in
 * ModuleFolder, whose result keeps its trailing separator.
 */
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "system/library.h"
#include "system/win32.h"

namespace wqz_system {

namespace {

namespace w = win32;

// The char8_t string makes path decode UTF-8; a plain std::string would be read in the process's
// narrow code page.
std::filesystem::path FromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// An absolute path, so the system never searches for the file.
std::wstring Absolute(const std::string& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(FromUtf8(path), error);
    return error ? FromUtf8(path).wstring() : full.wstring();
}

// One value for the whole process, 0 after a successful open; saved at once because later system
// calls may overwrite GetLastError.
w::DWORD last_error = 0;

}  // namespace

void* OpenLibrary(const std::string& path) {
    // Its own dependencies are looked for beside it, not beside the program.
    void* library = w::LoadLibraryExW(Absolute(path).c_str(), nullptr, w::kLoadWithAlteredSearchPath);
    last_error = library ? 0 : w::GetLastError();
    return library;
}

void* OpenSystemLibrary(const std::string& name) {
    void* library = w::LoadLibraryExW(FromUtf8(name).wstring().c_str(), nullptr, w::kLoadLibrarySearchSystem32);
    last_error = library ? 0 : w::GetLastError();
    return library;
}

void* OpenLoadedLibrary(const std::string& path) {
    w::HMODULE module = nullptr;
    // Flags of 0 add a reference, so the handle needs its own CloseLibrary.
    if (!w::GetModuleHandleExW(0, Absolute(path).c_str(), &module)) return nullptr;
    return module;
}

void* FindSymbol(void* library, const char* name) {
    return library ? reinterpret_cast<void*>(w::GetProcAddress(library, name)) : nullptr;
}

void CloseLibrary(void* library) {
    if (library) w::FreeLibrary(library);
}

std::string LastLibraryError() {
    return "LoadLibraryExW failed with error " + std::to_string(last_error);
}

namespace {

// The folder of a module; null is the program.
std::string ModuleFolder(w::HMODULE module) {
    std::wstring file(260, L'\0');
    for (;;) {
        const w::DWORD length = w::GetModuleFileNameW(module, file.data(), static_cast<w::DWORD>(file.size()));
        if (length == 0) return {};
        // A path that does not fit returns the full buffer size, so only a smaller length is
        // complete; otherwise the buffer doubles, 260 to 520 and so on.
        if (length < file.size()) {
            file.resize(length);
            break;
        }
        file.resize(file.size() * 2);
    }
    const size_t slash = file.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return ".\\";
    return Utf8(std::filesystem::path(file.substr(0, slash + 1)));
}

}  // namespace

std::string FolderOfBinaryAt(const void* address) {
    w::HMODULE module = nullptr;
    // With these flags the name parameter is an address inside the module, hence the cast, and no
    // reference is taken, so nothing needs freeing.
    if (!w::GetModuleHandleExW(w::kGetModuleHandleFromAddress | w::kGetModuleHandleUnchangedRefcount,
                               static_cast<const wchar_t*>(address), &module))
        return {};
    return ModuleFolder(module);
}

std::string ProgramFolder() { return ModuleFolder(nullptr); }

std::string EnvironmentValue(const char* name) {
    const std::wstring wide_name = FromUtf8(name).wstring();
    const wchar_t* value = _wgetenv(wide_name.c_str());
    // Unset and empty variables both give an empty string.
    return value && *value ? Utf8(std::filesystem::path(value)) : "";
}

}  // namespace wqz_system
