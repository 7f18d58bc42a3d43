// libFuzzer target for import through the plug-in: the input is assigned to the member of the
// format FUZZ_FORMAT names (a name in the codec table), as a string when its size is even and as
// a memory block when odd, in the stand-in host, which calls the plug-in's member as a program
// would; the plug-in hands it to the engine's importer and the codecs. A world that comes back
// must be as large as it says and readable to its last row; nothing may be left behind.
#include <codecs/codecs.h>
#include <qtml/QTMLEngineTest.h>
#include <studio/studio.h>
#include <system/library.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

studio::Studio* host = nullptr;
std::string member;
QTMLEngineGetCountersProc engine_counters = nullptr;
int32_t worlds_before = 0;

QTMLEngineCounters EngineCounters() {
    QTMLEngineCounters counters{};
    engine_counters(&counters);
    return counters;
}

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "fuzz_plugin_import: %s\n", why.c_str());
    std::abort();
}

int32_t Integer(const studio::Object& object, const char* property) {
    studio::Result<studio::Outcome> got = host->Get(object, property);
    if (!got.ok()) Fail(std::string(property) + ": " + got.error());
    return got->value.AsInteger();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* name = std::getenv("FUZZ_FORMAT");
    if (!name || !codecs::FindCodecByName(name)) {
        std::fprintf(stderr, "fuzz_plugin_import: set FUZZ_FORMAT to one of");
        for (const codecs::Codec& each : codecs::Codecs()) std::fprintf(stderr, " %s", each.name);
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    member = std::string(name) + "data";
    // The same engine file the plug-in's client loads, for its counters.
    void* engine = wqz_system::OpenLibrary(WQZ_ENGINE_FILE);
    engine_counters =
        reinterpret_cast<QTMLEngineGetCountersProc>(wqz_system::FindSymbol(engine, QTML_ENGINE_COUNTERS_SYMBOL));
    if (!engine_counters) Fail("no engine counters in " WQZ_ENGINE_FILE);
    host = new studio::Studio();
    if (studio::Result<void> loaded = host->Load(WQZ_PLUGIN_FILE); !loaded.ok()) Fail(loaded.error());
    worlds_before = EngineCounters().worlds;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFE) return 0;
    {
        studio::Object object = host->NewInstance("GWorldWQZ").value();
        studio::Value value;
        const bool block = size % 2 == 1;
        if (block) {
            studio::Object memory = host->NewMemoryBlock(static_cast<int32_t>(size)).value();
            if (size) std::memcpy(host->MemoryBlockBytes(memory).data(), data, size);
            value = studio::Value(memory);
        } else {
            const std::string_view bytes(reinterpret_cast<const char*>(data), size);
            value = studio::Value(host->MakeString(bytes, 0xFFFF));
        }
        studio::Result<studio::Outcome> outcome = host->Assign(object, block ? member + "Memory" : member, value);
        if (!outcome.ok()) Fail(outcome.error());
        if (outcome->exception) Fail("the import raised " + outcome->exception->class_name);
        const int32_t error = Integer(object, "Lasterror");
        const int32_t width = Integer(object, "Width"), height = Integer(object, "Height");
        if (error == 0) {
            if (width <= 0 || height <= 0) Fail("a world of " + std::to_string(width) + " x " + std::to_string(height));
            // Every row of the world, read through the plug-in.
            studio::Result<studio::Outcome> pixels = host->Call(object, "Data");
            if (!pixels.ok() || pixels->value.is_nil()) Fail("no pixels");
            if (host->MemoryBlockBytes(pixels->value.AsObject()).size() != size_t(width) * size_t(height) * 4)
                Fail("pixels of another size");
        } else if (error == -1 || width != 0 || Integer(object, "Handle") != 0) {
            Fail("a failed import left Lasterror " + std::to_string(error) + " and a world");
        }
    }
    if (!host->Live().empty()) Fail("left behind: " + host->Live().ToString());
    const QTMLEngineCounters counters = EngineCounters();
    if (counters.handles || counters.components || counters.sequences || counters.worlds != worlds_before)
        Fail("the engine kept " + std::to_string(counters.handles) + " handles, " +
             std::to_string(counters.components) + " components, " + std::to_string(counters.worlds - worlds_before) +
             " worlds");
    return 0;
}
