// libFuzzer target for the importer that FUZZ_FORMAT names (a name in the codec table): header,
// then decode into a buffer of the reported size, as the engine's importer does. FUZZ_FORMAT=list
// prints the names, one a line.
#include <codecs/codecs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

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
    // Within the library's limits, but large images only slow the search down.
    if (uint64_t(info.width) * uint64_t(info.height) > (uint64_t(1) << 22)) return 0;
    std::vector<uint8_t> pixels(size_t(info.width) * size_t(info.height) * 4);
    codecs::PixelView view{pixels.data(), info.width * 4, info.width, info.height};
    (void)codecs::Decode(codec->format, data, size, view);
    return 0;
}
