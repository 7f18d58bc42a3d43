// Drawing, scaling and pixel access of GWorldWQZ through the stand-in host, side by side with
// memcpy, pixman and Pillow on the same sizes. Prints each time and its ratio to the peer.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <studio/studio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/peers.h"
#include "common/photo.h"

namespace {

using studio::Object;
using studio::Value;

// Each benchmark function makes its worlds or buffers, times one operation in a loop and reports
// its throughput. The BENCHMARK lines register the functions before main starts, while g_host is
// still null; main points it at a loaded host and only then runs them, so the helpers can use it
// without a check. The reporter gives the times back under names made of the function and its
// arguments, and main pairs these names into ratios against memcpy, pixman and a filled buffer,
// plus two against Pillow.
studio::Studio* g_host = nullptr;

Value Int(int32_t value) { return Value::Integer(value); }

// Ends the process when the host reports a failed call, so that no loop goes on timing failures.
// Trouble that a member reports only through its Lasterror property is not noticed here.
Value Call(const Object& self, std::string_view name, std::vector<Value> args = {}) {
    studio::Result<studio::Outcome> outcome = g_host->Call(self, name, args);
    if (!outcome.ok()) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(name.size()), name.data(), outcome.error().c_str());
        std::exit(1);
    }
    return outcome->value;
}

int32_t Property(const Object& self, std::string_view name) {
    return g_host->Get(self, name).value().value.AsInteger();
}

// The photo is written in place through DataPtr, with the world's own RowBytes as the step,
// because a row may be longer than width * 4. FillPhoto builds the pixels on the first request for
// a size and copies them afterwards.
Object PhotoWorld(int32_t width, int32_t height) {
    Object object = g_host->NewInstance("GWorldWQZ").value();
    Call(object, "NewGWorld", {Int(width), Int(height), Int(32), Value::Boolean(false)});
    bench::FillPhoto(static_cast<uint8_t*>(Call(object, "DataPtr").AsPtr()), Property(object, "RowBytes"), width, height,
                     bench::Alpha::Varying);
    return object;
}

Object EmptyWorld(int32_t width, int32_t height) {
    Object object = g_host->NewInstance("GWorldWQZ").value();
    Call(object, "NewGWorld", {Int(width), Int(height), Int(32), Value::Boolean(false)});
    return object;
}

// Both figures are for one iteration. SetBytesProcessed wants a total, so the bytes are multiplied
// here; kIsIterationInvariantRate has the library do the same for the pixels, and multiplying
// those too would count the iterations twice.
void SetBytes(benchmark::State& state, int64_t bytes_per_iteration, int64_t pixels_per_iteration) {
    state.SetBytesProcessed(state.iterations() * bytes_per_iteration);
    state.counters["Mpix/s"] =
        benchmark::Counter(static_cast<double>(pixels_per_iteration), benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::kIs1000);
}

void Memcpy(benchmark::State& state) {
    const size_t side = static_cast<size_t>(state.range(0));
    // Filling both vectors writes to their memory before the timing, so the loop measures copying
    // and not first use.
    std::vector<uint8_t> source(side * side * 4, 1), destination(side * side * 4, 2);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        // Nothing reads the copy, so without these two calls the compiler could drop the memcpy.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state, static_cast<int64_t>(source.size()), static_cast<int64_t>(side * side));
}

void DrawGWorldSameSize(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    Object source = PhotoWorld(side, side), target = EmptyWorld(side, side);
    for (auto _ : state)
        Call(target, "DrawGWorld", {source, Int(0), Int(0), Int(side), Int(side), Int(0), Int(0), Int(side), Int(side)});
    SetBytes(state, int64_t{side} * side * 4, int64_t{side} * side);
}

void CopyToMemory(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    const bool swap = state.range(1) != 0;
    Object source = PhotoWorld(side, side);
    std::vector<uint8_t> destination(static_cast<size_t>(side) * side * 4, 2);
    for (auto _ : state)
        Call(source, "CopyToMemory",
             {Value::Pointer(destination.data()), Int(0), Int(side * 4), Value::Boolean(swap)});
    SetBytes(state, int64_t{side} * side * 4, int64_t{side} * side);
}

