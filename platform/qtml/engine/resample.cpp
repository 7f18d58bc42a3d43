// Filter definitions, the per-axis plans, the row sweep of both paths and the scalar kernels,
// which are the reference the vector kernels must match bit for bit.
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "color_tables.h"

namespace qtml_engine {
namespace {

// Source coordinate of a destination pixel's centre, exactly: num / den with den > 0.
struct Ratio {
    int64_t num, den;
};

// The pixel's centre is at origin + d + 1/2 in port space; subtracting the translation and
// dividing by the scale gives the source coordinate. Both sides are doubled so the half stays an
// integer. At scale 32768 (one half) with no offsets, d = 0 gives 65536 / 65536 = 1, the border
// between source pixels 0 and 1.
Ratio SourceCoordinate(const AxisTransform& axis, int32_t d) {
    int64_t num = (2 * (int64_t{axis.destination_origin} + d) + 1) * 65536 - 2 * axis.translate;
    int64_t den = 2 * axis.scale;
    // Mirrored axes have a negative scale. Moving the sign to the numerator lets Covered multiply
    // by den without turning its comparisons round.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    return {num, den};
}

// Cross-multiplied in integers, so a centre exactly on source_from counts as inside and one
// exactly on source_to as outside, with no rounding to blur the border.
bool Covered(const AxisTransform& axis, Ratio u) {
    return u.num >= axis.source_from * u.den && u.num < axis.source_to * u.den;
}

// Integer division truncates towards zero, which is wrong for a floor below zero: -1 / 4 gives 0
// and is corrected to -1.
int64_t FloorDivide(int64_t num, int64_t den) {
    int64_t quotient = num / den;
    if (num % den != 0 && (num < 0) != (den < 0)) --quotient;
    return quotient;
}

// Destination pixels [first, end) whose centres land inside the source; the mapping is
// monotonic, so they are one run.
bool CoveredRun(const AxisTransform& axis, int32_t* first, int32_t* end) {
    *first = *end = 0;
    bool started = false;
    for (int32_t d = 0; d < axis.destination_size; ++d) {
        if (!Covered(axis, SourceCoordinate(axis, d))) {
            // Stopping at the first miss after a hit is valid only because the covered pixels form
            // one unbroken run.
            if (started) break;
            continue;
        }
        if (!started) *first = d;
        started = true;
        *end = d + 1;
    }
    return started;
}

// Keys' cubic with a = -0.5.
double Cubic(double distance) {
    // The curve is 1 at distance 0 and 0 at distances 1 and 2, so a sample on a pixel centre
    // returns that pixel unchanged. Halfway between two pixels the four weights are -0.0625,
    // 0.5625, 0.5625 and -0.0625; the negative ones are why results can overshoot and are clamped
    // later.
    constexpr double a = -0.5;
    const double t = std::fabs(distance);
    if (t <= 1) return ((a + 2) * t - (a + 3)) * t * t + 1;
    if (t < 2) return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
    return 0;
}

// The index may lie outside the source until PlanAxis clamps it.
struct Tap {
    int64_t index;
    double weight;
};

// The filter's taps around source coordinate u, before clamping to the edge.
void RawTaps(Filter filter, double u, double scale, std::vector<Tap>* taps) {
    taps->clear();
    // Pixel i has its centre at i + 0.5, so half a pixel comes off to make whole numbers fall on
    // centres. For u = 2.25 this gives 1.75, hence index 1 and fraction 0.75, and bilinear weights
    // of 0.25 for pixel 1 and 0.75 for pixel 2.
    const double centre = u - 0.5;
    const double base = std::floor(centre);
    const double fraction = centre - base;
    const auto index = static_cast<int64_t>(base);
    switch (filter) {
        case Filter::Nearest:
            // Uses u and not the shifted centre, because pixel i covers [i, i + 1).
            taps->push_back({static_cast<int64_t>(std::floor(u)), 1});
            break;
        case Filter::Bilinear:
            taps->push_back({index, 1 - fraction});
            taps->push_back({index + 1, fraction});
            break;
        case Filter::Bicubic:
            for (int k = -1; k <= 2; ++k) taps->push_back({index + k, Cubic(fraction - k)});
            break;
        case Filter::Area: {
            // The destination pixel's footprint in the source, each pixel weighted by how much of it lies inside.
            const double half = 0.5 / scale;
            // At scale 0.4 the footprint is 2.5 source pixels wide. With u = 1.25 it runs from 0
            // to 2.5 and overlaps three pixels by 1, 1 and 0.5, which PlanAxis normalises to 0.4,
            // 0.4 and 0.2.
            const double from = u - half, to = u + half;
            for (auto i = static_cast<int64_t>(std::floor(from)); static_cast<double>(i) < to; ++i) {
                const double overlap = std::min(to, static_cast<double>(i + 1)) - std::max(from, static_cast<double>(i));
                // Drops slivers left by floating-point error, which would add a tap of no visible
                // weight and could widen the window of the whole plan.
                if (overlap > 1e-12) taps->push_back({i, overlap});
            }
            break;
        }
    }
}

}  // namespace

bool MapNearestAxis(const AxisTransform& axis, AxisMap* map) {
    map->first = map->end = 0;
    map->source.clear();
    if (!CoveredRun(axis, &map->first, &map->end)) return false;
    map->source.reserve(static_cast<size_t>(map->end - map->first));
    for (int32_t d = map->first; d < map->end; ++d) {
        const Ratio u = SourceCoordinate(axis, d);
        // No clamp is needed: Covered has already put u inside [source_from, source_to), so its
        // floor is a readable pixel.
        map->source.push_back(static_cast<int32_t>(FloorDivide(u.num, u.den)));
    }
    return true;
}

// Works in two passes, because all pixels share one window width that is known only after each has
// been measured. The first pass collects clamped, normalised taps; the second places them in
// windows of equal width and quantises them. Returns false, with no taps or weights, when no
// destination pixel is covered.
bool PlanAxis(const AxisTransform& axis, Filter filter, TapPadding padding, AxisPlan* plan) {
    plan->filter = filter;
    plan->taps = 0;
    plan->start.clear();
    plan->weights.clear();
    plan->real_weights.clear();
    if (!CoveredRun(axis, &plan->first, &plan->end)) return false;
    const int32_t count = plan->end - plan->first;
    const int32_t from = axis.source_from, to = axis.source_to;
    // Only the size of the scale matters to the filter's width; mirroring is already part of the
    // source coordinate.
    const double scale = std::fabs(static_cast<double>(axis.scale) / 65536.0);

    // First the clamped taps of every pixel as a run from `low`, then one window width for all.
    std::vector<int32_t> low(static_cast<size_t>(count)), span(static_cast<size_t>(count));
    std::vector<double> runs;
    std::vector<size_t> offsets(static_cast<size_t>(count));
    std::vector<Tap> taps;
    int32_t widest = 1;
    for (int32_t i = 0; i < count; ++i) {
        const Ratio u = SourceCoordinate(axis, plan->first + i);
        RawTaps(filter, static_cast<double>(u.num) / static_cast<double>(u.den), scale, &taps);
        int64_t lowest = INT64_MAX, highest = INT64_MIN;
        for (Tap& tap : taps) {
            // Taps beyond the edge move onto the edge pixel and their weights add up there.
            // Bilinear at u = 0.25 asks for pixel -1 with 0.25 and pixel 0 with 0.75; with
            // source_from = 0 both land on pixel 0, which gets the full weight of 1.
            tap.index = std::clamp<int64_t>(tap.index, from, to - 1);
            lowest = std::min(lowest, tap.index);
            highest = std::max(highest, tap.index);
        }
        const auto width = static_cast<int32_t>(highest - lowest + 1);
        // The runs differ in length and are packed end to end, so each pixel's starting position
        // has to be kept for the second pass.
        offsets[static_cast<size_t>(i)] = runs.size();
        runs.resize(runs.size() + static_cast<size_t>(width), 0.0);
        double total = 0;
        // Area weights add up to the footprint's width, not to 1, so every weight is divided by
        // the total.
        for (const Tap& tap : taps) total += tap.weight;
        for (const Tap& tap : taps)
            runs[offsets[static_cast<size_t>(i)] + static_cast<size_t>(tap.index - lowest)] += tap.weight / total;
        low[static_cast<size_t>(i)] = static_cast<int32_t>(lowest);
        span[static_cast<size_t>(i)] = width;
        widest = std::max(widest, width);
    }

    // A window never reaches past the source: clamped taps span at most to - from pixels. An
    // even count, where asked and the source allows it, lets the horizontal vector kernels take
    // every tap in pairs from one load.
    const int32_t n = padding == TapPadding::Even && widest % 2 == 1 && widest + 1 <= to - from ? widest + 1 : widest;
    plan->taps = n;
    plan->start.resize(static_cast<size_t>(count));
    plan->weights.assign(static_cast<size_t>(count) * n, 0);
    plan->real_weights.assign(static_cast<size_t>(count) * n, 0.0f);
    for (int32_t i = 0; i < count; ++i) {
        const auto at = static_cast<size_t>(i);
        // Near the far edge the window slides back so that it ends at `to`, and the weights move
        // up by the same amount behind leading zeros. With to = 10, n = 4 and a run of two pixels
        // from 8, start becomes 6, shift 2, and the weights are 0, 0, w0, w1. Since n is at most
        // to - from, start never drops below from.
        const int32_t start = std::min(low[at], to - n);
        plan->start[at] = start;
        const int32_t shift = low[at] - start;
        int16_t* weights = plan->weights.data() + at * n;
        float* real = plan->real_weights.data() + at * n;
        // Starts at the run's first tap, so the rounding correction below goes to a tap that
        // belongs to the run and not to the zero padding.
        int32_t sum = 0, largest = shift;
        for (int32_t k = 0; k < span[at]; ++k) {
            const double weight = runs[offsets[at] + static_cast<size_t>(k)];
            real[shift + k] = static_cast<float>(weight);
            weights[shift + k] = static_cast<int16_t>(std::lround(weight * (1 << kWeightBits)));
            // Three equal taps round to 5461 each and sum to 16383, so the missing 1 is added to
            // the first of them, making it 5462.
            sum += weights[shift + k];
            if (weights[shift + k] > weights[largest]) largest = shift + k;
        }
        // Rounded weights still sum to one exactly, so a uniform image stays uniform.
        weights[largest] = static_cast<int16_t>(weights[largest] + ((1 << kWeightBits) - sum));
    }
    return true;
}

namespace {

int16_t Saturate16(int32_t value) {
    return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

void HorizontalScalar(const uint8_t* row, const int32_t* start, const int16_t* weights, int32_t taps, int32_t count,
                      int16_t* out) {
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* pixel = row + 4 * static_cast<ptrdiff_t>(start[i]);
        const int16_t* w = weights + static_cast<ptrdiff_t>(i) * taps;
        int32_t sum[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k < taps; ++k)
            for (int c = 0; c < 4; ++c) sum[c] += w[k] * pixel[4 * k + c];
        // Weights carry 14 fraction bits; dropping 8 with rounding leaves 6. A full channel gives
        // 255 * 16384 = 4177920, stored as 16320, which is 255 * 64.
        for (int c = 0; c < 4; ++c) out[4 * i + c] = Saturate16((sum[c] + 128) >> 8);
    }
}

void VerticalScalar(const int16_t* const* rows, const int16_t* weights, int32_t taps, int32_t values, uint8_t* out) {
    for (int32_t v = 0; v < values; ++v) {
        int32_t sum = 0;
        for (int32_t k = 0; k < taps; ++k) sum += weights[k] * rows[k][v];
        // Six fraction bits from the stored rows plus 14 from the weights make 20, so 2^19 is one
        // half. For a uniform 16320 the result is 255 again. The clamp catches the overshoot that
        // negative bicubic weights produce at sharp edges.
        out[v] = static_cast<uint8_t>(std::clamp((sum + (1 << 19)) >> 20, 0, 255));
    }
}

// Handles a row as plain bytes with no notion of pixels, so `values` is four times the pixel
// count.
void VerticalBytesScalar(const uint8_t* const* rows, const int16_t* weights, int32_t taps, int32_t values,
                         int16_t* out) {
    for (int32_t v = 0; v < values; ++v) {
        int32_t sum = 0;
        for (int32_t k = 0; k < taps; ++k) sum += weights[k] * rows[k][v];
        out[v] = Saturate16((sum + 128) >> 8);
    }
}

void HorizontalValuesScalar(const int16_t* row, const int32_t* start, const int16_t* weights, int32_t taps,
                            int32_t count, uint8_t* out) {
    for (int32_t i = 0; i < count; ++i) {
        // start counts pixels within this intermediate row, not within the source;
        // ResampleVerticalFirst rebases the plan's starts for that reason.
        const int16_t* pixel = row + 4 * static_cast<ptrdiff_t>(start[i]);
        const int16_t* w = weights + static_cast<ptrdiff_t>(i) * taps;
        int32_t sum[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k < taps; ++k)
            for (int c = 0; c < 4; ++c) sum[c] += w[k] * pixel[4 * k + c];
        for (int c = 0; c < 4; ++c) out[4 * i + c] = static_cast<uint8_t>(std::clamp((sum[c] + (1 << 19)) >> 20, 0, 255));
    }
}

constexpr Kernels kScalar = {HorizontalScalar, VerticalScalar, VerticalBytesScalar, HorizontalValuesScalar};

// Destination columns per sweep, so the cached rows stay within a few megabytes whatever the
// vertical filter's width.
int32_t StripColumns(int32_t columns, int32_t rows, size_t bytes_per_column) {
    constexpr size_t kBudget = 2u << 20;
    // With 4 taps and 8 bytes per column, 2097152 / 32 gives strips of 65536 columns. The minimum
    // of 1 matters because a strip of 0 columns would keep the callers' loops from advancing.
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
            // INT32_MIN is never a source row, so it marks a slot as empty.
            tags_.assign(static_cast<size_t>(slots), INT32_MIN);
        } catch (const std::bad_alloc&) {
            return false;
        }
        slots_ = slots;
        per_slot_ = values_per_slot;
        return true;
    }
    // Needed whenever the strip changes: the tags name only rows, while the stored values belong
    // to the columns of one strip.
    void Forget() { std::fill(tags_.begin(), tags_.end(), INT32_MIN); }
    // The slot for source row `row`; *fresh is true when it must be filled.
    Value* Slot(int32_t row, bool* fresh) {
        // As many consecutive rows as there are slots always fall into different slots, so the
        // pointers gathered for one window do not overwrite each other. With 3 slots, rows 4, 5, 6
        // use slots 1, 2, 0; moving on to 5, 6, 7 refills only slot 1. The row must not be
        // negative, since the remainder would be too.
        const auto slot = static_cast<size_t>(row % slots_);
        *fresh = tags_[slot] != row;
        // The slot is tagged before it holds the row, so a caller that sees *fresh set must fill
        // it before asking for the same row again.
        tags_[slot] = row;
        return values_.data() + slot * per_slot_;
    }

private:
    std::vector<Value> values_;
    std::vector<int32_t> tags_;
    int32_t slots_ = 1;
    size_t per_slot_ = 0;
};

}  // namespace

