// SSE2 kernels of the 8-bit path; the same arithmetic as the scalar ones, four channels of a
// pixel at a time through pmaddwd on pairs of taps.
#include <emmintrin.h>

#include <cstring>

#include "resample.h"

namespace qtml_engine {
namespace {

int32_t Load32(const void* at) {
    int32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// Two adjacent pixels as (first, second) 16-bit pairs per channel.
__m128i PairOfPixels(const uint8_t* at) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 4)), _mm_setzero_si128());
}

// One pixel as (pixel, 0) pairs.
__m128i LonePixel(const uint8_t* at) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(Load32(at)), zero), zero);
}

__m128i Finish(__m128i sum) {
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(128)), 8);
}

void HorizontalBilinear(const uint8_t* row, const int32_t* start, const int16_t* weights, int32_t count, int16_t* out) {
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128i first = _mm_madd_epi16(PairOfPixels(row + 4 * static_cast<ptrdiff_t>(start[i])),
                                             _mm_set1_epi32(Load32(weights + 2 * i)));
        const __m128i second = _mm_madd_epi16(PairOfPixels(row + 4 * static_cast<ptrdiff_t>(start[i + 1])),
                                              _mm_set1_epi32(Load32(weights + 2 * i + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packs_epi32(Finish(first), Finish(second)));
    }
    for (; i < count; ++i) {
        const __m128i sum = _mm_madd_epi16(PairOfPixels(row + 4 * static_cast<ptrdiff_t>(start[i])),
                                           _mm_set1_epi32(Load32(weights + 2 * i)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packs_epi32(Finish(sum), Finish(sum)));
    }
}

void Horizontal(const uint8_t* row, const int32_t* start, const int16_t* weights, int32_t taps, int32_t count,
                int16_t* out) {
    if (taps == 2) return HorizontalBilinear(row, start, weights, count, out);
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* pixel = row + 4 * static_cast<ptrdiff_t>(start[i]);
        const int16_t* w = weights + static_cast<ptrdiff_t>(i) * taps;
        __m128i sum = _mm_setzero_si128();
        int32_t k = 0;
        for (; k + 2 <= taps; k += 2)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(PairOfPixels(pixel + 4 * k), _mm_set1_epi32(Load32(w + k))));
        if (k < taps)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(LonePixel(pixel + 4 * k), _mm_set1_epi32(static_cast<uint16_t>(w[k]))));
        const __m128i result = Finish(sum);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packs_epi32(result, result));
    }
}

void Vertical(const int16_t* const* rows, const int16_t* weights, int32_t taps, int32_t values, uint8_t* out) {
    const __m128i round = _mm_set1_epi32(1 << 19);
    int32_t v = 0;
    for (; v + 16 <= values; v += 16) {
        __m128i sum[4] = {round, round, round, round};
        int32_t k = 0;
        for (; k + 2 <= taps; k += 2) {
            const __m128i pair = _mm_set1_epi32((weights[k] & 0xFFFF) | (static_cast<int32_t>(weights[k + 1]) << 16));
            for (int half = 0; half < 2; ++half) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + v + 8 * half));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + v + 8 * half));
                sum[2 * half] = _mm_add_epi32(sum[2 * half], _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair));
                sum[2 * half + 1] = _mm_add_epi32(sum[2 * half + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair));
            }
        }
        if (k < taps) {
            const __m128i lone = _mm_set1_epi32(weights[k] & 0xFFFF);
            const __m128i zero = _mm_setzero_si128();
            for (int half = 0; half < 2; ++half) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + v + 8 * half));
                sum[2 * half] = _mm_add_epi32(sum[2 * half], _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), lone));
                sum[2 * half + 1] = _mm_add_epi32(sum[2 * half + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a, zero), lone));
            }
        }
        for (__m128i& s : sum) s = _mm_srai_epi32(s, 20);
        const __m128i bytes =
            _mm_packus_epi16(_mm_packs_epi32(sum[0], sum[1]), _mm_packs_epi32(sum[2], sum[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v), bytes);
    }
    for (; v < values; ++v) {
        int32_t sum = 1 << 19;
        for (int32_t k = 0; k < taps; ++k) sum += weights[k] * rows[k][v];
        sum >>= 20;
        out[v] = static_cast<uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
    }
}

constexpr Kernels kSse2 = {Horizontal, Vertical};

}  // namespace

const Kernels& Sse2Kernels() {
    return kSse2;
}

}  // namespace qtml_engine
