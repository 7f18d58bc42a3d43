// TIFF encoding: uncompressed 8-bit RGB or RGBA strips.
#include <algorithm>

#include "tiff_io.h"

namespace codecs::detail {

using namespace tiff;

Error TiffEncode(PixelView source, int32_t, std::vector<uint8_t>& out) {
    const bool alpha = !IsOpaque(source);
    const uint16_t samples = alpha ? 4 : 3;
    const size_t row_size = size_t(source.width) * samples;
    // Strips of about 256 KiB: few calls into libtiff, a small conversion buffer.
    const uint32_t rows_per_strip = uint32_t(std::max<size_t>(1, std::min<size_t>(source.height, (256u << 10) / row_size)));
    std::vector<uint8_t> strip;
    try {
        out.reserve(row_size * source.height + 4096);
        strip.resize(row_size * rows_per_strip);
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
    MemoryFile file{nullptr, 0, 0, &out, false};
    Handle handle;
    if (Error error = Open(file, "wl", handle); error != Error::Ok) return error;
    TIFF* tiff = handle.tiff;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(source.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(source.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    if (alpha) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    for (uint32_t y = 0, index = 0; y < uint32_t(source.height); y += rows_per_strip, ++index) {
        uint32_t rows = std::min<uint32_t>(rows_per_strip, source.height - y);
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* target = strip.data() + size_t(r) * row_size;
            if (alpha) ArgbToRgba(Row(source, int32_t(y + r)), target, source.width);
            else ArgbToRgb(Row(source, int32_t(y + r)), target, source.width);
        }
        if (TIFFWriteRawStrip(tiff, index, strip.data(), tmsize_t(rows * row_size)) < 0) return Error::EncodeFailed;
    }
    if (!TIFFWriteDirectory(tiff) || file.failed) return Error::EncodeFailed;
    TIFFClose(handle.tiff);
    handle.tiff = nullptr;
    return Error::Ok;
}

}  // namespace codecs::detail
