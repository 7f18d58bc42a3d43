#include <simd/byte_rotation.h>

#include <cstring>

#include "gworld/address_space.h"
#include "gworld/instance.h"
#include "gworld/members.h"
#include "host/exceptions.h"

namespace gworld {
namespace {

// The world's pixel map, or nil when the object holds no world.
PixMapHandle PixelsOf(void* instance) {
    const GWorldPtr world = RecordOf(instance).world;
    return world ? GetGWorldPixMap(world) : nullptr;
}

}  // namespace

host::HostObject WQZ_CDECL Data(void* instance) {
    const GWorldPtr world = RecordOf(instance).world;
    PixMapHandle pixels = PixelsOf(instance);
    if (!pixels) return nullptr;
    quicktime::PixelLock lock(pixels);
    if (!lock.locked()) return nullptr;
    // The full stride: rows longer than the 14-bit field holds would otherwise come out wrong.
    const int64_t size = (int64_t{world->portRect.bottom} - world->portRect.top) * quicktime::FullRowBytes(pixels);
    return host::MemoryBlockFromBytes(GetPixBaseAddr(pixels), size);
}

void* WQZ_CDECL DataPtr(void* instance) {
    PixMapHandle pixels = PixelsOf(instance);
    if (!pixels) return nullptr;
    quicktime::PixelLock lock(pixels);
    return lock.locked() ? GetPixBaseAddr(pixels) : nullptr;
}

bool WQZ_CDECL CopyToMemory(void* instance, uint8_t* destination, int32_t offset, int32_t row_bytes, bool swap) {
    if (offset < 0 || !destination) return false;
    const GWorldPtr world = RecordOf(instance).world;
    if (!world) return false;
    const int32_t height = int32_t{world->portRect.bottom} - world->portRect.top;
    const int32_t width = int32_t{world->portRect.right} - world->portRect.left;
    PixMapHandle pixels = GetGWorldPixMap(world);
    if (!pixels || !*pixels || width <= 0) return false;
    const int32_t stride = quicktime::FullRowBytes(pixels);
    const int32_t pixel_size = (*pixels)->pixelSize;
    // Each row's packed pixel bytes, never more than a row holds. For worlds whose rows are
    // exactly as long as their pixels (every 32-bit world the engine allocates) this is the
    // whole row, and depths below 8 bits copy their packed bytes too.
    int64_t bytes_per_row = (int64_t{width} * pixel_size + 7) / 8;
    if (bytes_per_row > stride) bytes_per_row = stride;
    if (bytes_per_row < 0 || row_bytes < bytes_per_row) return false;
    if (!RowsFitAddressSpace(destination, offset, height, row_bytes, bytes_per_row)) return false;
    quicktime::PixelLock lock(pixels);
    if (!lock.locked()) return false;
    const auto* source = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels));
    uint8_t* target = destination + offset;
    const bool rotate = swap && pixel_size == 32;
    for (int32_t row = 0; row < height;) {
        if (rotate)
            simd::RotateRow(source, target, static_cast<int32_t>(bytes_per_row / 4));
        else
            std::memcpy(target, source, static_cast<size_t>(bytes_per_row));
        // Past the last row the stride may lead out of the address space.
        if (++row == height) break;
        target += row_bytes;
        source += stride;
    }
    return true;
}

int32_t WQZ_CDECL PixelDepth(void* instance) {
    PixMapHandle pixels = PixelsOf(instance);
    if (!pixels) return -1;
    return *pixels ? (*pixels)->pixelSize : 0;
}

int32_t WQZ_CDECL RowBytes(void* instance) {
    PixMapHandle pixels = PixelsOf(instance);
    return pixels ? quicktime::FullRowBytes(pixels) : -1;
}

}  // namespace gworld
