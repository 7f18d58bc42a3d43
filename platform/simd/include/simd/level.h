// The instruction sets the kernels of this module are written for, and which of them the
// processor runs.
#pragma once

#include <cstdint>

namespace simd {

enum class Level : int32_t { Scalar = 0, Sse2 = 1, Ssse3 = 2, Avx2 = 3, Best = 100 };

// The wanted level, or the best one below it that the processor runs.
Level SupportedLevel(Level wanted);

}  // namespace simd
