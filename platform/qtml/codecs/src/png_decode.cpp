// PNG import through libpng (measured faster than libspng on i386 here): the transforms
// deliver A, R, G, B rows straight into the caller's pixels, interlaced passes included.
#include "internal.h"

#include <algorithm>
#include <csetjmp>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <png.h>

#include "png_unfilter.h"

namespace codecs::detail {

namespace {

struct Source {
    const uint8_t* data;
    size_t size;
    size_t at;
    bool truncated;
    // Rows libpng is still to deliver; at 0 every pixel is in, and the rest of the deflate
    // stream, which libpng would inflate to its end whatever it holds, is not read.
    uint64_t rows_left;
    bool stopped;  // reading ended there
};

void ReadBytes(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->rows_left == 0) {
        source->stopped = true;
        png_error(png, "image complete");
    }
    if (count > source->size - source->at) {
        source->truncated = true;
        png_error(png, "truncated");
    }
    std::memcpy(out, source->data + source->at, count);
    source->at += count;
}

// Called for every row libpng decodes, pass by pass, after the row's data is inflated and before
// libpng asks for more.
void CountRow(png_structp png, png_row_infop, png_bytep) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->rows_left > 0) --source->rows_left;
}

// Rows with pixels: each of the seven passes of an interlaced image that has columns at all.
uint64_t RowsToDecode(png_uint_32 width, png_uint_32 height, bool interlaced) {
    if (!interlaced) return height;
    uint64_t rows = 0;
    for (int pass = 0; pass < 7; ++pass)
        if (PNG_PASS_COLS(width, pass) > 0) rows += PNG_PASS_ROWS(height, pass);
    return rows;
}

struct Failure {
    Error error = Error::Corrupt;
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* failure = static_cast<Failure*>(png_get_error_ptr(png));
    if (failure && std::strstr(message, "memory")) failure->error = Error::OutOfMemory;
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// 8-bit RGB and RGBA rows come out as stored and are turned into A, R, G, B here, faster than
// libpng's filler and swap; RGB rows are read into the tail of their destination row. Palette
// indices, a byte each, are read into the tail too and looked up here, where an index past the
// palette's end is found (libpng would give it opaque black).
enum class Shape { Transformed, Rgb, Rgba, Palette };

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Source source;
    Failure failure;
    // A palette image's colours as A, R, G, B words, alpha from tRNS.
    uint32_t palette[256] = {};
    int palette_entries = 0;
    // How the rows are read; png_read_update_info changes what the info says.
    Shape shape = Shape::Transformed;
    bool interlaced = false;
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Ancillary chunks that libpng would otherwise parse, decompress or keep; none affects pixels here.
const png_byte kIgnored[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";

// Called under the reader's longjmp target.
void Start(Reader& reader) {
    png_set_read_fn(reader.png, &reader.source, ReadBytes);
    png_set_user_limits(reader.png, kMaxDimension, kMaxDimension);
    png_set_chunk_cache_max(reader.png, 128);
    png_set_chunk_malloc_max(reader.png, 1 << 20);
    png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, kIgnored, int(sizeof kIgnored / 5));
    png_read_info(reader.png, reader.info);
}

Error Open(Reader& reader, const uint8_t* data, size_t size) {
    reader.source = Source{data, size, 0, false, UINT64_MAX, false};
    if (size < 8) return Error::Truncated;
    if (png_sig_cmp(data, 0, 8) != 0) return Error::Corrupt;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader.failure, OnError, OnWarning);
    if (!reader.png) return Error::OutOfMemory;
    reader.info = png_create_info_struct(reader.png);
    if (!reader.info) return Error::OutOfMemory;
    return Error::Ok;
}

Error ReaderError(const Reader& reader) { return reader.source.truncated ? Error::Truncated : reader.failure.error; }

// The image data of a file whose chunks from the first IDAT on are all well formed: IDAT chunks
// one after the other, then only ancillary chunks, then IEND, every CRC right. `at` is where
// libpng stopped reading: the start of the first IDAT's data. Empty where anything is unusual,
// so that libpng, reading as it always does, says what is wrong.
struct ImageData {
    std::vector<std::pair<const uint8_t*, size_t>> chunks;
    size_t size = 0;
};

ImageData FindImageData(const uint8_t* data, size_t size, size_t at) {
    ImageData found;
    if (at < 8 || at > size || std::memcmp(data + at - 4, "IDAT", 4) != 0) return found;
    bool in_image_data = true;
    for (size_t chunk = at - 8;;) {
        if (size - chunk < 12) return {};
        const uint32_t length = Be32(data + chunk);
        const uint8_t* type = data + chunk + 4;
        if (length > 0x7FFFFFFFu || size - chunk - 12 < length) return {};
        if (libdeflate_crc32(0, type, length + 4) != Be32(type + 4 + length)) return {};
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        if (idat && !in_image_data) return {};
        if (idat) {
            found.chunks.emplace_back(type + 4, length);
            found.size += length;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return length == 0 ? found : ImageData{};
        } else if (!(type[0] & 0x20)) {
            return {};  // a critical chunk after the image data
        }
        in_image_data = idat;
        chunk += 12 + size_t(length);
    }
}

