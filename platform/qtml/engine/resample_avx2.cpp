// AVX2 kernels of the 8-bit path, chosen at run time; the same arithmetic as the scalar ones.
// Only these functions are built for AVX2 (by attribute), so nothing shared with the rest of
// the engine can come out of this file with instructions an older processor lacks.
#include <immintrin.h>

#include <cstring>

#include "resample.h"

#define QTML_AVX2 __attribute__((target("avx2")))

namespace qtml_engine {
namespace {

QTML_AVX2 inline int32_t Load32(const void* at) {
    int32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

QTML_AVX2 inline __m128i Load64(const uint8_t* at) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
}

// Two adjacent pixels at `first` (low lane) and at `second` (high lane), as 16-bit
// (first, second) pairs per channel.
QTML_AVX2 inline __m256i PairsOfPixels(const uint8_t* first, const uint8_t* second) {
    const __m256i order = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                           0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(Load64(first)), Load64(second), 1);
    return _mm256_shuffle_epi8(both, order);
}

// One pixel per lane as (pixel, 0) pairs.
QTML_AVX2 inline __m256i LonePixels(const uint8_t* first, const uint8_t* second) {
    return _mm256_cvtepu8_epi32(_mm_unpacklo_epi32(_mm_cvtsi32_si128(Load32(first)), _mm_cvtsi32_si128(Load32(second))));
}

QTML_AVX2 inline __m256i Finish(__m256i sum) {
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128)), 8);
}

// Results for pixels (i, i + 1) and (i + 2, i + 3), each pair one per lane, stored in order.
QTML_AVX2 inline void StoreFour(int16_t* out, __m256i first_pair, __m256i second_pair) {
    const __m256i packed = _mm256_packs_epi32(Finish(first_pair), Finish(second_pair));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(packed, 0xD8));
}

// Of four pixels' 32-bit weight pairs in one load, pixel kFirst's broadcast through the low
// lane and pixel kFirst + 1's through the high one. The broadcast load and in-lane shuffle avoid a
// lane-crossing permute, slow on some processors.
template <int kFirst>
QTML_AVX2 inline __m256i PairsForLanes(const int16_t* weights) {
    const __m256i order = _mm256_setr_epi8(4 * kFirst, 4 * kFirst + 1, 4 * kFirst + 2, 4 * kFirst + 3,  //
                                           4 * kFirst, 4 * kFirst + 1, 4 * kFirst + 2, 4 * kFirst + 3,  //
                                           4 * kFirst, 4 * kFirst + 1, 4 * kFirst + 2, 4 * kFirst + 3,  //
                                           4 * kFirst, 4 * kFirst + 1, 4 * kFirst + 2, 4 * kFirst + 3,  //
                                           4 * kFirst + 4, 4 * kFirst + 5, 4 * kFirst + 6, 4 * kFirst + 7,  //
                                           4 * kFirst + 4, 4 * kFirst + 5, 4 * kFirst + 6, 4 * kFirst + 7,  //
                                           4 * kFirst + 4, 4 * kFirst + 5, 4 * kFirst + 6, 4 * kFirst + 7,  //
                                           4 * kFirst + 4, 4 * kFirst + 5, 4 * kFirst + 6, 4 * kFirst + 7);
    return _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights))), order);
}

QTML_AVX2 void HorizontalBilinear(const uint8_t* row, const int32_t* start, const int16_t* weights, int32_t count,
                                  int16_t* out) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Each pixel's two weights form one 32-bit pair; four pixels' pairs in one load.
        const __m256i a = _mm256_madd_epi16(PairsOfPixels(row + 4 * static_cast<ptrdiff_t>(start[i]),
                                                          row + 4 * static_cast<ptrdiff_t>(start[i + 1])),
                                            PairsForLanes<0>(weights + 2 * i));
        const __m256i b = _mm256_madd_epi16(PairsOfPixels(row + 4 * static_cast<ptrdiff_t>(start[i + 2]),
                                                          row + 4 * static_cast<ptrdiff_t>(start[i + 3])),
                                            PairsForLanes<2>(weights + 2 * i));
        StoreFour(out + 4 * i, a, b);
    }
    if (i < count) Sse2Kernels().horizontal(row, start + i, weights + 2 * i, 2, count - i, out + 4 * i);
}

