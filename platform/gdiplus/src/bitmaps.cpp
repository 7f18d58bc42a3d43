// Bitmaps and their pixel locks.
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <unordered_map>

#include "faults/faults.h"
#include "system/guarded_memory.h"
#include "wqz_gdiplus.h"

namespace {

// What unlocking needs to copy the buffer back, kept apart from the caller's BitmapData.
struct Lock {
    GpRect rect{};
    uint32_t mode = 0;
    PixelFormat format = 0;
    int32_t stride = 0;
    // Against inaccessible pages, as the studio's memory blocks are: a plug-in that writes past
    // it is stopped with the message at its call. Checked again when it is given back.
    wqz_system::GuardedBlock buffer;
    // Also handed out in BitmapData.Reserved, where unlocking compares it.
    uintptr_t token = 0;
};

// The address of this object, seen as a GpBitmap, is the handle that callers hold.
struct BitmapObject : GpBitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    PixelFormat format = 0;
    // Empty when the caller supplied the pixels. `pixels` then points into the caller's memory,
    // which must outlive the bitmap.
    std::unique_ptr<uint8_t[]> owned;
    uint8_t* pixels = nullptr;
    gdiplus::BitmapOptions options;
    std::vector<gdiplus::LockAttempt> attempts;
    std::unique_ptr<Lock> lock;
};

// Bitmaps are owned here under their handles, so disposing of one is a single erase.
struct Library {
    std::unordered_map<const GpImage*, std::unique_ptr<BitmapObject>> bitmaps;
    // One counter serves both starts and locks, and it is raised before use, so 0 is not given out
    // as a token.
    uintptr_t last_token = 0;
    std::set<uintptr_t> starts;  // tokens not yet shut down
};

Library& TheLibrary() {
    static Library library;
    return library;
}

// Compares the address without reading through it, so a handle that was disposed of or never made
// yields null.
BitmapObject* Find(const GpImage* image) {
    Library& library = TheLibrary();
    auto found = library.bitmaps.find(image);
    return found == library.bitmaps.end() ? nullptr : found->second.get();
}

// An answer of 0 means the format is not supported; callers turn it into InvalidParameter.
int32_t BytesPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat24bppRGB: return 3;
    case PixelFormat32bppRGB:
    case PixelFormat32bppARGB:
    case PixelFormat32bppPARGB: return 4;
    default: return 0;
    }
}

// Premultiplied to straight and back, as the real library rounds: dividing truncates, and
// colour under no alpha is left as it is.
uint8_t Premultiply(uint8_t colour, uint8_t alpha) {
    // Divides by 255 with rounding, using shifts only. Colour 200 under alpha 128: 25600 + 128 =
    // 25728, plus its own high byte 100 is 25828, and shifted by 8 that is 100.
    const uint32_t product = uint32_t{colour} * alpha + 128;
    return static_cast<uint8_t>((product + (product >> 8)) >> 8);
}
uint8_t Unpremultiply(uint8_t colour, uint8_t alpha) {
    // Alpha 0 would divide by zero, and 255 changes nothing. Otherwise 100 under alpha 128 gives
    // 25500 / 128 = 199, so a trip from 200 and back can lose one. A colour above its alpha, such
    // as 200 under 100, would give 510 and is held at 255.
    if (alpha == 0 || alpha == 255) return colour;
    const uint32_t straight = uint32_t{colour} * 255 / alpha;
    return static_cast<uint8_t>(straight > 255 ? 255 : straight);
}

