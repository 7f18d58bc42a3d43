/*
 * Describes each pixel format by one table row and converts colours between 16-bit channels and
 * the bytes of that format. A lookup by code or depth yields the row, whose layout then steers the
 * row size, the encoder and the decoder. EncodeGroup writes one group, the smallest byte run that
 * stands alone, and DecodeGroupPixel reads one pixel back from such a group. Indexed and planar
 * formats have no such group, so both functions treat them as empty cases and callers must handle
 * them apart. A new layout needs matching cases in the encoder, the decoder and HasAlpha.
 */
#include "pixel_formats.h"

#include <cmath>

namespace qtml_engine {
namespace {

using L = Layout;

// Size is the average number of bits per pixel: 6 bytes for 4 pixels make 12, and a planar row
// with shift 2 has 8 + 2 * 8 / 16 = 9. Group is pixels per group and bytes its length, except that
// indexed rows put bits per pixel there. Luma gives the byte offset of each pixel's luma within a
// group shared by several pixels; the row with {0, 0, 2, 2} lets two neighbours share one luma
// byte.
constexpr PixelFormat kFormats[] = {
    // code                      layout              size group bytes table shift luma
    {k1MonochromePixelFormat, L::Indexed, 1, 1, 1, 33, 0, {}},
    {k2IndexedPixelFormat, L::Indexed, 2, 1, 2, 66, 0, {}},
    {k4IndexedPixelFormat, L::Indexed, 4, 1, 4, 68, 0, {}},
    {k8IndexedPixelFormat, L::Indexed, 8, 1, 8, 72, 0, {}},
    {k1IndexedGrayPixelFormat, L::Indexed, 1, 1, 1, 33, 0, {}},
    {k2IndexedGrayPixelFormat, L::Indexed, 2, 1, 2, 34, 0, {}},
    {k4IndexedGrayPixelFormat, L::Indexed, 4, 1, 4, 36, 0, {}},
    {k8IndexedGrayPixelFormat, L::Indexed, 8, 1, 8, 40, 0, {}},
    {k16BE555PixelFormat, L::XRGB555BE, 16, 1, 2, 0, 0, {}},
    {k24RGBPixelFormat, L::RGB24, 24, 1, 3, 0, 0, {}},
    {k32ARGBPixelFormat, L::ARGB32, 32, 1, 4, 0, 0, {}},
    {kCMYKPixelFormat, L::CMYK32, 32, 1, 4, 0, 0, {}},
    {k64ARGBPixelFormat, L::ARGB64BE, 64, 1, 8, 0, 0, {}},
    {k48RGBPixelFormat, L::RGB48BE, 48, 1, 6, 0, 0, {}},
    {k32AlphaGrayPixelFormat, L::AlphaGray32BE, 32, 1, 4, 0, 0, {}},
    {k16GrayPixelFormat, L::Gray16BE, 16, 1, 2, 0, 0, {}},
    {k422YpCbCr8PixelFormat, L::CbYCrY, 16, 2, 4, 0, 0, {1, 3}},
    {k4444YpCbCrA8PixelFormat, L::CbYCrA, 32, 1, 4, 0, 0, {}},
    {k4444YpCbCrA8RPixelFormat, L::AYCbCr, 32, 1, 4, 0, 0, {}},
    {kYUV420PixelFormat, L::Planar420, 12, 1, 1, 0, 1, {}},
    {k16LE555PixelFormat, L::XRGB555LE, 16, 1, 2, 0, 0, {}},
    {k16LE5551PixelFormat, L::RGBA5551LE, 16, 1, 2, 0, 0, {}},
    {k16BE565PixelFormat, L::RGB565BE, 16, 1, 2, 0, 0, {}},
    {k16LE565PixelFormat, L::RGB565LE, 16, 1, 2, 0, 0, {}},
    {k24BGRPixelFormat, L::BGR24, 24, 1, 3, 0, 0, {}},
    {k32BGRAPixelFormat, L::BGRA32, 32, 1, 4, 0, 0, {}},
    {k32ABGRPixelFormat, L::ABGR32, 32, 1, 4, 0, 0, {}},
    {k32RGBAPixelFormat, L::RGBA32, 32, 1, 4, 0, 0, {}},
    {kYUVSPixelFormat, L::YCbYCr, 16, 2, 4, 0, 0, {0, 2}},
    {kYUVUPixelFormat, L::YCbYCrSigned, 16, 2, 4, 0, 0, {0, 2}},
    {kYVU9PixelFormat, L::Planar410, 9, 1, 1, 0, 2, {}},
    {kYUV411PixelFormat, L::CbYYCrYY, 12, 4, 6, 0, 0, {1, 2, 4, 5}},
    {kYVYU422PixelFormat, L::YCrYCb, 16, 2, 4, 0, 0, {0, 2}},
    {kUYVY422PixelFormat, L::CbYCrY, 16, 2, 4, 0, 0, {1, 3}},
    {kYUV211PixelFormat, L::YCbYCr211, 8, 4, 4, 0, 0, {0, 0, 2, 2}},
};

uint8_t High8(uint16_t value) {
    return static_cast<uint8_t>(value >> 8);
}

void Put16BE(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void Put16LE(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Clamps before narrowing, since a cast alone would wrap 256 round to 0.
uint8_t ClampByte(double value) {
    const long rounded = std::lround(value);
    return static_cast<uint8_t>(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

uint16_t Luma16(Colour16 colour) {
    // The weights add up to 1, so a grey keeps its value and white stays 65535.
    const double y = 0.299 * colour.red + 0.587 * colour.green + 0.114 * colour.blue;
    const long rounded = std::lround(y);
    return static_cast<uint16_t>(rounded > 65535 ? 65535 : rounded);
}

}  // namespace

// The result points into the static table, so it stays valid for the whole run and must not be
// freed; an unknown code gives nullptr.
const PixelFormat* FindPixelFormat(OSType code) {
    for (const PixelFormat& format : kFormats)
        if (format.code == code) return &format;
    return nullptr;
}

const PixelFormat* FormatForDepth(int16_t depth) {
    switch (depth) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32:
            // These depths serve directly as format codes. The switch keeps out other numbers,
            // such as 40, that could be the code of a format but are not a plain depth.
            return FindPixelFormat(static_cast<OSType>(depth));
        default:
            return nullptr;
    }
}

bool IsIndexed(const PixelFormat& format) {
    return format.layout == Layout::Indexed;
}

bool IsPlanar(const PixelFormat& format) {
    return format.layout == Layout::Planar420 || format.layout == Layout::Planar410;
}

// The least bytes a row can take, without alignment padding. One-bit pixels at width 9 need (9 +
// 7) / 8 = 2 bytes, and groups of 4 pixels in 6 bytes at width 5 need 2 groups, 12 bytes. For
// planar formats this is the luma plane alone, one byte per pixel.
int64_t MinimumRowBytes(const PixelFormat& format, int64_t width) {
    if (IsIndexed(format)) return (width * format.group_bytes + 7) / 8;
    if (IsPlanar(format)) return width;
    const int64_t groups = (width + format.group_pixels - 1) / format.group_pixels;
    return groups * format.group_bytes;
}

// BT.601: luma 16 to 235, chroma 16 to 240 around 128.
YCbCr VideoRangeYCbCr(Colour16 colour) {
    // White gives luma 16 + 65.481 + 128.553 + 24.966 = 235. The chroma weights cancel for greys,
    // leaving 128; pure red gives 81, 90 and 240.
    const double r = colour.red / 65535.0, g = colour.green / 65535.0, b = colour.blue / 65535.0;
    return {ClampByte(16.0 + 65.481 * r + 128.553 * g + 24.966 * b),
            ClampByte(128.0 - 37.797 * r - 74.203 * g + 112.0 * b),
            ClampByte(128.0 + 112.0 * r - 93.786 * g - 18.214 * b)};
}

YCbCr FullRangeYCbCr(Colour16 colour) {
    const double r = colour.red / 65535.0 * 255.0, g = colour.green / 65535.0 * 255.0,
                 b = colour.blue / 65535.0 * 255.0;
    // Luma and chroma use the whole byte here. Pure blue puts Cb at 128 + 127.5 = 255.5, which
    // rounds to 256, so the clamp is needed even for valid colours.
    return {ClampByte(0.299 * r + 0.587 * g + 0.114 * b), ClampByte(128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b),
            ClampByte(128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b)};
}

// Writes exactly `group_bytes` bytes, which `group` must have room for, with each pixel of the
// group in the same colour. `alpha` is used just by the layouts that HasAlpha names.
void EncodeGroup(const PixelFormat& format, Colour16 colour, uint8_t* group, uint16_t alpha) {
    const uint8_t a = High8(alpha);
    const uint8_t r = High8(colour.red), g = High8(colour.green), b = High8(colour.blue);
    // Keeps the top five bits of each channel and leaves bit 15 clear: full red is 31 << 10 =
    // 0x7C00.
    const uint16_t x555 = static_cast<uint16_t>(((colour.red >> 11) << 10) | ((colour.green >> 11) << 5) | (colour.blue >> 11));
    const uint16_t rgb565 = static_cast<uint16_t>(((colour.red >> 11) << 11) | ((colour.green >> 10) << 5) | (colour.blue >> 11));
    switch (format.layout) {
        case L::ARGB32: group[0] = a; group[1] = r; group[2] = g; group[3] = b; return;
        case L::RGB24: group[0] = r; group[1] = g; group[2] = b; return;
        case L::XRGB555BE: Put16BE(group, x555); return;
        case L::XRGB555LE: Put16LE(group, x555); return;
        // Shifting the 555 value up by one frees bit 0 for alpha, which is set from 0x8000
        // upwards.
        case L::RGBA5551LE: Put16LE(group, static_cast<uint16_t>((x555 << 1) | (alpha >> 15))); return;
        case L::RGB565BE: Put16BE(group, rgb565); return;
        case L::RGB565LE: Put16LE(group, rgb565); return;
        case L::BGR24: group[0] = b; group[1] = g; group[2] = r; return;
        case L::BGRA32: group[0] = b; group[1] = g; group[2] = r; group[3] = a; return;
        case L::ABGR32: group[0] = a; group[1] = b; group[2] = g; group[3] = r; return;
        case L::RGBA32: group[0] = r; group[1] = g; group[2] = b; group[3] = a; return;
        case L::CMYK32: {
            // Black is what the strongest channel lacks, and each ink is the shortfall against
            // that channel. For bytes 200, 100, 0, black is 55 and the inks are 0, 100 * 255 / 200
            // = 127 and 255; the decoder turns these back into 200, 100, 0.
            const uint8_t top = r > g ? (r > b ? r : b) : (g > b ? g : b);
            const uint8_t k = static_cast<uint8_t>(255 - top);
            const auto ink = [&](uint8_t channel) -> uint8_t {
                // Pure black has no strongest channel to divide by, so its inks are zero and black
                // alone carries it.
                return top == 0 ? 0 : static_cast<uint8_t>((top - channel) * 255 / top);
            };
            group[0] = ink(r); group[1] = ink(g); group[2] = ink(b); group[3] = k;
            return;
        }
        case L::ARGB64BE:
            Put16BE(group, alpha); Put16BE(group + 2, colour.red); Put16BE(group + 4, colour.green);
            Put16BE(group + 6, colour.blue);
            return;
        case L::RGB48BE:
            Put16BE(group, colour.red); Put16BE(group + 2, colour.green); Put16BE(group + 4, colour.blue);
            return;
        case L::AlphaGray32BE: Put16BE(group, alpha); Put16BE(group + 2, Luma16(colour)); return;
        case L::Gray16BE: Put16BE(group, Luma16(colour)); return;
        case L::CbYCrY: {
            const YCbCr v = VideoRangeYCbCr(colour);
            group[0] = v.cb; group[1] = v.y; group[2] = v.cr; group[3] = v.y;
            return;
        }
        case L::YCbYCr: case L::YCbYCrSigned: {
            const YCbCr v = VideoRangeYCbCr(colour);
            // Flipping the top bit turns chroma centred on 128 into a signed byte centred on 0;
            // the decoder flips it again.
            const uint8_t bias = format.layout == L::YCbYCrSigned ? 0x80 : 0;
            group[0] = v.y; group[1] = v.cb ^ bias; group[2] = v.y; group[3] = v.cr ^ bias;
            return;
        }
        case L::YCrYCb: {
            const YCbCr v = VideoRangeYCbCr(colour);
            group[0] = v.y; group[1] = v.cr; group[2] = v.y; group[3] = v.cb;
            return;
        }
        case L::CbYCrA: {
            const YCbCr v = VideoRangeYCbCr(colour);
            group[0] = v.cb; group[1] = v.y; group[2] = v.cr; group[3] = a;
            return;
        }
        case L::AYCbCr: {
            const YCbCr v = FullRangeYCbCr(colour);
            group[0] = a; group[1] = v.y; group[2] = v.cb; group[3] = v.cr;
            return;
        }
        case L::CbYYCrYY: {
            const YCbCr v = VideoRangeYCbCr(colour);
            group[0] = v.cb; group[1] = v.y; group[2] = v.y; group[3] = v.cr; group[4] = v.y; group[5] = v.y;
            return;
        }
        // Four pixels share these four bytes, each luma byte serving two of them.
        case L::YCbYCr211: {
            const YCbCr v = VideoRangeYCbCr(colour);
            group[0] = v.y; group[1] = v.cb; group[2] = v.y; group[3] = v.cr;
            return;
        }
        // Nothing is written, so `group` keeps whatever it held.
        case L::Indexed: case L::Planar420: case L::Planar410:
            return;
    }
}

namespace {

uint16_t Get16BE(const uint8_t* at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

uint16_t Get16LE(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Repeats the byte in both halves, so 0xFF becomes 0xFFFF and High8 gives back the exact byte.
uint16_t Widen8(uint8_t value) {
    return static_cast<uint16_t>(value * 0x101);
}

// Repeats the five bits down through all sixteen, so 31 becomes 0xFFFF where a plain shift would
// stop at 0xF800. The mask lets callers pass a shifted pixel with higher fields still in it.
uint16_t Widen5(uint32_t value) {
    value &= 0x1F;
    return static_cast<uint16_t>((value << 11) | (value << 6) | (value << 1) | (value >> 4));
}

uint16_t Widen6(uint32_t value) {
    value &= 0x3F;
    return static_cast<uint16_t>((value << 10) | (value << 4) | (value >> 2));
}

// Luma and chroma bytes can combine into colours outside the RGB range, so both ends need clamping
// before the cast.
uint16_t Clamp16(double value) {
    const long rounded = std::lround(value);
    return static_cast<uint16_t>(rounded < 0 ? 0 : rounded > 65535 ? 65535 : rounded);
}

Colour64 Opaque(Colour16 colour) {
    return {colour.red, colour.green, colour.blue, 0xFFFF};
}

Colour64 WithAlpha(Colour16 colour, uint8_t alpha) {
    return {colour.red, colour.green, colour.blue, Widen8(alpha)};
}

}  // namespace

Colour16 FromVideoRange(YCbCr value) {
    // Stretches luma 16 to 235 over 0 to 255, and chroma by 255 / 224 around 128; the factor 257
    // then takes 255 to 65535. Byte rounding makes the round trip inexact: pure red, stored as 81,
    // 90, 240, comes back with red at 65391.
    const double y = (value.y - 16) * 255.0 / 219.0;
    const double cb = (value.cb - 128) * 255.0 / 224.0, cr = (value.cr - 128) * 255.0 / 224.0;
    return {Clamp16((y + 1.402 * cr) * 257.0), Clamp16((y - 0.344136 * cb - 0.714136 * cr) * 257.0),
            Clamp16((y + 1.772 * cb) * 257.0)};
}

Colour16 FromFullRange(YCbCr value) {
    const double y = value.y, cb = value.cb - 128.0, cr = value.cr - 128.0;
    return {Clamp16((y + 1.402 * cr) * 257.0), Clamp16((y - 0.344136 * cb - 0.714136 * cr) * 257.0),
            Clamp16((y + 1.772 * cb) * 257.0)};
}

// Must agree with the layouts whose alpha EncodeGroup stores and DecodeGroupPixel reads. The spare
// bit of the XRGB layouts does not count.
bool HasAlpha(const PixelFormat& format) {
    switch (format.layout) {
        case L::ARGB32: case L::RGBA5551LE: case L::BGRA32: case L::ABGR32: case L::RGBA32: case L::ARGB64BE:
        case L::AlphaGray32BE: case L::CbYCrA: case L::AYCbCr:
            return true;
        default:
            return false;
    }
}

// `pixel` counts from 0 within the group and must be below `group_pixels`. It picks the luma byte
// in shared groups and is ignored by layouts with one pixel per group. Layouts without alpha come
// back opaque.
Colour64 DecodeGroupPixel(const PixelFormat& format, const uint8_t* g, int pixel) {
    switch (format.layout) {
        case L::ARGB32: return {Widen8(g[1]), Widen8(g[2]), Widen8(g[3]), Widen8(g[0])};
        case L::RGB24: return {Widen8(g[0]), Widen8(g[1]), Widen8(g[2]), 0xFFFF};
        case L::XRGB555BE: case L::XRGB555LE: {
            const uint32_t v = format.layout == L::XRGB555BE ? Get16BE(g) : Get16LE(g);
            return {Widen5(v >> 10), Widen5(v >> 5), Widen5(v), 0xFFFF};
        }
        case L::RGBA5551LE: {
            const uint32_t v = Get16LE(g);
            // The single alpha bit widens to all or nothing, so partial alpha does not survive
            // this format.
            return {Widen5(v >> 11), Widen5(v >> 6), Widen5(v >> 1), static_cast<uint16_t>(v & 1 ? 0xFFFF : 0)};
        }
        case L::RGB565BE: case L::RGB565LE: {
            const uint32_t v = format.layout == L::RGB565BE ? Get16BE(g) : Get16LE(g);
            return {Widen5(v >> 11), Widen6(v >> 5), Widen5(v), 0xFFFF};
        }
        case L::BGR24: return {Widen8(g[2]), Widen8(g[1]), Widen8(g[0]), 0xFFFF};
        case L::BGRA32: return {Widen8(g[2]), Widen8(g[1]), Widen8(g[0]), Widen8(g[3])};
        case L::ABGR32: return {Widen8(g[3]), Widen8(g[2]), Widen8(g[1]), Widen8(g[0])};
        case L::RGBA32: return {Widen8(g[0]), Widen8(g[1]), Widen8(g[2]), Widen8(g[3])};
        case L::CMYK32: {
            const auto channel = [&](uint8_t ink) {
                // Undoes the encoder's split by scaling what the ink leaves by what black leaves:
                // ink 127 with black 55 gives 128 * 200 / 255 = 100.
                return Widen8(static_cast<uint8_t>((255 - ink) * (255 - g[3]) / 255));
            };
            return {channel(g[0]), channel(g[1]), channel(g[2]), 0xFFFF};
        }
        case L::ARGB64BE: return {Get16BE(g + 2), Get16BE(g + 4), Get16BE(g + 6), Get16BE(g)};
        case L::RGB48BE: return {Get16BE(g), Get16BE(g + 2), Get16BE(g + 4), 0xFFFF};
        case L::AlphaGray32BE: {
            const uint16_t y = Get16BE(g + 2);
            return {y, y, y, Get16BE(g)};
        }
        case L::Gray16BE: {
            const uint16_t y = Get16BE(g);
            return {y, y, y, 0xFFFF};
        }
        case L::CbYCrY: return Opaque(FromVideoRange({g[format.luma_offset[pixel]], g[0], g[2]}));
        case L::YCbYCr: return Opaque(FromVideoRange({g[format.luma_offset[pixel]], g[1], g[3]}));
        case L::YCbYCrSigned:
            return Opaque(FromVideoRange({g[format.luma_offset[pixel]], static_cast<uint8_t>(g[1] ^ 0x80),
                                          static_cast<uint8_t>(g[3] ^ 0x80)}));
        case L::YCrYCb: return Opaque(FromVideoRange({g[format.luma_offset[pixel]], g[3], g[1]}));
        case L::CbYCrA: return WithAlpha(FromVideoRange({g[1], g[0], g[2]}), g[3]);
        case L::AYCbCr: return WithAlpha(FromFullRange({g[1], g[2], g[3]}), g[0]);
        case L::CbYYCrYY: return Opaque(FromVideoRange({g[format.luma_offset[pixel]], g[0], g[3]}));
        case L::YCbYCr211: return Opaque(FromVideoRange({g[format.luma_offset[pixel]], g[1], g[3]}));
        case L::Indexed: case L::Planar420: case L::Planar410:
            break;
    }
    // Indexed and planar pixels cannot be read from a group, so they come back as opaque black
    // rather than as an error.
    return {0, 0, 0, 0xFFFF};
}

}  // namespace qtml_engine
