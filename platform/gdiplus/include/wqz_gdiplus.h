// The part of the GDI+ flat API that the plug-in and the stand-in host use, under its own
// names, types and record layouts: bitmaps and their pixel locks. Below the API, in namespace
// gdiplus, what tests read and steer.
//
// Choices where the real library leaves room: 32-bit formats lock as one another without any
// conversion (so a bitmap locked as premultiplied ARGB and written with straight colour keeps
// exactly what was written); 24- and 32-bit formats convert between each other, with opaque
// alpha. A lock always hands out a buffer of its own, copied back on unlock in write modes;
// before it is written in write-only mode it holds 0xCD bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(_WIN32)
#define WQZ_GDIPAPI __stdcall
#define WQZ_GDIPLUS_EXPORT __declspec(dllexport)
#else
#define WQZ_GDIPAPI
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

struct GpImage {};
struct GpBitmap : GpImage {};

extern "C" {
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
WQZ_GDIPLUS_EXPORT bool SetBitmapOptions(GpBitmap* bitmap, const BitmapOptions& options);

struct LockAttempt {
    uint32_t mode;
    PixelFormat format;
    GpStatus status;
};
// Every GdipBitmapLockBits call on the bitmap, in order.
WQZ_GDIPLUS_EXPORT std::vector<LockAttempt> LockAttempts(GpBitmap* bitmap);

// The bitmap's own pixels, top row first.
struct BitmapPixels {
    uint8_t* base = nullptr;
    int32_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    PixelFormat format = 0;
};
WQZ_GDIPLUS_EXPORT bool GetBitmapPixels(GpBitmap* bitmap, BitmapPixels* pixels);

struct Stats {
    int64_t bitmaps;  // live bitmaps
    int64_t locks;    // bitmaps locked now
};
WQZ_GDIPLUS_EXPORT Stats GetStats();

enum class Call { BitmapLockBits };
// Makes the call after `successes` more successful ones fail once with OutOfMemory; negative
// disarms.
WQZ_GDIPLUS_EXPORT void FailCallAfter(Call call, int64_t successes);
// Disarms the hooks. Live bitmaps stay.
WQZ_GDIPLUS_EXPORT void ResetGdiplus();

}  // namespace gdiplus
