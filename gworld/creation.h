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

// A new 32-bit world whose port rectangle is `bounds`, with the source's port rectangle drawn
// into it; the current port is saved and restored.
OSErr CopyInto32BitWorld(GWorldPtr source, const Rect& bounds, GWorldPtr* copy);

// A rectangle from 32-bit arguments: each side is the sum wrapped in 32 bits, cut to 16.
Rect RectFrom(int32_t left, int32_t top, int32_t width, int32_t height);

// The four-character code of a pixel-format string: its first four bytes, padded with blanks.
OSType PixelFormatFromString(host::HostString string);

}  // namespace gworld
