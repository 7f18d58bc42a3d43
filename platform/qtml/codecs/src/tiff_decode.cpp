// TIFF decoding. The common layouts are decoded here row by row, plane by plane or tile by tile
// straight into the caller's pixels; the rest (YCbCr without JPEG, LogLuv, CIE Lab, old-style
// JPEG) goes through libtiff's RGBA interface.
#include <algorithm>

#include "tiff_io.h"
#include "tiff_layout.h"

namespace codecs::detail {

using namespace tiff;

namespace {

inline uint32_t SampleAt(const uint8_t* source, size_t index, uint32_t bits) {
    if (bits == 8) return source[index];
    if (bits == 16) {
        uint16_t v;
        std::memcpy(&v, source + 2 * index, 2);  // libtiff has swapped it to host order
        return v;
    }
    size_t bit = index * bits;
    uint32_t value = 0;
    for (uint32_t taken = 0; taken < bits;) {
        uint32_t byte = source[bit >> 3];
        uint32_t offset = bit & 7;
        uint32_t take = std::min(bits - taken, 8 - offset);
        value = (value << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
        taken += take;
        bit += take;
    }
    return value;
}

inline uint8_t Scale(uint32_t value, const Plan& plan) {
    if (plan.bits == 8) return uint8_t(value);
    if (plan.bits == 16) return Scale16To8(value);
    return uint8_t((value * 255 + plan.max / 2) / plan.max);
}

// Writes the samples of `count` pixels: all of them (plane < 0, interleaved) or one plane.
void PutSamples(const uint8_t* source, uint8_t* destination, int32_t count, int plane, const Plan& plan) {
    if (plane < 0 && plan.bits == 8 && !plan.invert) {
        if (plan.samples == 3 && plan.roles[0] == Role::Red) return RgbToArgb(source, destination, count);
        if (plan.samples == 4 && plan.roles[0] == Role::Red && plan.roles[3] == Role::Alpha && !plan.associated)
            return RgbaToArgb(source, destination, count);
    }
    const int first = plane < 0 ? 0 : plane, last = plane < 0 ? plan.samples : plane + 1;
    const int stride = plane < 0 ? plan.samples : 1;
    for (int32_t x = 0; x < count; ++x) {
        uint8_t* pixel = destination + 4 * size_t(x);
        if (plane < 0) pixel[0] = 0xFF;
        for (int s = first; s < last; ++s) {
            uint32_t value = SampleAt(source, size_t(x) * stride + (s - first), plan.bits);
            if (plan.invert && plan.roles[s] == Role::Gray) value = plan.max - value;
            switch (plan.roles[s]) {
            case Role::Ignore: break;
            case Role::Gray: pixel[1] = pixel[2] = pixel[3] = Scale(value, plan); break;
            case Role::Red: pixel[1] = Scale(value, plan); break;
            case Role::Green: pixel[2] = Scale(value, plan); break;
            case Role::Blue: pixel[3] = Scale(value, plan); break;
            case Role::Alpha: pixel[0] = Scale(value, plan); break;
            // Inks wait in C, M, Y, K order for the conversion.
            case Role::Cyan: pixel[0] = Scale(value, plan); break;
            case Role::Magenta: pixel[1] = Scale(value, plan); break;
            case Role::Yellow: pixel[2] = Scale(value, plan); break;
            case Role::Black: pixel[3] = Scale(value, plan); break;
            case Role::Index: {
                uint8_t alpha = pixel[0];
                std::memcpy(pixel, &plan.palette[value], 4);
                pixel[0] = alpha;
                break;
            }
            }
        }
    }
}

// After every plane is in: inks to RGB, and premultiplied alpha undone as the reference does.
void Finish(uint8_t* row, int32_t count, const Plan& plan) {
    if (plan.cmyk) CmykToArgb(row, count, false);
    if (plan.associated)
        for (int32_t x = 0; x < count; ++x) {
            uint8_t* p = row + 4 * size_t(x);
            uint32_t a = p[0];
            if (a == 0) p[1] = p[2] = p[3] = 0;
            else if (a != 255)
                for (int c = 1; c < 4; ++c) p[c] = uint8_t(std::min<uint32_t>(255, p[c] * 255u / a));
        }
}

// Uncompressed 8-bit RGB or RGBA strips are converted straight out of the input.
bool DecodeRawStrips(TIFF* tiff, const MemoryFile& file, const Layout& layout, const Plan& plan, const PixelView& view,
                     Error& result) {
    if (layout.compression != COMPRESSION_NONE || layout.planar != PLANARCONFIG_CONTIG || layout.bits != 8 ||
        TIFFIsTiled(tiff) || plan.roles[0] != Role::Red || plan.associated || plan.samples > 4)
        return false;
    if (plan.samples == 4 && plan.roles[3] != Role::Alpha) return false;
    uint32_t rows_per_strip = layout.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::min(std::max<uint32_t>(rows_per_strip, 1), layout.height);
    const uint64_t* offsets = nullptr;
    const uint64_t* counts = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts))
        return false;
    const uint32_t strips = TIFFNumberOfStrips(tiff);
    const size_t row_size = size_t(layout.width) * plan.samples;
    result = Error::Ok;
    for (uint32_t y = 0; y < layout.height; y += rows_per_strip) {
        uint32_t strip = y / rows_per_strip;
        uint32_t rows = std::min(rows_per_strip, layout.height - y);
        if (strip >= strips || offsets[strip] > file.size || file.size - offsets[strip] < uint64_t(rows) * row_size) {
            result = Error::Truncated;
            return true;
        }
        const uint8_t* source = file.data + offsets[strip];
        for (uint32_t r = 0; r < rows; ++r)
            PutSamples(source + size_t(r) * row_size, Row(view, int32_t(y + r)), int32_t(layout.width), -1, plan);
    }
    return true;
}

Error DecodeOwn(TIFF* tiff, const MemoryFile& file, const Layout& layout, const Plan& plan, const PixelView& view) {
    Error fast;
    if (DecodeRawStrips(tiff, file, layout, plan, view, fast)) return fast;
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
    const int planes = separate ? layout.samples : 1;
    if (separate)
        for (int32_t y = 0; y < view.height; ++y)
            std::fill_n(reinterpret_cast<uint32_t*>(Row(view, y)), view.width, 0x000000FFu);  // opaque black
    std::vector<uint8_t> buffer;
    if (TIFFIsTiled(tiff)) {
        uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height);
        tmsize_t tile_size = TIFFTileSize(tiff), tile_row = TIFFTileRowSize(tiff);
        if (tile_width == 0 || tile_height == 0 || tile_size <= 0 || tile_row <= 0) return Error::Corrupt;
        if (uint64_t(tile_size) > kMaxPixelBytes / 4) return Error::TooLarge;
        try {
            buffer.resize(size_t(tile_size));
        } catch (const std::bad_alloc&) {
            return Error::OutOfMemory;
        }
        for (int p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < layout.height; y += tile_height)
                for (uint32_t x = 0; x < layout.width; x += tile_width) {
                    if (TIFFReadTile(tiff, buffer.data(), x, y, 0, uint16_t(p)) < 0) return Failure(file, Error::Corrupt);
                    uint32_t rows = std::min(tile_height, layout.height - y), columns = std::min(tile_width, layout.width - x);
                    for (uint32_t r = 0; r < rows; ++r)
                        PutSamples(buffer.data() + size_t(r) * size_t(tile_row), Row(view, int32_t(y + r)) + 4 * size_t(x),
                                   int32_t(columns), separate ? p : -1, plan);
                }
    } else {
        tmsize_t line = TIFFScanlineSize(tiff);
        if (line <= 0) return Error::Corrupt;
        try {
            buffer.resize(size_t(line));
        } catch (const std::bad_alloc&) {
            return Error::OutOfMemory;
        }
        for (int p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < layout.height; ++y) {
                if (TIFFReadScanline(tiff, buffer.data(), y, uint16_t(p)) < 0) return Failure(file, Error::Corrupt);
                PutSamples(buffer.data(), Row(view, int32_t(y)), int32_t(layout.width), separate ? p : -1, plan);
            }
    }
    if (plan.cmyk || plan.associated)
        for (int32_t y = 0; y < view.height; ++y) Finish(Row(view, y), view.width, plan);
    return file.failed ? Error::Corrupt : Error::Ok;
}

