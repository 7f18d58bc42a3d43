// CopyPicture's conversion of a 4096 x 4096 world into a host picture of each storage layout,
// beside memcpy of the world's bytes. Steady state: the world and the picture are made and
// touched before the timed loop, which only writes the rows again. The whole member call, with
// the host making its picture anew each time, is timed apart beside a memcpy into a fresh
// buffer. Ratios are of medians over seven repetitions.
#include <benchmark/benchmark.h>
#include <studio/studio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/peers.h"
#include "host/entries.h"
#include "host/host_version.h"
#include "host/resolver.h"
#include "picture/access.h"
#include "picture/copy.h"

namespace {

// Two paths are timed. WriteRows calls the conversion code directly, with a Session putting a host
// of the wanted layout behind it, so it can write the rows into one picture again and again;
// CopyPictureCall goes through the loaded plug-in and gets a picture from each call. Each path has
// a memcpy of the same 64 MiB as its peer. main registers both for every layout, runs them and
// looks the times up by name: the row times become goals, the call times are only printed as
// ratios.
constexpr int32_t kSide = 4096;
constexpr int kRepetitions = 7;

struct Layout {
    const char* name;
    studio::HostProfile profile;
};

// The names become part of the benchmark names, so they must differ. Each profile changes one
// setting of the default, and Bitmap32 is the default itself.
std::vector<Layout> Layouts() {
    studio::HostProfile bitmap24;
    bitmap24.pictures.bitmap_bits = 24;
    studio::HostProfile gdiplus;
    gdiplus.pictures.new_pictures_have_alpha = true;
    studio::HostProfile rows;
    rows.application = studio::ApplicationKind::Console;
    return {{"Bitmap32", {}}, {"Bitmap24", bitmap24}, {"GdiPlus32", gdiplus}, {"HostRows32", rows}};
}

// A world with content that varies from pixel to pixel, every byte written.
GWorldPtr FilledWorld() {
    const Rect bounds{0, 0, kSide, kSide};
    GWorldPtr world = nullptr;
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr) {
        std::fprintf(stderr, "no world\n");
        std::exit(1);
    }
    PixMapHandle pixels = GetGWorldPixMap(world);
    auto* base = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixels));
    const int32_t stride = QTGetPixMapHandleRowBytes(pixels);
    uint32_t value = 12345;
    // The generator runs on from row to row, so the rows differ. Its top byte is used because the
    // low bits of such a generator repeat after short cycles; the lowest one merely alternates.
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < 4 * kSide; ++x) base[y * stride + x] = static_cast<uint8_t>((value = value * 1664525u + 1013904223u) >> 24);
    // The caller has to hand the world to DisposeGWorld.
    return world;
}

// The plug-in's own host layer wired to a stand-in host of the layout's profile.
class Session {
public:
    explicit Session(const studio::HostProfile& profile) : host_(profile) {
        // The order matters: what was kept from an earlier host goes first, then the new resolver
        // is set, and only then is the version read, so that it comes from this host.
        host::ForgetHostEntries();
        host::SetHostResolver(studio::Studio::resolver());
        host::ReadHostVersion();
        picture::ForgetPictureState();
    }
    ~Session() {
        // This body runs before host_ is destroyed, so the resolver is already unset when the host
        // goes away.
        host::ForgetHostEntries();
        host::SetHostResolver(nullptr);
    }

private:
    studio::Studio host_;
};

void SetRate(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * int64_t{kSide} * kSide * 4);
    // The pixel count is for one iteration, 16777216; the flag makes the library multiply it by
    // the iterations, which the line above does by hand for the bytes.
    state.counters["Mpix/s"] = benchmark::Counter(double{kSide} * kSide, benchmark::Counter::kIsIterationInvariantRate,
                                                  benchmark::Counter::kIs1000);
}

void WriteRows(benchmark::State& state, const studio::HostProfile& profile) {
    Session session(profile);
    GWorldPtr world = FilledWorld();
    PixMapHandle pixels = GetGWorldPixMap(world);
    const auto* base = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels));
    const int32_t stride = QTGetPixMapHandleRowBytes(pixels);
    {
        // The inner block destroys the writer while the world and the session still exist.
        picture::PictureWriter writer;
        if (!writer.CreatePicture(kSide, kSide)) {
            state.SkipWithError("no picture");
        } else {
            // An untimed first pass touches the picture's memory. The namespace is needed, since
            // plain WriteRows means the benchmark itself here.
            picture::WriteRows(writer, base, stride, kSide, kSide);
            for (auto _ : state) {
                picture::WriteRows(writer, base, stride, kSide, kSide);
                benchmark::ClobberMemory();
            }
        }
    }
    DisposeGWorld(world);
    SetRate(state);
}

