// Rotating the bytes of 32-bit pixels, row by row: a scalar reference, SSE2 and SSSE3
// kernels, and the choice of the best one the processor runs.
#pragma once

#include <cstdint>

#include "simd/level.h"

namespace simd {

// Each 32-bit pixel's bytes B0 B1 B2 B3, in memory order, are written as B1 B2 B3 B0.
// Source and destination may be the same row; otherwise they must not overlap.
using RotateRowFunction = void (*)(const uint8_t* source, uint8_t* destination, int32_t pixels);

RotateRowFunction RotateRowFor(Level level);

// The best kernel, chosen once.
void RotateRow(const uint8_t* source, uint8_t* destination, int32_t pixels);

}  // namespace simd