Error DecodeRgba(TIFF* tiff, const MemoryFile& file, const Layout& layout, const PixelView& view) {
    char message[1024];
    if (!TIFFRGBAImageOK(tiff, message)) return Error::Unsupported;
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tiff, 0, message)) return Failure(file, Error::Unsupported);
    image.req_orientation = layout.orientation;  // stored row order, as everywhere else
    uint32_t* raster = nullptr;
    std::vector<uint32_t> temporary;
    if (size_t(view.row_bytes) == size_t(view.width) * 4) {
        raster = reinterpret_cast<uint32_t*>(view.base);
    } else {
        try {
            temporary.resize(size_t(view.width) * view.height);
        } catch (const std::bad_alloc&) {
            TIFFRGBAImageEnd(&image);
            return Error::OutOfMemory;
        }
        raster = temporary.data();
    }
    int ok = TIFFRGBAImageGet(&image, raster, layout.width, layout.height);
    TIFFRGBAImageEnd(&image);
    if (!ok) return Failure(file, Error::Corrupt);
    for (int32_t y = 0; y < view.height; ++y) {
        const uint8_t* source = reinterpret_cast<const uint8_t*>(raster + size_t(y) * view.width);
        RgbaToArgb(source, Row(view, y), view.width);
    }
    return file.failed ? Error::Corrupt : Error::Ok;
}

}  // namespace

ImageInfo TiffReadHeader(const uint8_t* data, size_t size) {
    MemoryFile file;
    Handle handle;
    if (Error error = OpenForReading(data, size, file, handle); error != Error::Ok) return Failed(error);
    Layout layout;
    if (Error error = ReadLayout(handle.tiff, size, layout); error != Error::Ok) return Failed(error);
    return ImageInfo{Error::Ok, int32_t(layout.width), int32_t(layout.height), layout.alpha_sample >= 0};
}

Error TiffDecode(const uint8_t* data, size_t size, PixelView destination) {
    MemoryFile file;
    Handle handle;
    if (Error error = OpenForReading(data, size, file, handle); error != Error::Ok) return error;
    Layout layout;
    if (Error error = ReadLayout(handle.tiff, size, layout); error != Error::Ok) return error;
    if (Error error = CheckDestination(destination, ImageInfo{Error::Ok, int32_t(layout.width), int32_t(layout.height), false});
        error != Error::Ok)
        return error;
    Plan plan;
    Error planned = layout.compression == COMPRESSION_OJPEG ? Error::Unsupported : MakePlan(handle.tiff, layout, plan);
    if (planned == Error::Ok) return DecodeOwn(handle.tiff, file, layout, plan, destination);
    if (planned != Error::Unsupported) return planned;
    return DecodeRgba(handle.tiff, file, layout, destination);
}

}  // namespace codecs::detail
