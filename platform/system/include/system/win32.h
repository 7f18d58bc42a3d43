// The Win32 calls that the Windows builds of the stand-ins and their tests make, declared in
// our own words; nothing else of the system's interface is used. Windows only.
#pragma once

#if !defined(_WIN32)
#error "system/win32.h is for the Windows build"
#endif

#include <cstdint>

namespace wqz_system::win32 {

using BOOL = int;
using DWORD = uint32_t;
using UINT = uint32_t;
using HMODULE = void*;
using FARPROC = void (*)();

// With this flag GetModuleHandleExW reads its name argument as an address inside the module, not
// as text.
inline constexpr DWORD kGetModuleHandleFromAddress = 0x4;
// A handle obtained with this flag holds no reference of its own, so it must not be passed to
// FreeLibrary.
inline constexpr DWORD kGetModuleHandleUnchangedRefcount = 0x2;
inline constexpr DWORD kLoadWithAlteredSearchPath = 0x8;
inline constexpr DWORD kLoadLibrarySearchSystem32 = 0x800;
inline constexpr DWORD kMemCommit = 0x1000;
inline constexpr DWORD kMemReserve = 0x2000;
inline constexpr DWORD kMemDecommit = 0x4000;
// Releasing takes the reservation's base address and a size of 0; any other size makes VirtualFree
// fail.
inline constexpr DWORD kMemRelease = 0x8000;
inline constexpr DWORD kPageReadWrite = 0x04;
inline constexpr DWORD kMbErrInvalidChars = 0x08;
// Not accepted together with kCodePageUTF8: the conversion then returns 0.
inline constexpr DWORD kWcNoBestFitChars = 0x400;
inline constexpr UINT kCodePageUTF8 = 65001;

extern "C" {
__declspec(dllimport) HMODULE __stdcall LoadLibraryExW(const wchar_t* path, void* reserved, DWORD flags);
__declspec(dllimport) BOOL __stdcall GetModuleHandleExW(DWORD flags, const wchar_t* name, HMODULE* module);
__declspec(dllimport) FARPROC __stdcall GetProcAddress(HMODULE module, const char* name);
__declspec(dllimport) BOOL __stdcall FreeLibrary(HMODULE module);
// A result equal to size means the path was cut short, and 0 means failure.
__declspec(dllimport) DWORD __stdcall GetModuleFileNameW(HMODULE module, wchar_t* path, DWORD size);
__declspec(dllimport) DWORD __stdcall GetLastError();
__declspec(dllimport) void* __stdcall VirtualAlloc(void* address, uintptr_t size, DWORD type, DWORD protect);
__declspec(dllimport) BOOL __stdcall VirtualFree(void* address, uintptr_t size, DWORD type);
// With units 0 it writes nothing and returns the units needed: the two UTF-8 bytes C3 A9 need 1.
__declspec(dllimport) int __stdcall MultiByteToWideChar(UINT code_page, DWORD flags, const char* text, int bytes,
                                                         wchar_t* wide, int units);
// For UTF-8 both fallback and used_fallback must be null, or the call fails.
__declspec(dllimport) int __stdcall WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t* wide, int units,
                                                         char* text, int bytes, const char* fallback,
                                                         BOOL* used_fallback);
}

}  // namespace wqz_system::win32
