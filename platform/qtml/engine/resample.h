// Scaling a frame into a world with a filter: the per-axis plans, the 8-bit four-channel path
// with its kernels, and the general path through Colour64 for every other format.
#pragma once

#include <cstdint>
#include <vector>

#include "copy_bits.h"
#include "pixel_view.h"

namespace qtml_engine {

enum class Filter : uint8_t { Nearest, Bilinear, Area, Bicubic };

// One axis of an axis-aligned matrix. Source pixel i covers [i, i + 1); destination pixel d
// covers port coordinates [origin + d, origin + d + 1). A source coordinate u lands at port
// coordinate (scale * u + translate) / 65536.
struct AxisTransform {
    int64_t scale;                       // 16.16, non-zero, negative mirrors
    int64_t translate;                   // 16.16
    int32_t source_from, source_to;      // source pixels that may be read
    int32_t destination_origin;
    int32_t destination_size;
};

// Which destination pixels are drawn (those whose centre maps inside the source pixels) and,
// for the filters, the taps of each: `taps` consecutive source pixels from `start`, always
// inside the readable source, with clamp-to-edge folded into the weights.
struct AxisPlan {
    Filter filter = Filter::Nearest;
    int32_t first = 0, end = 0;
    int32_t taps = 0;
    std::vector<int32_t> start;          // per destination pixel
    std::vector<int16_t> weights;        // taps per pixel, summing to 1 << 14
    std::vector<float> real_weights;     // the same, unquantised, summing to 1
};

inline constexpr int kWeightBits = 14;

// Nearest sampling as CopyBits maps an axis; false when no destination pixel is drawn.
bool MapNearestAxis(const AxisTransform& axis, AxisMap* map);
enum class TapPadding : uint8_t { AsNeeded, Even };
bool PlanAxis(const AxisTransform& axis, Filter filter, TapPadding padding, AxisPlan* plan);

// The kernels of the 8-bit path. Horizontal: each output pixel is the weighted sum of `taps`
// consecutive 4-byte pixels from start[i], every channel alike, kept as 16-bit values with six
// fraction bits: (sum + 128) >> 8, saturated. Vertical: the weighted sum of `taps` such rows,
// (sum + 2^19) >> 20, clamped to a byte. When the vertical axis shrinks the passes swap, with
// the same two roundings: bytes filtered vertically into 16-bit values, then those horizontally
// into bytes, so horizontal work is only done for rows that are drawn.
struct Kernels {
    void (*horizontal)(const uint8_t* row, const int32_t* start, const int16_t* weights, int32_t taps,
                       int32_t count, int16_t* out);
    void (*vertical)(const int16_t* const* rows, const int16_t* weights, int32_t taps, int32_t values,
                     uint8_t* out);
    void (*vertical_bytes)(const uint8_t* const* rows, const int16_t* weights, int32_t taps, int32_t values,
                           int16_t* out);
    void (*horizontal_values)(const int16_t* row, const int32_t* start, const int16_t* weights, int32_t taps,
                              int32_t count, uint8_t* out);
    // Exact halving in both axes, where every tap pair weighs one half: the two passes above
    // then give (a + b + c + d + 2) >> 2 per channel of each 2 x 2 block, computed here in one.
    // `count` pixels out from 2 * count pixels of each of the two rows. Null in the scalar set,
    // which stays the two-pass reference the fused kernels are tested against.
    void (*halve)(const uint8_t* upper, const uint8_t* lower, int32_t count, uint8_t* out);
};

// The fused halving in plain code, for the vector kernels' last pixels.
void HalveScalar(const uint8_t* upper, const uint8_t* lower, int32_t count, uint8_t* out);

// Kernel sets by level; a level the processor lacks falls back to the best one below it.
enum class KernelLevel : int32_t { General = 0, Scalar = 1, Sse2 = 2, Ssse3 = 3, Avx2 = 4, Best = 100 };
KernelLevel SupportedLevel(KernelLevel wanted);
const Kernels& KernelsFor(KernelLevel level);

const Kernels& ScalarKernels();
const Kernels& Sse2Kernels();
const Kernels* Avx2Kernels();            // nullptr when not built in

// True when the 8-bit path serves this pair of views: one format, four 8-bit linear channels.
bool FourChannel8(const PixelView& source, const PixelView& destination);

// True when the 8-bit path filters vertically first.
bool VerticalFirst(const AxisPlan& x, const AxisPlan& y);

// Both return false when scratch memory runs out; nothing is drawn then.
bool ResampleFourChannel8(const PixelView& source, const PixelView& destination, const AxisPlan& x,
                          const AxisPlan& y, const Kernels& kernels);
bool ResampleGeneral(const PixelView& source, const PixelView& destination, const AxisPlan& x, const AxisPlan& y);

}  // namespace qtml_engine
