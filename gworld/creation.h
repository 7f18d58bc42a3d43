// What every path that makes a world for an object shares.
#pragma once

#include "host/types.h"
#include "quicktime/quicktime.h"

namespace gworld {

// Widths and heights a world can have: they must fit the rectangle's 16-bit fields.
inline constexpr int32_t kLargestSide = 32767;

// Paints the world white with the current port saved and restored; the world keeps the white
// foreground colour.
void PaintWhite(GWorldPtr world, const Rect& bounds);

// The four-character code of a pixel-format string: its first four bytes, padded with blanks.
OSType PixelFormatFromString(host::HostString string);

}  // namespace gworld
