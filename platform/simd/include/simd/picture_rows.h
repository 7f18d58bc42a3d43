// Rows of QuickDraw 32-bit pixels (A R G B in memory) written in the layouts host pictures
// keep: B G R A; B G R premultiplied by alpha (rounded), then A; B G R and alpha halved (0 to
// 127); B G R. A scalar reference, SSE2 and SSSE3 kernels (AVX2 for premultiplying), and the
// choice of the best one the processor runs.
#pragma once

#include <cstdint>

#include "simd/level.h"

namespace simd {

enum class PictureRowLayout { Bgra, PremultipliedBgra, BgraHalfAlpha, Bgr };

// Source and destination must not overlap; neither needs any alignment.
using PictureRowFunction = void (*)(const uint8_t* source, uint8_t* destination, int32_t pixels);

PictureRowFunction PictureRowFor(PictureRowLayout layout, Level level);

}  // namespace simd
