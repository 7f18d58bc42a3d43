// TIFF through libtiff over memory (client I/O; the input is mapped, never copied whole).
// The common layouts are decoded here row by row, plane by plane or tile by tile straight into
// the caller's pixels; the rest (YCbCr without JPEG, LogLuv, CIE Lab, old-style JPEG) goes
// through libtiff's RGBA interface.
#include "internal.h"

#include <algorithm>

#include <tiffio.h>

namespace codecs::detail {

namespace {

// Reads and writes TIFF images held in memory, with libtiff driven through callbacks that share
// one MemoryFile. Decoding opens the bytes, collects the tags into a Layout and turns that into a
// Plan, which says where each sample lands in a pixel stored as A, R, G, B bytes. Layouts that the
// plan refuses as unsupported are rendered by libtiff's RGBA reader instead. Encoding sends the
// callbacks the other way and grows a vector with uncompressed strips. The MemoryFile must outlive
// the Handle, so it is declared first: closing the TIFF may still call back into it.
struct MemoryFile {
    const uint8_t* data;
    size_t size;
    uint64_t at;
    std::vector<uint8_t>* out;  // for writing
    bool failed;                // libtiff reported an error
};

// A read near the end comes back short: size 100, position 90 and count 20 give 10 bytes. The
// position may lie past the end after a seek, so that is tested before the subtraction, which
// would wrap.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (count < 0 || file->at >= file->size) return 0;
    size_t n = std::min<uint64_t>(uint64_t(count), file->size - file->at);
    std::memcpy(buffer, file->data + file->at, n);
    file->at += n;
    return tmsize_t(n);
}

// Overwrites what lies under the position and appends the rest, because libtiff goes back to patch
// offsets already written. With 100 bytes in the vector, position 90 and count 20, ten bytes are
// replaced, ten are appended and the position becomes 110.
tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (!file->out || count < 0) return -1;
    std::vector<uint8_t>& out = *file->out;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint64_t end = file->at + uint64_t(count);
    // Keeps the file within the 32-bit offsets of classic TIFF.
    if (end > 0xFFFFFFFFu) return -1;
    // An exception must not unwind through libtiff's C frames, so a failed allocation becomes a
    // write error.
    try {
        // A seek past the end leaves a gap, filled with zeros here. This also keeps the
        // subtraction on the next line from wrapping.
        if (file->at > out.size()) out.resize(size_t(file->at));
        size_t overlap = std::min<size_t>(out.size() - size_t(file->at), size_t(count));
        std::memcpy(out.data() + file->at, bytes, overlap);
        out.insert(out.end(), bytes + overlap, bytes + count);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    file->at = end;
    return count;
}

// The offset is unsigned, so a negative one arrives wrapped and the addition wraps it back to the
// right place. Positions beyond the end are accepted: ReadProc then returns 0 and WriteProc fills
// the gap.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    uint64_t length = file->out ? file->out->size() : file->size;
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->at : length;
    file->at = base + offset;
    return file->at;
}

// Nothing to release: the bytes and the MemoryFile belong to the caller.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
    auto* file = static_cast<MemoryFile*>(handle);
    return file->out ? file->out->size() : file->size;
}

// Reading lends libtiff the caller's own bytes, which must stay in place until the handle is
// closed. Writing answers 0, meaning no mapping, since the vector may move whenever it grows.
int MapProc(thandle_t handle, void** base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->out) return 0;
    *base = const_cast<uint8_t*>(file->data);
    *size = file->size;
    return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// The flag is kept because libtiff can report an error and still return success from the call; the
// decoders look at it once more after the last row. It stays set for the rest of the operation.
int OnError(TIFF*, void* user, const char*, const char*, va_list) {
    if (user) static_cast<MemoryFile*>(user)->failed = true;
    return 1;  // handled: nothing reaches stderr
}

