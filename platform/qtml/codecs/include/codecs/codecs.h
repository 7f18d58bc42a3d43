// Image codecs under the engine's graphics exporter and importer components.
//
// Pixels cross this interface as 32-bit words in the engine's byte order: byte 0 alpha, then
// red, green, blue; rows top to bottom, `row_bytes` apart. Import is two calls: ReadHeader
// (header only, nothing the size of the image is allocated) and Decode straight into a
// caller-supplied buffer of exactly the reported size. Export takes the same view.
//
// Quality (0..1024, QuickTime's codec scale; 1024 is the default and the best):
//   JPEG  libjpeg quality = round(quality * 100 / 1024), at least 1; chroma 4:4:4 from 768
//         (high) up, 4:2:2 from 512, 4:2:0 below. Alpha is dropped.
//   PNG   lossless at every quality; quality picks the compression effort: 768 and up
//         adaptive row filters with deflate level 6, 512..767 level 4, 256..511 level 2,
//         below 256 level 1 with the SUB filter only. Where sampled rows show that
//         back-references would save under 1% (photographs), literal-only deflate blocks are
//         written instead at any level. RGBA when any pixel is not opaque, else RGB.
//   TIFF  uncompressed at every quality, RGB or RGBA (unassociated alpha) 8 bits per sample.
//   BMP   uncompressed at every quality: 24-bit bottom-up when opaque, else a 32-bit V5
//         bitmap with an alpha mask.
// Import keeps alpha (0xFF where the format has none). EXIF orientation is not applied:
// pixels come in stored order and the size is the stored size, as the bounds the importer
// reports must match what it draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace codecs {

// Non-owning view of 32-bit A, R, G, B pixels. Encode only reads through it.
struct PixelView {
    uint8_t* base;
    int32_t row_bytes;  // at least 4 * width
    int32_t width;
    int32_t height;
};

enum class Format : int32_t { JPEG, TIFF, PNG, BMP };

// Every failure has its own non-zero value; the engine maps them onto component results.
enum class Error : int32_t {
    Ok = 0,
    InvalidArgument = 1,  // null data or view, bad stride, unknown format
    Truncated = 2,        // the data ends before the image does
    Corrupt = 3,          // the data is not a well-formed image of the format
    Unsupported = 4,      // a well-formed image in a variant this codec does not read
    TooLarge = 5,         // wider or taller than kMaxDimension, or beyond kMaxPixelBytes
    OutOfMemory = 6,
    SizeMismatch = 7,     // the destination is not the size ReadHeader reported
    EncodeFailed = 8,     // the encoder library refused the image
    TooComplex = 9,       // decoding would take more work than the image's size justifies
};

// A short English sentence for every value; "unknown error" for anything else.
const char* ErrorMessage(Error error);

// Limits applied to every header before anything is allocated. kMaxPixelBytes bounds the
// 32-bit destination, and also the destination together with any whole-image buffer a
// decoder needs besides it (the coefficients of a progressive JPEG).
inline constexpr int32_t kMaxDimension = 32767;
inline constexpr uint64_t kMaxPixelBytes = 512ull << 20;
inline constexpr int32_t kDefaultQuality = 1024;

struct ImageInfo {
    Error error;        // on failure width and height are 0 and has_alpha is false
    int32_t width;
    int32_t height;
    bool has_alpha;     // the format stores alpha for this image (pixels may still be opaque)
};

[[nodiscard]] ImageInfo ReadHeader(Format format, const uint8_t* data, size_t size);

// The destination must be exactly ReadHeader's width and height. On failure its contents are
// unspecified (partly decoded), never written outside the view.
[[nodiscard]] Error Decode(Format format, const uint8_t* data, size_t size, PixelView destination);

// Storage that an encoder writes its file into, owned by the caller: the encoder sizes it as
// it goes (from a bound or growing) and leaves it exactly the file's length, so the file is
// written once, in place, with no copy of its own.
struct Output {
    void* context;
    // Makes the storage `size` bytes long, keeping its first bytes; returns its start, which may
    // have moved, or null when there is no memory, with the storage left as it was. Bytes past
    // the old length are unspecified. Shrinking never fails, and its result is not used.
    uint8_t* (*resize)(void* context, size_t size);
};

// Writes the encoded file into `out`, replacing what was there; on failure `out` is empty.
[[nodiscard]] Error Encode(Format format, PixelView source, int32_t quality, Output out);
[[nodiscard]] Error Encode(Format format, PixelView source, int32_t quality, std::vector<uint8_t>& out);

// A four-character code as QuickTime keeps it: the first character in the high byte.
constexpr uint32_t FourCharCode(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}

// The one list of image formats: the engine installs a graphics exporter and importer of each
// subtype, and the tests and fuzzers iterate over it. Grows only at the end.
struct Codec {
    Format format;
    const char* name;    // "JPEG", "TIFF", "PNG", "BMP"
    uint32_t subtype;    // of the format's graphics exporter and importer
    bool lossless;       // decoding gives back exactly the pixels that were encoded
    bool stores_alpha;   // translucent pixels keep their alpha through a round trip
    ImageInfo (*read_header)(const uint8_t* data, size_t size);
    Error (*decode)(const uint8_t* data, size_t size, PixelView destination);
    Error (*encode)(PixelView source, int32_t quality, Output out);
};

std::span<const Codec> Codecs();
// Each null when no codec matches.
const Codec* FindCodec(Format format);
const Codec* FindCodecBySubtype(uint32_t subtype);
const Codec* FindCodecByName(std::string_view name);  // exact, case-sensitive

}  // namespace codecs