QTML_AVX2 inline __m256i TwoWindowsOfBytes(const uint8_t* first, const uint8_t* second) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
}

// Four taps: each pixel's window in one 16-byte load, split into its two pairs of taps. Pixels
// i and i + 2 share one vector and i + 1 and i + 3 the other, so packing the two puts the
// results in order without a lane-crossing permute.
QTML_AVX2 void HorizontalFourTaps(const uint8_t* row, const int32_t* start, const int16_t* weights, int32_t count,
                                  int16_t* out) {
    const __m256i first_pairs = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                                 0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i second_pairs = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,  //
                                                  8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // The four pixels' weights in one load: lanes hold pixels (i, i + 1) and (i + 2, i + 3),
        // so an in-lane shuffle gives each vector's two pixels their pairs of taps.
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 4 * i));
        __m256i sums[2];
        for (int half = 0; half < 2; ++half) {
            const int32_t p = i + half, q = p + 2;
            const __m256i pixels = TwoWindowsOfBytes(row + 4 * static_cast<ptrdiff_t>(start[p]),
                                                     row + 4 * static_cast<ptrdiff_t>(start[q]));
            const __m256i low_taps = half == 0 ? _mm256_shuffle_epi32(w, 0x00) : _mm256_shuffle_epi32(w, 0xAA);
            const __m256i high_taps = half == 0 ? _mm256_shuffle_epi32(w, 0x55) : _mm256_shuffle_epi32(w, 0xFF);
            sums[half] = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(pixels, first_pairs), low_taps),
                                          _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, second_pairs), high_taps));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_packs_epi32(Finish(sums[0]), Finish(sums[1])));
    }
    if (i < count) Sse2Kernels().horizontal(row, start + i, weights + 4 * i, 4, count - i, out + 4 * i);
}

QTML_AVX2 void Horizontal(const uint8_t* row, const int32_t* start, const int16_t* weights, int32_t taps, int32_t count,
                          int16_t* out) {
    if (taps == 2) return HorizontalBilinear(row, start, weights, count, out);
    if (taps == 4) return HorizontalFourTaps(row, start, weights, count, out);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256i sums[2];
        for (int half = 0; half < 2; ++half) {
            const int32_t first = i + 2 * half, second = first + 1;
            const uint8_t* p = row + 4 * static_cast<ptrdiff_t>(start[first]);
            const uint8_t* q = row + 4 * static_cast<ptrdiff_t>(start[second]);
            const int16_t* wp = weights + static_cast<ptrdiff_t>(first) * taps;
            const int16_t* wq = weights + static_cast<ptrdiff_t>(second) * taps;
            __m256i sum = _mm256_setzero_si256();
            int32_t k = 0;
            for (; k + 2 <= taps; k += 2) {
                const __m256i pair = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(Load32(wp + k))),
                                                             _mm_set1_epi32(Load32(wq + k)), 1);
                sum = _mm256_add_epi32(sum, _mm256_madd_epi16(PairsOfPixels(p + 4 * k, q + 4 * k), pair));
            }
            if (k < taps) {
                const __m256i lone =
                    _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(static_cast<uint16_t>(wp[k]))),
                                            _mm_set1_epi32(static_cast<uint16_t>(wq[k])), 1);
                sum = _mm256_add_epi32(sum, _mm256_madd_epi16(LonePixels(p + 4 * k, q + 4 * k), lone));
            }
            sums[half] = sum;
        }
        StoreFour(out + 4 * i, sums[0], sums[1]);
    }
    if (i < count)
        Sse2Kernels().horizontal(row, start + i, weights + static_cast<ptrdiff_t>(i) * taps, taps, count - i,
                                 out + 4 * i);
}

