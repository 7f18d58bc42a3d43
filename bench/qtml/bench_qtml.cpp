// The engine's drawing operations on 32-bit ARGB worlds, called directly, beside memcpy, pixman
// and Pillow on the same sizes. Prints each time and the ratio to its peer, the largest
// difference of area-averaging from an exact model, and the vector kernels against SSE2.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qtml/QTMLEngineTest.h"
#include "qtml/QuickTime.h"

#include "common/peers.h"

namespace {

QTMLEngineSelectKernelsProc g_select_kernels = nullptr;

// The engine's test interface, from the same QuickTime.qts the client loaded beside this program.
void FindEngineHooks() {
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&FindEngineHooks), &info) || !info.dli_fname) return;
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "QuickTime.qts";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library)
        g_select_kernels = reinterpret_cast<QTMLEngineSelectKernelsProc>(dlsym(library, QTML_ENGINE_KERNELS_SYMBOL));
}

int32_t SelectKernels(int32_t level) {
    return g_select_kernels ? g_select_kernels(level) : -1;
}

Rect Bounds(int32_t width, int32_t height) {
    return Rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
}

GWorldPtr NewWorld(int32_t width, int32_t height) {
    GWorldPtr world = nullptr;
    const Rect bounds = Bounds(width, height);
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr) {
        std::fprintf(stderr, "NewGWorld %dx%d failed\n", width, height);
        std::exit(1);
    }
    return world;
}

uint8_t* Base(GWorldPtr world) {
    return reinterpret_cast<uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(world)));
}

int32_t Stride(GWorldPtr world) {
    return QTGetPixMapHandleRowBytes(GetGWorldPixMap(world));
}

// Smooth content with some noise and a gradient in alpha, the same on every run.
void FillPhoto(uint8_t* base, int32_t stride, int32_t width, int32_t height) {
    uint32_t noise = 12345;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = base + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int n = static_cast<int>(noise >> 28) - 8;
            row[4 * x + 0] = static_cast<uint8_t>((x + y) * 255 / (width + height));
            row[4 * x + 1] = static_cast<uint8_t>(std::clamp(128 + 100 * std::sin(x * 0.01) + n, 0.0, 255.0));
            row[4 * x + 2] = static_cast<uint8_t>(std::clamp(128 + 100 * std::cos(y * 0.013) + n, 0.0, 255.0));
            row[4 * x + 3] = static_cast<uint8_t>(std::clamp(128 + 60 * std::sin((x + 2 * y) * 0.02) + 4 * n, 0.0, 255.0));
        }
    }
}

GWorldPtr PhotoWorld(int32_t width, int32_t height) {
    GWorldPtr world = NewWorld(width, height);
    FillPhoto(Base(world), Stride(world), width, height);
    return world;
}

void SetRate(benchmark::State& state, int64_t pixels) {
    state.SetBytesProcessed(state.iterations() * pixels * 4);
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsIterationInvariantRate,
                                                  benchmark::Counter::kIs1000);
}

void Memcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(0)) * 4;
    std::vector<uint8_t> source(bytes, 1), destination(bytes, 2);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, state.range(0) * state.range(0));
}

void Copy(GWorldPtr source, GWorldPtr target) {
    CopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(target), &source->portRect, &target->portRect,
             srcCopy, nullptr);
}

// Arguments: source side, target side.
void CopyBitsScaled(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0)), target_side = static_cast<int32_t>(state.range(1));
    GWorldPtr source = PhotoWorld(side, side), target = NewWorld(target_side, target_side);
    Copy(source, target);
    for (auto _ : state) {
        Copy(source, target);
        benchmark::ClobberMemory();
    }
    DisposeGWorld(source);
    DisposeGWorld(target);
    SetRate(state, int64_t{target_side} * target_side);
}