// Scale factors as per-mille of the source side.
void DrawGWorldNearest(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    // The product is taken in 64 bits and the division drops the fraction: 1024 at 730 gives
    // 747520 / 1000 = 747, and 4096 at 2000 gives 8192.
    const int32_t target_side = static_cast<int32_t>(side * state.range(1) / 1000);
    Object source = PhotoWorld(side, side), target = EmptyWorld(target_side, target_side);
    auto draw = [&] {
        Call(target, "DrawGWorld",
             {source, Int(0), Int(0), Int(side), Int(side), Int(0), Int(0), Int(target_side), Int(target_side)});
    };
    // One draw ahead of the loop keeps costs of first use, such as touching the target's memory,
    // out of the timing.
    draw();
    for (auto _ : state) draw();
    // The rate counts target pixels: 4096 at 500 is credited with 2048 * 2048. PixmanScale counts
    // the same way, so the rates can be compared.
    SetBytes(state, int64_t{target_side} * target_side * 4, int64_t{target_side} * target_side);
}

void ScaleWithAccuracy(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    const int32_t target_side = static_cast<int32_t>(side * state.range(1) / 1000);
    Object source = PhotoWorld(side, side), target = EmptyWorld(target_side, target_side);
    Call(source, "Scale", {target, Int(static_cast<int32_t>(state.range(2)))});
    for (auto _ : state) Call(source, "Scale", {target, Int(static_cast<int32_t>(state.range(2)))});
    // Read after the loop, so that the property access is not timed. A nonzero value marks the run
    // as failed instead of letting its time stand.
    if (Property(source, "Lasterror") != 0) state.SkipWithError("Scale failed");
    SetBytes(state, int64_t{target_side} * target_side * 4, int64_t{target_side} * target_side);
}

void PixmanScale(benchmark::State& state, pixman_filter_t filter) {
    const int side = static_cast<int>(state.range(0));
    const int target_side = static_cast<int>(side * state.range(1) / 1000);
    std::vector<uint32_t> source(static_cast<size_t>(side) * side);
    bench::FillPhoto(reinterpret_cast<uint8_t*>(source.data()), side * 4, side, side, bench::Alpha::Varying);
    std::vector<uint32_t> target(static_cast<size_t>(target_side) * target_side);
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side, source.data(), side * 4);
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, target_side, target_side, target.data(), target_side * 4);
    pixman_transform_t transform;
    // A pixman transform leads from target positions back to source positions, so the factor is
    // source over target: 4096 to 8192 needs 0.5, and 4096 to 2048 needs 2.
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(static_cast<double>(side) / target_side),
                                pixman_double_to_fixed(static_cast<double>(side) / target_side));
    pixman_image_set_transform(from, &transform);
    pixman_image_set_filter(from, filter, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, target_side, target_side);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, target_side, target_side);
        benchmark::DoNotOptimize(target.data());
    }
    pixman_image_unref(from);
    pixman_image_unref(to);
    SetBytes(state, int64_t{target_side} * target_side * 4, int64_t{target_side} * target_side);
}

void PixmanNearest(benchmark::State& state) { PixmanScale(state, PIXMAN_FILTER_NEAREST); }
void PixmanBilinear(benchmark::State& state) { PixmanScale(state, PIXMAN_FILTER_BILINEAR); }

// One object gets a new world in each iteration. Close runs with the timer paused, so only the
// making counts and the next round starts from a closed object.
void NewGWorldClearWhite(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    Object object = g_host->NewInstance("GWorldWQZ").value();
    for (auto _ : state) {
        Call(object, "NewGWorld", {Int(side), Int(side), Int(32)});
        state.PauseTiming();
        Call(object, "Close");
        state.ResumeTiming();
    }
    SetBytes(state, int64_t{side} * side * 4, int64_t{side} * side);
}

// Peer of NewGWorldClearWhite. Allocation and fill are timed together, because the first writes to
// a new buffer can also pay for its pages; free is left out just as Close is there.
void FreshBufferFill(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(0)) * 4;
    for (auto _ : state) {
        auto* buffer = static_cast<uint8_t*>(std::malloc(bytes));
        std::memset(buffer, 0xFF, bytes);
        benchmark::DoNotOptimize(buffer);
        state.PauseTiming();
        std::free(buffer);
        state.ResumeTiming();
    }
    SetBytes(state, static_cast<int64_t>(bytes), state.range(0) * state.range(0));
}

}  // namespace

