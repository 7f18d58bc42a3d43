// BMP: Windows 3 and OS/2 1.x/2.x headers, V4/V5, 1..32 bits, RLE4/RLE8, bit fields with alpha,
// and JPEG or PNG embedded in a V4/V5 bitmap.
#include "internal.h"

#include <algorithm>
#include <bit>

namespace codecs::detail {

namespace {

// These are the values of the header's compression field. Under the OS/2 2.x headers 3 and 4 name
// other schemes, so ParseHeader turns those two down there instead of reading them as masks or
// JPEG.
enum : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6 };

// The outcome of ParseHeader, which the decoders use without checking it again. The height is kept
// as a magnitude, with its sign moved to top_down, and an alpha mask of 0 means that the pixels
// are opaque.
struct BmpHeader {
    int32_t width = 0;
    int32_t height = 0;
    bool top_down = false;
    uint32_t bits = 0;
    uint32_t compression = kRgb;
    uint32_t masks[4] = {};  // red, green, blue, alpha
    bool bit_fields = false;
    uint32_t palette[256] = {};  // ARGB words as bytes A, R, G, B in memory order
    // Can be smaller than the bit depth allows: a 4-bit image with 10 colours has valid indices 0
    // to 9, and a pixel holding 12 is corrupt.
    uint32_t palette_count = 0;
    size_t pixel_offset = 0;
    size_t pixel_size = 0;  // bytes from pixel_offset to the end of the data
};

// Building the word through memory keeps the alpha byte first on a host of either byte order,
// which a shift-based version would not.
uint32_t Argb(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 0xFF) {
    uint8_t bytes[4] = {alpha, red, green, blue};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// True when the set bits form one unbroken run, or there are none. With the low zeros shifted out,
// a run is one less than a power of two: 0x7C00 becomes 0x1F, and 0x1F & 0x20 is 0. A mask with a
// gap such as 5 gives 5 & 6 = 4 and fails. A full 32-bit mask wraps to 0 on the addition and
// passes.
bool ContiguousMask(uint32_t mask) {
    if (mask == 0) return true;
    uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

// Reads and checks everything the decoders depend on, in an order where each read is preceded by
// its own bounds check. BmpReadHeader and BmpDecode both go through here, so they accept and
// refuse the same headers. The header may be partly filled when an error is returned.
Error ParseHeader(const uint8_t* data, size_t size, BmpHeader& header) {
    if (size < 18) return Error::Truncated;
    // 'BA' opens an OS/2 bitmap array, a container of bitmaps, so it is reported as a known but
    // unsupported variant instead of as damage.
    if (data[0] != 'B' || data[1] != 'M') return (data[0] == 'B' && data[1] == 'A') ? Error::Unsupported : Error::Corrupt;
    // A file that claims to be longer than it is has lost its end.
    uint32_t file_size = Le32(data + 2);
    // A declared size below the real one, zero included, is let through; the later bounds checks
    // use the real size.
    if (file_size > size) return Error::Truncated;
    uint32_t offset = Le32(data + 10);
    uint32_t header_size = Le32(data + 14);
    bool core = header_size == 12;
    // The 16-byte form stops after the bit depth, so its compression stays at kRgb and its other
    // optional fields stay zero.
    bool os2_v2 = header_size == 16 || header_size == 64;
    if (!core && !os2_v2 && header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 &&
        header_size != 124)
        return Error::Corrupt;
    if (14 + size_t(header_size) > size) return Error::Truncated;
    const uint8_t* info = data + 14;
    // Held in 64 bits so that negating a height of -2147483648 does not overflow; the values are
    // narrowed only after CheckDimensions has accepted them.
    int64_t width, height;
    uint32_t planes;
    uint32_t image_size = 0, colours_used = 0;
    int32_t x_density = 0, y_density = 0;
    if (core) {
        // The 12-byte header holds unsigned 16-bit sizes, so such a bitmap cannot be top-down.
        width = Le16(info + 4);
        height = Le16(info + 6);
        planes = Le16(info + 8);
        header.bits = Le16(info + 10);
    } else {
        width = int32_t(Le32(info + 4));
        height = int32_t(Le32(info + 8));
        planes = Le16(info + 12);
        header.bits = Le16(info + 14);
        if (header_size >= 40) {
            header.compression = Le32(info + 16);
            image_size = Le32(info + 20);
            x_density = int32_t(Le32(info + 24));
            y_density = int32_t(Le32(info + 28));
            colours_used = Le32(info + 32);
        }
    }
    if (planes != 1) return Error::Corrupt;
    if (height < 0) {
        header.top_down = true;
        height = -height;
    }
    if (Error error = CheckDimensions(width, height); error != Error::Ok) return error;
    header.width = int32_t(width);
    header.height = int32_t(height);
    // The declared image size serves only as a plausibility test; pixel extents are worked out
    // from the dimensions and the data.
    if (image_size > size) return Error::Corrupt;
    // A density ratio beyond 1000:1 is the mark of a damaged header, not of a real scanner.
    if (x_density < 0 || y_density < 0) return Error::Corrupt;
    // Both must be positive before dividing, since zero stands for an unstated density. The
    // quotient is truncated: 2002 against 2 gives 1001 and is refused, while 2001 against 2 gives
    // 1000 and passes.
    if (x_density > 0 && y_density > 0 &&
        std::max(x_density, y_density) / std::min(x_density, y_density) > 1000)
        return Error::Corrupt;

    uint32_t bits = header.bits;
    if (bits == 64) return Error::Unsupported;
    // A depth of 0 is accepted only with an embedded JPEG or PNG, which carries its own depth.
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 &&
        !(bits == 0 && (header.compression == kJpeg || header.compression == kPng)))
        return Error::Corrupt;
    switch (header.compression) {
    case kRgb: break;
    case kRle8:
        if (bits != 8) return Error::Corrupt;
        break;
    case kRle4:
        if (bits != 4) return Error::Corrupt;
        break;
    case kBitFields:
        if (os2_v2) return Error::Unsupported;  // OS/2 Huffman 1D
        if (bits != 16 && bits != 32) return Error::Corrupt;
        header.bit_fields = true;
        break;
    case kJpeg:
        if (os2_v2) return Error::Unsupported;  // OS/2 RLE24
        break;
    case kPng: break;
    case kAlphaBitFields:
        if (bits != 16 && bits != 32) return Error::Corrupt;
        header.bit_fields = true;
        break;
    default: return Error::Corrupt;
    }
    // DecodeRle places rows from the bottom without looking at top_down, so a top-down run-length
    // image has to be stopped here.
    if ((header.compression == kRle8 || header.compression == kRle4) && header.top_down) return Error::Corrupt;

    size_t after_header = 14 + header_size;
    if (header.bit_fields) {
        const uint8_t* masks = info + 40;
        size_t mask_count = header.compression == kAlphaBitFields ? 4 : 3;
        // The masks start 40 bytes into the header in both layouts. After a 40-byte header they
        // are extra data and need their own bounds check; in the longer headers they lie inside
        // the part already checked, and the alpha mask exists only from 56 bytes up.
        if (header_size == 40) {
            if (after_header + 4 * mask_count > size) return Error::Truncated;
            after_header += 4 * mask_count;
        } else {
            mask_count = header_size >= 56 ? 4 : 3;
        }
        for (size_t i = 0; i < mask_count; ++i) header.masks[i] = Le32(masks + 4 * i);
        // Collects the bits claimed so far so that no bit belongs to two channels: red 0xF800 and
        // green 0x0FE0 share 0x0800 and are refused.
        uint32_t seen = 0;
        for (int i = 0; i < 4; ++i) {
            uint32_t mask = header.masks[i];
            if ((seen & mask) != 0 || !ContiguousMask(mask)) return Error::Corrupt;
            if (bits == 16 && mask > 0xFFFF) return Error::Corrupt;
            // Extract divides by the largest value of a field, so an empty colour mask would
            // divide by zero. Alpha may be empty because DecodeBitFields skips its extraction in
            // that case.
            if (i < 3 && mask == 0) return Error::Corrupt;
            seen |= mask;
        }
    }

    if (bits <= 8 && bits > 0) {
        uint32_t entry_size = core ? 3 : 4;
        // Zero colours used means a full table. At 8 bits, a stated 300 is cut to 256, which also
        // keeps the copy below within the palette array.
        uint32_t count = colours_used ? colours_used : 1u << bits;
        if (count > (1u << bits)) count = 1u << bits;  // entries past what the bit depth can index are unused
        if (colours_used > 0x10000) return Error::Corrupt;
        if (after_header + size_t(count) * entry_size > size) return Error::Truncated;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* entry = data + after_header + i * entry_size;
            // Entries are stored blue, green, red. The fourth byte of the longer form is ignored,
            // so palette colours are opaque.
            header.palette[i] = Argb(entry[2], entry[1], entry[0]);
        }
        header.palette_count = count;
    }
    // Refusing an offset at or past the end keeps the subtraction below from wrapping and leaves
    // at least one byte of pixel data.
    if (offset >= size) return Error::Truncated;
    header.pixel_offset = offset;
    header.pixel_size = size - offset;
    // Uncompressed pixels must all be there; found here, before the caller allocates the image.
    if (header.compression == kRgb || header.bit_fields) {
        // Rows are padded to a multiple of 4 bytes. A 24-bit row of 5 pixels has 120 bits, and
        // (120 + 31) / 32 * 4 gives 16 bytes. With two rows the data must hold 16 + 15 = 31 bytes,
        // the final padding byte being optional.
        const size_t stride = (size_t(header.width) * bits + 31) / 32 * 4;
        // The last row may lack its padding.
        const size_t needed = stride * (header.height - 1) + (size_t(header.width) * bits + 7) / 8;
        if (needed > header.pixel_size) return Error::Truncated;
    }
    return Error::Ok;
}

Error CheckIndex(uint32_t index, const BmpHeader& header) {
    return index < header.palette_count ? Error::Ok : Error::Corrupt;
}

// Unpacks pixels of 1, 2, 4 or 8 bits through the palette. There are no bounds checks on the
// source because ParseHeader has already proved the rows present. A bad index stops the work with
// the earlier pixels already written.
Error DecodeIndexed(const uint8_t* pixels, size_t stride, const BmpHeader& header, const PixelView& view) {
    const uint32_t bits = header.bits;
    const uint32_t mask = (1u << bits) - 1;
    for (int32_t y = 0; y < header.height; ++y) {
        const uint8_t* source = pixels + size_t(y) * stride;
        uint32_t* row = reinterpret_cast<uint32_t*>(Row(view, header.top_down ? y : header.height - 1 - y));
        for (int32_t x = 0; x < header.width; ++x) {
            size_t bit = size_t(x) * bits;
            // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 3 starts at
            // bit 12, which is byte 1 with a shift of 8 - 4 - 4 = 0, so the low nibble is taken.
            uint32_t index = (source[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
            if (index >= header.palette_count) return Error::Corrupt;
            row[x] = header.palette[index];
        }
    }
    return Error::Ok;
}

// One channel's place in a pixel: its mask, the distance down to bit 0, and the largest value it
// can hold. For 0x03E0 these are 0x03E0, 5 and 31.
struct Field {
    uint32_t mask, shift, max;
};

Field MakeField(uint32_t mask) {
    // countr_zero of 0 is 32, and shifting a 32-bit value by that much is undefined, so the empty
    // mask is answered separately.
    if (mask == 0) return {0, 0, 0};
    uint32_t shift = std::countr_zero(mask);
    return {mask, shift, mask >> shift};
}

// Fields are scaled with truncation, as the reference decodes do.
uint8_t Extract(uint32_t pixel, const Field& field) {
    // Maps 0 to max onto 0 to 255: a 5-bit value of 16 gives 16 * 255 / 31 = 131. The product is
    // taken in 64 bits because a wide field times 255 can exceed 32. The field must not be empty.
    return uint8_t(uint64_t((pixel & field.mask) >> field.shift) * 255 / field.max);
}

Error DecodeBitFields(const uint8_t* pixels, size_t stride, const BmpHeader& header, const PixelView& view) {
    // These defaults apply to plain uncompressed pixels: 5 bits per channel at 16 bits, 8 per
    // channel at 32. With alpha left at 0, the spare bits are ignored and the result is opaque.
    uint32_t red = 0x7C00, green = 0x03E0, blue = 0x001F, alpha = 0;
    if (header.bits == 32) red = 0xFF0000, green = 0xFF00, blue = 0xFF;
    if (header.bit_fields) red = header.masks[0], green = header.masks[1], blue = header.masks[2], alpha = header.masks[3];
    const Field fields[4] = {MakeField(red), MakeField(green), MakeField(blue), MakeField(alpha)};
    // The common byte-aligned layout can be converted a whole row at a time instead of field by
    // field.
    const bool standard32 = header.bits == 32 && red == 0xFF0000 && green == 0xFF00 && blue == 0xFF &&
                            (alpha == 0 || alpha == 0xFF000000);
    std::vector<uint32_t> table;
    // A 16-bit pixel has only 65536 values, so each is converted once and the rows become table
    // lookups. This spares three or four divisions per pixel.
    if (header.bits == 16) {
        try {
            table.resize(65536);
        } catch (const std::bad_alloc&) {
            return Error::OutOfMemory;
        }
        for (uint32_t v = 0; v < 65536; ++v)
            table[v] = Argb(Extract(v, fields[0]), Extract(v, fields[1]), Extract(v, fields[2]),
                            alpha ? Extract(v, fields[3]) : 0xFF);
    }
    for (int32_t y = 0; y < header.height; ++y) {
        const uint8_t* source = pixels + size_t(y) * stride;
        uint8_t* row = Row(view, header.top_down ? y : header.height - 1 - y);
        uint32_t* words = reinterpret_cast<uint32_t*>(row);
        if (header.bits == 16) {
            for (int32_t x = 0; x < header.width; ++x) words[x] = table[Le16(source + 2 * x)];
        } else if (standard32) {
            BgraToArgb(source, row, header.width);
            // The fourth source byte has no meaning without an alpha mask, so the alpha byte,
            // first in each output pixel, is overwritten with opaque.
            if (!alpha)
                for (int32_t x = 0; x < header.width; ++x) row[4 * x] = 0xFF;
        } else {
            for (int32_t x = 0; x < header.width; ++x) {
                uint32_t v = Le32(source + 4 * x);
                words[x] = Argb(Extract(v, fields[0]), Extract(v, fields[1]), Extract(v, fields[2]),
                                alpha ? Extract(v, fields[3]) : 0xFF);
            }
        }
    }
    return Error::Ok;
}

// Rows are counted from the bottom; pixels the stream skips keep palette entry 0.
Error DecodeRle(const uint8_t* data, size_t size, const BmpHeader& header, const PixelView& view) {
    // RLE4 and RLE8 share one command format: a count with a value is a run, and a zero count
    // makes the value an escape for end of row, end of bitmap, a move, or a literal run of 3 to
    // 255 pixels.
    const bool four = header.compression == kRle4;
    const uint32_t background = header.palette_count ? header.palette[0] : Argb(0, 0, 0);
    // The whole image is filled first because moves, short rows and an early end marker leave
    // pixels that no command writes.
    for (int32_t y = 0; y < header.height; ++y) std::fill_n(reinterpret_cast<uint32_t*>(Row(view, y)), header.width, background);
    int64_t x = 0, y = 0;
    size_t at = 0;
    // Runs that pass the end of their row are clipped, as ImageMagick writes them padded; pixels
    // below the last row or a delta out of the image are corrupt. Only the pixels inside the row
    // are visited, so a stream of long runs past it costs its own length, not its runs'.
    auto put = [&](uint32_t index) -> Error {
        // End-of-row commands raise y without a limit, so the row is tested here, when a pixel is
        // placed. Empty rows past the last one are therefore harmless until something is drawn
        // there.
        if (y >= header.height) return Error::Corrupt;
        if (CheckIndex(index, header) != Error::Ok) return Error::Corrupt;
        if (x < header.width) reinterpret_cast<uint32_t*>(Row(view, int32_t(header.height - 1 - y)))[x] = header.palette[index];
        ++x;
        return Error::Ok;
    };
    while (true) {
        // A stream without an end marker is accepted once all rows have been ended; stopping
        // earlier counts as truncated.
        if (at + 2 > size) return y >= header.height ? Error::Ok : Error::Truncated;
        uint32_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            // Every index of the run is one of these two; each is checked whether it lands or not.
            const uint32_t first = four ? value >> 4 : value, second = four ? value & 15 : value;
            if (y >= header.height || CheckIndex(first, header) != Error::Ok ||
                (count > 1 && CheckIndex(second, header) != Error::Ok))
                return Error::Corrupt;
            // With a width of 253, x = 250 and a count of 10, three pixels are written and x then
            // moves on by the other 7 to 260. If x is already past the row, the clamp gives 0.
            const int64_t inside = std::clamp<int64_t>(header.width - x, 0, count);
            for (int64_t i = 0; i < inside; ++i)
                if (Error error = put((i & 1) ? second : first); error != Error::Ok) return error;
            x += count - inside;
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return Error::Ok;
        } else if (value == 2) {
            if (at + 2 > size) return Error::Truncated;
            x += data[at];
            y += data[at + 1];
            at += 2;
            // Landing exactly on the right or top edge is allowed, since nothing is drawn until a
            // later command; one step further is corrupt.
            if (x > header.width || y > header.height) return Error::Corrupt;
        } else {
            // Two RLE4 pixels share a byte, high nibble first. Five pixels take 3 bytes, and the
            // position then advances by 4.
            size_t bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > size) return Error::Truncated;
            for (uint32_t i = 0; i < value; ++i) {
                uint32_t index = four ? ((i & 1) ? data[at + i / 2] & 15 : data[at + i / 2] >> 4) : data[at + i];
                if (Error error = put(index); error != Error::Ok) return error;
            }
            // If the padding byte is absent this passes the end by one, which the check at the top
            // of the loop handles.
            at += (bytes + 1) & ~size_t(1);  // absolute runs end on a 16-bit boundary
        }
    }
}

// Hands the pixel data to the JPEG or PNG codec, which fills the view itself. The inner image must
// have the same size as the outer header, because the destination was checked against the outer
// one.
Error DecodeEmbedded(const uint8_t* data, size_t size, const BmpHeader& header, const PixelView& view) {
    ImageInfo (*read_header)(const uint8_t*, size_t) = header.compression == kJpeg ? JpegReadHeader : PngReadHeader;
    Error (*decode)(const uint8_t*, size_t, PixelView) = header.compression == kJpeg ? JpegDecode : PngDecode;
    ImageInfo inner = read_header(data, size);
    if (inner.error != Error::Ok) return inner.error;
    if (inner.width != header.width || inner.height != header.height) return Error::Corrupt;
    return decode(data, size, view);
}

}  // namespace