// As the plug-in's Scale does it: description, sequence, one frame, end. Arguments: source side,
// target side, accuracy, kernel level.
void Decompress(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0)), target_side = static_cast<int32_t>(state.range(1));
    const auto accuracy = static_cast<CodecQ>(state.range(2));
    const int32_t level = SelectKernels(static_cast<int32_t>(state.range(3)));
    if (level < 0 || (state.range(3) != kQTMLKernelsBest && level != state.range(3))) {
        state.SkipWithError("kernels not available");
        return;
    }
    GWorldPtr source = PhotoWorld(side, side), target = NewWorld(target_side, target_side);
    PixMapHandle pixels = GetGWorldPixMap(source);
    OSErr result = noErr;
    for (auto _ : state) {
        ImageDescriptionHandle description = nullptr;
        result = MakeImageDescriptionForPixMap(pixels, &description);
        if (result != noErr) break;
        MatrixRecord matrix;
        RectMatrix(&matrix, &source->portRect, &target->portRect);
        ImageSequence sequence = 0;
        result = DecompressSequenceBeginS(&sequence, description, nullptr, 0, target, nullptr, nullptr, &matrix, srcCopy,
                                          nullptr, 0, accuracy, nullptr);
        if (result == noErr) {
            result = DecompressSequenceFrameS(sequence, GetPixBaseAddr(pixels), (*description)->dataSize, 0, nullptr,
                                              nullptr);
            CDSequenceEnd(sequence);
        }
        DisposeHandle(reinterpret_cast<Handle>(description));
        if (result != noErr) break;
        benchmark::ClobberMemory();
    }
    SelectKernels(kQTMLKernelsBest);
    if (result != noErr) state.SkipWithError("decompression failed");
    DisposeGWorld(source);
    DisposeGWorld(target);
    SetRate(state, int64_t{target_side} * target_side);
}

void PixmanScale(benchmark::State& state, pixman_filter_t filter) {
    const auto side = static_cast<int>(state.range(0)), target_side = static_cast<int>(state.range(1));
    std::vector<uint32_t> source(static_cast<size_t>(side) * side), target(static_cast<size_t>(target_side) * target_side);
    FillPhoto(reinterpret_cast<uint8_t*>(source.data()), side * 4, side, side);
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side, source.data(), side * 4);
    pixman_image_t* to =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, target_side, target_side, target.data(), target_side * 4);
    pixman_transform_t transform;
    const double ratio = static_cast<double>(side) / target_side;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(ratio), pixman_double_to_fixed(ratio));
    pixman_image_set_transform(from, &transform);
    pixman_image_set_filter(from, filter, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, target_side, target_side);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    pixman_image_unref(from);
    pixman_image_unref(to);
    SetRate(state, int64_t{target_side} * target_side);
}

void PixmanNearest(benchmark::State& state) { PixmanScale(state, PIXMAN_FILTER_NEAREST); }
void PixmanBilinear(benchmark::State& state) { PixmanScale(state, PIXMAN_FILTER_BILINEAR); }

// A fresh world painted white, as the plug-in clears a new one; disposing it is not timed.
void NewGWorldPaintWhite(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0));
    const Rect bounds = Bounds(side, side);
    for (auto _ : state) {
        GWorldPtr world = nullptr;
        if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr) {
            state.SkipWithError("NewGWorld failed");
            break;
        }
        CGrafPtr port = nullptr;
        GDHandle device = nullptr;
        GetGWorld(&port, &device);
        SetGWorld(world, nullptr);
        ForeColor(0xFFFFFF);
        PaintRect(&bounds);
        SetGWorld(port, device);
        benchmark::ClobberMemory();
        state.PauseTiming();
        DisposeGWorld(world);
        state.ResumeTiming();
    }
    SetRate(state, int64_t{side} * side);
}

void FreshBufferFill(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(0)) * 4;
    for (auto _ : state) {
        auto* buffer = static_cast<uint8_t*>(std::malloc(bytes));
        std::memset(buffer, 0xFF, bytes);
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
        state.PauseTiming();
        std::free(buffer);
        state.ResumeTiming();
    }
    SetRate(state, state.range(0) * state.range(0));
}



