#include "simd/level.h"

namespace simd {

Level SupportedLevel(Level wanted) {
    // The compiler's check includes the system's support for the wide registers.
    if (wanted >= Level::Avx2 && __builtin_cpu_supports("avx2")) return Level::Avx2;
    if (wanted >= Level::Ssse3 && __builtin_cpu_supports("ssse3")) return Level::Ssse3;
    // SSE2 is the baseline of every processor the library is built for.
    return wanted >= Level::Sse2 ? Level::Sse2 : Level::Scalar;
}

}  // namespace simd
