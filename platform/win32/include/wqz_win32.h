// The small part of the Win32 API that the plug-in and the stand-in host call, implemented for
// the stand-in platform under the system's own names, types and record layouts, so that a
// Windows build can take the system's header in its place. Below the API, in namespace win32,
// what tests read and steer; that part has no counterpart on the real system.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define WQZ_WINAPI __stdcall
#else
#define WQZ_WINAPI
#endif

// On Windows these are the system's own calls (kernel32); elsewhere the stand-in library of
// this folder provides them, with counters and a fault hook for tests.
#if defined(_WIN32)
#define WQZ_WIN32_STAND_IN 0
#define WQZ_WIN32_EXPORT __declspec(dllimport)
#else
#define WQZ_WIN32_STAND_IN 1
#define WQZ_WIN32_EXPORT __attribute__((visibility("default")))
#endif

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using SIZE_T = size_t;
using WCHAR = uint16_t;  // UTF-16, as on the real system
using LPVOID = void*;
using LPCSTR = const char*;
using HANDLE = void*;
using HGLOBAL = void*;
using HGDIOBJ = void*;

struct HBITMAP__;
struct HDC__;
struct HINSTANCE__;
using HBITMAP = HBITMAP__*;
using HDC = HDC__*;
using HMODULE = HINSTANCE__*;
using FARPROC = intptr_t(WQZ_WINAPI*)();

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;       // null for a device-dependent bitmap
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;       // negative: rows top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];  // the colour table of 8-bit bitmaps follows the header
};

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

static_assert(sizeof(BITMAP) == 24 && offsetof(BITMAP, bmWidthBytes) == 12 && offsetof(BITMAP, bmBitsPixel) == 18 &&
              offsetof(BITMAP, bmBits) == 20);
static_assert(sizeof(BITMAPINFOHEADER) == 40 && offsetof(BITMAPINFOHEADER, biBitCount) == 14);
static_assert(sizeof(BITMAPINFO) == 44);
static_assert(sizeof(OSVERSIONINFOW) == 276 && offsetof(OSVERSIONINFOW, dwPlatformId) == 16);
static_assert(sizeof(OSVERSIONINFOEXW) == 284 && offsetof(OSVERSIONINFOEXW, wServicePackMajor) == 276);

extern "C" {
// The stand-in offers only fixed blocks: a movable request fails with null.
WQZ_WIN32_EXPORT HGLOBAL WQZ_WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Null on success; the block itself when it is not a live block of this heap.
WQZ_WIN32_EXPORT HGLOBAL WQZ_WINAPI GlobalFree(HGLOBAL block);

// Fills `size` bytes of a BITMAP for a bitmap handle and answers the bytes written; 0 for
// anything that is not a live bitmap or a buffer smaller than a BITMAP. A null buffer asks
// for the size.
WQZ_WIN32_EXPORT int WQZ_WINAPI GetObjectW(HANDLE object, int size, LPVOID buffer);
// 8, 16 (x555), 24 and 32 bits per pixel, BI_RGB, without a file mapping. Rows are DWORD
// aligned, top-down when biHeight is negative. `bits` receives the pixels (null on failure).
WQZ_WIN32_EXPORT HBITMAP WQZ_WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                                     HANDLE section, DWORD offset);
// A device-dependent bitmap: its pixels are not addressable, so GetObjectW reports no bmBits.
WQZ_WIN32_EXPORT HBITMAP WQZ_WINAPI CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel,
                                                 const void* bits);
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI DeleteObject(HGDIOBJ object);
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI DeleteDC(HDC dc);

// Fills an OSVERSIONINFOW or OSVERSIONINFOEXW, chosen by its size field.
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI GetVersionExW(OSVERSIONINFOW* info);

// Modules: "Gdiplus" (any case, ".dll" optional) is the stand-in GDI+ library.
WQZ_WIN32_EXPORT HMODULE WQZ_WINAPI LoadLibraryA(LPCSTR name);
WQZ_WIN32_EXPORT FARPROC WQZ_WINAPI GetProcAddress(HMODULE module, LPCSTR name);
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI FreeLibrary(HMODULE module);
}

