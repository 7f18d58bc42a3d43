// The image-data members as a program calls them, through the stand-in host, on a 4096-square
// photo-like world, beside the floor under any implementation: the codec's own time plus
// copying the encoded bytes twice into fresh pages (the exporter's handle, then the host's
// string). Every member call makes its handle and string anew, as a program's call does.
#include <benchmark/benchmark.h>
#include <codecs/codecs.h>
#include <studio/studio.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/output.h"
#include "common/peers.h"
#include "common/photo.h"

namespace {

using studio::Object;
using studio::Value;

constexpr int32_t kSize = 4096;

// The members of a codec are named after its format: JPEGdata, TIFFdata, PNGdata, BMPdata.
struct Member {
    std::string name;
    codecs::Format format;
};

std::vector<Member> Members() {
    std::vector<Member> members;
    for (const codecs::Codec& codec : codecs::Codecs()) members.push_back({std::string(codec.name) + "data", codec.format});
    return members;
}

studio::Studio* g_host = nullptr;
Object* g_world = nullptr;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "bench_image_data: %s\n", message.c_str());
    std::exit(1);
}

Value Call(const Object& self, const std::string& name, std::vector<Value> args = {}) {
    studio::Result<studio::Outcome> outcome = g_host->Call(self, name, args);
    if (!outcome.ok()) Fail(outcome.error());
    return outcome->value;
}

codecs::PixelView WorldView() {
    auto* base = static_cast<uint8_t*>(Call(*g_world, "DataPtr").AsPtr());
    const int32_t row_bytes = g_host->Get(*g_world, "RowBytes").value().value.AsInteger();
    return {base, row_bytes, kSize, kSize};
}

void MemberCall(benchmark::State& state, const Member& member) {
    size_t bytes = studio::Studio::StringBytes(Call(*g_world, member.name).AsString()).size();
    for (auto _ : state) {
        Value data = Call(*g_world, member.name);
        benchmark::DoNotOptimize(data);
    }
    if (bytes == 0) state.SkipWithError("no data");
    state.counters["bytes"] = double(bytes);
}

void CodecAlone(benchmark::State& state, const Member& member) {
    bench::WarmOutput out;
    if (codecs::Encode(member.format, WorldView(), codecs::kDefaultQuality, out.output()) != codecs::Error::Ok)
        state.SkipWithError("encode");
    for (auto _ : state) {
        if (codecs::Encode(member.format, WorldView(), codecs::kDefaultQuality, out.output()) != codecs::Error::Ok)
            state.SkipWithError("encode");
    }
    state.counters["bytes"] = double(out.size());
}

// Two copies of the encoded bytes, each into pages mapped afresh, as any exporter whose result
// lands in a new host string pays at least.
void CopyTwice(benchmark::State& state, const Member& member) {
    std::vector<uint8_t> encoded;
    if (codecs::Encode(member.format, WorldView(), codecs::kDefaultQuality, encoded) != codecs::Error::Ok)
        state.SkipWithError("encode");
    const size_t bytes = encoded.size();
    for (auto _ : state) {
        void* first = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void* second = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (first == MAP_FAILED || second == MAP_FAILED) Fail("mmap");
        std::memcpy(first, encoded.data(), bytes);
        std::memcpy(second, first, bytes);
        benchmark::DoNotOptimize(second);
        benchmark::ClobberMemory();
        munmap(first, bytes);
        munmap(second, bytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Member> members = Members();
    for (const Member& member : members) {
        const std::string& name = member.name;
        benchmark::RegisterBenchmark((name + "/member").c_str(), MemberCall, member)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/codec").c_str(), CodecAlone, member)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/copy_twice").c_str(), CopyTwice, member)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    studio::Studio host;
    g_host = &host;
    if (studio::Result<void> loaded = host.Load(WQZ_PLUGIN_FILE); !loaded.ok()) Fail(loaded.error());
    Object world = host.NewInstance("GWorldWQZ").value();
    g_world = &world;
    Call(world, "NewGWorld", {Value::Integer(kSize), Value::Integer(kSize), Value::Integer(32)});
    const codecs::PixelView view = WorldView();
    bench::FillPhoto(view.base, view.row_bytes, kSize, kSize, bench::Alpha::Opaque);

    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::Goals goals("bench_image_data");
    for (const Member& member : members) {
        const std::string& name = member.name;
        goals.Add(name + " 4096 / codec + two fresh copies", reporter.Time(name + "/member"),
                  reporter.Time(name + "/codec") + reporter.Time(name + "/copy_twice"), bench::Goal::AtMost, 1.3);
    }
    goals.Print();
    if (const std::string file = bench::GoalsFile(argc, argv); !file.empty()) goals.Append(file);
    benchmark::Shutdown();
    return 0;
}