const Kernels& ScalarKernels() {
    return kScalar;
}

// Relies on the levels being numbered in rising order. Avx2 needs both a built-in kernel set and a
// processor that has it; Ssse3 has no set of its own here and resolves to Sse2. Values below
// General count as General.
KernelLevel SupportedLevel(KernelLevel wanted) {
    if (wanted >= KernelLevel::Avx2 && Avx2Kernels() && __builtin_cpu_supports("avx2")) return KernelLevel::Avx2;
    if (wanted >= KernelLevel::Sse2) return KernelLevel::Sse2;
    return wanted <= KernelLevel::General ? KernelLevel::General : KernelLevel::Scalar;
}

const Kernels& KernelsFor(KernelLevel level) {
    switch (SupportedLevel(level)) {
        // The pointer cannot be null here, because SupportedLevel returns Avx2 only after testing
        // it.
        case KernelLevel::Avx2: return *Avx2Kernels();
        case KernelLevel::Sse2: return Sse2Kernels();
        default: return kScalar;
    }
}

bool FourChannel8(const PixelView& source, const PixelView& destination) {
    // Formats are compared by address, so two views match only when they point at the same
    // PixelFormat object. The kernels copy channel order through unchanged, which is why both
    // sides must agree.
    if (source.format != destination.format) return false;
    switch (source.format->layout) {
        case Layout::ARGB32: case Layout::BGRA32: case Layout::ABGR32: case Layout::RGBA32:
            return true;
        default:
            return false;
    }
}

