#include "tiff_layout.h"

namespace codecs::detail::tiff {

namespace {

// The Photometric tag as the first directory stores it, or -1 where it is not there or not a
// single short: libtiff drops a colour map it cannot use and then calls the image gray.
int32_t StoredPhotometric(const uint8_t* data, size_t size) {
    if (size < 16) return -1;
    const bool little = data[0] == 'I';
    const bool big_tiff = (little ? Le16(data + 2) : Be16(data + 2)) == 43;
    auto u16 = [&](uint64_t at) { return little ? Le16(data + at) : Be16(data + at); };
    auto u32 = [&](uint64_t at) { return little ? Le32(data + at) : Be32(data + at); };
    auto u64 = [&](uint64_t at) {
        return little ? uint64_t(u32(at + 4)) << 32 | u32(at) : uint64_t(u32(at)) << 32 | u32(at + 4);
    };
    const uint64_t directory = big_tiff ? u64(8) : u32(4);
    const uint64_t count_size = big_tiff ? 8 : 2, entry_size = big_tiff ? 20 : 12;
    if (directory > size || size - directory < count_size) return -1;
    const uint64_t entries = big_tiff ? u64(directory) : u16(directory);
    if (entries > (size - directory - count_size) / entry_size) return -1;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t entry = directory + count_size + i * entry_size;
        const uint64_t count = big_tiff ? u64(entry + 4) : u32(entry + 4);
        if (u16(entry) == TIFFTAG_PHOTOMETRIC && u16(entry + 2) == TIFF_SHORT && count == 1)
            return u16(entry + (big_tiff ? 12 : 8));
    }
    return -1;
}

}  // namespace

Error ReadLayout(TIFF* tiff, const uint8_t* data, size_t size, Layout& layout) {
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
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric))
        layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &layout.extra_count, &layout.extra);
    if (layout.samples == 0 || layout.bits == 0) return Error::Corrupt;
    if (layout.planar != PLANARCONFIG_CONTIG && layout.planar != PLANARCONFIG_SEPARATE) return Error::Corrupt;
    // No layout read here has more than eight samples or more than 16 bits; libtiff would hold a
    // row or strip of all of them before finding that out.
    if (layout.samples > kMaxSamples || layout.bits > 16) return Error::Unsupported;
    if (layout.photometric != PHOTOMETRIC_PALETTE && StoredPhotometric(data, size) == PHOTOMETRIC_PALETTE)
        return Error::Corrupt;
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
        uint64_t needed = TIFFIsTiled(tiff) ? uint64_t(TIFFTileSize64(tiff)) * TIFFNumberOfTiles(tiff)
                                            : uint64_t(TIFFScanlineSize64(tiff)) * layout.height *
                                                  (layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1);
        if (needed > size) return Error::Truncated;
    }
    if (layout.samples > colours && layout.extra && layout.extra_count > 0 &&
        (layout.extra[0] == EXTRASAMPLE_ASSOCALPHA || layout.extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        layout.alpha_sample = colours;
        layout.associated = layout.extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return Error::Ok;
}

Error MakePlan(TIFF* tiff, const Layout& layout, Plan& plan) {
    if (layout.format != SAMPLEFORMAT_UINT && layout.format != SAMPLEFORMAT_VOID) return Error::Unsupported;
    plan.samples = layout.samples;
    plan.bits = layout.bits;
    plan.max = (1u << layout.bits) - 1;
    plan.associated = layout.associated;
    int colours;
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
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
        int shift = wide ? 8 : 0;
        try {
            plan.palette.resize(count);
        } catch (const std::bad_alloc&) {
            return Error::OutOfMemory;
        }
        for (size_t i = 0; i < count; ++i) {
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
    if (layout.alpha_sample >= 0) plan.roles[layout.alpha_sample] = Role::Alpha;
    // Palette indices cannot wait in one byte when planes come one at a time.
    if (layout.planar == PLANARCONFIG_SEPARATE && layout.photometric == PHOTOMETRIC_PALETTE && layout.bits > 8)
        return Error::Unsupported;
    return Error::Ok;
}

}  // namespace codecs::detail::tiff
