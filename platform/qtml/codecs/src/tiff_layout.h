// What a TIFF directory says about its pixels, and the plan that decodes it.
#pragma once

#include "internal.h"

#include <tiffio.h>

namespace codecs::detail::tiff {

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
    uint16_t inkset = INKSET_CMYK;
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    int alpha_sample = -1;  // index of the sample that is alpha
    bool associated = false;
};

inline constexpr int kMaxSamples = 8;

// The first directory's layout; the limits, the samples, their bits and planes, and for
// uncompressed data the file's length are checked before anything is allocated.
Error ReadLayout(TIFF* tiff, const uint8_t* data, size_t size, Layout& layout);

enum class Role : uint8_t { Ignore, Gray, Red, Green, Blue, Index, Cyan, Magenta, Yellow, Black, Alpha };

// How the layouts decoded here map each sample onto the four destination bytes.
struct Plan {
    Role roles[kMaxSamples] = {};
    int samples = 0;
    uint32_t bits = 0;
    uint32_t max = 0;
    bool invert = false;
    bool cmyk = false;
    bool associated = false;
    std::vector<uint32_t> palette;
};

// Unsupported sends the layout to libtiff's RGBA interface.
Error MakePlan(TIFF* tiff, const Layout& layout, Plan& plan);

}  // namespace codecs::detail::tiff
