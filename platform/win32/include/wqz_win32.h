// The small part of the Win32 API that the plug-in, the engine and the stand-in host call,
// under the system's own names, types and record layouts. On Windows these are the system's
// own calls; elsewhere the stand-in library of this folder implements them. Below the API, in
// namespace win32, what tests read and steer; on Windows that part answers nothing, and tests
// that need it skip.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define WQZ_WINAPI __stdcall
#define WQZ_WIN32_STAND_IN 0
#define WQZ_WIN32_EXPORT __declspec(dllimport)
#else
#define WQZ_WINAPI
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
inline constexpr UINT OBJ_BITMAP = 7;
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

inline constexpr int SIMPLEREGION = 2;

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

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

// What GetObjectW fills for a DIB section given room for it. The header's height is positive
// whichever way the rows run.
struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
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
static_assert(sizeof(DIBSECTION) == 84 && offsetof(DIBSECTION, dsBmih) == 24 && offsetof(DIBSECTION, dsOffset) == 80);
static_assert(sizeof(OSVERSIONINFOW) == 276 && offsetof(OSVERSIONINFOW, dwPlatformId) == 16);
static_assert(sizeof(OSVERSIONINFOEXW) == 284 && offsetof(OSVERSIONINFOEXW, wServicePackMajor) == 276);

extern "C" {
// The stand-in offers only fixed blocks: a movable request fails with null.
WQZ_WIN32_EXPORT HGLOBAL WQZ_WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Null on success; the block itself when it is not a live block of this heap.
WQZ_WIN32_EXPORT HGLOBAL WQZ_WINAPI GlobalFree(HGLOBAL block);

// Fills a BITMAP for a bitmap handle (a DIBSECTION for a DIB section given at least its size)
// and answers the bytes written; 0 for anything that is not a live bitmap or a buffer smaller
// than a BITMAP. A null buffer asks for the size of a BITMAP.
WQZ_WIN32_EXPORT int WQZ_WINAPI GetObjectW(HANDLE object, int size, LPVOID buffer);
// The stand-in makes 8, 16 (x555), 24 and 32 bits per pixel, BI_RGB, without a file mapping.
// Rows are DWORD aligned, top-down when biHeight is negative. `bits` receives the pixels (null
// on failure).
WQZ_WIN32_EXPORT HBITMAP WQZ_WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                                     HANDLE section, DWORD offset);
// A device-dependent bitmap: its pixels are not addressable, so GetObjectW reports no bmBits.
WQZ_WIN32_EXPORT HBITMAP WQZ_WINAPI CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel,
                                                 const void* bits);
// A bitmap's pixels as device-dependent rows: top row first, each rounded up to a WORD, the
// bytes past a row's pixels zero. Both answer the bytes copied, at most `bytes`; 0 for what is
// not a bitmap.
WQZ_WIN32_EXPORT LONG WQZ_WINAPI GetBitmapBits(HBITMAP bitmap, LONG bytes, LPVOID bits);
WQZ_WIN32_EXPORT LONG WQZ_WINAPI SetBitmapBits(HBITMAP bitmap, DWORD bytes, const void* bits);
// Fails (0) for a bitmap that is selected into a device context.
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI DeleteObject(HGDIOBJ object);

// A memory device context: it draws into the bitmap selected into it, a 1 x 1 monochrome
// bitmap of the system's until another is selected. A bitmap is selected into one context at
// a time.
WQZ_WIN32_EXPORT HDC WQZ_WINAPI CreateCompatibleDC(HDC dc);
// The bitmap selected before, or null when the bitmap cannot be selected.
WQZ_WIN32_EXPORT HGDIOBJ WQZ_WINAPI SelectObject(HDC dc, HGDIOBJ object);
WQZ_WIN32_EXPORT HGDIOBJ WQZ_WINAPI GetCurrentObject(HDC dc, UINT type);
// Releases the context; the bitmap selected into it is not deleted.
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI DeleteDC(HDC dc);
// Logical coordinates (x, y) of a context name its pixel (x - origin x, y - origin y).
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI SetWindowOrgEx(HDC dc, int x, int y, POINT* previous);
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI GetWindowOrgEx(HDC dc, POINT* origin);
// The logical rectangle drawing can reach: the whole selected bitmap, as the stand-in clips to
// nothing else. SIMPLEREGION, or 0 for what is not a context.
WQZ_WIN32_EXPORT int WQZ_WINAPI GetClipBox(HDC dc, RECT* box);
// Copies a rectangle between the bitmaps of two contexts, clipped to both. The stand-in copies
// with SRCCOPY between bitmaps of one depth only, and answers 0 for anything else.
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int source_x,
                                        int source_y, DWORD operation);
// Drawing that is still queued reaches the bitmaps; the stand-in queues nothing.
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI GdiFlush();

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

struct ObjectStats {
    int64_t bitmaps;            // live DIB sections and device-dependent bitmaps
    int64_t device_contexts;    // live device contexts
};

// The calls that tests can make fail.
enum class Call { GlobalAlloc, GetObjectW, GetVersionExW, LoadLibraryA };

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

inline constexpr const char* kNoHeapCounters = "the system's GlobalAlloc keeps no counters and takes no fault hook";
inline constexpr const char* kNoSystemHooks =
    "the system's own Win32 counts no objects and cannot be told its version, missing modules or failures";

// Where the stand-in keeps to the documented contract more strictly than the system does.
inline constexpr bool kStandIn = WQZ_WIN32_STAND_IN;

#if WQZ_WIN32_STAND_IN
inline constexpr bool kHeapCounters = true;
inline constexpr bool kSystemHooks = true;

WQZ_WIN32_EXPORT GlobalHeapStats GetGlobalHeapStats();
// Forgets the counters (live blocks stay live and are still accepted by GlobalFree).
WQZ_WIN32_EXPORT void ResetGlobalHeapStats();
// Makes the allocation after `successes` more successful ones fail once; negative disarms.
WQZ_WIN32_EXPORT void FailGlobalAllocAfter(int64_t successes);

// Makes the call after `successes` more successful ones of that kind fail once; negative disarms.
WQZ_WIN32_EXPORT void FailCallAfter(Call call, int64_t successes);

WQZ_WIN32_EXPORT ObjectStats GetObjectStats();

WQZ_WIN32_EXPORT void SetSystemVersion(const SystemVersion& version);
WQZ_WIN32_EXPORT SystemVersion GetSystemVersion();

// Module names (as LoadLibraryA takes them) that fail to load, and entry names that
// GetProcAddress does not find in any module.
WQZ_WIN32_EXPORT void SetModuleMissing(const char* name, bool missing);
WQZ_WIN32_EXPORT void SetProcMissing(const char* name, bool missing);

// Back to the defaults: version, missing modules and entries, failure hooks. Live objects stay.
WQZ_WIN32_EXPORT void ResetSystem();
#else
// The system keeps no counters and takes no hooks: these answer nothing and change nothing.
inline constexpr bool kHeapCounters = false;
inline constexpr bool kSystemHooks = false;
inline GlobalHeapStats GetGlobalHeapStats() { return {}; }
inline void ResetGlobalHeapStats() {}
inline void FailGlobalAllocAfter(int64_t) {}
inline void FailCallAfter(Call, int64_t) {}
inline ObjectStats GetObjectStats() { return {}; }
inline void SetSystemVersion(const SystemVersion&) {}
inline void SetModuleMissing(const char*, bool) {}
inline void SetProcMissing(const char*, bool) {}
inline void ResetSystem() {}
#endif

}  // namespace win32
