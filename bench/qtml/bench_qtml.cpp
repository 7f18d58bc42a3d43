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
#include "common/photo.h"

namespace {

// Stays null when the hook is not found. SelectKernels then answers -1 and every Decompress run is
// skipped, while the other benchmarks still run.
QTMLEngineSelectKernelsProc g_select_kernels = nullptr;

// The engine's test interface, from the same QuickTime.qts the client loaded beside this program.
void FindEngineHooks() {
    // The port and device are not used. The call goes through the QuickTime interface first
    // because the lookup below finds only a library that is already in the process.
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&FindEngineHooks), &info) || !info.dli_fname) return;
    std::string path = info.dli_fname;
    // Keeps the folder part with its slash, so /a/b/bench becomes /a/b/QuickTime.qts. A path
    // without a slash gives npos + 1, which wraps to 0, and leaves the bare library name.
    path = path.substr(0, path.rfind('/') + 1) + "QuickTime.qts";
    // RTLD_NOLOAD yields a handle only for a library already loaded, never a second copy whose
    // kernel choice would not affect the calls being timed. The handle is kept open, so the
    // function pointer taken from it stays valid.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library)
        g_select_kernels = reinterpret_cast<QTMLEngineSelectKernelsProc>(dlsym(library, QTML_ENGINE_KERNELS_SYMBOL));
}

// Returns the level the engine reports, or -1 without the hook. Callers must compare it with the
// level they asked for.
int32_t SelectKernels(int32_t level) {
    return g_select_kernels ? g_select_kernels(level) : -1;
}

// Rect is ordered top, left, bottom, right, so height comes before width. The fields are 16 bits
// wide, which limits a side to 32767; the largest used here is 8192.
Rect Bounds(int32_t width, int32_t height) {
    return Rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
}

// Ends the program on failure, so callers use the world without a check. The caller disposes it.
GWorldPtr NewWorld(int32_t width, int32_t height) {
    GWorldPtr world = nullptr;
    const Rect bounds = Bounds(width, height);
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr) {
        std::fprintf(stderr, "NewGWorld %dx%d failed\n", width, height);
        std::exit(1);
    }
    return world;
}

// Start of the first row. Step from row to row by Stride rather than by width * 4, since a world's
// rows may be padded.
uint8_t* Base(GWorldPtr world) {
    return reinterpret_cast<uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(world)));
}

int32_t Stride(GWorldPtr world) {
    return QTGetPixMapHandleRowBytes(GetGWorldPixMap(world));
}

GWorldPtr PhotoWorld(int32_t width, int32_t height) {
    GWorldPtr world = NewWorld(width, height);
    bench::FillPhoto(Base(world), Stride(world), width, height, bench::Alpha::Varying);
    return world;
}

// Call this after the timing loop, with the pixels of one iteration. The byte total is multiplied
// by the iterations here, while kIsIterationInvariantRate makes the library do that for Mpix/s. A
// 1024 x 1024 target counts 1048576 pixels and 4194304 bytes an iteration.
void SetRate(benchmark::State& state, int64_t pixels) {
    state.SetBytesProcessed(state.iterations() * pixels * 4);
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsIterationInvariantRate,
                                                  benchmark::Counter::kIs1000);
}

void Memcpy(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(0)) * 4;
    // Filling both buffers touches their pages before the clock starts, so the loop times copying
    // and not page faults.
    std::vector<uint8_t> source(bytes, 1), destination(bytes, 2);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        // These two make the compiler treat the copied bytes as read, so it cannot drop the
        // memcpy.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, state.range(0) * state.range(0));
}

// The two port rectangles decide the scaling: equal sizes give a plain copy, different ones a
// stretch or shrink. There is no mask region.
void Copy(GWorldPtr source, GWorldPtr target) {
    CopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(target), &source->portRect, &target->portRect,
             srcCopy, nullptr);
}

// Arguments: source side, target side.
void CopyBitsScaled(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0)), target_side = static_cast<int32_t>(state.range(1));
    GWorldPtr source = PhotoWorld(side, side), target = NewWorld(target_side, target_side);
    // An untimed copy first, so that the target's pages are already touched when timing begins.
    Copy(source, target);
    for (auto _ : state) {
        Copy(source, target);
        benchmark::ClobberMemory();
    }
    DisposeGWorld(source);
    DisposeGWorld(target);
    // The rate counts target pixels, as in the pixman benchmarks. A 4096 to 2048 shrink counts
    // 4194304 pixels, although the source has four times as many.
    SetRate(state, int64_t{target_side} * target_side);
}

