// What tests reach in the engine: live-object counters, a reset, and allocation failure on
// demand. Not part of the QuickTime surface; tests find these symbols with dlsym in the same
// QuickTime.qts the client loaded.
#pragma once

#include <cstdint>

#include "qtml/QuickTime.h"

struct QTMLEngineCounters {
    int32_t handles;           // made with NewHandle or as image descriptions, not yet disposed
    int32_t worlds;            // made by NewGWorld, QTNewGWorld or QTNewGWorldFromPtr
    int32_t color_tables;      // handed out by GetCTable
    int32_t components;        // open component instances
    int32_t sequences;         // decompression sequences not yet ended
    int32_t allocations;       // successful engine allocations since the last reset
    int32_t failed_allocations;
    int32_t cached_runs;       // freed runs of world pixels kept for the next worlds
    int32_t cached_bytes;
};
static_assert(sizeof(QTMLEngineCounters) == 36);

// Engine blocks from this size up are pages. Freed world pixels are kept for the next worlds,
// in at most this many runs and this many bytes in all; past either the oldest are given back.
inline constexpr int32_t kQTMLEnginePageBlockBytes = 64 * 1024;
inline constexpr int32_t kQTMLEngineCachedRunsMax = 6;
inline constexpr int32_t kQTMLEngineCachedBytesMax = 64 << 20;

#define QTML_ENGINE_COUNTERS_SYMBOL "QTMLEngineGetCounters"
#define QTML_ENGINE_RESET_SYMBOL "QTMLEngineReset"
#define QTML_ENGINE_FAIL_SYMBOL "QTMLEngineFailAllocationAfter"
#define QTML_ENGINE_REFERENCE_COPY_SYMBOL "QTMLEngineReferenceCopyBits"
#define QTML_ENGINE_KERNELS_SYMBOL "QTMLEngineSelectKernels"

// Fills the counters.
using QTMLEngineGetCountersProc = void(QTML_CALL*)(QTMLEngineCounters* counters);
// Gives back every live object and every cached run of pages, makes the screen port current,
// restores the default colours and disarms the failure hook.
using QTMLEngineResetProc = void(QTML_CALL*)(void);
// The allocation after `successes` more successful ones fails (once); negative disarms.
using QTMLEngineFailAllocationAfterProc = void(QTML_CALL*)(int32_t successes);
// CopyBits in mode srcCopy through the general per-pixel path only: the oracle for the fast paths.
using QTMLEngineReferenceCopyBitsProc = void(QTML_CALL*)(const BitMap* source_bits, const BitMap* destination_bits,
                                                         const Rect* source_rect, const Rect* destination_rect);
// The fastest decompression kernels that may be used: 0 the general per-pixel path for every
// format, 1 the scalar 8-bit kernels, 2 SSE2, 4 AVX2, 100 the best the processor has (the default,
// restored by the reset). Answers the level in force, which the processor may cap.
enum : int32_t {
    kQTMLKernelsGeneral = 0,
    kQTMLKernelsScalar = 1,
    kQTMLKernelsSSE2 = 2,
    kQTMLKernelsAVX2 = 4,
    kQTMLKernelsBest = 100,
};
using QTMLEngineSelectKernelsProc = int32_t(QTML_CALL*)(int32_t level);