// One row from one format into another. Every format keeps blue, green, red first.
void ConvertRow(const uint8_t* from, PixelFormat from_format, uint8_t* to, PixelFormat to_format, int32_t pixels) {
    const int32_t from_bytes = BytesPerPixel(from_format), to_bytes = BytesPerPixel(to_format);
    // Equal formats are copied byte for byte, so no rounding creeps in and the fourth byte stays
    // as it is.
    if (from_format == to_format) {
        std::memcpy(to, from, static_cast<size_t>(pixels) * static_cast<size_t>(to_bytes));
        return;
    }
    for (int32_t x = 0; x < pixels; ++x, from += from_bytes, to += to_bytes) {
        // Straight colour and its alpha first: 24-bit and 32bppRGB pixels are opaque.
        uint8_t blue = from[0], green = from[1], red = from[2];
        const uint8_t alpha = from_format == PixelFormat32bppARGB || from_format == PixelFormat32bppPARGB ? from[3] : 0xFF;
        // Straight colour is the middle form between any two formats. A premultiplied 64 under
        // alpha 128 becomes 127 here, and a 24-bit target stores that 127 while the alpha is
        // dropped.
        if (from_format == PixelFormat32bppPARGB) {
            blue = Unpremultiply(blue, alpha), green = Unpremultiply(green, alpha), red = Unpremultiply(red, alpha);
        }
        if (to_format == PixelFormat32bppPARGB) {
            blue = Premultiply(blue, alpha), green = Premultiply(green, alpha), red = Premultiply(red, alpha);
        }
        to[0] = blue;
        to[1] = green;
        to[2] = red;
        // Into 32bppRGB the unused byte passes as it came.
        if (to_bytes == 4) to[3] = to_format == PixelFormat32bppRGB && from_bytes == 4 ? from[3] : alpha;
    }
}

// Locking takes memory: a fallible call on the platform's one switch.
bool Fails() { return faults::FallibleCall(faults::Layer::GdiPlus, static_cast<uint32_t>(gdiplus::Call::BitmapLockBits)); }

// The bitmap is not touched until the last step, so every refusal leaves its lock state as it was.
// Arguments are checked first, then the lock rules, then a lock already held, and the fault switch
// last, so only a lock that passed the other checks is counted there.
GpStatus TryLock(BitmapObject& bitmap, const GpRect* rect, uint32_t flags, PixelFormat format, BitmapData* locked) {
    if (!locked) return InvalidParameter;
    const GpRect area = rect ? *rect : GpRect{0, 0, bitmap.width, bitmap.height};
    // The size is compared with what remains beyond X and Y, because X + Width could overflow. In
    // a bitmap 100 wide, X = 90 allows a width of at most 10.
    if (area.X < 0 || area.Y < 0 || area.Width <= 0 || area.Height <= 0 || area.Width > bitmap.width - area.X ||
        area.Height > bitmap.height - area.Y)
        return InvalidParameter;
    if (flags & ImageLockModeUserInputBuf) return NotImplemented;
    // With the user buffer flag already refused, this leaves 1, 2 and 3: read, write or both.
    if (!(flags & (ImageLockModeRead | ImageLockModeWrite)) || flags > 3) return InvalidParameter;
    const int32_t bytes = BytesPerPixel(format);
    if (!bytes) return InvalidParameter;
    // The first matching rule answers, even while the bitmap is locked.
    for (const gdiplus::LockRule& rule : bitmap.options.rules)
        if (rule.format == format && (rule.mode == 0 || rule.mode == flags)) return rule.status;
    if (bitmap.lock) return WrongState;
    if (Fails()) return OutOfMemory;

    auto lock = std::make_unique<Lock>();
    lock->rect = area;
    lock->mode = flags;
    lock->format = format;
    // Five 24-bit pixels take 15 bytes, rounded up to 16; a padding of 8 makes the stride 24. The
    // 64-bit arithmetic lets the size be tested against INT32_MAX before it is narrowed.
    const int64_t stride = (int64_t{area.Width} * bytes + 3) / 4 * 4 + bitmap.options.lock_stride_padding;
    if (stride * area.Height > INT32_MAX) return OutOfMemory;
    lock->stride = static_cast<int32_t>(stride);
    const size_t size = static_cast<size_t>(stride * area.Height);
    lock->buffer = wqz_system::GuardedBlock::Make(size, wqz_system::kGuardAlignment, "the pixels of a locked bitmap");
    if (!lock->buffer) return OutOfMemory;
    std::memset(lock->buffer.data(), 0xCD, size);
    const int32_t own_bytes = BytesPerPixel(bitmap.format);
    // The buffer holds only the locked area, so its rows start at 0 while the bitmap's start at X,
    // measured in the bitmap's own pixel size.
    if (flags & ImageLockModeRead)
        for (int32_t y = 0; y < area.Height; ++y)
            ConvertRow(bitmap.pixels + static_cast<ptrdiff_t>(area.Y + y) * bitmap.stride + area.X * own_bytes,
                       bitmap.format, lock->buffer.data() + static_cast<ptrdiff_t>(y) * lock->stride, format, area.Width);
    lock->token = ++TheLibrary().last_token;

    locked->Width = static_cast<uint32_t>(area.Width);
    locked->Height = static_cast<uint32_t>(area.Height);
    locked->Stride = lock->stride;
    locked->PixelFormat = format;
    locked->Scan0 = lock->buffer.data();
    locked->Reserved = lock->token;
    lock->buffer.Watch();
    // Moves the pointer and not the Lock itself, so the address already given out in Scan0 still
    // holds.
    bitmap.lock = std::move(lock);
    return Ok;
}

}  // namespace