// As the plug-in's Scale does it: description, sequence, one frame, end.
OSErr ScaleOnce(GWorldPtr source, GWorldPtr target, CodecQ accuracy) {
    // The description handle is allocated here and disposed at the end whether or not the sequence
    // succeeds. The sequence itself is ended only if it began, and the result returned is that of
    // the first step to fail.
    PixMapHandle pixels = GetGWorldPixMap(source);
    ImageDescriptionHandle description = nullptr;
    OSErr result = MakeImageDescriptionForPixMap(pixels, &description);
    if (result != noErr) return result;
    MatrixRecord matrix;
    // Maps the source's port rectangle onto the target's, which is where the scale factor comes
    // from.
    RectMatrix(&matrix, &source->portRect, &target->portRect);
    ImageSequence sequence = 0;
    result = DecompressSequenceBeginS(&sequence, description, nullptr, 0, target, nullptr, nullptr, &matrix, srcCopy,
                                      nullptr, 0, accuracy, nullptr);
    if (result == noErr) {
        // The description also supplies the byte count of the frame, so it must not be disposed
        // before this call.
        result = DecompressSequenceFrameS(sequence, GetPixBaseAddr(pixels), (*description)->dataSize, 0, nullptr, nullptr);
        CDSequenceEnd(sequence);
    }
    DisposeHandle(reinterpret_cast<Handle>(description));
    return result;
}

// Arguments: source side, target side, accuracy, kernel level.
void Decompress(benchmark::State& state) {
    const auto side = static_cast<int32_t>(state.range(0)), target_side = static_cast<int32_t>(state.range(1));
    const auto accuracy = static_cast<CodecQ>(state.range(2));
    const int32_t level = SelectKernels(static_cast<int32_t>(state.range(3)));
    // A request for the best kernels accepts whichever level comes back, but a named level must
    // come back unchanged. Otherwise the time would be reported under kernels that did not run.
    if (level < 0 || (state.range(3) != kQTMLKernelsBest && level != state.range(3))) {
        state.SkipWithError("kernels not available");
        return;
    }
    GWorldPtr source = PhotoWorld(side, side), target = NewWorld(target_side, target_side);
    OSErr result = ScaleOnce(source, target, accuracy);  // the target's first touch, untimed
    for (auto _ : state) {
        // A failure, the untimed call's included, leaves the loop here and is reported below it,
        // after the kernels are restored.
        if (result != noErr) break;
        result = ScaleOnce(source, target, accuracy);
        benchmark::ClobberMemory();
    }
    // The kernel choice belongs to the engine and outlives this function, so it is put back for
    // the benchmarks and the accuracy check that follow.
    SelectKernels(kQTMLKernelsBest);
    if (result != noErr) state.SkipWithError("decompression failed");
    DisposeGWorld(source);
    DisposeGWorld(target);
    SetRate(state, int64_t{target_side} * target_side);
}

void PixmanScale(benchmark::State& state, pixman_filter_t filter) {
    const auto side = static_cast<int>(state.range(0)), target_side = static_cast<int>(state.range(1));
    std::vector<uint32_t> source(static_cast<size_t>(side) * side), target(static_cast<size_t>(target_side) * target_side);
    bench::FillPhoto(reinterpret_cast<uint8_t*>(source.data()), side * 4, side, side, bench::Alpha::Varying);
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side, source.data(), side * 4);
    pixman_image_t* to =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, target_side, target_side, target.data(), target_side * 4);
    pixman_transform_t transform;
    // A pixman transform maps target coordinates to source coordinates, so the scale is source
    // over target: 4096 to 2048 gives 2, and 1024 to 2048 gives 0.5.
    const double ratio = static_cast<double>(side) / target_side;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(ratio), pixman_double_to_fixed(ratio));
    pixman_image_set_transform(from, &transform);
    pixman_image_set_filter(from, filter, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, target_side, target_side);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, target_side, target_side);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    // The images only borrow the vectors' memory; unref frees the image objects and the vectors
    // free the pixels.
    pixman_image_unref(from);
    pixman_image_unref(to);
    SetRate(state, int64_t{target_side} * target_side);
}

