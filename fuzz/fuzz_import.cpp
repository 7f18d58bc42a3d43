// libFuzzer target for the importer that FUZZ_FORMAT names (a name in the codec table): header,
// then decode into a buffer of the reported size, as the engine's importer does. FUZZ_FORMAT=list
// prints the names, one a line. Every size the header check lets through is decoded: the
// library's own limits bound the work, and fuzz/run's memory and time limits catch an input that
// gets past them.
#include <codecs/codecs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

const codecs::Codec* codec = nullptr;

void PrintNames(FILE* out) {
    for (const codecs::Codec& each : codecs::Codecs()) std::fprintf(out, "%s\n", each.name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* name = std::getenv("FUZZ_FORMAT");
    if (name && std::string_view(name) == "list") {
        PrintNames(stdout);
        std::exit(0);
    }
    codec = name ? codecs::FindCodecByName(name) : nullptr;
    if (!codec) {
        std::fprintf(stderr, "fuzz_import: set FUZZ_FORMAT to one of\n");
        PrintNames(stderr);
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    codecs::ImageInfo info = codecs::ReadHeader(codec->format, data, size);
    if (info.error != codecs::Error::Ok) return 0;
    // Zeroed and untouched until written, as the engine's large worlds are, so only what the
    // decoder writes counts against the memory limit.
    std::unique_ptr<uint8_t, decltype(&std::free)> pixels(
        static_cast<uint8_t*>(std::calloc(size_t(info.width) * size_t(info.height), 4)), &std::free);
    if (!pixels) return 0;
    codecs::PixelView view{pixels.get(), info.width * 4, info.width, info.height};
    (void)codecs::Decode(codec->format, data, size, view);
    return 0;
}
