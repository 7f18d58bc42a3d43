#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "component_support.h"

namespace qtml_test {
namespace {

using ComponentFailureTest = EngineTest;

using ComponentCodecFailureTest = EveryCodecTest;

TEST_P(ComponentCodecFailureTest, EveryFailedAllocationOfAnExportGivesACodeAndLeaksNothing) {
    for (OSType format : {k32ARGBPixelFormat, k8IndexedPixelFormat}) {
        SCOPED_TRACE("from format " + FourCharText(format));
        OwnedWorld world = MakeWorld(format, MakeRect(0, 0, 20, 30));
        ASSERT_TRUE(world);
        std::vector<uint8_t> bytes;
        FailEachAllocation([&] { return Export(world.get(), GetParam().subtype, 1024, &bytes); });
    }
}

TEST_P(ComponentCodecFailureTest, EveryFailedAllocationOfAnImportGivesACodeAndLeaksNothing) {
    const OSType subtype = GetParam().subtype;
    OwnedWorld source = MakeWorld(k32ARGBPixelFormat, MakeRect(0, 0, 20, 30));
    ASSERT_TRUE(source);
    FillArgb(source.get(), Pattern::Noise);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(Export(source.get(), subtype, 1024, &bytes), noErr);
    FailEachAllocation([&] {
        OwnedWorld world;
        return Import(bytes, subtype, &world);
    });
    // Into a world of another format, through the conversion buffer.
    OwnedWorld target = MakeWorld(k16BE555PixelFormat, MakeRect(0, 0, 20, 30));
    FailEachAllocation([&] { return DrawInto(bytes, subtype, target.get()); });
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PutBE32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& contents) {
    PutBE32(png, static_cast<uint32_t>(contents.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), contents.begin(), contents.end());
    PutBE32(png, Crc32(png.data() + start, png.size() - start));
}

// A PNG signature, its header chunk, an empty data chunk and the end: no pixels at all.
std::vector<uint8_t> PngHeader(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBE32(header, width);
    PutBE32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", {});
    PutChunk(png, "IEND", {});
    return png;
}

// A file header and a 40-byte info header of a 24-bit bitmap, no pixels.
std::vector<uint8_t> BmpHeader(int32_t width, int32_t height) {
    std::vector<uint8_t> bmp = {'B', 'M'};
    PutLE(bmp, 54, 4);  // file size: the headers alone
    PutLE(bmp, 0, 4);   // reserved
    PutLE(bmp, 54, 4);  // pixel offset
    PutLE(bmp, 40, 4);  // info header size
    PutLE(bmp, static_cast<uint32_t>(width), 4);
    PutLE(bmp, static_cast<uint32_t>(height), 4);
    PutLE(bmp, 1, 2);   // planes
    PutLE(bmp, 24, 2);  // bits per pixel
    for (int i = 0; i < 6; ++i) PutLE(bmp, 0, 4);  // compression, sizes, densities, colours
    return bmp;
}

// Header-only data: the bounds come from the header with no engine allocation, and a header
// the bounds cannot hold is refused with a code before anything is allocated.
TEST_F(ComponentFailureTest, BoundsComeFromTheHeaderAlone) {
    struct Case {
        const char* name;
        OSType subtype;
        std::vector<uint8_t> bytes;
        ComponentResult bounds_result;
        Rect bounds;
    };
    const Case cases[] = {
        {"PNG header of 3000 by 2000", kQTFileTypePNG, PngHeader(3000, 2000), noErr, MakeRect(0, 0, 2000, 3000)},
        {"PNG header of 40000 by 10", kQTFileTypePNG, PngHeader(40000, 10), kCodecSizeErr, Rect{}},
        {"PNG header of 10 by 40000", kQTFileTypePNG, PngHeader(10, 40000), kCodecSizeErr, Rect{}},
        {"BMP header of 40000 by 10", kQTFileTypeBMP, BmpHeader(40000, 10), kCodecSizeErr, Rect{}},
        {"BMP header of 10 by -40000", kQTFileTypeBMP, BmpHeader(10, -40000), kCodecSizeErr, Rect{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComponentInstance instance = nullptr;
        ASSERT_EQ(OpenADefaultComponent(GraphicsImporterComponentType, c.subtype, &instance), noErr);
        OwnedComponent importer(instance);
        OwnedHandle data = HandleWith(c.bytes);
        ASSERT_EQ(GraphicsImportSetDataHandle(instance, data.get()), noErr);
        Rect bounds = MakeRect(-1, -1, -1, -1);
        const int32_t before = Counters().allocations;
        EXPECT_EQ(GraphicsImportGetBoundsRect(instance, &bounds), c.bounds_result);
        EXPECT_EQ(Counters().allocations, before) << "nothing allocated for a header";
        EXPECT_EQ(std::memcmp(&bounds, &c.bounds, sizeof(Rect)), 0)
            << bounds.top << " " << bounds.left << " " << bounds.bottom << " " << bounds.right;
        // Drawing the header-only data into a world of its size fails with a code, not a crash.
        if (c.bounds_result == noErr) {
            OwnedWorld world = MakeWorld(k32ARGBPixelFormat, bounds);
            ASSERT_EQ(GraphicsImportSetGWorld(instance, world.get(), nullptr), noErr);
            EXPECT_NE(GraphicsImportDraw(instance), noErr);
        }
    }
}

// Data that is not an image of the importer's format, in each importer.
TEST_P(ComponentCodecFailureTest, MalformedDataGivesACode) {
    const codecs::Codec& codec = GetParam();
    OwnedWorld source = MakeWorld(k32ARGBPixelFormat, MakeRect(0, 0, 16, 16));
    ASSERT_TRUE(source);
    FillArgb(source.get(), Pattern::Noise);
    std::vector<uint8_t> valid;
    ASSERT_EQ(Export(source.get(), codec.subtype, 1024, &valid), noErr);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> cut(valid.begin(), valid.begin() + static_cast<ptrdiff_t>(valid.size() / 2));
    std::vector<uint8_t> first_bytes(valid.begin(), valid.begin() + 8);
    const Case cases[] = {
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}},
        {"a single byte", {0}},
        {"the first eight bytes", first_bytes},
        {"the first half", cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedWorld world;
        EXPECT_NE(Import(c.bytes, codec.subtype, &world), noErr);
        EXPECT_EQ(world, nullptr);
    }
    // Read by every other importer.
    for (const codecs::Codec& other : codecs::Codecs()) {
        if (other.subtype == codec.subtype) continue;
        OwnedWorld world;
        EXPECT_NE(Import(valid, other.subtype, &world), noErr) << "read as " << other.name;
    }
}

long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Resets the peak resident size to the current one; false where the system cannot.
bool ResetPeakMemory() {
    FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (!file) return false;
    const bool written = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && written;
}

// The import of a large image into a 32-bit world of its size keeps no second full-size buffer:
// beyond the world and the data it needs less than a tenth of the world.
TEST_P(ComponentCodecFailureTest, ImportIntoAThirtyTwoBitWorldNeedsNoSecondImage) {
    constexpr int kSide = 2048;  // 16 MiB of pixels
    const Rect bounds = MakeRect(0, 0, kSide, kSide);
    std::vector<uint8_t> bytes;
    {
        OwnedWorld source = MakeWorld(k32ARGBPixelFormat, bounds);
        ASSERT_TRUE(source);
        FillArgb(source.get(), Pattern::Smooth);
        ASSERT_EQ(Export(source.get(), GetParam().subtype, 1024, &bytes), noErr);
    }
    OwnedWorld world = MakeWorld(k32ARGBPixelFormat, bounds);
    ASSERT_TRUE(world);
    if (!ResetPeakMemory()) GTEST_SKIP() << "the peak resident size cannot be reset here";
    const long before = StatusKilobytes("VmHWM:");
    ASSERT_EQ(DrawInto(bytes, GetParam().subtype, world.get()), noErr);
    const long growth = StatusKilobytes("VmHWM:") - before;
    const long world_kilobytes = 4L * kSide * kSide / 1024;
    // The data is counted once more for the handle DrawInto copies it into.
    long allowance = world_kilobytes / 10 + static_cast<long>(bytes.size() / 1024);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory and redzones come on top of every allocation.
    allowance += allowance / 4;
#endif
    EXPECT_LE(growth, allowance) << "grew " << growth << " KiB for a world of " << world_kilobytes << " KiB";
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ComponentCodecFailureTest, ::testing::ValuesIn(codecs::Codecs()),
                         codecs_test::CodecName);

}  // namespace
}  // namespace qtml_test
