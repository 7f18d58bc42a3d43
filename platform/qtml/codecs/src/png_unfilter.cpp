/*
 * Turns a filtered PNG row back into pixel bytes by adding to each byte, modulo 256, a prediction
 * made from neighbours already rebuilt. UnfilterRow picks the route: a copy, a 16-byte vector add
 * for kUp, pixel-at-a-time kernels for 3- and 4-byte pixels, or the scalar loop. Rows must go top
 * to bottom, because each finished row is the next one's `previous`; nothing is kept between
 * calls.
 */
#include "png_unfilter.h"

#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

namespace codecs::detail {

namespace {

// UnfilterRow's range check relies on kPaeth being the largest value.
enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Picks the neighbour nearest to a + b - c, ties going to a, then b. With a=10, b=20, c=12 the
// estimate is 18 and the distances are 8, 2 and 6, so b is returned.
inline uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One pixel of 3 or 4 bytes in the low lanes of a vector; stores write exactly the pixel. Three
// bytes are put together in a register: narrow stores read back wide would stall.
template <size_t kBpp>
inline __m128i LoadPixel(const uint8_t* p) {
    uint32_t v;
    if constexpr (kBpp == 4) std::memcpy(&v, p, 4);
    else v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return _mm_cvtsi32_si128(int(v));
}

template <size_t kBpp>
inline void StorePixel(uint8_t* p, __m128i v) {
    const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(v));
    if constexpr (kBpp == 4) {
        std::memcpy(p, &bytes, 4);
    } else {
        // A fourth byte would land past the end of the row on the last pixel.
        p[0] = uint8_t(bytes), p[1] = uint8_t(bytes >> 8), p[2] = uint8_t(bytes >> 16);
    }
}

// The left and upper-left neighbours carry from pixel to pixel in registers; the pixels of a row
// depend on each other, so each step is one pixel, its channels side by side.
template <size_t kBpp>
void Sub(const uint8_t* filtered, uint8_t* out, size_t length) {
    __m128i left = _mm_setzero_si128();
    for (size_t i = 0; i < length; i += kBpp) {
        left = _mm_add_epi8(left, LoadPixel<kBpp>(filtered + i));
        StorePixel<kBpp>(out + i, left);
    }
}

template <size_t kBpp>
void Average(const uint8_t* filtered, const uint8_t* previous, uint8_t* out, size_t length) {
    // Where left and up differ in the low bit their sum is odd and the average was rounded up, so
    // one comes off: 5 and 8 average to 7, corrected to 6.
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (size_t i = 0; i < length; i += kBpp) {
        const __m128i up = LoadPixel<kBpp>(previous + i);
        // Rounded down, where the instruction rounds up.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), one));
        left = _mm_add_epi8(LoadPixel<kBpp>(filtered + i), mean);
        StorePixel<kBpp>(out + i, left);
    }
}

template <size_t kBpp>
void Paeth(const uint8_t* filtered, const uint8_t* previous, uint8_t* out, size_t length) {
    const __m128i zero = _mm_setzero_si128();
    // Differences reach 255 either way and their sum 510, too wide for byte lanes. Zero starts
    // stand for the missing pixels left of the row.
    __m128i a = zero, c = zero;  // left and upper left, in 16-bit lanes
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    for (size_t i = 0; i < length; i += kBpp) {
        const __m128i b = _mm_unpacklo_epi8(LoadPixel<kBpp>(previous + i), zero);
        // The two differences add up to a + b - 2c, which gives pc without a multiplication.
        const __m128i to_a = _mm_sub_epi16(b, c), to_b = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(to_a), pb = abs16(to_b), pc = abs16(_mm_add_epi16(to_a, to_b));
        // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
        const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
        const __m128i b_or_c = _mm_or_si128(_mm_and_si128(not_b, c), _mm_andnot_si128(not_b, b));
        const __m128i predicted = _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
        // The prediction is one of a, b or c, so it is within 0..255 and the saturating pack
        // leaves it unchanged.
        const __m128i x = _mm_add_epi8(LoadPixel<kBpp>(filtered + i), _mm_packus_epi16(predicted, zero));
        StorePixel<kBpp>(out + i, x);
        // The next pixel predicts from the rebuilt value, not the filtered one.
        a = _mm_unpacklo_epi8(x, zero);
        c = b;
    }
}

// kNone and kUp have no case here and would leave `out` unwritten; UnfilterRow deals with them
// first.
template <size_t kBpp>
void Unfilter(uint8_t filter, const uint8_t* filtered, const uint8_t* previous, uint8_t* out, size_t length) {
    switch (filter) {
    case kSub: Sub<kBpp>(filtered, out, length); break;
    case kAverage: Average<kBpp>(filtered, previous, out, length); break;
    case kPaeth: Paeth<kBpp>(filtered, previous, out, length); break;
    }
}

}  // namespace

bool UnfilterRowReference(uint8_t filter, const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
                          size_t length, size_t bpp) {
    for (size_t i = 0; i < length; ++i) {
        // Reads back bytes this loop has already written, so it must run left to right.
        const int a = i >= bpp ? out[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
        int prediction = 0;
        switch (filter) {
        case kNone: break;
        case kSub: prediction = a; break;
        case kUp: prediction = b; break;
        case kAverage: prediction = (a + b) >> 1; break;
        case kPaeth: prediction = PaethPredictor(a, b, c); break;
        default: return false;
        }
        out[i] = uint8_t(filtered[i] + prediction);
    }
    return true;
}

bool UnfilterRow(uint8_t filter, const uint8_t* filtered, const uint8_t* previous, uint8_t* out, size_t length,
                 size_t bpp) {
    if (filter > kPaeth) return false;
    if (filter == kNone) {
        // The copy requires that `filtered` and `out` do not overlap.
        std::memcpy(out, filtered, length);
    } else if (filter == kUp) {
        // kUp uses nothing from its own row, so bytes can be added 16 at a time whatever the pixel
        // size.
        size_t i = 0;
        for (; i + 16 <= length; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filtered + i));
            const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, up));
        }
        // The last 0 to 15 bytes go singly to stay within the row: length 20 takes one vector,
        // then four bytes.
        for (; i < length; ++i) out[i] = uint8_t(filtered[i] + previous[i]);
    } else if (bpp == 3 && length % 3 == 0) {
        // The kernels step by whole pixels; a length of 10 would make the last step touch bytes 9
        // to 11, hence the divisibility test.
        Unfilter<3>(filter, filtered, previous, out, length);
    } else if (bpp == 4 && length % 4 == 0) {
        Unfilter<4>(filter, filtered, previous, out, length);
    } else {
        return UnfilterRowReference(filter, filtered, previous, out, length, bpp);
    }
    return true;
}

}  // namespace codecs::detail
