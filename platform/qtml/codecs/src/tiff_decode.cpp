// TIFF decoding. The common layouts are decoded here row by row, plane by plane or tile by tile
// straight into the caller's pixels, and so is YCbCr without JPEG in strips, a block row at a
// time; the rest (tiled raw YCbCr, LogLuv, CIE Lab, old-style JPEG) goes through libtiff's RGBA
// interface, which holds a whole strip or tile. Whatever a path holds besides the destination is
// counted against one budget with it before anything is decoded.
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
    const uint32_t strips = Striles(tiff);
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
    return Failure(file, Error::Ok);
}

// Raw YCbCr in strips: blocks of h x v luma samples and one Cb, Cr pair, rows of blocks v image
// rows high. Each block row is read as v scanlines, so a strip of the whole image costs a block
// row, not the strip. Colours as libtiff's own conversion gives them.
struct YCbCrLayout {
    uint16_t horizontal = 2, vertical = 2;
};

bool RawYCbCrInStrips(TIFF* tiff, const Layout& layout, YCbCrLayout* ycbcr) {
    if (layout.photometric != PHOTOMETRIC_YCBCR || layout.compression == COMPRESSION_JPEG ||
        layout.compression == COMPRESSION_OJPEG || layout.planar != PLANARCONFIG_CONTIG || layout.bits != 8 ||
        layout.samples != 3 || TIFFIsTiled(tiff))
        return false;
    // Only codecs that take a predictor know the tag; asking the others is an error.
    uint16_t predictor = PREDICTOR_NONE;
    if (TIFFFindField(tiff, TIFFTAG_PREDICTOR, TIFF_ANY)) TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &ycbcr->horizontal, &ycbcr->vertical);
    auto valid = [](uint16_t factor) { return factor == 1 || factor == 2 || factor == 4; };
    // A last block row shorter than v cannot be read as scanlines.
    return predictor == PREDICTOR_NONE && valid(ycbcr->horizontal) && valid(ycbcr->vertical) &&
           layout.height % ycbcr->vertical == 0;
}

Error DecodeYCbCr(TIFF* tiff, const MemoryFile& file, const Layout& layout, const YCbCrLayout& ycbcr,
                  const PixelView& view) {
    float* luma = nullptr;
    float* reference = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_REFERENCEBLACKWHITE, &reference);
    // The conversion divides by these.
    if (!luma || !reference || !(luma[1] != 0) || luma[0] != luma[0] || luma[2] != luma[2] ||
        reference[0] == reference[1] || reference[2] == reference[3] || reference[4] == reference[5])
        return Error::Corrupt;
    const tmsize_t line = TIFFScanlineSize(tiff);
    if (line <= 0) return Error::Corrupt;
    const uint32_t h = ycbcr.horizontal, v = ycbcr.vertical;
    const size_t block = size_t(h) * v + 2;
    const size_t blocks = (size_t(layout.width) + h - 1) / h;
    if (size_t(line) * v < blocks * block) return Error::Corrupt;
    // The conversion state and its tables, as libtiff lays them out behind it.
    const size_t state = (sizeof(TIFFYCbCrToRGB) + sizeof(long) - 1) / sizeof(long) * sizeof(long);
    std::vector<uint8_t> conversion, row;
    try {
        conversion.resize(state + 4 * 256 * sizeof(TIFFRGBValue) + 2 * 256 * sizeof(int) + 3 * 256 * sizeof(int32_t));
        row.resize(size_t(line) * v);
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
    auto* rgb = reinterpret_cast<TIFFYCbCrToRGB*>(conversion.data());
    if (TIFFYCbCrToRGBInit(rgb, luma, reference) < 0) return Error::Corrupt;
    for (uint32_t y = 0; y < layout.height; y += v) {
        for (uint32_t r = 0; r < v; ++r)
            if (TIFFReadScanline(tiff, row.data() + size_t(r) * size_t(line), y + r, 0) < 0)
                return Failure(file, Error::Corrupt);
        for (size_t b = 0; b < blocks; ++b) {
            const uint8_t* samples = row.data() + b * block;
            const int32_t cb = samples[h * v], cr = samples[h * v + 1];
            for (uint32_t j = 0; j < v; ++j) {
                uint8_t* pixel = Row(view, int32_t(y + j)) + 4 * b * h;
                for (uint32_t i = 0; i < h && b * h + i < layout.width; ++i, pixel += 4) {
                    uint32_t red, green, blue;
                    TIFFYCbCrtoRGB(rgb, samples[j * h + i], cb, cr, &red, &green, &blue);
                    pixel[0] = 0xFF, pixel[1] = uint8_t(red), pixel[2] = uint8_t(green), pixel[3] = uint8_t(blue);
                }
            }
        }
    }
    return Failure(file, Error::Ok);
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
    return Failure(file, Error::Ok);
}

enum class Path { Own, YCbCr, Rgba };

struct Choice {
    Path path = Path::Own;
    Plan plan;
    YCbCrLayout ycbcr;
};

Error Choose(TIFF* tiff, const Layout& layout, Choice& choice) {
    const Error planned = layout.compression == COMPRESSION_OJPEG ? Error::Unsupported : MakePlan(tiff, layout, choice.plan);
    if (planned == Error::Ok) {
        choice.path = Path::Own;
        return Error::Ok;
    }
    if (planned != Error::Unsupported) return planned;
    choice.path = RawYCbCrInStrips(tiff, layout, &choice.ycbcr) ? Path::YCbCr : Path::Rgba;
    return Error::Ok;
}