// Clamp-to-edge area weights of one axis, exactly, for a plain shrink from `from` to `to` pixels.
std::vector<std::vector<std::pair<int, double>>> AreaWeights(int from, int to) {
    std::vector<std::vector<std::pair<int, double>>> weights(static_cast<size_t>(to));
    const double ratio = static_cast<double>(from) / to;
    for (int d = 0; d < to; ++d) {
        const double low = d * ratio, high = (d + 1) * ratio;
        for (int i = static_cast<int>(std::floor(low)); i < high; ++i) {
            const double overlap = std::min(high, i + 1.0) - std::max(low, static_cast<double>(i));
            if (overlap > 0) weights[static_cast<size_t>(d)].emplace_back(std::clamp(i, 0, from - 1), overlap / ratio);
        }
    }
    return weights;
}

// The largest difference of a channel of area-averaging from the exact average.
double AreaAverageWorstDifference(int side, int target_side) {
    GWorldPtr source = PhotoWorld(side, side), target = NewWorld(target_side, target_side);
    ImageDescriptionHandle description = nullptr;
    PixMapHandle pixels = GetGWorldPixMap(source);
    if (MakeImageDescriptionForPixMap(pixels, &description) != noErr) return NAN;
    MatrixRecord matrix;
    RectMatrix(&matrix, &source->portRect, &target->portRect);
    ImageSequence sequence = 0;
    OSErr result = DecompressSequenceBeginS(&sequence, description, nullptr, 0, target, nullptr, nullptr, &matrix,
                                            srcCopy, nullptr, 0, codecHighQuality, nullptr);
    if (result == noErr) {
        result = DecompressSequenceFrameS(sequence, GetPixBaseAddr(pixels), (*description)->dataSize, 0, nullptr, nullptr);
        CDSequenceEnd(sequence);
    }
    DisposeHandle(reinterpret_cast<Handle>(description));
    const auto weights = AreaWeights(side, target_side);
    double worst = result == noErr ? 0 : NAN;
    std::vector<double> row(static_cast<size_t>(target_side) * 4);
    for (int dy = 0; dy < target_side && result == noErr; ++dy) {
        std::fill(row.begin(), row.end(), 0.0);
        for (const auto& [sy, wy] : weights[static_cast<size_t>(dy)]) {
            const uint8_t* in = Base(source) + static_cast<ptrdiff_t>(sy) * Stride(source);
            for (int dx = 0; dx < target_side; ++dx)
                for (const auto& [sx, wx] : weights[static_cast<size_t>(dx)])
                    for (int c = 0; c < 4; ++c) row[4 * static_cast<size_t>(dx) + c] += wy * wx * in[4 * sx + c];
        }
        const uint8_t* out = Base(target) + static_cast<ptrdiff_t>(dy) * Stride(target);
        for (int v = 0; v < 4 * target_side; ++v) worst = std::max(worst, std::fabs(out[v] - row[static_cast<size_t>(v)]));
    }
    DisposeGWorld(source);
    DisposeGWorld(target);
    return worst;
}

constexpr int64_t kBilinear = codecNormalQuality, kArea = codecHighQuality, kBest = kQTMLKernelsBest;

}  // namespace

