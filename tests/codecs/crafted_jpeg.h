// Hand-built JPEG files for the decoder's limits. Every coefficient is zero, so a scan is a
// few end-of-band runs whatever the image's size: a huge image costs bytes, not megabytes.
#pragma once

#include <cstdint>
#include <vector>

namespace codecs_test {

struct CraftedScan {
    int component;         // index into the frame's components; -1: all, interleaved
    int first, last;       // spectral band: 0..0 DC, 1..63 AC, 0..63 sequential
    int high, low;         // successive approximation bits (Ah, Al)
};

struct CraftedJpeg {
    uint16_t width = 8, height = 8;
    bool progressive = true;
    bool subsampled = false;  // three components, luma sampled as below; otherwise one gray component
    int luma_horizontal = 2, luma_vertical = 2;
    std::vector<CraftedScan> scans = {};
    bool entropy_data = true;  // false: scan headers only, enough for ReadHeader
    bool end_marker = true;
};

// The DC scan of every component, then each component's AC band once: a valid gray image.
std::vector<CraftedScan> SpectralScans(int components);

std::vector<uint8_t> BuildJpeg(const CraftedJpeg& file);

}  // namespace codecs_test