extern "C" GpStatus WQZ_GDIPAPI GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input,
                                               GdiplusStartupOutput* output) {
    if (!token || !input) return InvalidParameter;
    if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
    if (input->SuppressBackgroundThread && !output) return InvalidParameter;
    if (output) *output = GdiplusStartupOutput{};
    Library& library = TheLibrary();
    *token = ++library.last_token;
    library.starts.insert(*token);
    return Ok;
}

// An unknown token is ignored. Live bitmaps stay usable after the last shutdown; only making new
// ones needs a start.
extern "C" void WQZ_GDIPAPI GdiplusShutdown(uintptr_t token) { TheLibrary().starts.erase(token); }

extern "C" GpStatus WQZ_GDIPAPI GdipCreateBitmapFromScan0(int32_t width, int32_t height, int32_t stride,
                                                          PixelFormat format, uint8_t* scan0, GpBitmap** bitmap) {
    if (TheLibrary().starts.empty()) return GdiplusNotInitialized;
    if (!bitmap) return InvalidParameter;
    *bitmap = nullptr;
    const int32_t bytes = BytesPerPixel(format);
    if (width <= 0 || height <= 0 || !bytes) return InvalidParameter;
    const int64_t packed = (int64_t{width} * bytes + 3) / 4 * 4;
    // Ten 24-bit pixels need 30 bytes, so a stride of 32 passes and 28 does not. The second test
    // also refuses negative strides.
    if (scan0 && (stride % 4 != 0 || stride < int64_t{width} * bytes)) return InvalidParameter;
    const int64_t row_bytes = scan0 ? stride : packed;
    if (row_bytes * height > INT32_MAX) return OutOfMemory;

    auto object = std::make_unique<BitmapObject>();
    object->width = width;
    object->height = height;
    object->stride = static_cast<int32_t>(row_bytes);
    object->format = format;
    if (scan0) {
        object->pixels = scan0;
    } else {
        // The trailing parentheses zero the pixels, and nothrow turns a failed allocation into a
        // status for the caller.
        object->owned.reset(new (std::nothrow) uint8_t[static_cast<size_t>(row_bytes * height)]());
        if (!object->owned) return OutOfMemory;
        object->pixels = object->owned.get();
    }
    *bitmap = object.get();
    // The key is read from `object` although it is moved in the same call: std::move only casts,
    // and ownership passes inside emplace.
    TheLibrary().bitmaps.emplace(object.get(), std::move(object));
    return Ok;
}

extern "C" GpStatus WQZ_GDIPAPI GdipDisposeImage(GpImage* image) {
    // Frees the bitmap's own pixels and drops a lock still held without writing it back. Pixels
    // supplied by the caller are left alone.
    return TheLibrary().bitmaps.erase(image) ? Ok : InvalidParameter;
}

