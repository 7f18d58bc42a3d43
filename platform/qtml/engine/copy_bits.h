#pragma once

#include <vector>

#include "pixel_view.h"

namespace qtml_engine {

// Which source pixel each destination pixel of one axis samples (nearest neighbour, pixel
// centres), limited to destination pixels inside both views. All values count from the views'
// first pixel.
struct AxisMap {
    int32_t first = 0, end = 0;   // destination pixels [first, end)
    std::vector<int32_t> source;  // source pixel of destination first + i
};
bool MapAxis(int32_t source_from, int32_t source_to, int32_t source_size, int32_t destination_from,
             int32_t destination_to, int32_t destination_size, AxisMap* map);

// The general path: every pixel through Colour64. Source and destination must not overlap.
void BlitGeneral(const PixelView& source, const PixelView& destination, const AxisMap& x, const AxisMap& y);
// Tries a fast path for the pair of formats; false when there is none.
bool BlitFast(const PixelView& source, const PixelView& destination, const AxisMap& x, const AxisMap& y);

enum class Path : uint8_t { Fastest, GeneralOnly };
void CopyWorldBits(const BitMap* source_bits, const BitMap* destination_bits, const Rect* source_rect,
                   const Rect* destination_rect, int16_t mode, Path path);

}  // namespace qtml_engine
