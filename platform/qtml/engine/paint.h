#pragma once

#include "state.h"

namespace qtml_engine {

Colour16 ColourFromConstant(int32_t colour);
// The entry of the world's table nearest to `colour` (within the entries its depth can reach).
uint8_t NearestIndex(const World& world, Colour16 colour);
// Fills pixels [x0, x1) x [y0, y1) of the world, counted from its top-left pixel.
void FillPixels(World& world, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour16 colour);

}  // namespace qtml_engine
