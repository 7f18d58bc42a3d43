// CopyBits between worlds: clipping, nearest-neighbour scaling and conversion between formats.
#include "copy_bits.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace qtml_engine {
namespace {

// The world whose port bits these are; CopyBits takes nothing else.
World* WorldOfBits(const BitMap* bits) {
    if (!bits) return nullptr;
    const auto address = reinterpret_cast<uintptr_t>(bits) - offsetof(CGrafPort, portBits);
    World* world = FindWorld(reinterpret_cast<CGrafPtr>(address));
    return world && &world->port.portBits == bits ? world : nullptr;
}

bool SameCopyAxis(const AxisMap& map) {
    return map.source.empty() || map.source.back() - map.source.front() == map.end - map.first - 1;
}

// Bytes of one pixel for formats that a raw copy serves exactly as the general path does;
// 0 for the others (shared groups, and formats whose round trip through RGB is not exact:
// the unused bit of x555, ink, and the 4:4:4 YCbCr formats).
int32_t BytesPerPixel(const PixelFormat& format) {
    if (IsIndexed(format) || IsPlanar(format) || format.group_pixels != 1) return 0;
    switch (format.layout) {
        case Layout::XRGB555BE: case Layout::XRGB555LE: case Layout::CMYK32: case Layout::CbYCrA:
        case Layout::AYCbCr:
            return 0;
        default:
            return format.group_bytes;
    }
}

// Four pixels a step, stored as one vector.
void GatherPixels32(const uint8_t* in, const int32_t* from, size_t count, uint8_t* out) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint32_t pixel[4];
        for (int k = 0; k < 4; ++k) std::memcpy(&pixel[k], in + 4 * static_cast<ptrdiff_t>(from[i + k]), 4);
        const __m128i low = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(pixel[0])),
                                               _mm_cvtsi32_si128(static_cast<int32_t>(pixel[1])));
        const __m128i high = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(pixel[2])),
                                                _mm_cvtsi32_si128(static_cast<int32_t>(pixel[3])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi64(low, high));
    }
    for (; i < count; ++i) std::memcpy(out + 4 * i, in + 4 * static_cast<ptrdiff_t>(from[i]), 4);
}

// Pixels of the source copied aside, so that a copy within one world reads what was there.
struct Snapshot {
    uint8_t* pixels = nullptr;
    size_t pixel_bytes = 0;
    uint8_t* chroma = nullptr;
    size_t chroma_bytes = 0;
    ~Snapshot() {
        Free(pixels, pixel_bytes);
        Free(chroma, chroma_bytes);
    }
    bool Take(const World& world, PixelView* view) {
        pixel_bytes = static_cast<size_t>(world.row_bytes) * static_cast<size_t>(world.height);
        pixels = static_cast<uint8_t*>(Allocate(pixel_bytes, FailureHook::Bypassed, Touch::Soon));
        if (!pixels) return false;
        std::memcpy(pixels, world.pixels, pixel_bytes);
        view->base = pixels;
        if (world.chroma) {
            chroma_bytes = world.chroma_bytes;
            chroma = static_cast<uint8_t*>(Allocate(chroma_bytes, FailureHook::Bypassed, Touch::Soon));
            if (!chroma) return false;
            std::memcpy(chroma, world.chroma, chroma_bytes);
            view->chroma = chroma;
        }
        return true;
    }
};

}  // namespace

bool MapAxis(int32_t source_from, int32_t source_to, int32_t source_size, int32_t destination_from,
             int32_t destination_to, int32_t destination_size, AxisMap* map) {
    map->first = map->end = 0;
    map->source.clear();
    const int64_t source_span = int64_t{source_to} - source_from;
    const int64_t destination_span = int64_t{destination_to} - destination_from;
    if (source_span <= 0 || destination_span <= 0) return false;
    const int32_t from = std::max(destination_from, 0);
    const int32_t to = std::min(destination_to, destination_size);
    bool started = false;
    for (int32_t d = from; d < to; ++d) {
        // The centre of destination pixel i lands in source pixel floor((i + 1/2) * s / d).
        const int64_t i = int64_t{d} - destination_from;
        const int64_t s = source_from + (2 * i + 1) * source_span / (2 * destination_span);
        if (s < 0 || s >= source_size) {
            if (started) break;  // the mapping only grows: nothing further is inside
            continue;
        }
        if (!started) {
            map->first = d;
            started = true;
        }
        map->source.push_back(static_cast<int32_t>(s));
        map->end = d + 1;
    }
    return started;
}

