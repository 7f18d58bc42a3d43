// TIFF encoding: uncompressed 8-bit RGB or RGBA strips.
#include <algorithm>

#include "tiff_io.h"

namespace codecs::detail {

using namespace tiff;

namespace {

// Uncompressed strips converted straight into the output where libtiff writes them next, so
// its write callback has nothing to copy. The RGB form stops, setting `translucent`, at the
// first strip that is not opaque.
Error WriteTiff(PixelView source, Channels channels, Output output, bool& translucent) {
    const bool alpha = channels == Channels::Rgba;
    const uint16_t samples = alpha ? 4 : 3;
    const size_t row_size = size_t(source.width) * samples;
    // Strips of about 256 KiB: few calls into libtiff, small strip tables.
    const uint32_t rows_per_strip = uint32_t(std::max<size_t>(1, std::min<size_t>(source.height, (256u << 10) / row_size)));
    const uint32_t strips = (uint32_t(source.height) + rows_per_strip - 1) / rows_per_strip;
    Writer out(output);
    // The pixels, the header and the directory with its two strip tables.
    if (!out.Reserve(row_size * source.height + 8 + 512 + size_t(strips) * 8)) return Error::OutOfMemory;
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
        const uint32_t rows = std::min<uint32_t>(rows_per_strip, source.height - y);
        uint8_t* strip = out.Reserve(rows * row_size);
        if (!strip) return Error::OutOfMemory;
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* target = strip + size_t(r) * row_size;
            if (alpha) {
                ArgbToRgba(Row(source, int32_t(y + r)), target, source.width);
            } else if (!ArgbToRgb(Row(source, int32_t(y + r)), target, source.width)) {
                translucent = true;
                TIFFCleanup(handle.tiff);  // dropped unwritten: this attempt's output is discarded
                handle.tiff = nullptr;
                return Error::Ok;
            }
        }
        if (TIFFWriteRawStrip(tiff, index, strip, tmsize_t(rows * row_size)) < 0) return Error::EncodeFailed;
    }
    if (!TIFFWriteDirectory(tiff) || file.failed) return Error::EncodeFailed;
    TIFFClose(handle.tiff);
    handle.tiff = nullptr;
    out.Finish();
    return Error::Ok;
}

}  // namespace

Error TiffEncode(PixelView source, int32_t, Output output) {
    bool translucent = false;
    Error error = WriteTiff(source, Channels::Rgb, output, translucent);
    if (error == Error::Ok && translucent) error = WriteTiff(source, Channels::Rgba, output, translucent);
    return error;
}

}  // namespace codecs::detail
