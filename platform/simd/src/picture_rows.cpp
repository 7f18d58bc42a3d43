#include "simd/picture_rows.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

namespace simd {
namespace {

using L = PictureRowLayout;

constexpr int BytesOut(L layout) { return layout == L::Bgr ? 3 : 4; }

// colour × alpha / 255, rounded to nearest, exactly, for every pair of bytes.
uint8_t Premultiplied(uint8_t colour, uint8_t alpha) {
    const uint32_t product = uint32_t{colour} * alpha + 128;
    return static_cast<uint8_t>((product + (product >> 8)) >> 8);
}

// The reference: one pixel at a time, blue, green, red, then alpha where the layout has room.
template <L layout>
void RowScalar(const uint8_t* source, uint8_t* destination, int32_t pixels) {
    for (int32_t i = 0; i < pixels; ++i, source += 4, destination += BytesOut(layout)) {
        if constexpr (layout == L::PremultipliedBgra) {
            destination[0] = Premultiplied(source[3], source[0]);
            destination[1] = Premultiplied(source[2], source[0]);
            destination[2] = Premultiplied(source[1], source[0]);
            destination[3] = source[0];
            continue;
        }
        destination[0] = source[3];
        destination[1] = source[2];
        destination[2] = source[1];
        if constexpr (layout == L::Bgra) destination[3] = source[0];
        if constexpr (layout == L::BgraHalfAlpha) destination[3] = static_cast<uint8_t>(source[0] >> 1);
    }
}

void Put(uint8_t* destination, __m128i value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), value); }

// Alpha is the top byte of each 32-bit lane once the bytes are reversed.
__m128i HalveAlpha(__m128i bgra) {
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    return _mm_or_si128(_mm_and_si128(bgra, colour), _mm_andnot_si128(colour, _mm_srli_epi32(bgra, 1)));
}

// x / 255 rounded to nearest, for x = colour × alpha: (x + 128) × 257 / 65536, exact for every
// product of two bytes, and a multiply-high where dividing would take a shift, an add and a
// shift more.
__m128i Divide255Sse2(__m128i products) {
    return _mm_mulhi_epu16(_mm_add_epi16(products, _mm_set1_epi16(128)), _mm_set1_epi16(257));
}

// B G R A bytes of four pixels, colour multiplied by alpha as Premultiplied does, two channels
// of a pixel a 32-bit lane: blue and red as its 16-bit halves, then green and alpha, alpha
// multiplied by 255, which leaves it as it is.
__m128i PremultiplySse2(__m128i bgra) {
    const __m128i low_bytes = _mm_set1_epi32(0x00FF00FF);
    const __m128i alpha = _mm_srli_epi32(bgra, 24);
    const __m128i blue_red_factor = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
    const __m128i green_alpha_factor = _mm_or_si128(alpha, _mm_set1_epi32(0x00FF0000));
    const __m128i blue_red = Divide255Sse2(_mm_mullo_epi16(_mm_and_si128(bgra, low_bytes), blue_red_factor));
    const __m128i green_alpha =
        Divide255Sse2(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(bgra, 8), low_bytes), green_alpha_factor));
    return _mm_or_si128(blue_red, _mm_slli_epi32(green_alpha, 8));
}

__m128i ReverseBytesSse2(__m128i value) {
    value = _mm_shufflehi_epi16(_mm_shufflelo_epi16(value, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(value, 8), _mm_srli_epi16(value, 8));
}

template <L layout>
void Row4Sse2(const uint8_t* source, uint8_t* destination, int32_t pixels) {
    int32_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        __m128i value = ReverseBytesSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i)));
        if constexpr (layout == L::BgraHalfAlpha) value = HalveAlpha(value);
        if constexpr (layout == L::PremultipliedBgra) value = PremultiplySse2(value);
        Put(destination + 4 * i, value);
    }
    RowScalar<layout>(source + 4 * i, destination + 4 * i, pixels - i);
}

// Sixteen pixels a round, one byte shuffle per four. Plain stores: streaming ones were measured
// no faster for these rows, even for pictures far larger than the cache.
template <L layout>
__attribute__((target("ssse3"))) void Row4Ssse3(const uint8_t* source, uint8_t* destination, int32_t pixels) {
    const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    int32_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(source + 4 * i);
        for (int part = 0; part < 4; ++part) {
            __m128i value = _mm_shuffle_epi8(_mm_loadu_si128(from + part), order);
            if constexpr (layout == L::BgraHalfAlpha) value = HalveAlpha(value);
            if constexpr (layout == L::PremultipliedBgra) value = PremultiplySse2(value);
            Put(destination + 4 * i + 16 * part, value);
        }
    }
    Row4Sse2<layout>(source + 4 * i, destination + 4 * i, pixels - i);
}

