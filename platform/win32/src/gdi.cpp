// Bitmaps and memory device contexts.
#include <algorithm>
#include <cstring>
#include <new>

#include "state.h"

using win32::Bitmap;
using win32::DeviceContext;
using win32::System;
using win32::TheSystem;

namespace {

// These depths are all whole bytes, so BitBlt can step through pixels with bits_per_pixel / 8. The
// 1-bit stock bitmap is set up by hand and doesn't pass through here.
bool SupportedDepth(int64_t bits_per_pixel) {
    return bits_per_pixel == 8 || bits_per_pixel == 16 || bits_per_pixel == 24 || bits_per_pixel == 32;
}

// Rows rounded up to `unit` bytes.
int64_t RowBytes(int64_t width, int64_t bits_per_pixel, int64_t unit) {
    // For 5 pixels of 8 bits, a unit of 4 gives (40 + 31) / 32 * 4 = 8 bytes and a unit of 2 gives
    // (40 + 15) / 16 * 2 = 6.
    const int64_t bits = unit * 8;
    return (width * bits_per_pixel + bits - 1) / bits * unit;
}

// The handle is the Bitmap's own heap address, taken before the move empties the pointer. The map
// owns the object from here on, and growth of the map doesn't change that address.
HBITMAP AddBitmap(std::unique_ptr<Bitmap> bitmap) {
    auto handle = reinterpret_cast<HBITMAP>(bitmap.get());
    TheSystem().bitmaps.emplace(handle, std::move(bitmap));
    return handle;
}

// Leaves top_down true, device_dependent false and the colour table empty; each caller sets what
// differs before AddBitmap takes the result. Null means the size was refused or the pixels
// couldn't be had.
std::unique_ptr<Bitmap> MakeBitmap(int64_t width, int64_t height, int64_t bits_per_pixel, int64_t row_bytes) {
    if (row_bytes * height > INT32_MAX) return nullptr;
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->width = static_cast<int32_t>(width);
    bitmap->height = static_cast<int32_t>(height);
    bitmap->bits_per_pixel = static_cast<int32_t>(bits_per_pixel);
    bitmap->row_bytes = static_cast<int32_t>(row_bytes);
    bitmap->pixels = wqz_system::GuardedBlock::Make(static_cast<size_t>(row_bytes * height), 16, "the pixels of a bitmap");
    if (!bitmap->pixels) return nullptr;
    return bitmap;
}

// The 1 x 1 monochrome bitmap every new memory context starts with.
Bitmap& StockBitmap() {
    Bitmap& stock = TheSystem().stock_bitmap;
    // Filled on first use, with the pixel block serving as the "already done" mark. One 1-bit
    // pixel needs one byte, which WORD alignment makes two.
    if (!stock.pixels) {
        stock.width = stock.height = stock.bits_per_pixel = 1;
        stock.row_bytes = 2;
        stock.device_dependent = true;
        stock.pixels = wqz_system::GuardedBlock::Make(2);
    }
    return stock;
}

HBITMAP StockHandle() { return reinterpret_cast<HBITMAP>(&StockBitmap()); }

// The stock bitmap is tested first because it isn't in the map. Other handles are only looked up
// as keys and not dereferenced, so null, deleted or foreign ones give null.
Bitmap* FindBitmap(HANDLE object) {
    if (object && object == StockHandle()) return &StockBitmap();
    System& system = TheSystem();
    auto found = system.bitmaps.find(static_cast<HBITMAP>(object));
    return found == system.bitmaps.end() ? nullptr : found->second.get();
}

DeviceContext* FindContext(HDC dc) {
    System& system = TheSystem();
    auto found = system.device_contexts.find(dc);
    return found == system.device_contexts.end() ? nullptr : found->second.get();
}

}  // namespace

extern "C" HBITMAP WQZ_WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                               DWORD) {
    // Cleared before any check, so a refused call leaves the caller with null instead of an old
    // address.
    if (bits) *bits = nullptr;
    if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    const int64_t width = header.biWidth;
    // Widened before negation: the smallest 32-bit height, -2147483648, has no positive 32-bit
    // counterpart. The sign itself is kept below as top_down.
    const int64_t height = header.biHeight < 0 ? -int64_t{header.biHeight} : header.biHeight;
    if (width <= 0 || height <= 0 || header.biPlanes != 1 || !SupportedDepth(header.biBitCount) ||
        header.biCompression != BI_RGB)
        return nullptr;
    std::unique_ptr<Bitmap> bitmap = MakeBitmap(width, height, header.biBitCount, RowBytes(width, header.biBitCount, 4));
    if (!bitmap) return nullptr;
    bitmap->top_down = header.biHeight < 0;
    if (header.biBitCount == 8) {
        // The table follows the header; biClrUsed 0 means all 256 entries.
        const size_t entries = header.biClrUsed == 0 || header.biClrUsed > 256 ? 256 : header.biClrUsed;
        bitmap->colours.assign(info->bmiColors, info->bmiColors + entries);
        // Pads a short table so that every 8-bit pixel value has an entry: with biClrUsed 16,
        // entries 16 to 255 become black.
        bitmap->colours.resize(256, RGBQUAD{0, 0, 0, 0});
    }
    // The caller draws straight through this address. Moving the unique_ptr in the next step
    // leaves the Bitmap and its pixels where they are.
    if (bits) *bits = bitmap->pixels.data();
    return AddBitmap(std::move(bitmap));
}

