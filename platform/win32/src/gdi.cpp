// Bitmaps and device contexts.
#include <cstring>
#include <new>

#include "state.h"

using win32::Bitmap;
using win32::System;
using win32::TheSystem;

namespace {

bool SupportedDepth(int64_t bits_per_pixel) {
    return bits_per_pixel == 8 || bits_per_pixel == 16 || bits_per_pixel == 24 || bits_per_pixel == 32;
}

// Rows rounded up to `unit` bytes; 0 when the pixels would not fit a signed 32-bit byte count.
int64_t RowBytes(int64_t width, int64_t bits_per_pixel, int64_t unit) {
    const int64_t bits = unit * 8;
    return (width * bits_per_pixel + bits - 1) / bits * unit;
}

HBITMAP AddBitmap(std::unique_ptr<Bitmap> bitmap) {
    auto handle = reinterpret_cast<HBITMAP>(bitmap.get());
    TheSystem().bitmaps.emplace(handle, std::move(bitmap));
    return handle;
}

std::unique_ptr<Bitmap> MakeBitmap(int64_t width, int64_t height, int64_t bits_per_pixel, int64_t row_bytes) {
    if (row_bytes * height > INT32_MAX) return nullptr;
    auto bitmap = std::make_unique<Bitmap>();
    bitmap->width = static_cast<int32_t>(width);
    bitmap->height = static_cast<int32_t>(height);
    bitmap->bits_per_pixel = static_cast<int32_t>(bits_per_pixel);
    bitmap->row_bytes = static_cast<int32_t>(row_bytes);
    bitmap->pixels.reset(new (std::nothrow) uint8_t[static_cast<size_t>(row_bytes * height)]());
    if (!bitmap->pixels) return nullptr;
    return bitmap;
}

Bitmap* FindBitmap(HANDLE object) {
    System& system = TheSystem();
    auto found = system.bitmaps.find(static_cast<HBITMAP>(object));
    return found == system.bitmaps.end() ? nullptr : found->second.get();
}

}  // namespace

extern "C" HBITMAP WQZ_WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                               DWORD) {
    if (bits) *bits = nullptr;
    if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    const int64_t width = header.biWidth;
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
        bitmap->colours.resize(256, RGBQUAD{0, 0, 0, 0});
    }
    if (bits) *bits = bitmap->pixels.get();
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
    if (bits) std::memcpy(bitmap->pixels.get(), bits, static_cast<size_t>(row_bytes * height));
    return AddBitmap(std::move(bitmap));
}

extern "C" BOOL WQZ_WINAPI DeleteObject(HGDIOBJ object) {
    return TheSystem().bitmaps.erase(static_cast<HBITMAP>(object)) ? 1 : 0;
}

extern "C" int WQZ_WINAPI GetObjectW(HANDLE object, int size, LPVOID buffer) {
    const Bitmap* bitmap = FindBitmap(object);
    if (!bitmap) return 0;
    if (!buffer) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    System& system = TheSystem();
    if (system.Fails(win32::Call::GetObjectW)) return 0;
    BITMAP record{};
    record.bmWidth = bitmap->width;
    record.bmHeight = bitmap->height;
    record.bmWidthBytes = bitmap->row_bytes;
    if (!bitmap->device_dependent && system.version.word_aligned_dib_width_bytes)
        record.bmWidthBytes = static_cast<LONG>(RowBytes(bitmap->width, bitmap->bits_per_pixel, 2));
    record.bmPlanes = 1;
    record.bmBitsPixel = static_cast<WORD>(bitmap->bits_per_pixel);
    record.bmBits = bitmap->device_dependent ? nullptr : bitmap->pixels.get();
    std::memcpy(buffer, &record, sizeof record);
    return sizeof record;
}

extern "C" BOOL WQZ_WINAPI DeleteDC(HDC dc) { return TheSystem().device_contexts.erase(dc) ? 1 : 0; }

namespace win32 {

HDC CreateSurfaceDC(const PixelSurface& surface) {
    if (surface.width <= 0 || surface.height <= 0 || !surface.read_row || !surface.write_row) return nullptr;
    auto copy = std::make_unique<PixelSurface>(surface);
    auto dc = reinterpret_cast<HDC>(copy.get());
    TheSystem().device_contexts.emplace(dc, std::move(copy));
    return dc;
}

bool GetDCSurface(HDC dc, PixelSurface* surface) {
    System& system = TheSystem();
    auto found = system.device_contexts.find(dc);
    if (found == system.device_contexts.end() || !surface) return false;
    *surface = *found->second;
    return true;
}

bool GetBitmapPixels(HBITMAP handle, BitmapPixels* pixels) {
    const Bitmap* bitmap = FindBitmap(handle);
    if (!bitmap || !pixels) return false;
    pixels->width = bitmap->width;
    pixels->height = bitmap->height;
    pixels->bits_per_pixel = bitmap->bits_per_pixel;
    pixels->colours = bitmap->colours.empty() ? nullptr : bitmap->colours.data();
    if (bitmap->top_down) {
        pixels->base = bitmap->pixels.get();
        pixels->stride = bitmap->row_bytes;
    } else {
        pixels->base = bitmap->pixels.get() + static_cast<ptrdiff_t>(bitmap->height - 1) * bitmap->row_bytes;
        pixels->stride = -bitmap->row_bytes;
    }
    return true;
}

ObjectStats GetObjectStats() {
    const System& system = TheSystem();
    return ObjectStats{static_cast<int64_t>(system.bitmaps.size()), static_cast<int64_t>(system.device_contexts.size())};
}

}  // namespace win32