void Memcpy(benchmark::State& state) {
    const size_t bytes = size_t{kSide} * kSide * 4;
    std::vector<uint8_t> source(bytes, 1), destination(bytes, 2);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

// The member as a program calls it: the host makes, and later frees, a new picture each time.
void CopyPictureCall(benchmark::State& state, const studio::HostProfile& profile) {
    studio::Studio host(profile);
    if (studio::Result<void> loaded = host.Load(WQZ_PLUGIN_FILE); !loaded.ok()) {
        state.SkipWithError(loaded.error().c_str());
        return;
    }
    // Declared after host, so the object is destroyed before the host it came from.
    studio::Object object = host.NewInstance("GWorldWQZ").value();
    std::vector<studio::Value> args = {studio::Value::Integer(kSide), studio::Value::Integer(kSide),
                                       studio::Value::Integer(32), studio::Value::Boolean(true)};
    (void)host.Call(object, "NewGWorld", args);
    for (auto _ : state) {
        studio::Result<studio::Outcome> picture = host.Call(object, "CopyPicture");
        state.PauseTiming();
        if (!picture.ok() || picture->value.is_nil()) state.SkipWithError("no picture");
        // Overwriting the result lets go of the picture while the timer is stopped. Otherwise that
        // would happen at the end of the loop body, after ResumeTiming, and be counted with the
        // call.
        picture = studio::Result<studio::Outcome>(studio::Outcome{});
        state.ResumeTiming();
    }
    SetRate(state);
}

void MemcpyIntoFreshBuffer(benchmark::State& state) {
    const size_t bytes = size_t{kSide} * kSide * 4;
    std::vector<uint8_t> source(bytes, 1);
    for (auto _ : state) {
        // The allocation is timed along with the copy, because CopyPictureCall likewise pays for a
        // new picture in each call. Only the free is left out.
        auto* destination = static_cast<uint8_t*>(std::malloc(bytes));
        std::memcpy(destination, source.data(), bytes);
        benchmark::DoNotOptimize(destination);
        state.PauseTiming();
        std::free(destination);
        state.ResumeTiming();
    }
    SetRate(state);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::vector<Layout> layouts = Layouts();
    // ReportAggregatesOnly drops the seven single runs and reports figures such as their median.
    // UseRealTime goes by elapsed time instead of the thread's CPU time.
    auto repeated = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime();
    };
    repeated(benchmark::RegisterBenchmark("Memcpy", Memcpy));
    // Each layout needs its own name and profile, so these are registered in a loop at run time,
    // before RunSpecifiedBenchmarks.
    for (const Layout& layout : layouts)
        repeated(benchmark::RegisterBenchmark(("WriteRows/" + std::string(layout.name)).c_str(), WriteRows, layout.profile));
    repeated(benchmark::RegisterBenchmark("MemcpyIntoFreshBuffer", MemcpyIntoFreshBuffer));
    for (const Layout& layout : layouts)
        repeated(benchmark::RegisterBenchmark(("CopyPictureCall/" + std::string(layout.name)).c_str(), CopyPictureCall,
                                              layout.profile));

    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    bench::Goals goals("bench_picture");
    // The bound of 1.3 lets the rows take 6.5 ms where memcpy takes 5.
    for (const Layout& layout : layouts)
        goals.Add("CopyPicture rows 4096 " + std::string(layout.name) + " / memcpy",
                  reporter.Time("WriteRows/" + std::string(layout.name)), reporter.Time("Memcpy"), bench::Goal::AtMost,
                  1.3);
    goals.Print();
    if (const std::string file = bench::GoalsFile(argc, argv); !file.empty()) goals.Append(file);
    std::printf("\n");
    for (const Layout& layout : layouts) {
        const double call = reporter.Time("CopyPictureCall/" + std::string(layout.name));
        const double fresh = reporter.Time("MemcpyIntoFreshBuffer");
        std::printf("CopyPicture call 4096 %s / memcpy into a fresh buffer: %.2f ms / %.2f ms = %.2f\n", layout.name, call,
                    fresh, call / fresh);
    }
    benchmark::Shutdown();
    return 0;
}
