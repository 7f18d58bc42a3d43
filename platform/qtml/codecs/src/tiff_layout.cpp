#include "tiff_layout.h"

namespace codecs::detail::tiff {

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
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric))
        layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &layout.extra_count, &layout.extra);
    if (layout.samples == 0 || layout.bits == 0) return Error::Corrupt;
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
    if (layout.bits > 16 || layout.samples > 8) return Error::Unsupported;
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
