/*
 * Copies a QuickDraw world's pixels into a newly created host picture, row by row. The picture is
 * opened first, the world is redrawn as 32-bit ARGB if its pixels cannot be read directly, and the
 * rows are written while the pixel map is locked. A failure after the picture exists returns
 * early, and the writer's destructor then drops the picture's reference.
 */
#include "picture/copy.h"

#include <simd/picture_rows.h>

#include <algorithm>

#include "gworld/creation.h"

namespace picture {
namespace {

// False for None, the layout of an access never opened, which makes WriteRows do nothing.
bool RowLayout(const PictureAccess& access, simd::PictureRowLayout* row_layout) {
    switch (access.layout()) {
    case PixelLayout::Bitmap32: *row_layout = simd::PictureRowLayout::Bgra; return true;
    case PixelLayout::GdiPlus32:
        *row_layout = access.premultiplied() ? simd::PictureRowLayout::PremultipliedBgra : simd::PictureRowLayout::Bgra;
        return true;
    case PixelLayout::HostRows32: *row_layout = simd::PictureRowLayout::BgraHalfAlpha; return true;
    case PixelLayout::Bitmap24: *row_layout = simd::PictureRowLayout::Bgr; return true;
    case PixelLayout::None: break;
    }
    return false;
}

// The conversion reads QuickDraw's 32-bit pixels from the top-left of the pixel map.
bool ReadableAsIs(GWorldPtr world, PixMapHandle pixels) {
    return world->portRect.top == 0 && world->portRect.left == 0 && (*pixels)->pixelSize == 32 &&
           (*pixels)->pixelFormat == k32ARGBPixelFormat;
}

}  // namespace

void WriteRows(const PictureAccess& access, const uint8_t* base, int32_t row_bytes, int32_t width, int32_t height) {
    simd::PictureRowLayout layout;
    if (!RowLayout(access, &layout)) return;
    // The host may report another size than the one asked for.
    const int32_t columns = std::min(width, access.width());
    // A 100-row source and a 98-row picture give 98 rows.
    const int32_t rows = std::min(height, access.height());
    if (columns <= 0 || rows <= 0) return;
    const simd::PictureRowFunction write_row = simd::PictureRowFor(layout, simd::Level::Best);
    for (int32_t row = 0; row < rows; ++row)
        write_row(base + static_cast<ptrdiff_t>(row) * row_bytes, access.RowAddress(row), columns);
}

host::HostObject CopyWorldToPicture(GWorldPtr world) {
    if (!world) return nullptr;
    quicktime::PortSaver saver;
    // A port from -20000 to 20000 is 40000 wide and CreatePicture refuses it, so sizes that reach
    // the int16_t casts below are at most 32767.
    const int32_t width = int32_t{world->portRect.right} - world->portRect.left;
    const int32_t height = int32_t{world->portRect.bottom} - world->portRect.top;
    PictureWriter writer;
    if (!writer.CreatePicture(width, height)) return nullptr;
    PixMapHandle pixels = GetGWorldPixMap(world);
    if (!pixels || !*pixels) return nullptr;
    quicktime::OwnedWorld converted;
    if (!ReadableAsIs(world, pixels)) {
        const Rect bounds{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
        if (gworld::CopyInto32BitWorld(world, bounds, converted.out()) != noErr) return nullptr;
        // From here on the rows come from the converted world, no longer from the caller's.
        pixels = GetGWorldPixMap(converted.get());
    }
    {
        quicktime::PixelLock lock(pixels);
        if (!lock.locked()) return nullptr;
        WriteRows(writer, reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels)), quicktime::FullRowBytes(pixels),
                  width, height);
    }
    // Takes the caller's reference before the writer drops its own, so the picture outlives the
    // writer.
    return writer.DetachPicture();
}

}  // namespace picture