BENCHMARK(Memcpy)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(DrawGWorldSameSize)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyToMemory)->Args({1024, 0})->Args({1024, 1})->Args({4096, 0})->Args({4096, 1})->Unit(benchmark::kMillisecond);
// The 4096 pairs must also be present for PixmanNearest below, since main looks both up by name to
// form a ratio.
BENCHMARK(DrawGWorldNearest)->Args({1024, 2000})->Args({1024, 500})->Args({1024, 730})->Args({4096, 2000})->Args({4096, 500})->Args({4096, 730})->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanNearest)->Args({1024, 2000})->Args({1024, 500})->Args({1024, 730})->Args({4096, 2000})->Args({4096, 500})->Args({4096, 730})->Unit(benchmark::kMillisecond);
// Names show the third argument in decimal: 0x200 as 512 and 0x300 as 768. The factor 732 gives
// 4096 * 732 / 1000 = 2998, the side used in the Pillow comparison.
BENCHMARK(ScaleWithAccuracy)->Args({1024, 500, 0x200})->Args({4096, 500, 0x200})->Args({4096, 2000, 0x200})->Args({4096, 500, 0x300})->Args({4096, 732, 0x300})->Unit(benchmark::kMillisecond);
BENCHMARK(PixmanBilinear)->Args({1024, 500})->Args({4096, 500})->Args({4096, 2000})->Args({4096, 732})->Unit(benchmark::kMillisecond);
BENCHMARK(NewGWorldClearWhite)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(FreshBufferFill)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Lives on main's stack until after the last benchmark, which keeps g_host valid for all of
    // them.
    studio::Studio host;
    g_host = &host;
    if (studio::Result<void> loaded = host.Load(WQZ_PLUGIN_FILE); !loaded.ok()) {
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        return 1;
    }
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    struct Ratio {
        const char* label;
        const char* ours;
        const char* peer;
        double bound;
    };
    // Only 4096 runs enter a ratio. A bound of 1.2 lets ours take 12 ms where the peer takes 10.
    // The two area scalings are set against pixman's bilinear filter, with a looser bound of 2.
    const Ratio ratios[] = {
        {"DrawGWorld same size 4096 / memcpy", "DrawGWorldSameSize/4096", "Memcpy/4096", 1.2},
        {"CopyToMemory swap 4096 / memcpy", "CopyToMemory/4096/1", "Memcpy/4096", 1.3},
        {"CopyToMemory 4096 / memcpy", "CopyToMemory/4096/0", "Memcpy/4096", 1.1},
        {"DrawGWorld 2x 4096 / pixman nearest", "DrawGWorldNearest/4096/2000", "PixmanNearest/4096/2000", 1},
        {"DrawGWorld 0.5x 4096 / pixman nearest", "DrawGWorldNearest/4096/500", "PixmanNearest/4096/500", 1},
        {"DrawGWorld 0.73x 4096 / pixman nearest", "DrawGWorldNearest/4096/730", "PixmanNearest/4096/730", 1},
        {"Scale bilinear 0.5x 4096 / pixman bilinear", "ScaleWithAccuracy/4096/500/512", "PixmanBilinear/4096/500", 1},
        {"Scale bilinear 2x 4096 / pixman bilinear", "ScaleWithAccuracy/4096/2000/512", "PixmanBilinear/4096/2000", 1},
        {"Scale area 0.5x 4096 / pixman bilinear", "ScaleWithAccuracy/4096/500/768", "PixmanBilinear/4096/500", 2},
        {"Scale area 0.73x 4096 / pixman bilinear", "ScaleWithAccuracy/4096/732/768", "PixmanBilinear/4096/732", 2},
        {"NewGWorld 4096 cleared / fresh buffer filled", "NewGWorldClearWhite/4096", "FreshBufferFill/4096", 1.3},
    };
    bench::Goals goals("bench_gworld");
    for (const Ratio& ratio : ratios)
        goals.Add(ratio.label, reporter.Time(ratio.ours), reporter.Time(ratio.peer), bench::Goal::AtMost, ratio.bound);
    // Each side must match the per-mille argument of the run it is paired with: 500 makes 2048 and
    // 732 makes 2998. With TimesFaster the 10 is a factor to reach, not a limit to stay under.
    for (int target : {2048, 2998}) {
        const std::string ours = target == 2048 ? "ScaleWithAccuracy/4096/500/768" : "ScaleWithAccuracy/4096/732/768";
        goals.Add("Scale area 4096->" + std::to_string(target) + " faster than Pillow BOX", reporter.Time(ours),
                  bench::PillowBoxMilliseconds(4096, target), bench::Goal::TimesFaster, 10);
    }
    goals.Print();
    if (const std::string file = bench::GoalsFile(argc, argv); !file.empty()) goals.Append(file);
    benchmark::Shutdown();
    return 0;
}