// Warnings leave the failed flag alone, so a file with merely odd tags still decodes.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Closes the TIFF on every early return. Code that closes it by hand must reset the pointer, or it
// would be closed twice.
struct Handle {
    TIFF* tiff = nullptr;
    ~Handle() {
        if (tiff) TIFFClose(tiff);
    }
};

// Ties the handlers and the memory cap to this one handle through the open options. A failed open
// leaves the handle null and is reported as an encoding or a decoding error, depending on whether
// there is an output vector.
Error Open(MemoryFile& file, const char* mode, Handle& handle) {
    // Messages from before a handle exists go to the process-wide handlers; keep them quiet too.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return Error::OutOfMemory;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &file);
    // Limits any single allocation libtiff makes for the file, so a huge size claimed by a tag
    // fails inside libtiff instead of exhausting memory.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxPixelBytes / 2));
    handle.tiff = TIFFClientOpenExt("memory", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                    UnmapProc, options);
    // libtiff has copied what it needs from the options by now, so they are freed whether or not
    // the open succeeded.
    TIFFOpenOptionsFree(options);
    if (!handle.tiff) return file.out ? Error::EncodeFailed : Error::Corrupt;
    return Error::Ok;
}

// Checks the byte order mark and version before libtiff sees the data. Bytes 49 49 2A 00 are "II"
// and a little-endian 42, classic TIFF; 43 is BigTIFF. Eight bytes is the length of the classic
// header.
Error OpenForReading(const uint8_t* data, size_t size, MemoryFile& file, Handle& handle) {
    file = MemoryFile{data, size, 0, nullptr, false};
    if (size < 8) return Error::Truncated;
    bool little = data[0] == 'I' && data[1] == 'I', big = data[0] == 'M' && data[1] == 'M';
    if (!little && !big) return Error::Corrupt;
    uint16_t version = little ? Le16(data + 2) : Be16(data + 2);
    if (version != 42 && version != 43) return Error::Corrupt;
    // Only the first directory is read. 'C' chops large uncompressed strips so a single-strip
    // file is not read in one piece.
    return Open(file, "rC", handle);
}

// TIFFGetField writes through untyped variadic pointers, so the field widths here must match the
// tags exactly: 32 bits for the dimensions, 16 bits for the others. A wider or narrower field
// would be filled wrongly without a compiler error.
struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
    uint16_t inkset = INKSET_CMYK;
    uint16_t extra_count = 0;
    // Points into memory owned by libtiff; valid only while the TIFF is open and not to be freed.
    uint16_t* extra = nullptr;
    int alpha_sample = -1;  // index of the sample that is alpha
    // True when the colours are stored already multiplied by alpha.
    bool associated = false;
};