// Two to four rows, the windows of bilinear, area and bicubic filters: the row pointers and the
// weights held in locals, since the byte output could alias them and would force reloads, and
// sixteen values a step so the sums fit in registers.
template <int kTaps>
QTML_AVX2 int32_t VerticalFewRows(const int16_t* const* rows, const int16_t* weights, int32_t values, uint8_t* out) {
    const int16_t* row[kTaps];
    for (int k = 0; k < kTaps; ++k) row[k] = rows[k];
    const __m256i round = _mm256_set1_epi32(1 << 19);
    const __m256i first = _mm256_set1_epi32((weights[0] & 0xFFFF) | (static_cast<int32_t>(weights[1]) << 16));
    const __m256i second = kTaps == 4 ? _mm256_set1_epi32((weights[2] & 0xFFFF) | (static_cast<int32_t>(weights[3]) << 16))
                                      : _mm256_set1_epi32(kTaps == 3 ? weights[2] & 0xFFFF : 0);
    int32_t v = 0;
    for (; v + 16 <= values; v += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[0] + v));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[1] + v));
        __m256i low = _mm256_add_epi32(round, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), first));
        __m256i high = _mm256_add_epi32(round, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), first));
        if constexpr (kTaps > 2) {
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[2] + v));
            const __m256i d = kTaps == 4 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row[kTaps - 1] + v))
                                         : _mm256_setzero_si256();
            low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(c, d), second));
            high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(c, d), second));
        }
        // Unpacking stays within lanes, so the packed words are in order: 0-7 low, 8-15 high.
        const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(low, 20), _mm256_srai_epi32(high, 20));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v),
                         _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
    }
    return v;
}

QTML_AVX2 void Vertical(const int16_t* const* rows, const int16_t* weights, int32_t taps, int32_t values, uint8_t* out) {
    const __m256i round = _mm256_set1_epi32(1 << 19);
    int32_t v = 0;
    if (taps == 2) v = VerticalFewRows<2>(rows, weights, values, out);
    if (taps == 3) v = VerticalFewRows<3>(rows, weights, values, out);
    if (taps == 4) v = VerticalFewRows<4>(rows, weights, values, out);
    for (; v + 32 <= values; v += 32) {
        __m256i sum[4] = {round, round, round, round};
        int32_t k = 0;
        for (; k + 2 <= taps; k += 2) {
            const __m256i pair =
                _mm256_set1_epi32((weights[k] & 0xFFFF) | (static_cast<int32_t>(weights[k + 1]) << 16));
            for (int half = 0; half < 2; ++half) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + v + 16 * half));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + v + 16 * half));
                sum[2 * half] = _mm256_add_epi32(sum[2 * half], _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair));
                sum[2 * half + 1] =
                    _mm256_add_epi32(sum[2 * half + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair));
            }
        }
        if (k < taps) {
            const __m256i lone = _mm256_set1_epi32(weights[k] & 0xFFFF);
            const __m256i zero = _mm256_setzero_si256();
            for (int half = 0; half < 2; ++half) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + v + 16 * half));
                sum[2 * half] = _mm256_add_epi32(sum[2 * half], _mm256_madd_epi16(_mm256_unpacklo_epi16(a, zero), lone));
                sum[2 * half + 1] =
                    _mm256_add_epi32(sum[2 * half + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(a, zero), lone));
            }
        }
        for (__m256i& s : sum) s = _mm256_srai_epi32(s, 20);
        // Unpacking and packing stay within lanes, so only the last step needs reordering.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(sum[0], sum[1]), _mm256_packs_epi32(sum[2], sum[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + v), _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    for (; v < values; ++v) {
        int32_t sum = 1 << 19;
        for (int32_t k = 0; k < taps; ++k) sum += weights[k] * rows[k][v];
        sum >>= 20;
        out[v] = static_cast<uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
    }
}

