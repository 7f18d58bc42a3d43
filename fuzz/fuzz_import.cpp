// libFuzzer target for one importer (FUZZ_FORMAT): header, then decode into a buffer of the
// reported size, as the engine's importer does.
#include <codecs/codecs.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const codecs::Format format = codecs::Format::FUZZ_FORMAT;
    codecs::ImageInfo info = codecs::ReadHeader(format, data, size);
    if (info.error != codecs::Error::Ok) return 0;
    // Within the library's limits, but large images only slow the search down.
    if (uint64_t(info.width) * uint64_t(info.height) > (uint64_t(1) << 22)) return 0;
    std::vector<uint8_t> pixels(size_t(info.width) * size_t(info.height) * 4);
    codecs::PixelView view{pixels.data(), info.width * 4, info.width, info.height};
    (void)codecs::Decode(format, data, size, view);
    return 0;
}
