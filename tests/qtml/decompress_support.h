// Decompressing one world into another as the plug-in's Scale does, reading any world as ARGB,
// and an exact double-precision model of the filters to compare with.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engine_access.h"

namespace qtml_test {

// Random bytes in every pixel, so a wrong sample or an overrun shows.
void FillRandom(GWorldPtr world, std::mt19937& random);

// The whole sequence: description, begin, frame, end, dispose. `matrix` nil: RectMatrix from the
// source's port rectangle onto the destination's.
OSErr Decompress(GWorldPtr source, GWorldPtr destination, CodecQ accuracy, const MatrixRecord* matrix = nullptr,
                 const Rect* source_rect = nullptr);

// Every pixel as A, R, G, B bytes in one word, through a CopyBits into a 32-bit world.
std::vector<uint32_t> AsArgb(GWorldPtr world);

inline int Channel(uint32_t argb, int channel) {
    return static_cast<int>((argb >> (24 - 8 * channel)) & 0xFF);
}

// What each destination pixel should be: `drawn` false where the engine must not draw.
struct Expected {
    std::vector<double> channels;   // 4 per pixel: A, R, G, B on the 0..255 scale
    std::vector<bool> drawn;
};

// The filters by their definitions, on the source pixels as ARGB: clamp-to-edge, separable,
// in double precision, each channel alone. Source coordinates are those of the source world's
// port rectangle, as the matrix maps them.
Expected ReferenceScale(const std::vector<uint32_t>& source, const Rect& source_bounds, const Rect& destination_bounds,
                        const MatrixRecord& matrix, CodecQ accuracy);

}  // namespace qtml_test