// Each filter needs its own function because the registered name comes from it: main looks up
// PixmanNearest/1024/512 and PixmanBilinear/1024/512.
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
        // Painting goes to the current port, so the old one is saved and put back before the new
        // world is disposed, which must not remain current.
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

// The peer of NewGWorldPaintWhite: allocation and first touch are timed along with the fill, and
// freeing is not.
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
    // From 4096 to 3000 the ratio is about 1.3653. Target pixel 0 covers 0 to 1.3653, so source
    // pixel 0 weighs 1 / 1.3653 = 0.732 and pixel 1 weighs 0.3653 / 1.3653 = 0.268. Each list sums
    // to 1, apart from rounding.
    const double ratio = static_cast<double>(from) / to;
    for (int d = 0; d < to; ++d) {
        const double low = d * ratio, high = (d + 1) * ratio;
        for (int i = static_cast<int>(std::floor(low)); i < high; ++i) {
            const double overlap = std::min(high, i + 1.0) - std::max(low, static_cast<double>(i));
            // Rounding can push the last interval slightly past the edge; the clamp then keeps the
            // index on the last source pixel.
            if (overlap > 0) weights[static_cast<size_t>(d)].emplace_back(std::clamp(i, 0, from - 1), overlap / ratio);
        }
    }
    return weights;
}

