// Every form in which the studio keeps a picture, for tests that must hold in each, and pixels
// shown as text so a shape reads as a picture in a failure.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/drawing.h"
#include "studio/studio.h"

namespace picture_forms {

struct PictureForm {
    const char* name;
    studio::PictureStorage storage;
    bool alpha;                  // HasAlphaChannel
    int32_t bitmap_bits = 32;    // DIB sections
    bool bottom_up = false;
    bool device_dependent = false;

    studio::HostProfile Profile(studio::HostProfile profile = {}) const {
        profile.pictures.new_pictures_have_alpha = alpha;
        profile.pictures.bitmap_bits = bitmap_bits;
        profile.pictures.bottom_up_bitmaps = bottom_up;
        profile.pictures.device_dependent_bitmaps = device_dependent;
        return profile;
    }
    // Whether the system draws opaque shapes on it itself (GDI, on Windows), with its own edges.
    bool SystemDraws() const {
#if defined(_WIN32)
        return storage == studio::PictureStorage::Bitmap && !alpha && !device_dependent &&
               (bitmap_bits == 32 || bitmap_bits == 24);
#else
        return false;
#endif
    }
};

inline const std::vector<PictureForm>& AllForms() {
    using studio::PictureStorage;
    static const std::vector<PictureForm> forms = {
        {"DIB section 32", PictureStorage::Bitmap, false},
        {"DIB section 32 bottom-up", PictureStorage::Bitmap, false, 32, true},
        {"DIB section 24 bottom-up", PictureStorage::Bitmap, false, 24, true},
        {"DIB section 16", PictureStorage::Bitmap, false, 16},
        {"DIB section 8", PictureStorage::Bitmap, false, 8},
        {"device-dependent bitmap", PictureStorage::Bitmap, false, 32, false, true},
        {"DIB section 32 with alpha", PictureStorage::Bitmap, true, 32, true},
        {"GDI+ bitmap", PictureStorage::GdiPlusBitmap, true},
        {"host rows", PictureStorage::HostRows, true},
        {"host rows without alpha", PictureStorage::HostRows, false},
        {"engine world", PictureStorage::QuickTimeWorld, true},
        {"engine world without alpha", PictureStorage::QuickTimeWorld, false},
    };
    return forms;
}

// One row of text per picture row: '#' for `ink`, '.' for `paper`, '?' for anything else.
inline std::string Sketch(const studio::PictureImage& image, uint32_t ink, uint32_t paper) {
    std::string out;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t pixel = image.At(x, y);
            out += pixel == ink ? '#' : pixel == paper ? '.' : '?';
        }
        out += '\n';
    }
    return out;
}

// Pixels that the system's rasteriser may decide differently: those beside an edge of the
// expected shape (a pixel whose neighbour across a side differs from it, or next to one).
inline void ExpectSameEdges(const std::string& actual, const std::string& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << actual;
    const size_t width = expected.find('\n') + 1;
    auto at = [&](int64_t index) { return index >= 0 && index < static_cast<int64_t>(expected.size()) ? expected[index] : '\n'; };
    auto edge = [&](int64_t index) {
        for (int64_t step : {int64_t{1}, int64_t{-1}, static_cast<int64_t>(width), -static_cast<int64_t>(width)}) {
            const char other = at(index + step);
            if (other != '\n' && other != at(index)) return true;
        }
        return false;
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        if (actual[i] == expected[i]) continue;
        bool near = false;
        for (int64_t dy : {-1, 0, 1})
            for (int64_t dx : {-1, 0, 1}) near = near || (at(i + dy * width + dx) != '\n' && edge(i + dy * width + dx));
        EXPECT_TRUE(near) << "pixel " << i % width << ", " << i / width << " is off the shape's edges:\n"
                          << actual << "expected\n"
                          << expected;
    }
}

}  // namespace picture_forms
