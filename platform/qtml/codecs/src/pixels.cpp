// Row conversions between the engine's A, R, G, B words and the formats' byte orders.
// SSE2 is the baseline; the three- and four-byte shuffles use SSSE3 where the processor has it.
#include "internal.h"

#include <emmintrin.h>
#include <tmmintrin.h>

namespace codecs::detail {

namespace {

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// 16 source bytes give 12 destination bytes; the last group stops short so no store passes the
// end. Returns the AND of every source word, whose low byte is 0xFF when all were opaque.
__attribute__((target("ssse3"))) uint32_t Shuffle4To3Ssse3(const uint8_t* source, uint8_t* destination,
                                                           int32_t count, __m128i mask, int32_t& done) {
    __m128i all = _mm_set1_epi32(-1);
    int32_t i = 0;
    for (; i + 6 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
        all = _mm_and_si128(all, v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 3 * i), _mm_shuffle_epi8(v, mask));
    }
    done = i;
    all = _mm_and_si128(all, _mm_shuffle_epi32(all, 0x4E));
    return uint32_t(_mm_cvtsi128_si32(_mm_and_si128(all, _mm_shuffle_epi32(all, 0xB1))));
}

// Three of the four bytes of each word to `destination`, in the order of `order`; the plain
// path for processors without SSSE3 and for the last pixels.
bool Shuffle4To3(const uint8_t* source, uint8_t* destination, int32_t count, const int (&order)[3], __m128i mask) {
    uint32_t all = 0xFF;
    int32_t i = 0;
    if (HasSsse3()) all = Shuffle4To3Ssse3(source, destination, count, mask, i);
    for (; i < count; ++i) {
        all &= source[4 * i];
        destination[3 * i] = source[4 * i + order[0]];
        destination[3 * i + 1] = source[4 * i + order[1]];
        destination[3 * i + 2] = source[4 * i + order[2]];
    }
    return (all & 0xFF) == 0xFF;
}

__attribute__((target("ssse3"))) void Shuffle3To4Ssse3(const uint8_t* source, uint8_t* destination, int32_t count,
                                                       __m128i mask, int32_t& done) {
    const __m128i alpha = _mm_set1_epi32(0xFF);
    int32_t i = 0;
    // A 16-byte load covers 5 and a third pixels; use 4 and stay inside the row.
    for (; i + 6 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * i));
        v = _mm_or_si128(_mm_shuffle_epi8(v, mask), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i), v);
    }
    done = i;
}

}  // namespace

void ArgbToRgba(const uint8_t* source, uint8_t* destination, int32_t count) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
        v = _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i), v);
    }
    for (; i < count; ++i) {
        const uint8_t* s = source + 4 * i;
        uint8_t a = s[0], r = s[1], g = s[2], b = s[3];
        uint8_t* d = destination + 4 * i;
        d[0] = r, d[1] = g, d[2] = b, d[3] = a;
    }
}

void RgbaToArgb(const uint8_t* source, uint8_t* destination, int32_t count) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
        v = _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i), v);
    }
    for (; i < count; ++i) {
        const uint8_t* s = source + 4 * i;
        uint8_t r = s[0], g = s[1], b = s[2], a = s[3];
        uint8_t* d = destination + 4 * i;
        d[0] = a, d[1] = r, d[2] = g, d[3] = b;
    }
}

// A, R, G, B and B, G, R, A are each other's byte reversal.
static void Reverse4(const uint8_t* source, uint8_t* destination, int32_t count) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 4 * i), v);
    }
    for (; i < count; ++i) {
        const uint8_t* s = source + 4 * i;
        uint8_t b0 = s[0], b1 = s[1], b2 = s[2], b3 = s[3];
        uint8_t* d = destination + 4 * i;
        d[0] = b3, d[1] = b2, d[2] = b1, d[3] = b0;
    }
}

void ArgbToBgra(const uint8_t* source, uint8_t* destination, int32_t count) { Reverse4(source, destination, count); }
void BgraToArgb(const uint8_t* source, uint8_t* destination, int32_t count) { Reverse4(source, destination, count); }

bool ArgbToRgb(const uint8_t* source, uint8_t* destination, int32_t count) {
    return Shuffle4To3(source, destination, count, {1, 2, 3},
                       _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1));
}

bool ArgbToBgr(const uint8_t* source, uint8_t* destination, int32_t count) {
    return Shuffle4To3(source, destination, count, {3, 2, 1},
                       _mm_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1));
}

void BgrToArgb(const uint8_t* source, uint8_t* destination, int32_t count) {
    int32_t i = 0;
    if (HasSsse3())
        Shuffle3To4Ssse3(source, destination, count,
                         _mm_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9), i);
    for (; i < count; ++i) {
        uint8_t* d = destination + 4 * i;
        d[0] = 0xFF, d[1] = source[3 * i + 2], d[2] = source[3 * i + 1], d[3] = source[3 * i];
    }
}

void RgbToArgb(const uint8_t* source, uint8_t* destination, int32_t count) {
    int32_t i = 0;
    if (HasSsse3())
        Shuffle3To4Ssse3(source, destination, count,
                         _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11), i);
    for (; i < count; ++i) {
        uint8_t red = source[3 * i], green = source[3 * i + 1], blue = source[3 * i + 2];
        uint8_t* d = destination + 4 * i;
        d[0] = 0xFF, d[1] = red, d[2] = green, d[3] = blue;
    }
}

void CmykToArgb(uint8_t* pixels, int32_t count, bool inverted) {
    const uint8_t flip = inverted ? 0xFF : 0;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + 4 * i;
        uint32_t c = p[0] ^ flip, m = p[1] ^ flip, y = p[2] ^ flip, k = p[3] ^ flip;
        p[0] = 0xFF, p[1] = InkToRgb(c, k), p[2] = InkToRgb(m, k), p[3] = InkToRgb(y, k);
    }
}

}  // namespace codecs::detail