extern "C" HBITMAP WQZ_WINAPI CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
    if (width <= 0 || height <= 0 || planes != 1 || !SupportedDepth(bits_per_pixel)) return nullptr;
    // Device-dependent rows are WORD aligned.
    const int64_t row_bytes = RowBytes(width, bits_per_pixel, 2);
    std::unique_ptr<Bitmap> bitmap = MakeBitmap(width, height, bits_per_pixel, row_bytes);
    if (!bitmap) return nullptr;
    bitmap->device_dependent = true;
    bitmap->colours.resize(bits_per_pixel == 8 ? 256 : 0, RGBQUAD{0, 0, 0, 0});
    // The source must hold WORD-aligned rows, top row first, the same layout as the new bitmap: 3
    // x 2 pixels of 8 bits read 4 * 2 = 8 bytes.
    if (bits) std::memcpy(bitmap->pixels.data(), bits, static_cast<size_t>(row_bytes * height));
    return AddBitmap(std::move(bitmap));
}

namespace {

// Copies between a bitmap and device-dependent rows (WORD aligned, top row first): `copy` gets
// each row, where it starts in the rows, and how many of its bytes are pixels and how many in
// all fit. The bytes counted.
template <typename Copy>
LONG CopyRows(const Bitmap& bitmap, int64_t bytes, Copy copy) {
    // Not the stored stride: a 5-pixel, 8-bit DIB keeps rows 8 bytes apart but is exchanged as
    // rows of 6, of which 5 are pixels. Asking for 10 bytes then takes 6 from the first row and 4
    // from the second.
    const int64_t row_bytes = RowBytes(bitmap.width, bitmap.bits_per_pixel, 2);
    const int64_t pixel_bytes = (int64_t{bitmap.width} * bitmap.bits_per_pixel + 7) / 8;
    if (bytes <= 0) return 0;
    int64_t done = 0;
    for (int32_t y = 0; y < bitmap.height && done < bytes; ++y) {
        const int64_t count = std::min(row_bytes, bytes - done);
        // The last row may be cut short, even in the middle of its pixels, so the pixel count is
        // limited by what still fits.
        copy(bitmap.Row(y), done, static_cast<size_t>(std::min(count, pixel_bytes)), static_cast<size_t>(count));
        done += count;
    }
    return static_cast<LONG>(done);
}

}  // namespace

extern "C" LONG WQZ_WINAPI GetBitmapBits(HBITMAP handle, LONG bytes, LPVOID bits) {
    const Bitmap* bitmap = FindBitmap(handle);
    if (!bitmap || !bits) return 0;
    return CopyRows(*bitmap, bytes, [bits](const uint8_t* row, int64_t at, size_t pixels, size_t count) {
        uint8_t* out = static_cast<uint8_t*>(bits) + at;
        std::memcpy(out, row, pixels);
        // Padding is written as zeros, not copied from the bitmap. CopyRows keeps pixels at or
        // below count, so the subtraction can't wrap.
        std::memset(out + pixels, 0, count - pixels);
    });
}

extern "C" LONG WQZ_WINAPI SetBitmapBits(HBITMAP handle, DWORD bytes, const void* bits) {
    const Bitmap* bitmap = FindBitmap(handle);
    // The stock bitmap can be read but not written, since all contexts share it.
    if (!bitmap || !bits || handle == StockHandle()) return 0;
    // The clamp keeps the unsigned count within the LONG that is returned. Padding bytes in the
    // source are skipped but still counted.
    return CopyRows(*bitmap, std::min<int64_t>(bytes, INT32_MAX), [bits](uint8_t* row, int64_t at, size_t pixels, size_t) {
        std::memcpy(row, static_cast<const uint8_t*>(bits) + at, pixels);
    });
}

