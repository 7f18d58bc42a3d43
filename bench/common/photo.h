// The test image of every benchmark: smooth content plus some noise, the same on every run, in
// the engine's byte order (alpha, red, green, blue).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace bench {

enum class Alpha { Opaque, Varying };

// Made once per size and kind, then copied: benchmarks set up their worlds for every repetition.
inline void FillPhoto(uint8_t* base, ptrdiff_t row_bytes, int32_t width, int32_t height, Alpha alpha) {
    static std::map<std::tuple<int32_t, int32_t, Alpha>, std::vector<uint8_t>> made;
    std::vector<uint8_t>& pixels = made[{width, height, alpha}];
    if (pixels.empty()) {
        pixels.resize(size_t(width) * size_t(height) * 4);
        std::mt19937 random(1234);
        auto noise = [&] { return int(random() % 7) - 3; };
        auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* q = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
                q[0] = alpha == Alpha::Opaque ? 0xFF : uint8_t((x + y) * 255 / (width + height));
                q[1] = clamp(128 + 90 * std::sin(x * 0.004) * std::cos(y * 0.003) + noise());
                q[2] = clamp(128 + 80 * std::sin((x + y) * 0.002) + noise());
                q[3] = clamp(100 + 60 * std::cos(x * 0.0015 - y * 0.0025) + noise());
            }
    }
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(base + y * row_bytes, &pixels[size_t(y) * size_t(width) * 4], size_t(width) * 4);
}

}  // namespace bench
