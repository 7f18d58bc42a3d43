#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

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

// Rotates each 32-bit pixel right by 8 bits: bytes B0 B1 B2 B3 arrive as B1 B2 B3 B0.
void RotateRowScalar(const uint8_t* source, uint8_t* destination, int32_t pixels) {
    for (int32_t i = 0; i < pixels; ++i) {
        uint32_t value;
        std::memcpy(&value, source + 4 * i, 4);
        value = (value >> 8) | (value << 24);
        std::memcpy(destination + 4 * i, &value, 4);
    }
}

void RotateRowSse2(const uint8_t* source, uint8_t* destination, int32_t pixels) {
    int32_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i),
                         _mm_or_si128(_mm_srli_epi32(value, 8), _mm_slli_epi32(value, 24)));
    }
    RotateRowScalar(source + 4 * i, destination + 4 * i, pixels - i);
}

// One byte shuffle per four pixels, sixteen pixels a round: close to the speed of a plain copy.
__attribute__((target("ssse3"))) void RotateRowSsse3(const uint8_t* source, uint8_t* destination, int32_t pixels) {
    const __m128i order = _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
    int32_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(source + 4 * i);
        auto* to = reinterpret_cast<__m128i*>(destination + 4 * i);
        const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
        const __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
        _mm_storeu_si128(to, _mm_shuffle_epi8(a, order));
        _mm_storeu_si128(to + 1, _mm_shuffle_epi8(b, order));
        _mm_storeu_si128(to + 2, _mm_shuffle_epi8(c, order));
        _mm_storeu_si128(to + 3, _mm_shuffle_epi8(d, order));
    }
    RotateRowSse2(source + 4 * i, destination + 4 * i, pixels - i);
}

using RotateRowFunction = void (*)(const uint8_t*, uint8_t*, int32_t);

RotateRowFunction ChooseRotateRow() {
    return __builtin_cpu_supports("ssse3") ? &RotateRowSsse3 : &RotateRowSse2;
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
    if (offset < 0) return false;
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
    quicktime::PixelLock lock(pixels);
    if (!lock.locked()) return false;
    const auto* source = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels));
    uint8_t* target = destination + offset;
    const bool rotate = swap && pixel_size == 32;
    static const RotateRowFunction rotate_row = ChooseRotateRow();
    for (int32_t row = 0; row < height; ++row) {
        if (rotate)
            rotate_row(source, target, static_cast<int32_t>(bytes_per_row / 4));
        else
            std::memcpy(target, source, static_cast<size_t>(bytes_per_row));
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
