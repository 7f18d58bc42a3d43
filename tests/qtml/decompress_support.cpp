/*
 * Decodes one world into another through a one-frame decompression sequence, and computes
 * separately in floating point what a scaled result should be. Decompress drives the engine, and
 * AsArgb turns a world into plain pixel values. ReferenceScale plans each axis on its own with
 * PlanReference and combines the two plans, without calling the engine.
 */
#include "decompress_support.h"

#include <algorithm>
#include <cmath>

namespace qtml_test {

void FillRandom(GWorldPtr world, std::mt19937& random) {
    for (int y = 0; y < Height(world); ++y) {
        uint8_t* row = Base(world) + static_cast<ptrdiff_t>(y) * Stride(world);
        for (int32_t b = 0; b < Stride(world); ++b) row[b] = static_cast<uint8_t>(random());
    }
}

OSErr Decompress(GWorldPtr source, GWorldPtr destination, CodecQ accuracy, const MatrixRecord* matrix,
                 const Rect* source_rect) {
    PixMapHandle pixels = GetGWorldPixMap(source);
    ImageDescriptionHandle description = nullptr;
    OSErr result = MakeImageDescriptionForPixMap(pixels, &description);
    if (result != noErr) return result;
    MatrixRecord own;
    // Without a matrix the source's portRect is mapped onto the destination's.
    if (!matrix) {
        RectMatrix(&own, &source->portRect, &destination->portRect);
        matrix = &own;
    }
    ImageSequence sequence = 0;
    result = DecompressSequenceBeginS(&sequence, description, nullptr, 0, destination, nullptr, source_rect,
                                      const_cast<MatrixRecord*>(matrix), srcCopy, nullptr, 0, accuracy, nullptr);
    if (result == noErr) {
        // Starts with all bits set, so the zero expected below must have been written by the frame
        // call. That is expected of a failed frame too, and the sequence is ended either way.
        CodecFlags flags = 0xFFFF;
        result = DecompressSequenceFrameS(sequence, GetPixBaseAddr(pixels), (*description)->dataSize, 0, &flags,
                                          nullptr);
        EXPECT_EQ(flags, 0);
        EXPECT_EQ(CDSequenceEnd(sequence), noErr);
    }
    DisposeHandle(reinterpret_cast<Handle>(description));
    return result;
}

std::vector<uint32_t> AsArgb(GWorldPtr world) {
    GWorldPtr copy = MakeWorld(k32ARGBPixelFormat, Width(world), Height(world), world->portRect.top,
                               world->portRect.left);
    CopyBits(GetPortBitMapForCopyBits(world), GetPortBitMapForCopyBits(copy), &world->portRect, &copy->portRect,
             srcCopy, nullptr);
    std::vector<uint32_t> pixels;
    for (int y = 0; y < Height(copy); ++y)
        for (int x = 0; x < Width(copy); ++x) {
            const uint8_t* p = Base(copy) + static_cast<ptrdiff_t>(y) * Stride(copy) + 4 * x;
            pixels.push_back((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
        }
    DisposeGWorld(copy);
    return pixels;
}

namespace {

// Cubic convolution kernel with a = -0.5. It is 1 at distance 0 and 0 at distances 1 and 2. A
// sample midway between pixels takes 0.5625 from each of the two near ones and -0.0625 from each
// of the two beyond, which sum to 1.
double Keys(double distance) {
    const double t = std::fabs(distance);
    if (t <= 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
    if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
    return 0;
}

enum class Kind { Nearest, Bilinear, Area, Bicubic };

// Weight of source pixel i (covering [i, i + 1)) for a sample at u.
double WeightOf(Kind kind, double scale, double u, int64_t i) {
    const double distance = i + 0.5 - u;
    switch (kind) {
        case Kind::Nearest: return std::floor(u) == static_cast<double>(i) ? 1 : 0;
        case Kind::Bilinear: return std::max(0.0, 1 - std::fabs(distance));
        case Kind::Bicubic: return Keys(distance);
        case Kind::Area: {
            // The window is one destination pixel wide in source units. At scale 0.5 it spans 2
            // source pixels, so at u = 3 pixels 2 and 3 weigh 0.5 each.
            const double half = 0.5 / scale;
            const double overlap = std::min(u + half, i + 1.0) - std::max(u - half, static_cast<double>(i));
            return std::max(0.0, overlap) / (2 * half);
        }
    }
    return 0;
}

struct Axis {
    int first_index;                 // source pixel index of port coordinate `origin`
    int size;
    std::vector<bool> drawn;
    std::vector<std::vector<std::pair<int, double>>> taps;  // clamped index, weight
};

Axis PlanReference(CodecQ accuracy, Fixed scale_fixed, Fixed translate_fixed, int source_origin, int source_size,
                   int destination_origin, int destination_size) {
    Axis axis;
    const double scale = scale_fixed / 65536.0, translate = translate_fixed / 65536.0;
    // An accuracy of 0x1FF picks nearest and 0x2FF bilinear. From 0x300 on, shrinking averages an
    // area, while enlarging and scale 1 use the cubic.
    const Kind kind = accuracy < 0x200 ? Kind::Nearest
                      : accuracy < 0x300 ? Kind::Bilinear
                      : std::fabs(scale) < 1 ? Kind::Area
                                             : Kind::Bicubic;
    for (int d = 0; d < destination_size; ++d) {
        // Maps the centre of destination pixel d back into source pixels. With scale 2 and no
        // offsets, d = 3 gives 3.5 / 2 = 1.75, inside source pixel 1.
        const double u = (destination_origin + d + 0.5 - translate) / scale - source_origin;
        // A zero scale makes u infinite or NaN; the test keeps such values away from the integer
        // cast below.
        const bool drawn = scale != 0 && u >= 0 && u < source_size;
        axis.drawn.push_back(drawn);
        std::vector<std::pair<int, double>> taps;
        if (drawn) {
            const int reach = kind == Kind::Area ? static_cast<int>(std::ceil(0.5 / std::fabs(scale))) + 2 : 3;
            for (int64_t i = static_cast<int64_t>(std::floor(u)) - reach; i <= std::floor(u) + reach; ++i) {
                const double weight = WeightOf(kind, std::fabs(scale), u, i);
                // Pixels beyond the edge repeat the edge pixel, so their weight is not lost.
                // Bilinear at u = 0.25 lists pixel 0 twice, with 0.25 and 0.75.
                if (weight != 0) taps.emplace_back(static_cast<int>(std::clamp<int64_t>(i, 0, source_size - 1)), weight);
            }
        }
        axis.taps.push_back(taps);
    }
    return axis;
}

}  // namespace

// Uses only the scale and translation entries of the matrix and ignores the rest. Undrawn pixels
// keep channels of 0, so drawn must be checked before they are compared.
Expected ReferenceScale(const std::vector<uint32_t>& source, const Rect& source_bounds, const Rect& destination_bounds,
                        const MatrixRecord& matrix, CodecQ accuracy) {
    const int source_width = source_bounds.right - source_bounds.left;
    const int source_height = source_bounds.bottom - source_bounds.top;
    const int width = destination_bounds.right - destination_bounds.left;
    const int height = destination_bounds.bottom - destination_bounds.top;
    const Axis x = PlanReference(accuracy, matrix.matrix[0][0], matrix.matrix[2][0], source_bounds.left, source_width,
                                 destination_bounds.left, width);
    const Axis y = PlanReference(accuracy, matrix.matrix[1][1], matrix.matrix[2][1], source_bounds.top, source_height,
                                 destination_bounds.top, height);
    Expected expected;
    expected.channels.assign(static_cast<size_t>(width) * height * 4, 0);
    expected.drawn.assign(static_cast<size_t>(width) * height, false);
    for (int dy = 0; dy < height; ++dy)
        for (int dx = 0; dx < width; ++dx) {
            const size_t at = static_cast<size_t>(dy) * width + dx;
            if (!x.drawn[dx] || !y.drawn[dy]) continue;
            expected.drawn[at] = true;
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (const auto& [sy, wy] : y.taps[dy])
                    for (const auto& [sx, wx] : x.taps[dx])
                        sum += wy * wx * Channel(source[static_cast<size_t>(sy) * source_width + sx], c);
                // The cubic's negative weights can push a sum below 0 or above 255. The result
                // stays fractional, with no rounding applied.
                expected.channels[4 * at + c] = std::clamp(sum, 0.0, 255.0);
            }
        }
    return expected;
}

}  // namespace qtml_test
