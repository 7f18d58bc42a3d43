// Imports one file as the engine does (header, a destination of fresh pages, decode) and prints
// the result, the time it took and the memory it took beyond what the process held before:
//   hostile_import FORMAT FILE  ->  "<error> <milliseconds> <peak KiB> <width> <height>"
// A process of its own per file, so that each peak is that file's alone.
#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support.h"

namespace {

long PeakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long ResidentKib() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * 4;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hostile_import FORMAT FILE\n");
        return 2;
    }
    const codecs::Codec* codec = codecs::FindCodecByName(argv[1]);
    if (!codec) {
        std::fprintf(stderr, "no codec named %s\n", argv[1]);
        return 2;
    }
    const long before = ResidentKib();
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto start = std::chrono::steady_clock::now();
    const codecs::ImageInfo info = codecs::ReadHeader(codec->format, bytes.data(), bytes.size());
    codecs::Error error = info.error;
    if (error == codecs::Error::Ok) {
        // Pages the engine would map for the world: untouched until the decoder writes them.
        const size_t size = size_t(info.width) * size_t(info.height) * 4;
        void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pixels == MAP_FAILED) {
            error = codecs::Error::OutOfMemory;
        } else {
            error = codecs::Decode(codec->format, bytes.data(), bytes.size(),
                                   codecs::PixelView{static_cast<uint8_t*>(pixels), info.width * 4, info.width, info.height});
            munmap(pixels, size);
        }
    }
    const double milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %.1f %ld %d %d\n", codecs_test::ErrorName(error), milliseconds, PeakKib() - before, info.width,
                info.height);
    return 0;
}