void BlitGeneral(const PixelView& source, const PixelView& destination, const AxisMap& x, const AxisMap& y) {
    const bool indexed = IsIndexed(*destination.format);
    NearestColour nearest(destination);
    for (int32_t dy = y.first; dy < y.end; ++dy) {
        const int32_t sy = y.source[static_cast<size_t>(dy - y.first)];
        for (int32_t dx = x.first; dx < x.end; ++dx) {
            const Colour64 colour = ReadPixel(source, x.source[static_cast<size_t>(dx - x.first)], sy);
            if (indexed)
                WriteIndex(destination, dx, dy, nearest(colour));
            else
                WritePixel(destination, dx, dy, colour);
        }
    }
}

bool BlitFast(const PixelView& source, const PixelView& destination, const AxisMap& x, const AxisMap& y) {
    if (source.format != destination.format) return false;
    const int32_t bytes = BytesPerPixel(*source.format);
    if (bytes == 0) return false;
    const size_t columns = static_cast<size_t>(x.end - x.first);
    if (SameCopyAxis(x)) {
        // Same format, no horizontal scaling: whole rows of bytes.
        for (int32_t dy = y.first; dy < y.end; ++dy) {
            const int32_t sy = y.source[static_cast<size_t>(dy - y.first)];
            std::memcpy(destination.base + static_cast<ptrdiff_t>(dy) * destination.row_bytes + x.first * bytes,
                        source.base + static_cast<ptrdiff_t>(sy) * source.row_bytes + x.source.front() * bytes,
                        columns * static_cast<size_t>(bytes));
        }
        return true;
    }
    if (bytes != 4) return false;
    // Nearest scaling of 32-bit pixels: one word per pixel; a row that repeats the one above is
    // copied whole.
    const int32_t* columns_from = x.source.data();
    uint8_t* previous = nullptr;
    int32_t previous_source = -1;
    for (int32_t dy = y.first; dy < y.end; ++dy) {
        const int32_t sy = y.source[static_cast<size_t>(dy - y.first)];
        uint8_t* out = destination.base + static_cast<ptrdiff_t>(dy) * destination.row_bytes + x.first * 4;
        if (sy == previous_source) {
            std::memcpy(out, previous, columns * 4);
            continue;
        }
        const uint8_t* in = source.base + static_cast<ptrdiff_t>(sy) * source.row_bytes;
        GatherPixels32(in, columns_from, columns, out);
        previous = out;
        previous_source = sy;
    }
    return true;
}

}  // namespace qtml_engine

using namespace qtml_engine;

// Mode srcCopy only; other modes draw nothing. Masks are regions, which this engine does not
// make, so a mask is ignored.
namespace qtml_engine {

void CopyWorldBits(const BitMap* source_bits, const BitMap* destination_bits, const Rect* source_rect,
                   const Rect* destination_rect, int16_t mode, Path path) {
    World* source_world = WorldOfBits(source_bits);
    World* destination_world = WorldOfBits(destination_bits);
    if (!source_world || !destination_world || !source_rect || !destination_rect || mode != srcCopy) return;
    const Rect& source_bounds = source_world->pixmap.bounds;
    const Rect& destination_bounds = destination_world->pixmap.bounds;
    AxisMap x, y;
    if (!MapAxis(source_rect->left - source_bounds.left, source_rect->right - source_bounds.left,
                 source_world->width, destination_rect->left - destination_bounds.left,
                 destination_rect->right - destination_bounds.left, destination_world->width, &x))
        return;
    if (!MapAxis(source_rect->top - source_bounds.top, source_rect->bottom - source_bounds.top,
                 source_world->height, destination_rect->top - destination_bounds.top,
                 destination_rect->bottom - destination_bounds.top, destination_world->height, &y))
        return;
    PixelView source = ViewOf(*source_world);
    const PixelView destination = ViewOf(*destination_world);
    Snapshot snapshot;
    if (source_world == destination_world && !snapshot.Take(*source_world, &source)) return;
    if (path == Path::GeneralOnly || !BlitFast(source, destination, x, y)) BlitGeneral(source, destination, x, y);
}

}  // namespace qtml_engine

extern "C" void CopyBits(const BitMap* source_bits, const BitMap* destination_bits, const Rect* source_rect,
                         const Rect* destination_rect, int16_t mode, RgnHandle) {
    CopyWorldBits(source_bits, destination_bits, source_rect, destination_rect, mode, Path::Fastest);
}
