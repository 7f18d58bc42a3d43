// An import holds the data once and the world beside it, and little more: files made here, each
// imported through the plug-in's member by a process of its own (import_memory), whose peak is
// that import's alone. A string's bytes are copied once by the host's PluginGetStringData; a
// memory block's are read where they lie.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

using namespace codecs;
using namespace codecs_test;

void PutBe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(value >> (24 - 8 * i));
}

struct Case {
    const char* label;
    const char* member;
    Format format;
    int32_t width, height;
    bool alpha;
    size_t extra;  // PNG: an ancillary chunk this long before the image data, so the file is far larger
};

const Case kCases[] = {
    {"PNG of 256 x 256 in 16 MiB, as a string", "PNGdata", Format::PNG, 256, 256, false, 16 << 20},
    {"the same in a memory block", "PNGdataMemory", Format::PNG, 256, 256, false, 16 << 20},
    {"JPEG of 2048 x 1536", "JPEGdata", Format::JPEG, 2048, 1536, false, 0},
    {"TIFF of 1024 x 1024 RGBA", "TIFFdata", Format::TIFF, 1024, 1024, true, 0},
    {"BMP of 1024 x 1024 in a memory block", "BMPdataMemory", Format::BMP, 1024, 1024, false, 0},
};

std::vector<uint8_t> FileOf(const Case& c) {
    Image image = MakeImage(c.width, c.height, 1, c.alpha);
    std::vector<uint8_t> file;
    EXPECT_EQ(Encode(c.format, image.View(), kDefaultQuality, file), Error::Ok);
    if (c.extra == 0) return file;
    std::vector<uint8_t> chunk(12 + c.extra, 0x55);
    PutBe32(chunk, 0, uint32_t(c.extra));
    std::memcpy(&chunk[4], "prVt", 4);
    PutBe32(chunk, 8 + c.extra, libdeflate_crc32(0, &chunk[4], c.extra + 4));
    const size_t after_header = 8 + 25;  // the signature and IHDR
    file.insert(file.begin() + after_header, chunk.begin(), chunk.end());
    return file;
}

TEST(ImportMemory, TheDataOnceAndTheWorld) {
    TemporaryFolder folder;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> bytes = FileOf(c);
        const std::string path = folder.path + "/input";
        WriteFile(path, bytes);
        FILE* pipe = popen((std::string(IMPORT_MEMORY) + " " + c.member + " '" + path + "'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        int last_error = -1, width = 0, height = 0;
        long peak_kib = 0;
        const int read = std::fscanf(pipe, "%d %d %d %ld", &last_error, &width, &height, &peak_kib);
        pclose(pipe);
        ASSERT_EQ(read, 4) << "the import did not report (it crashed or was killed)";
        EXPECT_EQ(last_error, 0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        const double data_mib = std::string(c.member).find("Memory") == std::string::npos ? bytes.size() / 1048576.0 : 0;
        const double world_mib = double(c.width) * c.height * 4 / 1048576.0;
        const double peak_mib = peak_kib / 1024.0;
        std::printf("[ import ] %-40s %8.1f MiB data held, %6.1f MiB world, %7.1f MiB peak\n", c.label, data_mib,
                    world_mib, peak_mib);
#if !defined(__SANITIZE_ADDRESS__)
        // A tenth more, and a little for the codec libraries' own tables.
        EXPECT_LE(peak_mib, 1.1 * (data_mib + world_mib) + 2) << "more than the data once and the world";
#endif
    }
}

}  // namespace