// What png_read_end would find after the image, without inflating anything: the chunks to IEND
// are all there, the image data's CRCs that libpng did not check (it stops reading at the last
// row) are right, and no critical chunk but a palette follows the image data. `checked` is how
// far libpng read and checked.
Error CheckRest(const uint8_t* data, size_t size, size_t checked) {
    bool image_data = false;
    for (size_t chunk = 8;;) {
        if (size - chunk < 12) return Error::Truncated;
        const uint32_t length = Be32(data + chunk);
        const uint8_t* type = data + chunk + 4;
        if (length > 0x7FFFFFFFu || size - chunk - 12 < length) return Error::Truncated;
        const size_t end = chunk + 12 + size_t(length);
        const bool idat = std::memcmp(type, "IDAT", 4) == 0;
        if (std::memcmp(type, "IEND", 4) == 0) return Error::Ok;
        image_data |= idat;
        if (image_data && end > checked) {
            if (idat && libdeflate_crc32(0, type, length + 4) != Be32(type + 4 + length)) return Error::Corrupt;
            if (!idat && !(type[0] & 0x20) && std::memcmp(type, "PLTE", 4) != 0) return Error::Corrupt;
        }
        chunk = end;
    }
}

struct Decompressor {
    libdeflate_decompressor* handle = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (handle) libdeflate_free_decompressor(handle);
    }
};

// 8-bit RGB, not interlaced, into a destination whose rows lie end to end: the stream is
// inflated in one call by libdeflate, faster than zlib by rows, into the destination's own tail
// (the filtered rows take less room than the finished ones), and each row is unfiltered from
// there and widened into its place, which never reaches a filtered row not yet read. Joining the
// stream of several chunks takes memory, allowed within a tenth of the image and the file (and
// with the destination within the import limit).
// False, with the destination's contents unspecified, where this path does not apply.
bool DecodeWholeRgb(const uint8_t* data, size_t size, size_t at, PixelView destination) {
    const size_t width = size_t(destination.width), height = size_t(destination.height);
    if (size_t(destination.row_bytes) != 4 * width) return false;
    ImageData image_data = FindImageData(data, size, at);
    if (image_data.chunks.empty()) return false;
    std::vector<uint8_t> joined;
    const uint8_t* stream = image_data.chunks[0].first;
    if (image_data.chunks.size() > 1) {
        const uint64_t destination_bytes = uint64_t(4) * width * height;
        if (image_data.size > (destination_bytes + size) / 10 ||
            destination_bytes + image_data.size > kMaxPixelBytes)
            return false;
        try {
            joined.reserve(image_data.size);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (const auto& [bytes, length] : image_data.chunks) joined.insert(joined.end(), bytes, bytes + length);
        stream = joined.data();
    }
    const size_t row_size = 3 * width + 1, filtered_size = row_size * height;
    uint8_t* filtered = destination.base + 4 * width * height - filtered_size;
    Decompressor decompressor;
    if (!decompressor.handle) return false;
    size_t used = 0, produced = 0;
    if (libdeflate_zlib_decompress_ex(decompressor.handle, stream, image_data.size, filtered, filtered_size, &used,
                                      &produced) != LIBDEFLATE_SUCCESS ||
        used != image_data.size || produced != filtered_size)
        return false;
    std::vector<uint8_t> rows;
    try {
        rows.assign(2 * (row_size - 1), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* previous = rows.data();
    uint8_t* current = previous + (row_size - 1);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = filtered + y * row_size;
        if (!UnfilterRow(row[0], row + 1, previous, current, row_size - 1, 3)) return false;
        RgbToArgb(current, Row(destination, int32_t(y)), int32_t(width));
        std::swap(previous, current);
    }
    return true;
}

}  // namespace

ImageInfo PngReadHeader(const uint8_t* data, size_t size) {
    Reader reader;
    if (Error error = Open(reader, data, size); error != Error::Ok) return Failed(error);
    // Width and height are checked by hand first: libpng's own limit reports as a plain error.
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0)
        if (Error error = CheckDimensions(Be32(data + 16), Be32(data + 20)); error == Error::TooLarge) return Failed(error);
    if (setjmp(png_jmpbuf(reader.png))) return Failed(ReaderError(reader));
    Start(reader);
    png_uint_32 width = png_get_image_width(reader.png, reader.info);
    png_uint_32 height = png_get_image_height(reader.png, reader.info);
    if (Error error = CheckDimensions(width, height); error != Error::Ok) return Failed(error);
    int colour = png_get_color_type(reader.png, reader.info);
    bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(reader.png, reader.info, PNG_INFO_tRNS);
    return ImageInfo{Error::Ok, int32_t(width), int32_t(height), alpha};
}

namespace {

Shape ShapeOf(png_structp png, png_infop info) {
    const int colour = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) return Shape::Palette;
    if (depth == 8 && colour == PNG_COLOR_TYPE_RGB && !png_get_valid(png, info, PNG_INFO_tRNS)) return Shape::Rgb;
    if (depth == 8 && colour == PNG_COLOR_TYPE_RGB_ALPHA) return Shape::Rgba;
    return Shape::Transformed;
}

