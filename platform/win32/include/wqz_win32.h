// The small part of the Win32 API that the plug-in calls, implemented for the stand-in platform.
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

using UINT = uint32_t;
using SIZE_T = size_t;
using HGLOBAL = void*;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

extern "C" {
// The stand-in offers only fixed blocks: a movable request fails with null.
WQZ_WIN32_EXPORT HGLOBAL WQZ_WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Null on success; the block itself when it is not a live block of this heap.
WQZ_WIN32_EXPORT HGLOBAL WQZ_WINAPI GlobalFree(HGLOBAL block);
}

// What tests read and steer; not part of the Win32 surface.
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

}  // namespace win32