__attribute__((target("avx2"))) __m256i Divide255Avx2(__m256i products) {
    return _mm256_mulhi_epu16(_mm256_add_epi16(products, _mm256_set1_epi16(128)), _mm256_set1_epi16(257));
}

// PremultiplySse2 on eight pixels.
__attribute__((target("avx2"))) __m256i PremultiplyAvx2(__m256i bgra) {
    const __m256i low_bytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i alpha = _mm256_srli_epi32(bgra, 24);
    const __m256i blue_red_factor = _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16));
    const __m256i green_alpha_factor = _mm256_or_si256(alpha, _mm256_set1_epi32(0x00FF0000));
    const __m256i blue_red =
        Divide255Avx2(_mm256_mullo_epi16(_mm256_and_si256(bgra, low_bytes), blue_red_factor));
    const __m256i green_alpha = Divide255Avx2(
        _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(bgra, 8), low_bytes), green_alpha_factor));
    return _mm256_or_si256(blue_red, _mm256_slli_epi32(green_alpha, 8));
}

// Thirty-two pixels a round; the byte shuffle works within each half of the register, where
// every pixel lies whole.
__attribute__((target("avx2"))) void RowPremultipliedAvx2(const uint8_t* source, uint8_t* destination,
                                                          int32_t pixels) {
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                                           5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    int32_t i = 0;
    for (; i + 32 <= pixels; i += 32) {
        const auto* from = reinterpret_cast<const __m256i*>(source + 4 * i);
        auto* to = reinterpret_cast<__m256i*>(destination + 4 * i);
        for (int part = 0; part < 4; ++part)
            _mm256_storeu_si256(to + part, PremultiplyAvx2(_mm256_shuffle_epi8(_mm256_loadu_si256(from + part), order)));
    }
    Row4Ssse3<L::PremultipliedBgra>(source + 4 * i, destination + 4 * i, pixels - i);
}

// Sixteen pixels a round: four shuffles to twelve bytes each, then packed into three stores.
__attribute__((target("ssse3"))) void RowBgrSsse3(const uint8_t* source, uint8_t* destination, int32_t pixels) {
    const __m128i pack = _mm_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1);
    int32_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(source + 4 * i);
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(from), pack);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(from + 1), pack);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(from + 2), pack);
        const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128(from + 3), pack);
        uint8_t* to = destination + 3 * i;
        Put(to, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        Put(to + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        Put(to + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    RowScalar<L::Bgr>(source + 4 * i, destination + 3 * i, pixels - i);
}

PictureRowFunction Choose(L layout, Level level) {
    switch (SupportedLevel(level)) {
    case Level::Avx2:
        // The other layouts are copies at memory speed with the narrower registers already.
        if (layout == L::PremultipliedBgra) return &RowPremultipliedAvx2;
        [[fallthrough]];
    case Level::Ssse3:
        switch (layout) {
        case L::Bgra: return &Row4Ssse3<L::Bgra>;
        case L::PremultipliedBgra: return &Row4Ssse3<L::PremultipliedBgra>;
        case L::BgraHalfAlpha: return &Row4Ssse3<L::BgraHalfAlpha>;
        case L::Bgr: return &RowBgrSsse3;
        }
        break;
    case Level::Sse2:
        switch (layout) {
        case L::Bgra: return &Row4Sse2<L::Bgra>;
        case L::PremultipliedBgra: return &Row4Sse2<L::PremultipliedBgra>;
        case L::BgraHalfAlpha: return &Row4Sse2<L::BgraHalfAlpha>;
        case L::Bgr: return &RowScalar<L::Bgr>;  // without a byte shuffle, packing does not pay
        }
        break;
    default: break;
    }
    switch (layout) {
    case L::Bgra: return &RowScalar<L::Bgra>;
    case L::PremultipliedBgra: return &RowScalar<L::PremultipliedBgra>;
    case L::BgraHalfAlpha: return &RowScalar<L::BgraHalfAlpha>;
    case L::Bgr: return &RowScalar<L::Bgr>;
    }
    return nullptr;
}

}  // namespace

PictureRowFunction PictureRowFor(PictureRowLayout layout, Level level) { return Choose(layout, level); }

}  // namespace simd
