// A small image that shows what becomes of colour under every alpha.
#pragma once

#include <cstdint>

namespace picture_test {

// 37 x 11 pixels, 405 of them translucent: every alpha from 0 to 254 (255 twice), under colours
// that change from pixel to pixel. Pixel i as 0xAARRGGBB.
inline constexpr int32_t kTranslucentWidth = 37, kTranslucentHeight = 11, kTranslucentPixels = 405;
inline uint32_t TranslucentPixel(uint32_t i) {
    return ((i * 5) & 0xFF) << 24 | ((i * 37) & 0xFF) << 16 | ((i * 91 + 17) & 0xFF) << 8 | ((i * 13 + 200) & 0xFF);
}

}  // namespace picture_test
