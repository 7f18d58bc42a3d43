// The small part of the Win32 API that the plug-in calls, implemented for the stand-in platform.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define WQZ_WINAPI __stdcall
#else
#define WQZ_WINAPI
#endif

#if defined(_WIN32)
#define WQZ_WIN32_EXPORT __declspec(dllexport)
#else
#define WQZ_WIN32_EXPORT __attribute__((visibility("default")))
#endif

using UINT = uint32_t;
using SIZE_T = size_t;
using HGLOBAL = void*;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

extern "C" {
// Only fixed blocks are offered: a movable request fails with null.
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

WQZ_WIN32_EXPORT GlobalHeapStats GetGlobalHeapStats();
// Forgets the counters (live blocks stay live and are still accepted by GlobalFree).
WQZ_WIN32_EXPORT void ResetGlobalHeapStats();
// Makes the allocation after `successes` more successful ones fail once; negative disarms.
WQZ_WIN32_EXPORT void FailGlobalAllocAfter(int64_t successes);

}  // namespace win32