namespace {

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
    // Starts move in one direction along the axis, so the first and last give the extremes; on a
    // mirrored axis the first is the larger. The plan must not be empty.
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
    // The intermediate row begins at source column `low`, so the starts are shifted to count from
    // there.
    for (size_t i = 0; i < starts.size(); ++i) starts[i] = x.start[i] - low;
    for (int32_t dy = y.first; dy < y.end; ++dy) {
        const auto i = static_cast<size_t>(dy - y.first);
        // Collects one pointer per tap, each already advanced to column `low`, so the vertical
        // kernel touches only the columns that the horizontal pass will read.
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

}  // namespace

// Filtering vertically first saves the horizontal work on rows that are not drawn but does the
// vertical work over every source column the taps read; measured, it pays when the vertical axis
// shrinks and the horizontal windows are no wider than the vertical ones.
bool VerticalFirst(const AxisPlan& x, const AxisPlan& y) {
    // Halving 1080 rows to 540 with two taps on both axes qualifies, as 540 < 1080 and 2 <= 2.
    // Enlarging 540 rows to 1080 does not: source rows are then reused by several drawn rows, and
    // caching them after horizontal filtering is the better order.
    int32_t low = 0, high = 0;
    PlanSpan(y, &low, &high);
    return y.end - y.first < high - low && x.taps <= y.taps;
}

// Both plans must come from a PlanAxis call that returned true, with x made for the source's
// columns and y for its rows. Works strip by strip; within a strip each source row is filtered
// horizontally once and kept while the vertical window still covers it.
bool ResampleFourChannel8(const PixelView& source, const PixelView& destination, const AxisPlan& x,
                          const AxisPlan& y, const Kernels& kernels) {
    if (VerticalFirst(x, y)) return ResampleVerticalFirst(source, destination, x, y, kernels);
    const int32_t columns = x.end - x.first;
    const int32_t taps = y.taps;
    const int32_t strip = StripColumns(columns, taps, 4 * sizeof(int16_t));
    RowRing<int16_t> ring;
    std::vector<const int16_t*> rows;
    // All scratch memory is obtained before the first row is written, so a failure leaves the
    // destination untouched.
    try {
        rows.resize(static_cast<size_t>(taps));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ring.Reserve(taps, static_cast<size_t>(strip) * 4)) return false;
    for (int32_t first = 0; first < columns; first += strip) {
        const int32_t count = std::min(strip, columns - first);
        // The cached rows hold the previous strip's columns and would otherwise be taken for this
        // one's.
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
                // Pointers are stored in window order, not slot order, so that rows[k] pairs with
                // weight k however the ring has wrapped.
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
        // Sized for the full source width and indexed by absolute column, so the plan's starts are
        // used without rebasing, although only columns low to high are decoded.
        decoded.resize(static_cast<size_t>(source.width) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ring.Reserve(taps, static_cast<size_t>(strip) * 4)) return false;
    const bool indexed = IsIndexed(*destination.format);
    // One search serves the whole image, so runs of equal colours reuse the last answer.
    NearestColour nearest(destination);
    for (int32_t first = 0; first < columns; first += strip) {
        const int32_t count = std::min(strip, columns - first);
        const int32_t* starts = x.start.data() + first;
        // On a mirrored axis the strip's first start is its largest, so both ends are compared.
        // x.taps is added because a start marks only the left edge of a window.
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
                    // Each source pixel is decoded once per strip and row here, rather than once
                    // for every tap that reads it.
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
                    // Rounds and clamps before narrowing: a bicubic result of -3.2 becomes 0 and
                    // 70000 becomes 65535, where a direct cast to 16 bits could wrap.
                    channel[ch] = static_cast<uint16_t>(std::clamp(std::lround(sum), 0L, 65535L));
                }
                const Colour64 colour{channel[0], channel[1], channel[2], channel[3]};
                const int32_t dx = x.first + first + c;
                // Stores the index directly because WritePixel would build a new NearestColour for
                // every pixel.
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
