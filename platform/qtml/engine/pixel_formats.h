// The pixel formats the engine makes worlds in, and how a colour is stored in each.
#pragma once

#include <cstdint>

#include "qtml/QuickTime.h"

namespace qtml_engine {

enum class Layout : uint8_t {
    Indexed,        // 1, 2, 4 or 8 bits, leftmost pixel in the high bits
    ARGB32,         // A R G B
    RGB24,          // R G B
    XRGB555BE,      // 16-bit big-endian x555
    XRGB555LE,      // 16-bit little-endian x555
    RGBA5551LE,     // 16-bit little-endian, red in the top bits, alpha in bit 0
    RGB565BE,
    RGB565LE,
    BGR24,          // B G R
    BGRA32,         // B G R A
    ABGR32,         // A B G R
    RGBA32,         // R G B A
    CMYK32,         // C M Y K, 0 is no ink
    ARGB64BE,       // A R G B, 16-bit big-endian each
    RGB48BE,        // R G B, 16-bit big-endian each
    AlphaGray32BE,  // A Y, 16-bit big-endian each
    Gray16BE,       // Y, 16-bit big-endian
    CbYCrY,         // 4:2:2 video range: Cb Y0 Cr Y1 ("2vuy", "UYVY")
    YCbYCr,         // 4:2:2 video range: Y0 Cb Y1 Cr ("yuvs")
    YCbYCrSigned,   // as YCbYCr with chroma stored signed, neutral 0x00 ("yuvu")
    YCrYCb,         // 4:2:2 video range: Y0 Cr Y1 Cb ("YVYU")
    CbYCrA,         // 4:4:4:4 video range: Cb Y Cr A ("v408")
    AYCbCr,         // 4:4:4:4 full range: A Y Cb Cr ("r408")
    CbYYCrYY,       // 4:1:1 video range: Cb Y0 Y1 Cr Y2 Y3 ("Y411")
    YCbYCr211,      // 2:1:1 video range: Y0 Cb Y2 Cr, one luma per two pixels ("Y211")
    Planar420,      // luma plane, then Cb and Cr planes of half size each way ("y420")
    Planar410,      // luma plane, then Cr and Cb planes of a quarter size each way ("YVU9")
};

struct PixelFormat {
    OSType code;
    Layout layout;
    int16_t pixel_size;        // what the pixel map reports
    uint8_t group_pixels;      // pixels that share one group of bytes (1 for most formats)
    uint8_t group_bytes;       // bytes of a group; for indexed formats bits per pixel instead
    int16_t table_id;          // indexed formats: the table used when the caller gives none
    uint8_t chroma_shift;      // planar formats: log2 of the chroma subsampling
    uint8_t luma_offset[4];    // grouped YCbCr formats: where pixel i of a group keeps its luma
};

// nullptr for a code the engine does not make.
const PixelFormat* FindPixelFormat(OSType code);
// The format NewGWorld uses for a classic depth; nullptr for another depth.
const PixelFormat* FormatForDepth(int16_t depth);
bool IsIndexed(const PixelFormat& format);
bool IsPlanar(const PixelFormat& format);

// Bytes a row of `width` pixels needs at least (for planar formats: of the luma plane).
int64_t MinimumRowBytes(const PixelFormat& format, int64_t width);

// 16 bits per channel, as RGBColor.
struct Colour16 {
    uint16_t red, green, blue;
};

struct YCbCr {
    uint8_t y, cb, cr;
};
YCbCr VideoRangeYCbCr(Colour16 colour);
YCbCr FullRangeYCbCr(Colour16 colour);

// The bytes of one group of `format` with every pixel of `colour` and `alpha` (16 bits) where
// the format keeps alpha. Not for indexed or planar formats.
void EncodeGroup(const PixelFormat& format, Colour16 colour, uint8_t* group, uint16_t alpha = 0xFFFF);

// Red, green, blue and alpha of 16 bits each: the common form every conversion passes through.
struct Colour64 {
    uint16_t red, green, blue, alpha;
};
// One pixel of a group; alpha is 0xFFFF for formats without it.
Colour64 DecodeGroupPixel(const PixelFormat& format, const uint8_t* group, int pixel);
Colour16 FromVideoRange(YCbCr value);
Colour16 FromFullRange(YCbCr value);
bool HasAlpha(const PixelFormat& format);

}  // namespace qtml_engine