// Where a row's stored bytes are read to: the tail of its destination row, or all of it.
size_t RowOffset(Shape shape, int32_t width) {
    return shape == Shape::Rgb ? size_t(width) : shape == Shape::Palette ? 3 * size_t(width) : 0;
}

void ReadPalette(Reader& reader) {
    png_colorp colours = nullptr;
    if (!png_get_PLTE(reader.png, reader.info, &colours, &reader.palette_entries)) reader.palette_entries = 0;
    reader.palette_entries = std::clamp(reader.palette_entries, 0, 256);
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (!png_get_tRNS(reader.png, reader.info, &alpha, &alphas, nullptr)) alphas = 0;
    for (int i = 0; i < reader.palette_entries; ++i) {
        auto* entry = reinterpret_cast<uint8_t*>(&reader.palette[i]);
        entry[0] = i < alphas ? alpha[i] : 0xFF;
        entry[1] = colours[i].red, entry[2] = colours[i].green, entry[3] = colours[i].blue;
    }
}

// False for a palette index past the palette's end. Pixels go forward, each written before the
// indices after it are read.
bool FinishRow(const Reader& reader, const PixelView& destination, int32_t y) {
    const Shape shape = reader.shape;
    uint8_t* row = Row(destination, y);
    const int32_t width = destination.width;
    if (shape == Shape::Rgb) RgbToArgb(row + width, row, width);
    else if (shape == Shape::Rgba) RgbaToArgb(row, row, width);
    if (shape != Shape::Palette) return true;
    const uint8_t* indices = row + RowOffset(shape, width);
    auto* pixels = reinterpret_cast<uint32_t*>(row);
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t index = indices[x];
        if (index >= reader.palette_entries) return false;
        pixels[x] = reader.palette[index];
    }
    return true;
}

// Once every row is in: the rows not finished yet (the last one or, interlaced, all of them),
// then the rest of the file.
Error Finish(const Reader& reader, const PixelView& destination, const uint8_t* data, size_t size) {
    for (int32_t y = reader.interlaced ? 0 : destination.height - 1; y < destination.height; ++y)
        if (!FinishRow(reader, destination, y)) return Error::Corrupt;
    return CheckRest(data, size, reader.source.at);
}

}  // namespace

Error PngDecode(const uint8_t* data, size_t size, PixelView destination) {
    Reader reader;
    if (Error error = Open(reader, data, size); error != Error::Ok) return error;
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0)
        if (Error error = CheckDimensions(Be32(data + 16), Be32(data + 20)); error == Error::TooLarge) return error;
    // Rows are held in a vector, declared before the jump target so longjmp skips no destructor.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(reader.png))) {
        // Stopped after the last row, or failed.
        return reader.source.stopped ? Finish(reader, destination, data, size) : ReaderError(reader);
    }
    Start(reader);
    png_structp png = reader.png;
    png_infop info = reader.info;
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (Error error = CheckDimensions(width, height); error != Error::Ok) return error;
    if (Error error = CheckDestination(destination, ImageInfo{Error::Ok, int32_t(width), int32_t(height), false});
        error != Error::Ok)
        return error;
    int colour = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const Shape shape = reader.shape = ShapeOf(png, info);
    if (shape == Shape::Palette) {
        if (depth < 8) png_set_packing(png);
        ReadPalette(reader);
    }
    if (shape == Shape::Transformed) {
        bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0;
        if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (trns) {
            png_set_tRNS_to_alpha(png);
            alpha = true;
        }
        // (v * 255 + 32895) >> 16, the same as (v * 255 + 32767) / 65535 for every 16-bit v.
        if (depth == 16) png_set_scale_16(png);
        if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
        if (alpha) png_set_swap_alpha(png);
        else png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
    }
    const bool interlaced = reader.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (shape == Shape::Rgb && !interlaced && DecodeWholeRgb(data, size, reader.source.at, destination))
        return Error::Ok;
    const int passes = png_set_interlace_handling(png);
    png_set_read_user_transform_fn(png, CountRow);
    png_read_update_info(png, info);
    const size_t offset = RowOffset(shape, int32_t(width));
    if (png_get_rowbytes(png, info) != 4 * size_t(width) - offset) return Error::Unsupported;
    reader.source.rows_left = RowsToDecode(width, height, interlaced);
    if (passes == 1) {
        for (png_uint_32 y = 0; y + 1 < height; ++y) {
            png_read_row(png, Row(destination, int32_t(y)) + offset, nullptr);
            if (!FinishRow(reader, destination, int32_t(y))) return Error::Corrupt;
        }
        png_read_row(png, Row(destination, int32_t(height - 1)) + offset, nullptr);
    } else {
        try {
            rows.resize(height);
        } catch (const std::bad_alloc&) {
            return Error::OutOfMemory;
        }
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = Row(destination, int32_t(y)) + offset;
        png_read_image(png, rows.data());
    }
    // Up to IEND, so that a cut file fails even when its pixels happen to be complete.
    return Finish(reader, destination, data, size);
}

}  // namespace codecs::detail
