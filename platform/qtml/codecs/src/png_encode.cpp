// PNG export: rows filtered here (one filter per row chosen by the smallest sum of absolute
// differences, as libpng does) and compressed in one call with libdeflate.
#include "deflate_literals.h"
#include "internal.h"

#include <algorithm>
#include <memory>
#include <new>

#include <emmintrin.h>
#include <libdeflate.h>

namespace codecs::detail {

namespace {

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Rows carry 16 zero bytes in front so the left neighbour of the first pixel reads as 0.
constexpr size_t kPad = 16;

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// |x| of each byte taken as signed, summed.
inline __m128i Cost(__m128i sum, __m128i filtered) {
    __m128i magnitude = _mm_min_epu8(filtered, _mm_sub_epi8(_mm_setzero_si128(), filtered));
    return _mm_add_epi64(sum, _mm_sad_epu8(magnitude, _mm_setzero_si128()));
}

inline __m128i AverageFloor(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m128i PaethHalf(__m128i a, __m128i b, __m128i c) {
    __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
    __m128i pc = _mm_add_epi16(pa, pb);
    auto abs16 = [](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); };
    pa = abs16(pa), pb = abs16(pb), pc = abs16(pc);
    __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i not_b = _mm_cmpgt_epi16(pb, pc);
    __m128i b_or_c = _mm_or_si128(_mm_and_si128(not_b, c), _mm_andnot_si128(not_b, b));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

inline __m128i PaethPredict(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    __m128i low = PaethHalf(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    __m128i high = PaethHalf(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(low, high);
}

// Filtered byte i of the row: current minus prediction. `bpp` is the pixel size in bytes.
inline __m128i Filtered(Filter filter, const uint8_t* current, const uint8_t* previous, size_t i, size_t bpp) {
    __m128i x = Load(current + i);
    switch (filter) {
    case kNone: return x;
    case kSub: return _mm_sub_epi8(x, Load(current + i - bpp));
    case kUp: return _mm_sub_epi8(x, Load(previous + i));
    case kAverage: return _mm_sub_epi8(x, AverageFloor(Load(current + i - bpp), Load(previous + i)));
    case kPaeth:
        return _mm_sub_epi8(x, PaethPredict(Load(current + i - bpp), Load(previous + i), Load(previous + i - bpp)));
    }
    return x;
}

// Rows are padded at the end to a multiple of 16 as well, so whole vectors can be read; the
// cost of the bytes past the row is discounted by clearing them in every filter's output.
uint64_t RowCost(Filter filter, const uint8_t* current, const uint8_t* previous, size_t length, size_t bpp) {
    __m128i sum = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= length; i += 16) sum = Cost(sum, Filtered(filter, current, previous, i, bpp));
    if (i < length) {
        alignas(16) uint8_t keep[32] = {};
        std::memset(keep, 0xFF, length - i);
        sum = Cost(sum, _mm_and_si128(Filtered(filter, current, previous, i, bpp), Load(keep)));
    }
    uint64_t parts[2];
    std::memcpy(parts, &sum, 16);
    return parts[0] + parts[1];
}

void WriteRow(Filter filter, const uint8_t* current, const uint8_t* previous, size_t length, size_t bpp,
              uint8_t* out) {
    out[0] = filter;
    size_t i = 0;
    for (; i + 16 <= length; i += 16) Store(out + 1 + i, Filtered(filter, current, previous, i, bpp));
    if (i < length) {
        alignas(16) uint8_t last[16];
        Store(last, Filtered(filter, current, previous, i, bpp));
        std::memcpy(out + 1 + i, last, length - i);
    }
}

void PutChunkHeader(uint8_t* at, uint32_t length, const char* type) {
    PutBe32(at, length);
    std::memcpy(at + 4, type, 4);
}

void PutChunkCrc(uint8_t* chunk, uint32_t length) {
    PutBe32(chunk + 8 + length, libdeflate_crc32(0, chunk + 4, length + 4));
}

struct Compressor {
    libdeflate_compressor* handle;
    ~Compressor() {
        if (handle) libdeflate_free_compressor(handle);
    }
};

// Photographs leave little for back-references once filtered; there, literal-only blocks are as
// small and several times faster. Decided on a few bands of rows compressed both ways, the
// matches found at the fastest level: it decides as the slower levels do at a fraction of
// their time.
bool LiteralsSuffice(const uint8_t* filtered, int32_t rows, size_t row_size) {
    constexpr int32_t kBands = 8, kBandRows = 16;
    if (size_t(rows) * row_size < (size_t(1) << 20) || rows < kBands * kBandRows) return false;
    Compressor trial{libdeflate_alloc_compressor(1)};
    if (!trial.handle) return false;
    std::vector<uint8_t> sample, packed;
    try {
        sample.reserve(size_t(kBands) * kBandRows * row_size);
        for (int32_t band = 0; band < kBands; ++band) {
            const uint8_t* first = filtered + size_t(rows / kBands * band) * row_size;
            sample.insert(sample.end(), first, first + size_t(kBandRows) * row_size);
        }
        packed.resize(libdeflate_zlib_compress_bound(trial.handle, sample.size()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t with_matches = libdeflate_zlib_compress(trial.handle, sample.data(), sample.size(), packed.data(), packed.size());
    size_t literal_only = LiteralBlockEstimate(sample.data(), sample.size());
    return with_matches > 0 && literal_only * 100 <= with_matches * 101;
}

// Every row converted and filtered into `filtered` (one filter byte, then the row). The RGB form
// stops, setting `translucent`, at the first row that is not opaque.
Error FilterRows(PixelView source, Channels channels, bool adaptive, uint8_t* filtered, bool& translucent) {
    const size_t bpp = channels == Channels::Rgba ? 4 : 3;
    const size_t length = size_t(source.width) * bpp;
    std::vector<uint8_t> rows;
    try {
        rows.resize(2 * (kPad + length + 16));
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
    uint8_t* previous = rows.data() + kPad;
    uint8_t* current = previous + length + 16 + kPad;
    static constexpr Filter kFilters[] = {kNone, kSub, kUp, kAverage, kPaeth};
    for (int32_t y = 0; y < source.height; ++y) {
        if (channels == Channels::Rgba) {
            ArgbToRgba(Row(source, y), current, source.width);
        } else if (!ArgbToRgb(Row(source, y), current, source.width)) {
            translucent = true;
            return Error::Ok;
        }
        Filter best = kSub;
        if (adaptive) {
            uint64_t best_cost = UINT64_MAX;
            for (Filter filter : kFilters) {
                uint64_t cost = RowCost(filter, current, previous, length, bpp);
                if (cost < best_cost) best_cost = cost, best = filter;
            }
        }
        WriteRow(best, current, previous, length, bpp, filtered + size_t(y) * (length + 1));
        std::swap(previous, current);
    }
    return Error::Ok;
}

}  // namespace

Error PngEncode(PixelView source, int32_t quality, Output output) {
    const int level = quality >= 768 ? 6 : quality >= 512 ? 4 : quality >= 256 ? 2 : 1;
    const bool adaptive = quality >= 256;
    // Scratch that every byte of is written before it is read; not cleared first. Sized for RGB,
    // and made again for RGBA only when the image turns out not to be opaque.
    const auto filtered_bytes = [&](size_t bpp) { return (size_t(source.width) * bpp + 1) * source.height; };
    std::unique_ptr<uint8_t[]> filtered(new (std::nothrow) uint8_t[filtered_bytes(3)]);
    if (!filtered) return Error::OutOfMemory;
    Channels channels = Channels::Rgb;
    bool translucent = false;
    Error error = FilterRows(source, channels, adaptive, filtered.get(), translucent);
    if (error == Error::Ok && translucent) {
        channels = Channels::Rgba;
        filtered.reset(new (std::nothrow) uint8_t[filtered_bytes(4)]);
        if (!filtered) return Error::OutOfMemory;
        error = FilterRows(source, channels, adaptive, filtered.get(), translucent);
    }
    if (error != Error::Ok) return error;
    const size_t row_size = size_t(source.width) * (channels == Channels::Rgba ? 4 : 3) + 1;
    const size_t filtered_size = row_size * size_t(source.height);

    Compressor compressor{libdeflate_alloc_compressor(level)};
    if (!compressor.handle) return Error::OutOfMemory;
    const bool literals = LiteralsSuffice(filtered.get(), source.height, row_size);
    const size_t bound = literals ? LiteralZlibBound(filtered_size)
                                  : libdeflate_zlib_compress_bound(compressor.handle, filtered_size);
    if (bound > 0x7FFFFFFFu) return Error::TooLarge;

    // Signature, IHDR and the IDAT header, the stream, then the IDAT CRC and IEND: compressed
    // straight into the output, which is trimmed to what the stream took.
    constexpr size_t kHead = 8 + 25 + 8, kTail = 4 + 12;
    Writer out(output);
    uint8_t* head = out.Reserve(kHead + bound + kTail);
    if (!head) return Error::OutOfMemory;
    uint8_t* stream = head + kHead;
    size_t compressed_size = literals ? LiteralZlibCompress(filtered.get(), filtered_size, stream)
                                      : libdeflate_zlib_compress(compressor.handle, filtered.get(), filtered_size,
                                                                 stream, bound);
    if (compressed_size == 0) return Error::EncodeFailed;
    filtered.reset();

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(head, kSignature, 8);
    uint8_t* header = head + 8;
    PutChunkHeader(header, 13, "IHDR");
    PutBe32(header + 8, uint32_t(source.width));
    PutBe32(header + 12, uint32_t(source.height));
    header[16] = 8;                                   // bits per sample
    header[17] = channels == Channels::Rgba ? 6 : 2;  // RGBA or RGB
    header[18] = header[19] = header[20] = 0;         // deflate, adaptive filters, not interlaced
    PutChunkCrc(header, 13);
    PutChunkHeader(head + 33, uint32_t(compressed_size), "IDAT");
    // The chunk CRC covers the type and the data.
    uint8_t* tail = stream + compressed_size;
    PutBe32(tail, libdeflate_crc32(libdeflate_crc32(0, head + 37, 4), stream, compressed_size));
    PutChunkHeader(tail + 4, 0, "IEND");
    PutChunkCrc(tail + 4, 0);
    out.Commit(kHead + compressed_size + kTail);
    out.Finish();
    return Error::Ok;
}

}  // namespace codecs::detail