extern "C" GpStatus WQZ_GDIPAPI GdipGetImageWidth(GpImage* image, uint32_t* width) {
    const BitmapObject* bitmap = Find(image);
    if (!bitmap || !width) return InvalidParameter;
    *width = static_cast<uint32_t>(bitmap->width);
    return Ok;
}

extern "C" GpStatus WQZ_GDIPAPI GdipGetImageHeight(GpImage* image, uint32_t* height) {
    const BitmapObject* bitmap = Find(image);
    if (!bitmap || !height) return InvalidParameter;
    *height = static_cast<uint32_t>(bitmap->height);
    return Ok;
}

extern "C" GpStatus WQZ_GDIPAPI GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
    const BitmapObject* bitmap = Find(image);
    if (!bitmap || !format) return InvalidParameter;
    *format = bitmap->format;
    return Ok;
}

extern "C" GpStatus WQZ_GDIPAPI GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, uint32_t flags,
                                                   PixelFormat format, BitmapData* locked) {
    BitmapObject* object = Find(bitmap);
    if (!object) return InvalidParameter;
    const GpStatus status = TryLock(*object, rect, flags, format, locked);
    // Refused attempts are logged with their status too; only calls on an unknown handle leave no
    // entry.
    object->attempts.push_back({flags, format, status});
    return status;
}

extern "C" GpStatus WQZ_GDIPAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* locked) {
    BitmapObject* object = Find(bitmap);
    if (!object || !locked) return InvalidParameter;
    if (!object->lock) return WrongState;
    Lock& lock = *object->lock;
    // A record from an earlier lock fails here, and the current lock stays in force.
    if (locked->Reserved != lock.token || locked->Scan0 != lock.buffer.data()) return InvalidParameter;
    if (std::optional<wqz_system::GuardBreach> breach = lock.buffer.Check()) wqz_system::EndWithBreach(*breach);
    // Mode, area, stride and format come from the stored lock, so changes the caller makes to
    // those fields of its record have no effect. The whole area is converted back: a write-only
    // caller must fill every pixel, or the 0xCD filler lands in the bitmap.
    if (lock.mode & ImageLockModeWrite) {
        const int32_t own_bytes = BytesPerPixel(object->format);
        for (int32_t y = 0; y < lock.rect.Height; ++y)
            ConvertRow(lock.buffer.data() + static_cast<ptrdiff_t>(y) * lock.stride, lock.format,
                       object->pixels + static_cast<ptrdiff_t>(lock.rect.Y + y) * object->stride +
                           lock.rect.X * own_bytes,
                       object->format, lock.rect.Width);
    }
    object->lock.reset();
    return Ok;
}

namespace gdiplus {

bool SetBitmapOptions(GpBitmap* bitmap, const BitmapOptions& options) {
    BitmapObject* object = Find(bitmap);
    if (!object) return false;
    // Replaces all earlier rules and the padding. A lock already held keeps the stride it was
    // given.
    object->options = options;
    return true;
}

std::vector<LockAttempt> LockAttempts(GpBitmap* bitmap) {
    const BitmapObject* object = Find(bitmap);
    return object ? object->attempts : std::vector<LockAttempt>{};
}

Stats GetStats() {
    Stats stats{static_cast<int64_t>(TheLibrary().bitmaps.size()), 0,
                static_cast<int64_t>(TheLibrary().starts.size())};
    for (const auto& [image, bitmap] : TheLibrary().bitmaps) stats.locks += bitmap->lock ? 1 : 0;
    return stats;
}

// A view of the platform's one switch.
void FailCallAfter(Call call, int64_t successes) {
    faults::FailAfter(faults::Layer::GdiPlus, successes, static_cast<int32_t>(call));
}

// Disarms the shared switch, and with it a fault armed for another layer.
void ResetGdiplus() { faults::Disarm(); }

}  // namespace gdiplus