// Row and tile buffers may come on top of a destination at the pixel limit; whole strips and
// tiles only within the limit with it.
constexpr uint64_t kRowAllowance = 16 << 20;
// Tiles pad the image to their grid of multiples of 16, or are of a usual size for a small
// image; one much larger would cost its whole size for a few pixels.
constexpr uint64_t kUsualTilePixels = 1024 * 1024;

Error CheckWorkingMemory(TIFF* tiff, const Layout& layout, const Choice& choice, bool padded_destination) {
    uint64_t working = 0;
    const bool tiled = TIFFIsTiled(tiff);
    if (tiled) {
        uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height);
        const auto padded = [](uint64_t side) { return (side + 15) / 16 * 16; };
        if (uint64_t(tile_width) * tile_height > std::max(padded(layout.width) * padded(layout.height), kUsualTilePixels))
            return Error::TooLarge;
    }
    const uint64_t planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1;
    switch (choice.path) {
    case Path::Own: working = tiled ? uint64_t(TIFFTileSize64(tiff)) : uint64_t(TIFFScanlineSize64(tiff)); break;
    case Path::YCbCr: working = uint64_t(TIFFScanlineSize64(tiff)) * choice.ycbcr.vertical; break;
    case Path::Rgba:
        working = (tiled ? uint64_t(TIFFTileSize64(tiff)) : uint64_t(TIFFStripSize64(tiff))) * planes;
        // A destination with padded rows gets a raster of its own.
        if (padded_destination) working += uint64_t(layout.width) * layout.height * 4;
        break;
    }
    const uint64_t destination = uint64_t(layout.width) * layout.height * 4;
    return destination + working > kMaxPixelBytes + kRowAllowance ? Error::TooLarge : Error::Ok;
}

// JPEG strips and tiles are held to the budgets of a JPEG file before libtiff decodes any of
// them, libtiff's own limit of scans being far looser.
Error CheckJpegStreams(TIFF* tiff, const MemoryFile& file, const Layout& layout) {
    if (layout.compression != COMPRESSION_JPEG) return Error::Ok;
    uint32_t tables_size = 0;
    const uint8_t* tables = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &tables_size, &tables) || !tables) tables_size = 0;
    const uint64_t destination = uint64_t(layout.width) * layout.height * 4;
    JpegWork work;
    for (uint32_t strip = 0, strips = Striles(tiff); strip < strips; ++strip) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, strip);
        if (offset >= file.size) continue;  // libtiff finds no data there
        const uint64_t length = std::min<uint64_t>(TIFFGetStrileByteCount(tiff, strip), file.size - offset);
        if (Error error = ChargeJpegStream(tables, tables_size, file.data + offset, size_t(length), destination, work);
            error == Error::TooLarge || error == Error::TooComplex)
            return error;
    }
    return CheckJpegWork(work);
}

}  // namespace

ImageInfo TiffReadHeader(const uint8_t* data, size_t size) {
    MemoryFile file;
    Handle handle;
    if (Error error = OpenForReading(data, size, file, handle); error != Error::Ok) return Failed(error);
    Layout layout;
    if (Error error = ReadLayout(handle.tiff, data, size, layout); error != Error::Ok) return Failed(error);
    Choice choice;
    if (Error error = Choose(handle.tiff, layout, choice); error != Error::Ok) return Failed(error);
    if (Error error = CheckWorkingMemory(handle.tiff, layout, choice, false); error != Error::Ok) return Failed(error);
    if (Error error = CheckJpegStreams(handle.tiff, file, layout); error != Error::Ok) return Failed(error);
    return ImageInfo{Error::Ok, int32_t(layout.width), int32_t(layout.height), layout.alpha_sample >= 0};
}

Error TiffDecode(const uint8_t* data, size_t size, PixelView destination) {
    MemoryFile file;
    Handle handle;
    if (Error error = OpenForReading(data, size, file, handle); error != Error::Ok) return error;
    Layout layout;
    if (Error error = ReadLayout(handle.tiff, data, size, layout); error != Error::Ok) return error;
    // The header's limits first, so a caller that decodes anyway is refused as ReadHeader refuses.
    Choice choice;
    if (Error error = Choose(handle.tiff, layout, choice); error != Error::Ok) return error;
    const bool padded = size_t(destination.row_bytes) != size_t(destination.width) * 4;
    if (Error error = CheckWorkingMemory(handle.tiff, layout, choice, padded); error != Error::Ok) return error;
    if (Error error = CheckJpegStreams(handle.tiff, file, layout); error != Error::Ok) return error;
    if (Error error = CheckDestination(destination, ImageInfo{Error::Ok, int32_t(layout.width), int32_t(layout.height), false});
        error != Error::Ok)
        return error;
    switch (choice.path) {
    case Path::Own: return DecodeOwn(handle.tiff, file, layout, choice.plan, destination);
    case Path::YCbCr: return DecodeYCbCr(handle.tiff, file, layout, choice.ycbcr, destination);
    case Path::Rgba: break;
    }
    return DecodeRgba(handle.tiff, file, layout, destination);
}

}  // namespace codecs::detail
