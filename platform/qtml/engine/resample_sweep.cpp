// The row sweeps of both paths: the 8-bit path through the kernels, the general path through
// Colour64 in floating point.
#include <algorithm>
#include <cmath>
#include <new>

#include "color_tables.h"
#include "resample.h"

namespace qtml_engine {

bool FourChannel8(const PixelView& source, const PixelView& destination) {
    if (source.format != destination.format) return false;
    switch (source.format->layout) {
        case Layout::ARGB32: case Layout::BGRA32: case Layout::ABGR32: case Layout::RGBA32:
            return true;
        default:
            return false;
    }
}

namespace {

// Destination columns per sweep, so the cached rows stay within a few megabytes whatever the
// vertical filter's width.
int32_t StripColumns(int32_t columns, int32_t rows, size_t bytes_per_column) {
    constexpr size_t kBudget = 2u << 20;
    const size_t fit = std::max<size_t>(1, kBudget / (static_cast<size_t>(rows) * bytes_per_column));
    return static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(columns), fit));
}

// Horizontally filtered source rows, one slot per row of the vertical window. Windows only
// move one way, so a row that leaves the window is never needed again.
template <typename Value>
class RowRing {
public:
    bool Reserve(int32_t slots, size_t values_per_slot) {
        try {
            values_.resize(static_cast<size_t>(slots) * values_per_slot);
            tags_.assign(static_cast<size_t>(slots), INT32_MIN);
        } catch (const std::bad_alloc&) {
            return false;
        }
        slots_ = slots;
        per_slot_ = values_per_slot;
        return true;
    }
    void Forget() { std::fill(tags_.begin(), tags_.end(), INT32_MIN); }
    // The slot for source row `row`; *fresh is true when it must be filled.
    Value* Slot(int32_t row, bool* fresh) {
        const auto slot = static_cast<size_t>(row % slots_);
        *fresh = tags_[slot] != row;
        tags_[slot] = row;
        return values_.data() + slot * per_slot_;
    }

private:
    std::vector<Value> values_;
    std::vector<int32_t> tags_;
    int32_t slots_ = 1;
    size_t per_slot_ = 0;
};

// Source rows [*low, *high) that an axis plan reads.
void PlanSpan(const AxisPlan& plan, int32_t* low, int32_t* high) {
    *low = std::min(plan.start.front(), plan.start.back());
    *high = std::max(plan.start.front(), plan.start.back()) + plan.taps;
}

// Vertical pass first: each drawn row's taps of source bytes into one row of 16-bit values
// over the columns the horizontal taps read, then that row horizontally into the destination.
bool ResampleVerticalFirst(const PixelView& source, const PixelView& destination, const AxisPlan& x,
                           const AxisPlan& y, const Kernels& kernels) {
    const int32_t columns = x.end - x.first;
    int32_t low = 0, high = 0;
    PlanSpan(x, &low, &high);
    std::vector<int16_t> values;
    std::vector<int32_t> starts;
    std::vector<const uint8_t*> rows;
    try {
        values.resize(static_cast<size_t>(high - low) * 4);
        starts.resize(x.start.size());
        rows.resize(static_cast<size_t>(y.taps));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < starts.size(); ++i) starts[i] = x.start[i] - low;
    for (int32_t dy = y.first; dy < y.end; ++dy) {
        const auto i = static_cast<size_t>(dy - y.first);
        for (int32_t k = 0; k < y.taps; ++k)
            rows[static_cast<size_t>(k)] =
                source.base + static_cast<ptrdiff_t>(y.start[i] + k) * source.row_bytes + 4 * static_cast<ptrdiff_t>(low);
        kernels.vertical_bytes(rows.data(), y.weights.data() + i * static_cast<size_t>(y.taps), y.taps, 4 * (high - low),
                               values.data());
        uint8_t* out = destination.base + static_cast<ptrdiff_t>(dy) * destination.row_bytes + 4 * static_cast<ptrdiff_t>(x.first);
        kernels.horizontal_values(values.data(), starts.data(), x.weights.data(), x.taps, columns, out);
    }
    return true;
}

// True when every destination pixel takes two adjacent source pixels at one half each, one step
// of two apart: the axis is exactly halved.
bool ExactHalf(const AxisPlan& plan) {
    constexpr int16_t kHalf = 1 << (kWeightBits - 1);
    if (plan.taps != 2) return false;
    for (size_t i = 0; i < plan.start.size(); ++i)
        if (plan.start[i] != plan.start[0] + 2 * static_cast<int32_t>(i) || plan.weights[2 * i] != kHalf ||
            plan.weights[2 * i + 1] != kHalf)
            return false;
    return true;
}

}  // namespace

// Filtering vertically first saves the horizontal work on rows that are not drawn but does the
// vertical work over every source column the taps read; measured, it pays when the vertical axis
// shrinks and the horizontal windows are no wider than the vertical ones.
bool VerticalFirst(const AxisPlan& x, const AxisPlan& y) {
    int32_t low = 0, high = 0;
    PlanSpan(y, &low, &high);
    return y.end - y.first < high - low && x.taps <= y.taps;
}