// The largest difference of a channel of area-averaging from the exact average.
double AreaAverageWorstDifference(int side, int target_side) {
    GWorldPtr source = PhotoWorld(side, side), target = NewWorld(target_side, target_side);
    const OSErr result = ScaleOnce(source, target, codecHighQuality);
    const auto weights = AreaWeights(side, target_side);
    // A failed scale returns NAN, so it cannot be mistaken for a perfect 0.
    double worst = result == noErr ? 0 : NAN;
    // Exact averages of one target row, left unrounded. The engine writes whole bytes, so even
    // perfect rounding can show a difference of up to 0.5.
    std::vector<double> row(static_cast<size_t>(target_side) * 4);
    for (int dy = 0; dy < target_side && result == noErr; ++dy) {
        std::fill(row.begin(), row.end(), 0.0);
        for (const auto& [sy, wy] : weights[static_cast<size_t>(dy)]) {
            const uint8_t* in = Base(source) + static_cast<ptrdiff_t>(sy) * Stride(source);
            // Both images are square, so one weight table serves both axes. From 4096 to 2048 each
            // weight is 0.5, and a target pixel averages four source pixels at 0.25 each.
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

// These values become part of the benchmark names, and main spells them out as 512, 768 and 100. A
// changed value or argument order needs the same change in main's strings.
constexpr int64_t kBilinear = codecNormalQuality, kArea = codecHighQuality, kBest = kQTMLKernelsBest;

}  // namespace

BENCHMARK(Memcpy)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
// The equal sizes are measured against Memcpy, the others against PixmanNearest: a doubling, a
// halving, and an uneven shrink of about 1.37.
BENCHMARK(CopyBitsScaled)
    ->Args({1024, 1024})->Args({4096, 4096})
    ->Args({1024, 2048})->Args({1024, 512})->Args({1024, 748})
    ->Args({4096, 8192})->Args({4096, 2048})->Args({4096, 2990})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanNearest)
    ->Args({1024, 2048})->Args({1024, 512})->Args({1024, 748})
    ->Args({4096, 8192})->Args({4096, 2048})->Args({4096, 2990})
    ->Unit(benchmark::kMillisecond);
// The last three repeat earlier runs with the SSE2 kernels, for the best / SSE2 lines main prints.
BENCHMARK(Decompress)
    ->Args({1024, 2048, kBilinear, kBest})->Args({1024, 512, kBilinear, kBest})->Args({1024, 748, kBilinear, kBest})
    ->Args({4096, 8192, kBilinear, kBest})->Args({4096, 2048, kBilinear, kBest})->Args({4096, 2990, kBilinear, kBest})
    ->Args({4096, 2048, kArea, kBest})->Args({4096, 3000, kArea, kBest})
    ->Args({4096, 2048, kBilinear, kQTMLKernelsSSE2})->Args({4096, 2048, kArea, kQTMLKernelsSSE2})
    ->Args({4096, 8192, kBilinear, kQTMLKernelsSSE2})
    ->Unit(benchmark::kMillisecond);
// Has 4096 to 3000 besides the shared sizes, as the peer of the area-averaging run of that size.
BENCHMARK(PixmanBilinear)
    ->Args({1024, 2048})->Args({1024, 512})->Args({1024, 748})
    ->Args({4096, 8192})->Args({4096, 2048})->Args({4096, 2990})->Args({4096, 3000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(NewGWorldPaintWhite)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(FreshBufferFill)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Removes the library's own flags from argv and leaves the others for GoalsFile.
    benchmark::Initialize(&argc, argv);
    // Must come before the benchmarks run, since Decompress selects its kernels through the hook
    // found here.
    FindEngineHooks();
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    bench::Goals goals("bench_qtml");
    // Both times are looked up by full registered name, arguments included, so a size used in a
    // goal must also be registered above.
    auto add = [&](const std::string& label, const std::string& ours, const std::string& peer, double bound) {
        goals.Add(label, reporter.Time(ours), reporter.Time(peer), bench::Goal::AtMost, bound);
    };
    add("CopyBits same size 1024 / memcpy", "CopyBitsScaled/1024/1024", "Memcpy/1024", 1.2);
    add("CopyBits same size 4096 / memcpy", "CopyBitsScaled/4096/4096", "Memcpy/4096", 1.2);
    for (const char* size : {"1024/2048", "1024/512", "1024/748", "4096/8192", "4096/2048", "4096/2990"})
        add(std::string("CopyBits nearest ") + size + " / pixman nearest", std::string("CopyBitsScaled/") + size,
            std::string("PixmanNearest/") + size, 1);
    for (const char* size : {"1024/2048", "1024/512", "1024/748", "4096/8192", "4096/2048", "4096/2990"})
        add(std::string("bilinear ") + size + " / pixman bilinear", std::string("Decompress/") + size + "/512/100",
            std::string("PixmanBilinear/") + size, 1);
    for (const char* size : {"4096/2048", "4096/3000"})
        add(std::string("area ") + size + " / pixman bilinear", std::string("Decompress/") + size + "/768/100",
            std::string("PixmanBilinear/") + size, 2);
    add("NewGWorld + paint white 4096 / fresh buffer fill", "NewGWorldPaintWhite/4096", "FreshBufferFill/4096", 1.3);
    add("NewGWorld + paint white 1024 / fresh buffer fill", "NewGWorldPaintWhite/1024", "FreshBufferFill/1024", 1.3);
    // Pillow's time does not come from a registered benchmark but from its own helper, called for
    // each target size.
    for (int target : {2048, 3000})
        goals.Add("area 4096/" + std::to_string(target) + " faster than Pillow BOX",
                  reporter.Time("Decompress/4096/" + std::to_string(target) + "/768/100"),
                  bench::PillowBoxMilliseconds(4096, target), bench::Goal::TimesFaster, 10);
    goals.Print();
    if (const std::string file = bench::GoalsFile(argc, argv); !file.empty()) goals.Append(file);

    std::printf("\n");
    for (const char* name : {"4096/2048/512", "4096/2048/768", "4096/8192/512"}) {
        const double best = reporter.Time(std::string("Decompress/") + name + "/100");
        const double sse2 = reporter.Time(std::string("Decompress/") + name + "/2");
        // A run that was filtered out or skipped has no time to compare, so its line is left out.
        // A ratio below 1 means the best kernels are faster.
        if (!std::isnan(best) && !std::isnan(sse2))
            std::printf("best kernels / SSE2 %s: %.2f ms / %.2f ms = %.2f\n", name, best, sse2, best / sse2);
    }
    // Scales afresh outside the benchmarks, so the exact model's slow loops add nothing to the
    // times above.
    for (int target : {2048, 3000})
        std::printf("area-averaging 4096->%d: largest channel difference from the exact average %.3f\n", target,
                    AreaAverageWorstDifference(4096, target));
    benchmark::Shutdown();
    return 0;
}