BENCHMARK(Memcpy)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyBitsScaled)
    ->Args({1024, 1024})->Args({4096, 4096})
    ->Args({1024, 2048})->Args({1024, 512})->Args({1024, 748})
    ->Args({4096, 8192})->Args({4096, 2048})->Args({4096, 2990})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanNearest)
    ->Args({1024, 2048})->Args({1024, 512})->Args({1024, 748})
    ->Args({4096, 8192})->Args({4096, 2048})->Args({4096, 2990})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Decompress)
    ->Args({1024, 2048, kBilinear, kBest})->Args({1024, 512, kBilinear, kBest})->Args({1024, 748, kBilinear, kBest})
    ->Args({4096, 8192, kBilinear, kBest})->Args({4096, 2048, kBilinear, kBest})->Args({4096, 2990, kBilinear, kBest})
    ->Args({4096, 2048, kArea, kBest})->Args({4096, 3000, kArea, kBest})
    ->Args({4096, 2048, kBilinear, kQTMLKernelsSSE2})->Args({4096, 2048, kArea, kQTMLKernelsSSE2})
    ->Args({4096, 8192, kBilinear, kQTMLKernelsSSE2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanBilinear)
    ->Args({1024, 2048})->Args({1024, 512})->Args({1024, 748})
    ->Args({4096, 8192})->Args({4096, 2048})->Args({4096, 2990})->Args({4096, 3000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(NewGWorldPaintWhite)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(FreshBufferFill)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    FindEngineHooks();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    struct Ratio {
        std::string label, ours, peer;
        double goal;
    };
    std::vector<Ratio> ratios = {
        {"CopyBits same size 1024 / memcpy", "CopyBitsScaled/1024/1024", "Memcpy/1024", 1.2},
        {"CopyBits same size 4096 / memcpy", "CopyBitsScaled/4096/4096", "Memcpy/4096", 1.2},
    };
    for (const char* size : {"1024/2048", "1024/512", "1024/748", "4096/8192", "4096/2048", "4096/2990"})
        ratios.push_back({std::string("CopyBits nearest ") + size + " / pixman nearest",
                          std::string("CopyBitsScaled/") + size, std::string("PixmanNearest/") + size, 1});
    for (const char* size : {"1024/2048", "1024/512", "1024/748", "4096/8192", "4096/2048", "4096/2990"})
        ratios.push_back({std::string("bilinear ") + size + " / pixman bilinear",
                          std::string("Decompress/") + size + "/512/100", std::string("PixmanBilinear/") + size, 1});
    for (const char* size : {"4096/2048", "4096/3000"})
        ratios.push_back({std::string("area ") + size + " / pixman bilinear", std::string("Decompress/") + size + "/768/100",
                          std::string("PixmanBilinear/") + size, 2});
    ratios.push_back({"NewGWorld + paint white 4096 / fresh buffer fill", "NewGWorldPaintWhite/4096",
                      "FreshBufferFill/4096", 1.3});
    ratios.push_back({"NewGWorld + paint white 1024 / fresh buffer fill", "NewGWorldPaintWhite/1024",
                      "FreshBufferFill/1024", 1.3});
    for (const char* name : {"4096/2048/512", "4096/2048/768", "4096/8192/512"})
        ratios.push_back({std::string("best kernels / SSE2 ") + name, std::string("Decompress/") + name + "/100",
                          std::string("Decompress/") + name + "/2", 1});

    std::printf("\n%-58s %10s %10s %8s %6s\n", "ratio", "ours ms", "peer ms", "ratio", "goal");
    for (const Ratio& ratio : ratios) {
        const double ours = reporter.Time(ratio.ours), peer = reporter.Time(ratio.peer);
        if (std::isnan(ours) || std::isnan(peer)) continue;
        std::printf("%-58s %10.2f %10.2f %8.2f %6.2f%s\n", ratio.label.c_str(), ours, peer, ours / peer, ratio.goal,
                    ours / peer <= ratio.goal ? "" : "  (missed)");
    }
    for (int target : {2048, 3000}) {
        const std::string ours = "Decompress/4096/" + std::to_string(target) + "/768/100";
        const double pillow = bench::PillowBoxMilliseconds(4096, target), time = reporter.Time(ours);
        if (std::isnan(time)) continue;
        std::printf("Pillow BOX 4096->%d %.1f ms, area-averaging %.2f ms: %.1fx faster (goal >= 10)\n", target, pillow,
                    time, pillow / time);
        std::printf("area-averaging 4096->%d: largest channel difference from the exact average %.3f\n", target,
                    AreaAverageWorstDifference(4096, target));
    }
    benchmark::Shutdown();
    return 0;
}