// Stops after the header, so success does not promise that compressed pixel data will decode.
ImageInfo BmpReadHeader(const uint8_t* data, size_t size) {
    BmpHeader header;
    if (Error error = ParseHeader(data, size, header); error != Error::Ok) return Failed(error);
    bool has_alpha = header.bit_fields && header.masks[3] != 0;
    return ImageInfo{Error::Ok, header.width, header.height, has_alpha};
}

Error BmpDecode(const uint8_t* data, size_t size, PixelView destination) {
    BmpHeader header;
    if (Error error = ParseHeader(data, size, header); error != Error::Ok) return error;
    // Done before anything is written, since the row decoders use the header's dimensions to index
    // the destination.
    if (Error error = CheckDestination(destination, ImageInfo{Error::Ok, header.width, header.height, false});
        error != Error::Ok)
        return error;
    const uint8_t* pixels = data + header.pixel_offset;
    switch (header.compression) {
    case kRle8:
    case kRle4: return DecodeRle(pixels, header.pixel_size, header, destination);
    case kJpeg:
    case kPng: return DecodeEmbedded(pixels, header.pixel_size, header, destination);
    default: break;
    }
    // The same formula as in ParseHeader, whose length check covers these reads only while the two
    // agree.
    const size_t stride = (size_t(header.width) * header.bits + 31) / 32 * 4;
    if (header.bits <= 8) return DecodeIndexed(pixels, stride, header, destination);
    if (header.bits == 24) {
        for (int32_t y = 0; y < header.height; ++y)
            BgrToArgb(pixels + size_t(y) * stride, Row(destination, header.top_down ? y : header.height - 1 - y),
                      header.width);
        return Error::Ok;
    }
    return DecodeBitFields(pixels, stride, header, destination);
}

