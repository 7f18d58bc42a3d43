// libFuzzer target for one importer (FUZZ_FORMAT): header, then decode into a buffer of the
// reported size, as the engine's importer does. Every size the header check lets through is
// decoded: the library's own limits bound the work, and fuzz/run's memory and time limits catch
// an input that gets past them.
#include <codecs/codecs.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const codecs::Format format = codecs::Format::FUZZ_FORMAT;
    codecs::ImageInfo info = codecs::ReadHeader(format, data, size);
    if (info.error != codecs::Error::Ok) return 0;
    // Zeroed and untouched until written, as the engine's large worlds are, so only what the
    // decoder writes counts against the memory limit.
    std::unique_ptr<uint8_t, decltype(&std::free)> pixels(
        static_cast<uint8_t*>(std::calloc(size_t(info.width) * size_t(info.height), 4)), &std::free);
    if (!pixels) return 0;
    codecs::PixelView view{pixels.get(), info.width * 4, info.width, info.height};
    (void)codecs::Decode(format, data, size, view);
    return 0;
}
