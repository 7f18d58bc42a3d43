// SSE2 kernels of the 8-bit path; the same arithmetic as the scalar ones, four channels of a
// pixel at a time through pmaddwd on pairs of taps.
#include <emmintrin.h>

#include <cstring>

#include "resample.h"

namespace qtml_engine {
namespace {

// Goes through memcpy so the address needs no alignment; it fetches either one pixel's four bytes
// or two neighbouring 16-bit weights, the first in the low half.
int32_t Load32(const void* at) {
    int32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// Two adjacent pixels as (first, second) 16-bit pairs per channel.
__m128i PairOfPixels(const uint8_t* at) {
    // The load takes exactly eight bytes. Interleaving them with themselves shifted by one pixel
    // sets each channel of the first pixel beside the same channel of the second, so pmaddwd with
    // (w0, w1) gives p0*w0 + p1*w1 for four channels at once.
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(bytes, _mm_srli_si128(bytes, 4)), _mm_setzero_si128());
}

// One pixel as (pixel, 0) pairs.
__m128i LonePixel(const uint8_t* at) {
    // Only four bytes are read, so an odd last tap never touches the pixel after its window.
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(Load32(at)), zero), zero);
}

// Closes a first pass: rounds to nearest and drops 8 bits, leaving fraction bits for the second
// pass, which drops 20. With weights that sum to 16384, a flat 255 becomes (255*16384 + 128) >> 8
// = 16320, and the second pass turns 16320*16384 back into 255.
__m128i Finish(__m128i sum) {
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(128)), 8);
}

// Two-tap case of Horizontal: one pair load covers a column's whole window, so there is no tap
// loop and two columns fill each store.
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
        // Stores eight bytes, one pixel of four values, so an odd last column does not write past
        // the end of out.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packs_epi32(Finish(sum), Finish(sum)));
    }
}

// Filters one source row into four 16-bit values per column. start holds pixel indices into row,
// and weights holds taps entries for each column in turn. The results keep their extra fraction
// bits and are meant for Vertical, not for display.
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
        // With an odd tap count the last pixel is paired with zeros; a pair load here would read
        // four bytes beyond the window, possibly beyond the row.
        if (k < taps)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(LonePixel(pixel + 4 * k), _mm_set1_epi32(static_cast<uint16_t>(w[k]))));
        const __m128i result = Finish(sum);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packs_epi32(result, result));
    }
}

// Second pass after Horizontal: blends taps rows of 16-bit values into bytes. values counts
// channels, not pixels, so callers pass four times the pixel count.
void Vertical(const int16_t* const* rows, const int16_t* weights, int32_t taps, int32_t values, uint8_t* out) {
    // Half of 1 << 20, added up front so that the final shift by 20 rounds to nearest.
    const __m128i round = _mm_set1_epi32(1 << 19);
    int32_t v = 0;
    for (; v + 16 <= values; v += 16) {
        __m128i sum[4] = {round, round, round, round};
        int32_t k = 0;
        for (; k + 2 <= taps; k += 2) {
            // The mask matters for negative weights. For the pair (-1, 2) it gives 0x0002FFFF;
            // without it the sign bits of -1 would overwrite the upper weight and give 0xFFFFFFFF.
            const __m128i pair = _mm_set1_epi32((weights[k] & 0xFFFF) | (static_cast<int32_t>(weights[k + 1]) << 16));
            for (int half = 0; half < 2; ++half) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + v + 8 * half));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + v + 8 * half));
                // Low and high interleaves go to consecutive sums, four values each, so the packs
                // after the loop put all sixteen back in their original order.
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
        // The shift is arithmetic, so a sum pulled below zero by negative weights stays negative
        // and the unsigned pack clamps it to 0; one above 255 becomes 255.
        for (__m128i& s : sum) s = _mm_srai_epi32(s, 20);
        const __m128i bytes =
            _mm_packus_epi16(_mm_packs_epi32(sum[0], sum[1]), _mm_packs_epi32(sum[2], sum[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v), bytes);
    }
    // Up to fifteen values remain. The rounding, shift and clamp must stay equal to the vector
    // loop's, or the right edge would differ from the rest of the row.
    for (; v < values; ++v) {
        int32_t sum = 1 << 19;
        for (int32_t k = 0; k < taps; ++k) sum += weights[k] * rows[k][v];
        sum >>= 20;
        out[v] = static_cast<uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
    }
}

// Sixteen bytes of a row as two vectors of 16-bit values.
void Widen(const uint8_t* at, __m128i* low, __m128i* high) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    *low = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
    *high = _mm_unpackhi_epi8(bytes, _mm_setzero_si128());
}