namespace {

// The file for 24-bit (opaque) or 32-bit pixels: header, then rows top-down from the source into
// their bottom-up places, the most widely read order. The 24-bit form stops, setting
// `translucent`, at the first row that is not opaque.
Error WriteBmp(PixelView source, Channels channels, Writer& out, bool& translucent) {
    const bool alpha = channels == Channels::Rgba;
    const uint32_t bits = alpha ? 32 : 24;
    const uint32_t header_size = alpha ? 124 : 40;
    const uint32_t offset = 14 + header_size;
    const uint64_t stride = (uint64_t(source.width) * bits + 31) / 32 * 4;
    const uint64_t total = offset + stride * source.height;
    // The file and image size fields are 32 bits wide. The sum is made in 64 bits so that an
    // oversized image is noticed here instead of wrapping.
    if (total > 0xFFFFFFFFu) return Error::TooLarge;
    uint8_t* file = out.Reserve(size_t(total));
    if (!file) return Error::OutOfMemory;
    // Fields not set below, such as the reserved words and the colour counts, rely on this zero
    // fill.
    std::memset(file, 0, offset);
    file[0] = 'B', file[1] = 'M';
    PutLe32(file + 2, uint32_t(total));
    PutLe32(file + 10, offset);
    uint8_t* info = file + 14;
    PutLe32(info, header_size);
    PutLe32(info + 4, uint32_t(source.width));
    // A positive height declares bottom-up rows, which matches the placement in the loop below.
    PutLe32(info + 8, uint32_t(source.height));
    PutLe16(info + 12, 1);
    PutLe16(info + 14, bits);
    PutLe32(info + 16, alpha ? kBitFields : kRgb);
    PutLe32(info + 20, uint32_t(stride * source.height));
    PutLe32(info + 24, 2835);  // 72 dpi
    PutLe32(info + 28, 2835);
    if (alpha) {
        PutLe32(info + 40, 0x00FF0000);
        PutLe32(info + 44, 0x0000FF00);
        PutLe32(info + 48, 0x000000FF);
        PutLe32(info + 52, 0xFF000000);
        PutLe32(info + 56, 0x73524742);  // 'sRGB'
        PutLe32(info + 108, 4);          // LCS_GM_IMAGES
    }
    const size_t pixel_bytes = size_t(source.width) * (bits / 8);
    for (int32_t y = 0; y < source.height; ++y) {
        uint8_t* row = file + offset + size_t(source.height - 1 - y) * stride;
        if (alpha) {
            ArgbToBgra(Row(source, y), row, source.width);
        } else if (!ArgbToBgr(Row(source, y), row, source.width)) {
            // Returns Ok without committing, so the caller must look at `translucent` before
            // treating the output as complete.
            translucent = true;
            return Error::Ok;
        }
        // Reserve's memory is not assumed to be zeroed. Three 24-bit pixels take 9 bytes of a
        // 12-byte row, and the last 3 are cleared here.
        std::memset(row + pixel_bytes, 0, size_t(stride) - pixel_bytes);
    }
    out.Commit(size_t(total));
    return Error::Ok;
}

}  // namespace

// Tries the smaller opaque form first and starts over with alpha if a translucent row turns up, so
// opacity needs no separate scan. The quality argument is ignored, and the output is finished only
// on success.
Error BmpEncode(PixelView source, int32_t, Output output) {
    Writer out(output);
    bool translucent = false;
    Error error = WriteBmp(source, Channels::Rgb, out, translucent);
    if (error == Error::Ok && translucent) error = WriteBmp(source, Channels::Rgba, out, translucent);
    if (error == Error::Ok) out.Finish();
    return error;
}

}  // namespace codecs::detail
