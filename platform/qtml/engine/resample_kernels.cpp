// The scalar kernels, which are the reference the vector kernels must match bit for bit, and
// the choice of kernel set for the processor.
#include <algorithm>

#include "resample.h"

namespace qtml_engine {
namespace {

// Clamps where a plain cast would wrap, as the saturating packs of the vector kernels do: 40000
// becomes 32767, not -25536.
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
        // Dropping 8 of the 14 weight bits leaves values at 64 times byte scale: a uniform 255
        // sums to 255 * 16384 and comes out as 16320. The shift floors negative sums, as the
        // vector shift does, so -200 gives -1 where a division would give 0.
        for (int c = 0; c < 4; ++c) out[4 * i + c] = Saturate16((sum[c] + 128) >> 8);
    }
}

void VerticalScalar(const int16_t* const* rows, const int16_t* weights, int32_t taps, int32_t values, uint8_t* out) {
    for (int32_t v = 0; v < values; ++v) {
        int32_t sum = 0;
        for (int32_t k = 0; k < taps; ++k) sum += weights[k] * rows[k][v];
        // Shifting by 20 removes this pass's 14 weight bits and the 6 kept by the horizontal pass:
        // 16320 * 16384 gives 255 again. The clamp catches overshoot from negative weights.
        out[v] = static_cast<uint8_t>(std::clamp((sum + (1 << 19)) >> 20, 0, 255));
    }
}

// The vertical-first order: bytes go to the same 64-fold values here, and HorizontalValuesScalar
// finishes them into bytes.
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
        const int16_t* pixel = row + 4 * static_cast<ptrdiff_t>(start[i]);
        const int16_t* w = weights + static_cast<ptrdiff_t>(i) * taps;
        int32_t sum[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k < taps; ++k)
            for (int c = 0; c < 4; ++c) sum[c] += w[k] * pixel[4 * k + c];
        for (int c = 0; c < 4; ++c) out[4 * i + c] = static_cast<uint8_t>(std::clamp((sum[c] + (1 << 19)) >> 20, 0, 255));
    }
}

// The null entry is the halving kernel, so code going through this set must test it before
// calling.
constexpr Kernels kScalar = {HorizontalScalar, VerticalScalar, VerticalBytesScalar, HorizontalValuesScalar, nullptr};

}  // namespace

void HalveScalar(const uint8_t* upper, const uint8_t* lower, int32_t count, uint8_t* out) {
    for (int32_t i = 0; i < 4 * count; ++i) {
        // Each output pixel takes two source pixels, 8 bytes, per row: output byte 5 is channel 1
        // of pixel 1 and reads bytes 9 and 13.
        const ptrdiff_t at = 8 * static_cast<ptrdiff_t>(i / 4) + i % 4;
        out[i] = static_cast<uint8_t>((upper[at] + upper[at + 4] + lower[at] + lower[at + 4] + 2) >> 2);
    }
}

const Kernels& ScalarKernels() {
    return kScalar;
}

// Lowers the wanted level to one that can run; Avx2 falls back to Sse2 when the processor lacks
// it.
KernelLevel SupportedLevel(KernelLevel wanted) {
    if (wanted >= KernelLevel::Avx2 && Avx2Kernels() && __builtin_cpu_supports("avx2")) return KernelLevel::Avx2;
    if (wanted >= KernelLevel::Sse2) return KernelLevel::Sse2;
    return wanted <= KernelLevel::General ? KernelLevel::General : KernelLevel::Scalar;
}

// Going through SupportedLevel first is what makes the Avx2Kernels() dereference valid. General
// and Scalar share the scalar set.
const Kernels& KernelsFor(KernelLevel level) {
    switch (SupportedLevel(level)) {
        case KernelLevel::Avx2: return *Avx2Kernels();
        case KernelLevel::Sse2: return Sse2Kernels();
        default: return kScalar;
    }
}

}  // namespace qtml_engine
