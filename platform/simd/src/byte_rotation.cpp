/*
 * Moves the first byte of each pixel to its end, with three kernels that give the same bytes at
 * different widths. Each wider kernel handles whole blocks and passes the remainder to the next
 * narrower one, ending in the scalar loop. RotateRowFor picks a kernel from the level
 * SupportedLevel grants, and RotateRow keeps one such pick for its calls.
 */
#include "simd/byte_rotation.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

namespace simd {
namespace {

void RotateRowScalar(const uint8_t* source, uint8_t* destination, int32_t pixels) {
    for (int32_t i = 0; i < pixels; ++i) {
        uint32_t value;
        std::memcpy(&value, source + 4 * i, 4);
        // On a little-endian processor, bytes 11 22 33 44 load as 0x44332211, become 0x11443322
        // and are stored as 22 33 44 11.
        value = (value >> 8) | (value << 24);
        std::memcpy(destination + 4 * i, &value, 4);
    }
}

void RotateRowSse2(const uint8_t* source, uint8_t* destination, int32_t pixels) {
    int32_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i),
                         _mm_or_si128(_mm_srli_epi32(value, 8), _mm_slli_epi32(value, 24)));
    }
    RotateRowScalar(source + 4 * i, destination + 4 * i, pixels - i);
}

// One byte shuffle per four pixels, sixteen pixels a round: close to the speed of a plain copy.
__attribute__((target("ssse3"))) void RotateRowSsse3(const uint8_t* source, uint8_t* destination, int32_t pixels) {
    const __m128i order = _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
    int32_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(source + 4 * i);
        auto* to = reinterpret_cast<__m128i*>(destination + 4 * i);
        const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
        const __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
        _mm_storeu_si128(to, _mm_shuffle_epi8(a, order));
        _mm_storeu_si128(to + 1, _mm_shuffle_epi8(b, order));
        _mm_storeu_si128(to + 2, _mm_shuffle_epi8(c, order));
        _mm_storeu_si128(to + 3, _mm_shuffle_epi8(d, order));
    }
    // Up to fifteen pixels remain: of 23, sixteen are done above, four in SSE2 and three in scalar
    // code.
    RotateRowSse2(source + 4 * i, destination + 4 * i, pixels - i);
}

}  // namespace

RotateRowFunction RotateRowFor(Level level) {
    switch (SupportedLevel(level)) {
        // AVX2 has no kernel of its own here and shares the SSSE3 one.
        case Level::Avx2:
        case Level::Ssse3: return &RotateRowSsse3;
        case Level::Sse2: return &RotateRowSse2;
        default: return &RotateRowScalar;
    }
}

void RotateRow(const uint8_t* source, uint8_t* destination, int32_t pixels) {
    // Initialised on the first call, thread-safely under C++11 rules.
    static const RotateRowFunction best = RotateRowFor(Level::Best);
    best(source, destination, pixels);
}

}  // namespace simd
