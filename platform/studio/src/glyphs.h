// Text as coverage: laid out and rasterised with FreeType from DejaVu fonts on Linux, with the
// system's GDI (TextOut) on Windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "raster.h"
#include "state.h"

namespace studio {

struct TextStyle {
    std::string font;
    double size = 0;  // the em in pixels; 0: the default
    bool bold = false;
};

inline constexpr double kDefaultTextSize = 12;

// The coverage of `box`, row by row, box.right - box.left bytes to a row.
struct TextMask {
    Box box;
    std::vector<uint8_t> coverage;
};

// The text with its baseline from (x, y), where it falls inside the picture.
Result<TextMask> RenderText(Studio::State& state, const TextStyle& style, std::string_view utf8, int32_t x,
                            int32_t y, Extent picture);
// Its advance in pixels.
Result<int32_t> MeasureText(Studio::State& state, const TextStyle& style, std::string_view utf8);

// The code points of UTF-8 text; a byte that does not begin a well-formed sequence is U+FFFD.
std::u32string DecodeUtf8(std::string_view text);

}  // namespace studio