QTML_AVX2 inline __m256i Widen16(const uint8_t* at) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// Two rows, the common case of bilinear shrinking, with everything held in registers. Weights of
// one sign that sum to 1 << 14 give (w0 * a + w1 * b + 128) >> 8 = 64 * b + ((w0 * (a - b) + 128) >> 8),
// and one rounding multiply gives the last term exactly, sixteen values at a time in 16-bit
// lanes: ((a - b) << 7) * w0, plus 1 << 14, shifted down by 15.
QTML_AVX2 int32_t VerticalBytesTwoRows(const uint8_t* first, const uint8_t* second, const int16_t* weights,
                                       int32_t values, int16_t* out) {
    int32_t v = 0;
    if (weights[0] >= 0 && weights[1] >= 0 && weights[0] + weights[1] == 1 << kWeightBits) {
        const __m256i weight = _mm256_set1_epi16(weights[0]);
        for (; v + 16 <= values; v += 16) {
            const __m256i a = Widen16(first + v), b = Widen16(second + v);
            const __m256i part = _mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_sub_epi16(a, b), 7), weight);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + v), _mm256_add_epi16(_mm256_slli_epi16(b, 6), part));
        }
        return v;
    }
    const __m256i round = _mm256_set1_epi32(128);
    const __m256i pair = _mm256_set1_epi32((weights[0] & 0xFFFF) | (static_cast<int32_t>(weights[1]) << 16));
    for (; v + 16 <= values; v += 16) {
        const __m256i a = Widen16(first + v), b = Widen16(second + v);
        const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair), round);
        const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair), round);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + v),
                            _mm256_packs_epi32(_mm256_srai_epi32(low, 8), _mm256_srai_epi32(high, 8)));
    }
    return v;
}

QTML_AVX2 void VerticalBytes(const uint8_t* const* rows, const int16_t* weights, int32_t taps, int32_t values,
                             int16_t* out) {
    const __m256i round = _mm256_set1_epi32(128);
    int32_t v = 0;
    if (taps == 2) v = VerticalBytesTwoRows(rows[0], rows[1], weights, values, out);
    // Sixteen values a step: with eight vector registers, wider steps spill.
    for (; v + 16 <= values; v += 16) {
        __m256i low = round, high = round;
        int32_t k = 0;
        for (; k + 2 <= taps; k += 2) {
            const __m256i pair =
                _mm256_set1_epi32((weights[k] & 0xFFFF) | (static_cast<int32_t>(weights[k + 1]) << 16));
            const __m256i a = Widen16(rows[k] + v), b = Widen16(rows[k + 1] + v);
            low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair));
            high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair));
        }
        if (k < taps) {
            const __m256i lone = _mm256_set1_epi32(weights[k] & 0xFFFF);
            const __m256i a = Widen16(rows[k] + v);
            low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, _mm256_setzero_si256()), lone));
            high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, _mm256_setzero_si256()), lone));
        }
        // Widening puts values 0-7 and 8-15 in the two lanes and unpacking stays within them,
        // so packing the low and high sums gives the values back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + v),
                            _mm256_packs_epi32(_mm256_srai_epi32(low, 8), _mm256_srai_epi32(high, 8)));
    }
    for (; v < values; ++v) {
        int32_t sum = 128;
        for (int32_t k = 0; k < taps; ++k) sum += weights[k] * rows[k][v];
        sum >>= 8;
        out[v] = static_cast<int16_t>(sum < INT16_MIN ? INT16_MIN : sum > INT16_MAX ? INT16_MAX : sum);
    }
}

// Sums of four pixels, (i, i + 1) in one vector and (i + 2, i + 3) in the other, one pixel per
// lane, rounded to bytes and stored in order.
QTML_AVX2 inline void StoreFourBytes(uint8_t* out, __m256i first_pair, __m256i second_pair) {
    const __m256i round = _mm256_set1_epi32(1 << 19);
    const __m256i words = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(first_pair, round), 20),
                                             _mm256_srai_epi32(_mm256_add_epi32(second_pair, round), 20));
    // Lane 0 holds pixels i, i + 2 and lane 1 pixels i + 1, i + 3.
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi32(bytes, 0xD8));
}

QTML_AVX2 inline __m256i TwoWindows(const int16_t* first, const int16_t* second) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
}

// (first, second) pixel pairs per channel in each lane.
QTML_AVX2 inline __m256i PairsOfValues(__m256i windows) {
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                           0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm256_shuffle_epi8(windows, order);
}