namespace win32 {

struct GlobalHeapStats {
    int64_t live_blocks;        // allocated and not yet freed
    int64_t live_bytes;         // their sizes added up
    int64_t total_allocations;  // successful allocations since the last reset
    int64_t failed_frees;       // GlobalFree calls on something that was not a live block
    SIZE_T last_size;           // size of the last successful allocation
};

inline constexpr const char* kNoHeapCounters = "the system's GlobalAlloc keeps no counters and takes no fault hook";

#if WQZ_WIN32_STAND_IN
inline constexpr bool kHeapCounters = true;
WQZ_WIN32_EXPORT GlobalHeapStats GetGlobalHeapStats();
// Forgets the counters (live blocks stay live and are still accepted by GlobalFree).
WQZ_WIN32_EXPORT void ResetGlobalHeapStats();
// Makes the allocation after `successes` more successful ones fail once; negative disarms.
WQZ_WIN32_EXPORT void FailGlobalAllocAfter(int64_t successes);
#else
// The system's heap keeps no counters and takes no fault hook: these answer nothing, and tests
// that need them skip.
inline constexpr bool kHeapCounters = false;
inline GlobalHeapStats GetGlobalHeapStats() { return {}; }
inline void ResetGlobalHeapStats() {}
inline void FailGlobalAllocAfter(int64_t) {}
#endif

// The calls that tests can make fail.
enum class Call { GlobalAlloc, GetObjectW, GetVersionExW, LoadLibraryA };
// Makes the call after `successes` more successful ones of that kind fail once; negative disarms.
WQZ_WIN32_EXPORT void FailCallAfter(Call call, int64_t successes);

// What a device context draws into: pixels in a format only their owner knows, read and
// written a row at a time as 0xAARRGGBB words with straight alpha. Drawing coordinates of the
// top-left pixel are (origin_x, origin_y).
struct PixelSurface {
    int32_t width = 0;
    int32_t height = 0;
    int32_t origin_x = 0;
    int32_t origin_y = 0;
    void* owner = nullptr;
    void (*read_row)(void* owner, int32_t y, int32_t x, int32_t count, uint32_t* argb) = nullptr;
    void (*write_row)(void* owner, int32_t y, int32_t x, int32_t count, const uint32_t* argb) = nullptr;
};

// A device context over a surface (null when the surface has no size or no row functions);
// released with DeleteDC.
WQZ_WIN32_EXPORT HDC CreateSurfaceDC(const PixelSurface& surface);
// The surface of a live device context; false for anything else.
WQZ_WIN32_EXPORT bool GetDCSurface(HDC dc, PixelSurface* surface);

// Where a bitmap keeps its pixels, for bitmaps of either kind.
struct BitmapPixels {
    uint8_t* base = nullptr;     // the top row
    int32_t stride = 0;          // from one row to the next below it; negative for bottom-up rows
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits_per_pixel = 0;
    const RGBQUAD* colours = nullptr;  // 8-bit bitmaps: 256 entries
};
WQZ_WIN32_EXPORT bool GetBitmapPixels(HBITMAP bitmap, BitmapPixels* pixels);

struct ObjectStats {
    int64_t bitmaps;            // live DIB sections and device-dependent bitmaps
    int64_t device_contexts;    // live device contexts
};
WQZ_WIN32_EXPORT ObjectStats GetObjectStats();

// What GetVersionExW reports, and how.
struct SystemVersion {
    DWORD major = 5;
    DWORD minor = 1;
    DWORD build = 2600;
    DWORD platform = VER_PLATFORM_WIN32_NT;
    WORD service_pack = 3;
    // Systems before NT 4.0 SP6 know only OSVERSIONINFOW and refuse the larger record.
    bool extended_record = true;
    // Neither record is filled.
    bool fails = false;
    // GetObjectW reports the width of a DIB section's rows rounded to a WORD, not to the DWORD
    // the rows really take, as Windows 2000 does.
    bool word_aligned_dib_width_bytes = false;
};
WQZ_WIN32_EXPORT void SetSystemVersion(const SystemVersion& version);
WQZ_WIN32_EXPORT SystemVersion GetSystemVersion();

// Module names (as LoadLibraryA takes them) that fail to load, and entry names that
// GetProcAddress does not find in any module.
WQZ_WIN32_EXPORT void SetModuleMissing(const char* name, bool missing);
WQZ_WIN32_EXPORT void SetProcMissing(const char* name, bool missing);

// Back to the defaults: version, missing modules and entries, failure hooks. Live objects stay.
WQZ_WIN32_EXPORT void ResetSystem();

}  // namespace win32
