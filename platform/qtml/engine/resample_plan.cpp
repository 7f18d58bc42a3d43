// The per-axis plans: which destination pixels are drawn and the filter taps of each.
#include <algorithm>
#include <cmath>

#include "resample.h"

namespace qtml_engine {
namespace {

// Source coordinate of a destination pixel's centre, exactly: num / den with den > 0.
struct Ratio {
    int64_t num, den;
};

Ratio SourceCoordinate(const AxisTransform& axis, int32_t d) {
    int64_t num = (2 * (int64_t{axis.destination_origin} + d) + 1) * 65536 - 2 * axis.translate;
    int64_t den = 2 * axis.scale;
    if (den < 0) {
        num = -num;
        den = -den;
    }
    return {num, den};
}

bool Covered(const AxisTransform& axis, Ratio u) {
    return u.num >= axis.source_from * u.den && u.num < axis.source_to * u.den;
}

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
    constexpr double a = -0.5;
    const double t = std::fabs(distance);
    if (t <= 1) return ((a + 2) * t - (a + 3)) * t * t + 1;
    if (t < 2) return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
    return 0;
}

struct Tap {
    int64_t index;
    double weight;
};

// The filter's taps around source coordinate u, before clamping to the edge.
void RawTaps(Filter filter, double u, double scale, std::vector<Tap>* taps) {
    taps->clear();
    const double centre = u - 0.5;
    const double base = std::floor(centre);
    const double fraction = centre - base;
    const auto index = static_cast<int64_t>(base);
    switch (filter) {
        case Filter::Nearest:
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
            const double from = u - half, to = u + half;
            for (auto i = static_cast<int64_t>(std::floor(from)); static_cast<double>(i) < to; ++i) {
                const double overlap = std::min(to, static_cast<double>(i + 1)) - std::max(from, static_cast<double>(i));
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
        map->source.push_back(static_cast<int32_t>(FloorDivide(u.num, u.den)));
    }
    return true;
}

bool PlanAxis(const AxisTransform& axis, Filter filter, TapPadding padding, AxisPlan* plan) {
    plan->filter = filter;
    plan->taps = 0;
    plan->start.clear();
    plan->weights.clear();
    plan->real_weights.clear();
    if (!CoveredRun(axis, &plan->first, &plan->end)) return false;
    const int32_t count = plan->end - plan->first;
    const int32_t from = axis.source_from, to = axis.source_to;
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
            tap.index = std::clamp<int64_t>(tap.index, from, to - 1);
            lowest = std::min(lowest, tap.index);
            highest = std::max(highest, tap.index);
        }
        const auto width = static_cast<int32_t>(highest - lowest + 1);
        offsets[static_cast<size_t>(i)] = runs.size();
        runs.resize(runs.size() + static_cast<size_t>(width), 0.0);
        double total = 0;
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
        const int32_t start = std::min(low[at], to - n);
        plan->start[at] = start;
        const int32_t shift = low[at] - start;
        int16_t* weights = plan->weights.data() + at * n;
        float* real = plan->real_weights.data() + at * n;
        int32_t sum = 0, largest = shift;
        for (int32_t k = 0; k < span[at]; ++k) {
            const double weight = runs[offsets[at] + static_cast<size_t>(k)];
            real[shift + k] = static_cast<float>(weight);
            weights[shift + k] = static_cast<int16_t>(std::lround(weight * (1 << kWeightBits)));
            sum += weights[shift + k];
            if (weights[shift + k] > weights[largest]) largest = shift + k;
        }
        // Rounded weights still sum to one exactly, so a uniform image stays uniform.
        weights[largest] = static_cast<int16_t>(weights[largest] + ((1 << kWeightBits) - sum));
    }
    return true;
}

}  // namespace qtml_engine