QTML_AVX2 void HorizontalValuesBilinear(const int16_t* row, const int32_t* start, const int16_t* weights,
                                        int32_t count, uint8_t* out) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256i a = _mm256_madd_epi16(PairsOfValues(TwoWindows(row + 4 * static_cast<ptrdiff_t>(start[i]),
                                                                     row + 4 * static_cast<ptrdiff_t>(start[i + 1]))),
                                            PairsForLanes<0>(weights + 2 * i));
        const __m256i b = _mm256_madd_epi16(PairsOfValues(TwoWindows(row + 4 * static_cast<ptrdiff_t>(start[i + 2]),
                                                                     row + 4 * static_cast<ptrdiff_t>(start[i + 3]))),
                                            PairsForLanes<2>(weights + 2 * i));
        StoreFourBytes(out + 4 * i, a, b);
    }
    if (i < count) Sse2Kernels().horizontal_values(row, start + i, weights + 2 * i, 2, count - i, out + 4 * i);
}

// Four taps: taps 0-1 of a pixel from one load, taps 2-3 from the next.
QTML_AVX2 void HorizontalValuesFourTaps(const int16_t* row, const int32_t* start, const int16_t* weights,
                                        int32_t count, uint8_t* out) {
    const __m256i first_weights = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
    const __m256i second_weights = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256i sums[2];
        for (int half = 0; half < 2; ++half) {
            const int32_t p = i + 2 * half;
            const int16_t* a = row + 4 * static_cast<ptrdiff_t>(start[p]);
            const int16_t* b = row + 4 * static_cast<ptrdiff_t>(start[p + 1]);
            const __m256i w = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 4 * p)));
            sums[half] = _mm256_add_epi32(
                _mm256_madd_epi16(PairsOfValues(TwoWindows(a, b)), _mm256_permutevar8x32_epi32(w, first_weights)),
                _mm256_madd_epi16(PairsOfValues(TwoWindows(a + 8, b + 8)), _mm256_permutevar8x32_epi32(w, second_weights)));
        }
        StoreFourBytes(out + 4 * i, sums[0], sums[1]);
    }
    if (i < count) Sse2Kernels().horizontal_values(row, start + i, weights + 4 * i, 4, count - i, out + 4 * i);
}

QTML_AVX2 void HorizontalValues(const int16_t* row, const int32_t* start, const int16_t* weights, int32_t taps,
                                int32_t count, uint8_t* out) {
    if (taps == 2) return HorizontalValuesBilinear(row, start, weights, count, out);
    if (taps == 4) return HorizontalValuesFourTaps(row, start, weights, count, out);
    Sse2Kernels().horizontal_values(row, start, weights, taps, count, out);
}

// Four pixels out of eight of each row, as 16-bit sums of 2 x 2 blocks, rounded and shifted.
QTML_AVX2 inline __m256i HalvedPairs(const uint8_t* upper, const uint8_t* lower) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower));
    const __m256i low = _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
    const __m256i high = _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
    const __m256i sums = _mm256_add_epi16(_mm256_unpacklo_epi64(low, high), _mm256_unpackhi_epi64(low, high));
    return _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(2)), 2);
}

// Eight pixels out of sixteen of each row, as the SSE2 kernel does four; packing works within
// 128-bit lanes, so the four 64-bit quarters come out in the order 0, 2, 1, 3.
QTML_AVX2 void Halve(const uint8_t* upper, const uint8_t* lower, int32_t count, uint8_t* out) {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t* a = upper + 8 * static_cast<ptrdiff_t>(i);
        const uint8_t* b = lower + 8 * static_cast<ptrdiff_t>(i);
        const __m256i packed = _mm256_packus_epi16(HalvedPairs(a, b), HalvedPairs(a + 32, b + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    if (i < count) Sse2Kernels().halve(upper + 8 * i, lower + 8 * i, count - i, out + 4 * i);
}

constexpr Kernels kAvx2 = {Horizontal, Vertical, VerticalBytes, HorizontalValues, Halve};

}  // namespace

const Kernels* Avx2Kernels() {
    return &kAvx2;
}

}  // namespace qtml_engine