// Gathers the tags and rejects impossible images before pixel memory is involved. The size is that
// of the whole input and serves the truncation check.
Error ReadLayout(TIFF* tiff, size_t size, Layout& layout) {
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height))
        return Error::Corrupt;
    if (Error error = CheckDimensions(layout.width, layout.height); error != Error::Ok) return error;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &layout.orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &layout.inkset);
    // Without a photometric tag the sample count decides: three or more samples are taken as RGB,
    // fewer as gray with black at zero.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric))
        layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &layout.extra_count, &layout.extra);
    if (layout.samples == 0 || layout.bits == 0) return Error::Corrupt;
    // The number of colour samples is also the index of the first extra sample: 3 for RGB with
    // four samples, 1 for gray with two.
    int colours = 0;
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: colours = 1; break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB: colours = 3; break;
    case PHOTOMETRIC_SEPARATED: colours = 4; break;
    default: colours = 1; break;
    }
    // Uncompressed data cannot be shorter than the image: a short file is found before the
    // caller allocates.
    if (layout.compression == COMPRESSION_NONE) {
        // A scanline covers one plane when planes are separate, hence the factor. A 100 x 50 RGB
        // image of 8 bits needs 300 * 50 = 15000 bytes interleaved and 100 * 50 * 3 = 15000 in
        // planes. The tile count already includes the planes.
        uint64_t needed = TIFFIsTiled(tiff) ? uint64_t(TIFFTileSize64(tiff)) * TIFFNumberOfTiles(tiff)
                                            : uint64_t(TIFFScanlineSize64(tiff)) * layout.height *
                                                  (layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1);
        if (needed > size) return Error::Truncated;
    }
    // Only the first extra sample can be alpha. One of unspecified kind leaves alpha_sample at -1,
    // and the image is then treated as opaque.
    if (layout.samples > colours && layout.extra && layout.extra_count > 0 &&
        (layout.extra[0] == EXTRASAMPLE_ASSOCALPHA || layout.extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.alpha_sample = colours;
        layout.associated = layout.extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return Error::Ok;
}

// Ignore has to stay the zero value: Plan zero-initialises its roles, so samples that MakePlan
// doesn't name are skipped.
enum class Role : uint8_t { Ignore, Gray, Red, Green, Blue, Index, Cyan, Magenta, Yellow, Black, Alpha };

// How the layouts decoded here map each sample onto the four destination bytes.
struct Plan {
    Role roles[8] = {};
    int samples = 0;
    uint32_t bits = 0;
    // Largest value a sample can hold, 15 for 4 bits; used for inverting and scaling.
    uint32_t max = 0;
    bool invert = false;
    bool cmyk = false;
    bool associated = false;
    // One entry for each value an index of this width can take, so no index needs a range check.
    // Each entry holds A, R, G, B in memory order.
    std::vector<uint32_t> palette;
};

// The kind of error steers the caller: Unsupported sends the image to DecodeRgba, while any other
// error ends the decoding. A new refusal here must pick its code with that in mind.
Error MakePlan(TIFF* tiff, const Layout& layout, Plan& plan) {
    if (layout.format != SAMPLEFORMAT_UINT && layout.format != SAMPLEFORMAT_VOID) return Error::Unsupported;
    // These limits keep the roles array in bounds and the palette at 65536 entries or fewer.
    if (layout.bits > 16 || layout.samples > 8) return Error::Unsupported;
    plan.samples = layout.samples;
    plan.bits = layout.bits;
    plan.max = (1u << layout.bits) - 1;
    plan.associated = layout.associated;
    int colours;
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
        // Zero means white here, so gray values are flipped when the samples are placed.
        plan.invert = true;
        [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
        plan.roles[0] = Role::Gray;
        colours = 1;
        break;
    case PHOTOMETRIC_RGB:
        if (layout.samples < 3) return Error::Corrupt;
        plan.roles[0] = Role::Red, plan.roles[1] = Role::Green, plan.roles[2] = Role::Blue;
        colours = 3;
        break;
    case PHOTOMETRIC_YCBCR:
        // Only JPEG hands YCbCr back as RGB; subsampled raw YCbCr takes the RGBA interface.
        if (layout.compression != COMPRESSION_JPEG || layout.bits != 8 || layout.samples < 3) return Error::Unsupported;
        // Changes the state of the open TIFF, not just the plan: later reads return RGB. It must
        // happen before DecodeOwn asks for row and tile sizes, because with subsampled chroma
        // those change as well.
        if (!TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return Error::Unsupported;
        plan.roles[0] = Role::Red, plan.roles[1] = Role::Green, plan.roles[2] = Role::Blue;
        colours = 3;
        break;
    case PHOTOMETRIC_PALETTE: {
        plan.roles[0] = Role::Index;
        colours = 1;
        uint16_t *red, *green, *blue;
        if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) return Error::Corrupt;
        size_t count = size_t(1) << layout.bits;
        // Old writers stored 8-bit entries; scale only when some entry needs 16 bits.
        bool wide = false;
        for (size_t i = 0; i < count; ++i) wide |= red[i] > 255 || green[i] > 255 || blue[i] > 255;
        // One shift serves the whole map. If any entry exceeds 255, 0x8000 becomes 0x80; otherwise
        // 0x80 is kept as it is.
        int shift = wide ? 8 : 0;
        try {
            plan.palette.resize(count);
        } catch (const std::bad_alloc&) {
            return Error::OutOfMemory;
        }
        for (size_t i = 0; i < count; ++i) {
            // Building bytes and copying them keeps the memory order the same on any host, which
            // shifting into an integer would not.
            uint8_t bytes[4] = {0xFF, uint8_t(red[i] >> shift), uint8_t(green[i] >> shift), uint8_t(blue[i] >> shift)};
            std::memcpy(&plan.palette[i], bytes, 4);
        }
        break;
    }
    case PHOTOMETRIC_SEPARATED:
        if (layout.inkset != INKSET_CMYK || layout.samples < 4) return Error::Unsupported;
        plan.roles[0] = Role::Cyan, plan.roles[1] = Role::Magenta, plan.roles[2] = Role::Yellow, plan.roles[3] = Role::Black;
        plan.cmyk = true;
        colours = 4;
        // The inks fill all four bytes until the conversion; there is no room for alpha too.
        if (layout.alpha_sample >= 0) return Error::Unsupported;
        break;
    default: return Error::Unsupported;
    }
    if (layout.samples < colours) return Error::Corrupt;
    // ReadLayout sets alpha_sample only when the image has that many samples, and there are at
    // most 8, so the index is in range.
    if (layout.alpha_sample >= 0) plan.roles[layout.alpha_sample] = Role::Alpha;
    // Palette indices cannot wait in one byte when planes come one at a time.
    if (layout.planar == PLANARCONFIG_SEPARATE && layout.photometric == PHOTOMETRIC_PALETTE && layout.bits > 8)
        return Error::Unsupported;
    return Error::Ok;
}

// Returns one sample, where the index counts samples from the start of the row, not pixels or
// bytes.
inline uint32_t SampleAt(const uint8_t* source, size_t index, uint32_t bits) {
    if (bits == 8) return source[index];
    if (bits == 16) {
        uint16_t v;
        std::memcpy(&v, source + 2 * index, 2);  // libtiff has swapped it to host order
        return v;
    }
    // Samples of other widths are packed from the high bit down and may cross bytes. For 12 bits
    // and index 1, reading starts at bit 12: the low four bits of byte 1 come first, then all of
    // byte 2 is shifted in below them.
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
    // Adding half the maximum rounds to nearest. For 3 bits and value 4 this is (1020 + 3) / 7 =
    // 146, where plain division would give 145. Both ends are exact: 0 stays 0 and the maximum
    // becomes 255.
    return uint8_t((value * 255 + plan.max / 2) / plan.max);
}

// Writes the samples of `count` pixels: all of them (plane < 0, interleaved) or one plane.
void PutSamples(const uint8_t* source, uint8_t* destination, int32_t count, int plane, const Plan& plan) {
    // Whole-row converters for the common 8-bit cases. A single plane doesn't qualify, since its
    // source holds one sample per pixel.
    if (plane < 0 && plan.bits == 8 && !plan.invert) {
        if (plan.samples == 3 && plan.roles[0] == Role::Red) return RgbToArgb(source, destination, count);
        if (plan.samples == 4 && plan.roles[0] == Role::Red && plan.roles[3] == Role::Alpha && !plan.associated)
            return RgbaToArgb(source, destination, count);
    }
    // Interleaved RGB has stride 3, so pixel 2, sample 1 is at index 2 * 3 + 1 = 7. A single plane
    // has stride 1, so the same sample is at index 2 of plane 1.
    const int first = plane < 0 ? 0 : plane, last = plane < 0 ? plan.samples : plane + 1;
    const int stride = plane < 0 ? plan.samples : 1;
    for (int32_t x = 0; x < count; ++x) {
        uint8_t* pixel = destination + 4 * size_t(x);
        // Opaque unless an alpha or cyan sample overwrites it. Plane by plane this must not run,
        // as it would wipe out what an earlier plane stored; DecodeOwn fills the rows beforehand
        // instead.
        if (plane < 0) pixel[0] = 0xFF;
        for (int s = first; s < last; ++s) {
            uint32_t value = SampleAt(source, size_t(x) * stride + (s - first), plan.bits);
            // Inverted at the sample's own depth, before scaling: a 4-bit 0 becomes 15 and then
            // 255.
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
                // A palette entry brings its own first byte, so the alpha already in the pixel is
                // saved and put back.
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
    // Inks and associated alpha don't occur together, since MakePlan refuses ink images with
    // alpha; the first byte is therefore either cyan or alpha, not both.
    if (plan.cmyk) CmykToArgb(row, count, false);
    if (plan.associated)
        for (int32_t x = 0; x < count; ++x) {
            uint8_t* p = row + 4 * size_t(x);
            uint32_t a = p[0];
            // Zero alpha is handled apart to avoid dividing by it. Otherwise alpha 128 turns 64
            // into 64 * 255 / 128 = 127, and a colour larger than its alpha, such as 200, would
            // give 398 and is capped at 255.
            if (a == 0) p[1] = p[2] = p[3] = 0;
            else if (a != 255)
                for (int c = 1; c < 4; ++c) p[c] = uint8_t(std::min<uint32_t>(255, p[c] * 255u / a));
        }
}

// An error reported by libtiff takes precedence over the fallback.
Error Failure(const MemoryFile& file, Error fallback) { return file.failed ? Error::Corrupt : fallback; }

// Uncompressed 8-bit RGB or RGBA strips are converted straight out of the input.
bool DecodeRawStrips(TIFF* tiff, const MemoryFile& file, const Layout& layout, const Plan& plan, const PixelView& view,
                     Error& result) {
    // Returning false means this route doesn't apply and the result is left unset, so the caller
    // goes on with the general one. Returning true means the result holds the final outcome, an
    // error included.
    if (layout.compression != COMPRESSION_NONE || layout.planar != PLANARCONFIG_CONTIG || layout.bits != 8 ||
        TIFFIsTiled(tiff) || plan.roles[0] != Role::Red || plan.associated || plan.samples > 4)
        return false;
    if (plan.samples == 4 && plan.roles[3] != Role::Alpha) return false;
    uint32_t rows_per_strip = layout.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // The tag may be 0, which would stop the loop from advancing and divide by zero, or its huge
    // default meaning the whole image in one strip, which could wrap the row counter. Hence the
    // clamp to 1 up to the height.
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
        // The last strip may be shorter: 10 rows in strips of 4 give 4, 4 and 2.
        uint32_t rows = std::min(rows_per_strip, layout.height - y);
        // The order of the tests matters: the strip number is checked before it indexes the
        // offsets, and the offset before it is subtracted from the file size. This route reads the
        // input directly, so no libtiff check stands behind it.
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

// Tries the direct route, then reads tiles or scanlines through one reused buffer. An error part
// way leaves the rows already written in the destination.
Error DecodeOwn(TIFF* tiff, const MemoryFile& file, const Layout& layout, const Plan& plan, const PixelView& view) {
    Error fast;
    if (DecodeRawStrips(tiff, file, layout, plan, view, fast)) return fast;
    // With a single sample, separate and interleaved storage are the same, so the interleaved
    // route is taken.
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
    const int planes = separate ? layout.samples : 1;
    // PutSamples writes only the bytes of the plane at hand, so alpha and any colour without a
    // plane need a starting value.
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
                    // Edge tiles are stored full size but extend beyond the image. At width 100
                    // with tiles of 64, the second one supplies 36 columns, while its rows still
                    // lie tile_row bytes apart.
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
        // Planes form the outer loop so that rows are read in ascending order within each;
        // compressed strips decode sequentially, and jumping back would mean starting a strip
        // again.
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

// libtiff renders the whole image into a 32-bit raster, which is then reordered row by row into
// the destination.
Error DecodeRgba(TIFF* tiff, const MemoryFile& file, const Layout& layout, const PixelView& view) {
    // libtiff's RGBA calls expect a message buffer of 1024 characters.
    char message[1024];
    if (!TIFFRGBAImageOK(tiff, message)) return Error::Unsupported;
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tiff, 0, message)) return Failure(file, Error::Unsupported);
    image.req_orientation = layout.orientation;  // stored row order, as everywhere else
    uint32_t* raster = nullptr;
    std::vector<uint32_t> temporary;
    // Without padding between rows the destination itself serves as the raster, which saves a
    // second image-sized buffer.
    if (size_t(view.row_bytes) == size_t(view.width) * 4) {
        raster = reinterpret_cast<uint32_t*>(view.base);
    } else {
        try {
            temporary.resize(size_t(view.width) * view.height);
        } catch (const std::bad_alloc&) {
            // Once TIFFRGBAImageBegin has succeeded, every way out must release the image state.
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
        // When the raster is the destination, source and target are the same row, so this
        // conversion has to work in place.
        RgbaToArgb(source, Row(view, y), view.width);
    }
    return file.failed ? Error::Corrupt : Error::Ok;
}

}  // namespace

// Reads tags only. Success doesn't promise that the layout can be decoded; that is settled in
// TiffDecode.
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
    // Must precede any decoding, because the decoders address destination rows by the file's
    // dimensions.
    if (Error error = CheckDestination(destination, ImageInfo{Error::Ok, int32_t(layout.width), int32_t(layout.height), false});
        error != Error::Ok)
        return error;
    Plan plan;
    // Old-style JPEG bypasses MakePlan whatever its photometric tag says, since a plan could
    // otherwise succeed for it.
    Error planned = layout.compression == COMPRESSION_OJPEG ? Error::Unsupported : MakePlan(handle.tiff, layout, plan);
    if (planned == Error::Ok) return DecodeOwn(handle.tiff, file, layout, plan, destination);
    if (planned != Error::Unsupported) return planned;
    return DecodeRgba(handle.tiff, file, layout, destination);
}

// The output vector should be empty on entry: writing starts at position 0 and overwrites without
// truncating. On failure it may hold part of a file. The width must not be zero, as the strip
// height is found by dividing by the row size.
Error TiffEncode(PixelView source, int32_t, std::vector<uint8_t>& out) {
    const bool alpha = !IsOpaque(source);
    const uint16_t samples = alpha ? 4 : 3;
    const size_t row_size = size_t(source.width) * samples;
    // Strips of about 256 KiB: few calls into libtiff, a small conversion buffer.
    const uint32_t rows_per_strip = uint32_t(std::max<size_t>(1, std::min<size_t>(source.height, (256u << 10) / row_size)));
    std::vector<uint8_t> strip;
    try {
        // The extra 4096 bytes leave room for the header and directory beside the pixels.
        out.reserve(row_size * source.height + 4096);
        strip.resize(row_size * rows_per_strip);
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
    MemoryFile file{nullptr, 0, 0, &out, false};
    Handle handle;
    if (Error error = Open(file, "wl", handle); error != Error::Ok) return error;
    TIFF* tiff = handle.tiff;
    // The tags must be set before the first strip is written. TIFFSetField is variadic and
    // converts nothing, hence the explicit 32-bit values.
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
        // The raw call stores the bytes as given, which fits only because the image is
        // uncompressed with 8-bit samples; another compression or depth would need the encoding
        // call.
        if (TIFFWriteRawStrip(tiff, index, strip.data(), tmsize_t(rows * row_size)) < 0) return Error::EncodeFailed;
    }
    if (!TIFFWriteDirectory(tiff) || file.failed) return Error::EncodeFailed;
    TIFFClose(handle.tiff);
    handle.tiff = nullptr;
    return Error::Ok;
}

}  // namespace codecs::detail