extern "C" BOOL WQZ_WINAPI DeleteObject(HGDIOBJ object) {
    // The stock bitmap is the system's: deleting it does nothing and succeeds.
    if (object && object == StockHandle()) return 1;
    const Bitmap* bitmap = FindBitmap(object);
    // A bitmap still selected into a context is refused, because that context holds its handle.
    // SelectObject with another bitmap, or DeleteDC, releases it first.
    if (!bitmap || bitmap->selected_into) return 0;
    TheSystem().bitmaps.erase(static_cast<HBITMAP>(object));
    return 1;
}

extern "C" int WQZ_WINAPI GetObjectW(HANDLE object, int size, LPVOID buffer) {
    Bitmap* bitmap = FindBitmap(object);
    if (!bitmap) return 0;
    // A null buffer asks only for the size. This and the size check come before the fault switch,
    // so such calls aren't counted there.
    if (!buffer) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    if (System::Fails(win32::Call::GetObjectW)) return 0;
    DIBSECTION record{};
    record.dsBm.bmWidth = bitmap->width;
    record.dsBm.bmHeight = bitmap->height;
    record.dsBm.bmWidthBytes = bitmap->row_bytes;
    // Only the reported width changes here, not the memory: a 5-pixel, 8-bit DIB reports 6 while
    // its rows stay 8 bytes apart. biSizeImage below still uses the stored stride.
    if (!bitmap->device_dependent && TheSystem().version.word_aligned_dib_width_bytes)
        record.dsBm.bmWidthBytes = static_cast<LONG>(RowBytes(bitmap->width, bitmap->bits_per_pixel, 2));
    record.dsBm.bmPlanes = 1;
    record.dsBm.bmBitsPixel = static_cast<WORD>(bitmap->bits_per_pixel);
    record.dsBm.bmBits = bitmap->device_dependent ? nullptr : bitmap->pixels.data();
    // Whoever asked has the bits' address now: they are checked when the plug-in's member returns.
    if (record.dsBm.bmBits) bitmap->pixels.Watch();
    // A DIB gets the full DIBSECTION only if the buffer has room for it; otherwise, as for a
    // device-dependent bitmap, just the leading BITMAP is copied. The return value tells which.
    if (bitmap->device_dependent || size < static_cast<int>(sizeof(DIBSECTION))) {
        std::memcpy(buffer, &record.dsBm, sizeof record.dsBm);
        return sizeof record.dsBm;
    }
    BITMAPINFOHEADER& header = record.dsBmih;
    header.biSize = sizeof header;
    header.biWidth = bitmap->width;
    // Positive for top-down bitmaps too, so the record doesn't reveal the row order.
    header.biHeight = bitmap->height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bitmap->bits_per_pixel);
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(bitmap->row_bytes * bitmap->height);
    header.biClrUsed = bitmap->bits_per_pixel == 8 ? 256 : 0;
    std::memcpy(buffer, &record, sizeof record);
    return sizeof record;
}

extern "C" HDC WQZ_WINAPI CreateCompatibleDC(HDC) {
    auto context = std::make_unique<DeviceContext>();
    // The stock bitmap's selected_into stays null, since any number of contexts may hold it at
    // once.
    context->bitmap = StockHandle();
    auto dc = reinterpret_cast<HDC>(context.get());
    TheSystem().device_contexts.emplace(dc, std::move(context));
    return dc;
}

extern "C" HGDIOBJ WQZ_WINAPI SelectObject(HDC dc, HGDIOBJ object) {
    DeviceContext* context = FindContext(dc);
    Bitmap* bitmap = FindBitmap(object);
    if (!context || !bitmap) return nullptr;
    // Must come before the ownership test, which would otherwise refuse a bitmap already selected
    // into this same context.
    if (object == context->bitmap) return object;
    // A bitmap belongs to one context at a time (the stock bitmap to all of them).
    const bool stock = object == StockHandle();
    if (!stock && bitmap->selected_into) return nullptr;
    HBITMAP previous = context->bitmap;
    // Both sides of the link change together: the old bitmap is released, the new one is tied to
    // dc, and the context records the new handle. DeleteObject relies on selected_into being
    // accurate.
    if (Bitmap* old = FindBitmap(previous); old && previous != StockHandle()) old->selected_into = nullptr;
    if (!stock) bitmap->selected_into = dc;
    context->bitmap = static_cast<HBITMAP>(object);
    return previous;
}

extern "C" HGDIOBJ WQZ_WINAPI GetCurrentObject(HDC dc, UINT type) {
    const DeviceContext* context = FindContext(dc);
    return context && type == OBJ_BITMAP ? context->bitmap : nullptr;
}