bool ResampleFourChannel8(const PixelView& source, const PixelView& destination, const AxisPlan& x,
                          const AxisPlan& y, const Kernels& kernels) {
    if (kernels.halve && ExactHalf(x) && ExactHalf(y)) {
        for (int32_t dy = y.first; dy < y.end; ++dy) {
            const uint8_t* upper = source.base + static_cast<ptrdiff_t>(y.start[static_cast<size_t>(dy - y.first)]) *
                                                     source.row_bytes + 4 * static_cast<ptrdiff_t>(x.start[0]);
            uint8_t* out = destination.base + static_cast<ptrdiff_t>(dy) * destination.row_bytes +
                           4 * static_cast<ptrdiff_t>(x.first);
            kernels.halve(upper, upper + source.row_bytes, x.end - x.first, out);
        }
        return true;
    }
    if (VerticalFirst(x, y)) return ResampleVerticalFirst(source, destination, x, y, kernels);
    const int32_t columns = x.end - x.first;
    const int32_t taps = y.taps;
    const int32_t strip = StripColumns(columns, taps, 4 * sizeof(int16_t));
    RowRing<int16_t> ring;
    std::vector<const int16_t*> rows;
    try {
        rows.resize(static_cast<size_t>(taps));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ring.Reserve(taps, static_cast<size_t>(strip) * 4)) return false;
    for (int32_t first = 0; first < columns; first += strip) {
        const int32_t count = std::min(strip, columns - first);
        ring.Forget();
        for (int32_t dy = y.first; dy < y.end; ++dy) {
            const auto i = static_cast<size_t>(dy - y.first);
            for (int32_t k = 0; k < taps; ++k) {
                const int32_t row = y.start[i] + k;
                bool fresh = false;
                int16_t* slot = ring.Slot(row, &fresh);
                if (fresh)
                    kernels.horizontal(source.base + static_cast<ptrdiff_t>(row) * source.row_bytes,
                                       x.start.data() + first, x.weights.data() + static_cast<size_t>(first) * x.taps,
                                       x.taps, count, slot);
                rows[static_cast<size_t>(k)] = slot;
            }
            uint8_t* out = destination.base + static_cast<ptrdiff_t>(dy) * destination.row_bytes +
                           4 * (static_cast<ptrdiff_t>(x.first) + first);
            kernels.vertical(rows.data(), y.weights.data() + i * static_cast<size_t>(taps), taps, 4 * count, out);
        }
    }
    return true;
}

// Every channel in floating point from the 16-bit values of Colour64, with the unquantised
// weights; written back rounded and clamped.
bool ResampleGeneral(const PixelView& source, const PixelView& destination, const AxisPlan& x, const AxisPlan& y) {
    const int32_t columns = x.end - x.first;
    const int32_t taps = y.taps;
    const int32_t strip = StripColumns(columns, taps, 4 * sizeof(float));
    RowRing<float> ring;
    std::vector<const float*> rows;
    std::vector<float> decoded;
    try {
        rows.resize(static_cast<size_t>(taps));
        decoded.resize(static_cast<size_t>(source.width) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ring.Reserve(taps, static_cast<size_t>(strip) * 4)) return false;
    const bool indexed = IsIndexed(*destination.format);
    NearestColour nearest(destination);
    for (int32_t first = 0; first < columns; first += strip) {
        const int32_t count = std::min(strip, columns - first);
        const int32_t* starts = x.start.data() + first;
        const int32_t low = std::min(starts[0], starts[count - 1]);
        const int32_t high = std::max(starts[0], starts[count - 1]) + x.taps;
        ring.Forget();
        for (int32_t dy = y.first; dy < y.end; ++dy) {
            const auto i = static_cast<size_t>(dy - y.first);
            for (int32_t k = 0; k < taps; ++k) {
                const int32_t row = y.start[i] + k;
                bool fresh = false;
                float* slot = ring.Slot(row, &fresh);
                if (fresh) {
                    for (int32_t sx = low; sx < high; ++sx) {
                        const Colour64 colour = ReadPixel(source, sx, row);
                        float* at = decoded.data() + 4 * static_cast<size_t>(sx);
                        at[0] = colour.red;
                        at[1] = colour.green;
                        at[2] = colour.blue;
                        at[3] = colour.alpha;
                    }
                    for (int32_t c = 0; c < count; ++c) {
                        const float* w = x.real_weights.data() + static_cast<size_t>(first + c) * x.taps;
                        const float* pixel = decoded.data() + 4 * static_cast<size_t>(starts[c]);
                        float sum[4] = {0, 0, 0, 0};
                        for (int32_t t = 0; t < x.taps; ++t)
                            for (int ch = 0; ch < 4; ++ch) sum[ch] += w[t] * pixel[4 * t + ch];
                        std::copy(sum, sum + 4, slot + 4 * static_cast<size_t>(c));
                    }
                }
                rows[static_cast<size_t>(k)] = slot;
            }
            const float* w = y.real_weights.data() + i * static_cast<size_t>(taps);
            for (int32_t c = 0; c < count; ++c) {
                uint16_t channel[4];
                for (int ch = 0; ch < 4; ++ch) {
                    float sum = 0;
                    for (int32_t k = 0; k < taps; ++k) sum += w[k] * rows[static_cast<size_t>(k)][4 * c + ch];
                    channel[ch] = static_cast<uint16_t>(std::clamp(std::lround(sum), 0L, 65535L));
                }
                const Colour64 colour{channel[0], channel[1], channel[2], channel[3]};
                const int32_t dx = x.first + first + c;
                if (indexed)
                    WriteIndex(destination, dx, dy, nearest(colour));
                else
                    WritePixel(destination, dx, dy, colour);
            }
        }
    }
    return true;
}

}  // namespace qtml_engine