// First pass when rows are blended before columns. It drops 8 bits as Finish does, so
// HorizontalValues can take its output with the same final shift of 20.
void VerticalBytes(const uint8_t* const* rows, const int16_t* weights, int32_t taps, int32_t values, int16_t* out) {
    const __m128i round = _mm_set1_epi32(128);
    int32_t v = 0;
    for (; v + 16 <= values; v += 16) {
        __m128i sum[4] = {round, round, round, round};
        int32_t k = 0;
        for (; k + 2 <= taps; k += 2) {
            const __m128i pair = _mm_set1_epi32((weights[k] & 0xFFFF) | (static_cast<int32_t>(weights[k + 1]) << 16));
            __m128i a[2], b[2];
            Widen(rows[k] + v, &a[0], &a[1]);
            Widen(rows[k + 1] + v, &b[0], &b[1]);
            for (int half = 0; half < 2; ++half) {
                sum[2 * half] = _mm_add_epi32(sum[2 * half], _mm_madd_epi16(_mm_unpacklo_epi16(a[half], b[half]), pair));
                sum[2 * half + 1] =
                    _mm_add_epi32(sum[2 * half + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a[half], b[half]), pair));
            }
        }
        if (k < taps) {
            const __m128i lone = _mm_set1_epi32(weights[k] & 0xFFFF);
            const __m128i zero = _mm_setzero_si128();
            __m128i a[2];
            Widen(rows[k] + v, &a[0], &a[1]);
            for (int half = 0; half < 2; ++half) {
                sum[2 * half] = _mm_add_epi32(sum[2 * half], _mm_madd_epi16(_mm_unpacklo_epi16(a[half], zero), lone));
                sum[2 * half + 1] =
                    _mm_add_epi32(sum[2 * half + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a[half], zero), lone));
            }
        }
        for (__m128i& s : sum) s = _mm_srai_epi32(s, 8);
        // The signed pack keeps values below zero or above white for the second pass; only what
        // exceeds 16 bits is saturated, and the scalar tail clamps to the same limits.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v), _mm_packs_epi32(sum[0], sum[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + v + 8), _mm_packs_epi32(sum[2], sum[3]));
    }
    for (; v < values; ++v) {
        int32_t sum = 128;
        for (int32_t k = 0; k < taps; ++k) sum += weights[k] * rows[k][v];
        sum >>= 8;
        out[v] = static_cast<int16_t>(sum < INT16_MIN ? INT16_MIN : sum > INT16_MAX ? INT16_MAX : sum);
    }
}

// Two adjacent pixels of 16-bit values as (first, second) pairs per channel.
__m128i PairOfValues(const int16_t* at) {
    const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
}

// One pixel's four values as (value, 0) pairs, reading eight bytes so that an odd last tap stays
// inside its window.
__m128i LoneValue(const int16_t* at) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), _mm_setzero_si128());
}

// Filters one destination pixel and returns four 32-bit channels, already rounded and shifted but
// not clamped; the caller's packs do the clamping.
inline __m128i ValueSum(const int16_t* pixel, const int16_t* w, int32_t taps) {
    __m128i sum = _mm_set1_epi32(1 << 19);
    int32_t k = 0;
    for (; k + 2 <= taps; k += 2)
        sum = _mm_add_epi32(sum, _mm_madd_epi16(PairOfValues(pixel + 4 * k), _mm_set1_epi32(Load32(w + k))));
    if (k < taps)
        sum = _mm_add_epi32(sum, _mm_madd_epi16(LoneValue(pixel + 4 * k), _mm_set1_epi32(static_cast<uint16_t>(w[k]))));
    return _mm_srai_epi32(sum, 20);
}

// Second pass after VerticalBytes. start counts pixels from the beginning of row, so when row
// holds only part of the source columns the caller must rebase the indices first.
void HorizontalValues(const int16_t* row, const int32_t* start, const int16_t* weights, int32_t taps, int32_t count,
                      uint8_t* out) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i sum[4];
        for (int p = 0; p < 4; ++p)
            sum[p] = ValueSum(row + 4 * static_cast<ptrdiff_t>(start[i + p]), weights + static_cast<ptrdiff_t>(i + p) * taps,
                              taps);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum[0], sum[1]), _mm_packs_epi32(sum[2], sum[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), bytes);
    }
    // Up to three pixels remain; each is packed to four bytes and only those are written, leaving
    // whatever follows in out untouched.
    for (; i < count; ++i) {
        const __m128i sum =
            ValueSum(row + 4 * static_cast<ptrdiff_t>(start[i]), weights + static_cast<ptrdiff_t>(i) * taps, taps);
        const __m128i words = _mm_packs_epi32(sum, sum);
        const int32_t pixel = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out + 4 * i, &pixel, 4);
    }
}

// Four pixels out of eight of each row: the rows added in 16-bit lanes, then neighbours.
void Halve(const uint8_t* upper, const uint8_t* lower, int32_t count, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    // Two pixels out of four from each row, as 16-bit sums in the low and high halves.
    auto pairs = [&](__m128i a, __m128i b) {
        // Sixteen-bit lanes suffice: four bytes plus the rounding term reach at most 4*255 + 2 =
        // 1022.
        const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        // The 64-bit unpacks gather pixels 0 and 2 in one vector and 1 and 3 in the other, so one
        // addition sums both neighbouring pairs.
        const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(low, high), _mm_unpackhi_epi64(low, high));
        // Rounds halves up: 10, 10, 11 and 11 sum to 42, and (42 + 2) >> 2 = 11.
        return _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
    };
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const uint8_t* a = upper + 8 * static_cast<ptrdiff_t>(i);
        const uint8_t* b = lower + 8 * static_cast<ptrdiff_t>(i);
        const __m128i first = pairs(load(a), load(b)), second = pairs(load(a + 16), load(b + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packus_epi16(first, second));
    }
    // The last one to three pixels go to the scalar kernel, with eight source bytes per row and
    // four output bytes for each pixel already done.
    if (i < count) HalveScalar(upper + 8 * i, lower + 8 * i, count - i, out + 4 * i);
}

// The initialisers are positional and must follow the member order of Kernels. Horizontal pairs
// with Vertical and VerticalBytes with HorizontalValues; a change to one pass's shift needs the
// matching change in its partner.
constexpr Kernels kSse2 = {Horizontal, Vertical, VerticalBytes, HorizontalValues, Halve};

}  // namespace

// The table is a constant with static lifetime, so callers may hold the reference.
const Kernels& Sse2Kernels() {
    return kSse2;
}

}  // namespace qtml_engine