extern "C" BOOL WQZ_WINAPI DeleteDC(HDC dc) {
    DeviceContext* context = FindContext(dc);
    if (!context) return 0;
    // Releases the bitmap without deleting it. Left marked as selected, it could never be deleted
    // or selected elsewhere.
    if (context->bitmap != StockHandle())
        if (Bitmap* bitmap = FindBitmap(context->bitmap)) bitmap->selected_into = nullptr;
    TheSystem().device_contexts.erase(dc);
    return 1;
}

extern "C" BOOL WQZ_WINAPI SetWindowOrgEx(HDC dc, int x, int y, POINT* previous) {
    DeviceContext* context = FindContext(dc);
    if (!context) return 0;
    if (previous) *previous = context->window_origin;
    context->window_origin = POINT{x, y};
    return 1;
}

extern "C" BOOL WQZ_WINAPI GetWindowOrgEx(HDC dc, POINT* origin) {
    const DeviceContext* context = FindContext(dc);
    if (!context || !origin) return 0;
    *origin = context->window_origin;
    return 1;
}

extern "C" int WQZ_WINAPI GetClipBox(HDC dc, RECT* box) {
    const DeviceContext* context = FindContext(dc);
    const Bitmap* bitmap = context ? FindBitmap(context->bitmap) : nullptr;
    if (!bitmap || !box) return 0;
    // The box is the whole bitmap in logical coordinates: with origin (10, 20), a 100 x 50 bitmap
    // gives 10, 20, 110, 70.
    const POINT origin = context->window_origin;
    *box = RECT{origin.x, origin.y, origin.x + bitmap->width, origin.y + bitmap->height};
    return SIMPLEREGION;
}

extern "C" BOOL WQZ_WINAPI BitBlt(HDC dc, int x, int y, int width, int height, HDC source, int source_x, int source_y,
                                  DWORD operation) {
    const DeviceContext* to = FindContext(dc);
    const DeviceContext* from = FindContext(source);
    if (!to || !from || operation != SRCCOPY) return 0;
    const Bitmap* target = FindBitmap(to->bitmap);
    const Bitmap* origin = FindBitmap(from->bitmap);
    // Pixels are copied without conversion, so depths must match; 8-bit values go over as they
    // are, whatever the two colour tables hold. The minimum of 8 also refuses a context that still
    // has the stock bitmap.
    if (!target || !origin || target->bits_per_pixel != origin->bits_per_pixel || target->bits_per_pixel < 8) return 0;
    if (width <= 0 || height <= 0) return 1;
    // Device pixels of both rectangles, then clipped to both bitmaps.
    int64_t tx = int64_t{x} - to->window_origin.x, ty = int64_t{y} - to->window_origin.y;
    int64_t sx = int64_t{source_x} - from->window_origin.x, sy = int64_t{source_y} - from->window_origin.y;
    int64_t w = width, h = height;
    // Trims one rectangle to its bitmap and shifts the other by the same amount. With tx -3, sx 0,
    // w 10 and a target 5 wide, w becomes 7 and sx 3, then tx is 0 and w is cut to 5.
    auto clip = [&](int64_t& start, int64_t& other, int64_t& extent, int64_t limit) {
        if (start < 0) {
            extent += start;
            other -= start;
            start = 0;
        }
        extent = std::min(extent, limit - start);
    };
    clip(tx, sx, w, target->width);
    // This may move tx right, but w shrinks by as much, so the right edge set by the first clip
    // still holds.
    clip(sx, tx, w, origin->width);
    clip(ty, sy, h, target->height);
    clip(sy, ty, h, origin->height);
    if (w <= 0 || h <= 0) return 1;
    const int64_t bytes = target->bits_per_pixel / 8;
    // Within one bitmap, rows moving down are copied from the bottom up.
    const bool upwards = target == origin && ty > sy;
    // memmove copes with overlap inside a row, while the row order protects source rows not yet
    // read. Row() resolves each bitmap's orientation, so top-down and bottom-up bitmaps can be
    // mixed.
    for (int64_t i = 0; i < h; ++i) {
        const int64_t row = upwards ? h - 1 - i : i;
        std::memmove(target->Row(static_cast<int32_t>(ty + row)) + tx * bytes,
                     origin->Row(static_cast<int32_t>(sy + row)) + sx * bytes, static_cast<size_t>(w * bytes));
    }
    return 1;
}

// BitBlt finishes its copy before it returns, so there is no queued drawing to wait for.
extern "C" BOOL WQZ_WINAPI GdiFlush() { return 1; }

namespace win32 {

ObjectStats GetObjectStats() {
    const System& system = TheSystem();
    return ObjectStats{static_cast<int64_t>(system.bitmaps.size()), static_cast<int64_t>(system.device_contexts.size())};
}

}  // namespace win32
