// The part of the GDI+ flat API that the plug-in and the stand-in host use, under its own
// names, types and record layouts: starting the library, bitmaps and their pixel locks. On
// Windows these are the system's own gdiplus.dll; elsewhere the stand-in library of this folder.
// Below the API, in namespace gdiplus, what tests read and steer; on Windows that part answers
// nothing, and tests that need it skip.
//
// As the real library does, the stand-in converts between a bitmap's format and a lock's: 24-bit
// pixels gain opaque alpha, 32bppRGB pixels are opaque, and premultiplied locks of straight
// bitmaps (or the other way round) premultiply on reading and divide again when written back.
// Bitmaps are made only while the library is started. Choices where the real library leaves
// room: a lock always hands out a buffer of its own, copied back on unlock in write modes;
// before it is written in write-only mode it holds 0xCD bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(_WIN32)
#define WQZ_GDIPAPI __stdcall
#define WQZ_GDIPLUS_STAND_IN 0
#define WQZ_GDIPLUS_EXPORT __declspec(dllimport)
#else
#define WQZ_GDIPAPI
#define WQZ_GDIPLUS_STAND_IN 1
#define WQZ_GDIPLUS_EXPORT __attribute__((visibility("default")))
#endif

using GpStatus = int32_t;
using PixelFormat = int32_t;

enum : GpStatus {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    NotImplemented = 6,
    WrongState = 8,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
};

inline constexpr PixelFormat PixelFormat24bppRGB = 0x21808;
inline constexpr PixelFormat PixelFormat32bppRGB = 0x22009;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x26200A;
inline constexpr PixelFormat PixelFormat32bppPARGB = 0xE200B;

enum : uint32_t {
    ImageLockModeRead = 1,
    ImageLockModeWrite = 2,
    ImageLockModeUserInputBuf = 4,
};

struct GpRect {
    int32_t X;
    int32_t Y;
    int32_t Width;
    int32_t Height;
};

struct BitmapData {
    uint32_t Width;
    uint32_t Height;
    int32_t Stride;
    ::PixelFormat PixelFormat;  // qualified: the field takes the type's name, as in the real record
    void* Scan0;
    uintptr_t Reserved;
};

static_assert(sizeof(GpRect) == 16);
static_assert(sizeof(BitmapData) == 24 && offsetof(BitmapData, Stride) == 8 && offsetof(BitmapData, Scan0) == 16,
              "the 32-bit record");

struct GdiplusStartupInput {
    uint32_t GdiplusVersion;  // 1
    void* DebugEventCallback;
    int32_t SuppressBackgroundThread;
    int32_t SuppressExternalCodecs;
};

struct GdiplusStartupOutput {
    void* NotificationHook;
    void* NotificationUnhook;
};

static_assert(sizeof(GdiplusStartupInput) == 16, "the 32-bit record");

struct GpImage {};
struct GpBitmap : GpImage {};

extern "C" {
// Every successful start is matched by one shutdown with its token. A start that suppresses
// the background thread needs `output`; the stand-in never runs one.
WQZ_GDIPLUS_EXPORT GpStatus WQZ_GDIPAPI GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input,
                                                       GdiplusStartupOutput* output);
WQZ_GDIPLUS_EXPORT void WQZ_GDIPAPI GdiplusShutdown(uintptr_t token);
// scan0 null: the bitmap keeps pixels of its own, rows rounded to four bytes. Otherwise the
// caller's pixels, `stride` apart (a multiple of four).
WQZ_GDIPLUS_EXPORT GpStatus WQZ_GDIPAPI GdipCreateBitmapFromScan0(int32_t width, int32_t height, int32_t stride,
                                                                  PixelFormat format, uint8_t* scan0,
                                                                  GpBitmap** bitmap);
WQZ_GDIPLUS_EXPORT GpStatus WQZ_GDIPAPI GdipDisposeImage(GpImage* image);
WQZ_GDIPLUS_EXPORT GpStatus WQZ_GDIPAPI GdipGetImageWidth(GpImage* image, uint32_t* width);
WQZ_GDIPLUS_EXPORT GpStatus WQZ_GDIPAPI GdipGetImageHeight(GpImage* image, uint32_t* height);
WQZ_GDIPLUS_EXPORT GpStatus WQZ_GDIPAPI GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
// rect null: the whole bitmap. One lock at a time per bitmap (WrongState otherwise).
WQZ_GDIPLUS_EXPORT GpStatus WQZ_GDIPAPI GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, uint32_t flags,
                                                           PixelFormat format, BitmapData* locked);
WQZ_GDIPLUS_EXPORT GpStatus WQZ_GDIPAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* locked);
}

using GdipBitmapLockBitsProc = GpStatus(WQZ_GDIPAPI*)(GpBitmap*, const GpRect*, uint32_t, PixelFormat, BitmapData*);
using GdipBitmapUnlockBitsProc = GpStatus(WQZ_GDIPAPI*)(GpBitmap*, BitmapData*);
using GdipGetImagePixelFormatProc = GpStatus(WQZ_GDIPAPI*)(GpImage*, PixelFormat*);

namespace gdiplus {

// A lock asked for in `format` (and, unless mode is 0, in exactly that mode) answers `status`
// without locking.
struct LockRule {
    PixelFormat format = 0;
    uint32_t mode = 0;
    GpStatus status = InvalidParameter;
};

struct BitmapOptions {
    std::vector<LockRule> rules;
    // Bytes added to the stride of every lock buffer, so callers must honour Stride.
    int32_t lock_stride_padding = 0;
};

struct LockAttempt {
    uint32_t mode;
    PixelFormat format;
    GpStatus status;
};

struct Stats {
    int64_t bitmaps;  // live bitmaps
    int64_t locks;    // bitmaps locked now
    int64_t starts;   // starts not yet shut down
};

enum class Call { BitmapLockBits };

inline constexpr const char* kNoHooks = "the system's own GDI+ takes no lock rules, logs no locks and counts nothing";

#if WQZ_GDIPLUS_STAND_IN
inline constexpr bool kHooks = true;
WQZ_GDIPLUS_EXPORT bool SetBitmapOptions(GpBitmap* bitmap, const BitmapOptions& options);
// Every GdipBitmapLockBits call on the bitmap, in order.
WQZ_GDIPLUS_EXPORT std::vector<LockAttempt> LockAttempts(GpBitmap* bitmap);
WQZ_GDIPLUS_EXPORT Stats GetStats();
// Makes the call after `successes` more successful ones fail once with OutOfMemory; negative
// disarms.
WQZ_GDIPLUS_EXPORT void FailCallAfter(Call call, int64_t successes);
// Disarms the hooks. Live bitmaps stay.
WQZ_GDIPLUS_EXPORT void ResetGdiplus();
#else
inline constexpr bool kHooks = false;
inline bool SetBitmapOptions(GpBitmap*, const BitmapOptions&) { return false; }
inline std::vector<LockAttempt> LockAttempts(GpBitmap*) { return {}; }
inline Stats GetStats() { return {}; }
inline void FailCallAfter(Call, int64_t) {}
inline void ResetGdiplus() {}
#endif

}  // namespace gdiplus
