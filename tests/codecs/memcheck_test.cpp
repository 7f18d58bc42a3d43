// Faults that a memory checker sees and a plain run does not: `make memcheck` runs this program
// too. Each test also holds natively, where it checks the same property with arbitrary bytes.
#include "crafted_jpeg.h"
#include "support.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>

using namespace codecs;
using namespace codecs_test;

namespace {

constexpr size_t kVectorBytes = 8 * 16;

// The eight SSE registers of the 32-bit target take `bytes` (kVectorBytes of them).
bool LoadVectorRegisters(const uint8_t* bytes) {
#if defined(__i386__) && defined(__SSE2__)
    asm volatile("movdqu 0(%0), %%xmm0\n\tmovdqu 16(%0), %%xmm1\n\tmovdqu 32(%0), %%xmm2\n\tmovdqu 48(%0), %%xmm3\n\t"
                 "movdqu 64(%0), %%xmm4\n\tmovdqu 80(%0), %%xmm5\n\tmovdqu 96(%0), %%xmm6\n\tmovdqu 112(%0), %%xmm7"
                 :
                 : "r"(bytes)
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory");
    return true;
#else
    (void)bytes;
    return false;
#endif
}

// Storage whose every resize first fills the vector registers, so the encoder meets them as
// they are after whatever ran before it (the resize at the start of the file is the last code
// of ours before the encoder converts rows; these images never make the output grow).
struct PoisoningStorage {
    const uint8_t* poison = nullptr;
    std::vector<uint8_t> bytes;

    Output output() { return {this, &Resize}; }
    static uint8_t* Resize(void* context, size_t size) {
        auto* self = static_cast<PoisoningStorage*>(context);
        self->bytes.resize(size);
        if (self->poison) LoadVectorRegisters(self->poison);
        return self->bytes.data();
    }
};

// libjpeg-turbo's SSE2 RGB-to-YCbCr converter reads a register it never loaded for widths 2, 6,
// 10 and 14 past a multiple of 16 (the others are here for the paths next to them). Left over
// by a decoder, that register holds row padding nobody wrote: under memcheck the file came out
// undefined, and a later import of it left undefined pixels in a world. The file must be the
// same whatever the registers held, and fully defined under memcheck.
TEST(Memcheck, JpegExportDoesNotDependOnWhatTheVectorRegistersHeld) {
    std::array<uint8_t, kVectorBytes> noise{};
    std::mt19937 random(7);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    // Never written: undefined to memcheck, whatever the heap held in a plain run.
    const auto unwritten = std::make_unique_for_overwrite<uint8_t[]>(kVectorBytes);
    if (!LoadVectorRegisters(noise.data())) GTEST_SKIP() << "no SSE registers on this target";
    const std::array<const uint8_t*, 2> poisons{noise.data(), unwritten.get()};
    for (int32_t width = 1; width <= 33; ++width)
        for (int32_t height : {1, 3})
            for (int32_t quality : {1024, 600, 300}) {  // 4:4:4, 4:2:2, 4:2:0
                SCOPED_TRACE(testing::Message() << width << "x" << height << " quality " << quality);
                Image image = MakeImage(width, height, uint32_t(width * 31 + height), false);
                std::vector<uint8_t> plain;
                ASSERT_EQ(Encode(Format::JPEG, image.View(), quality, plain), Error::Ok);
                for (const uint8_t* poison : poisons) {
                    PoisoningStorage storage{poison, {}};
                    ASSERT_EQ(Encode(Format::JPEG, image.View(), quality, storage.output()), Error::Ok);
                    EXPECT_TRUE(storage.bytes == plain);
                }
            }
}

// After the plain 4:4:0 upsampling, libjpeg-turbo's SSE2 colour conversion reads row padding
// nothing wrote; under memcheck the last columns came out undefined. A crafted file whose every
// coefficient is zero is grey 128 throughout, at any width.
TEST(Memcheck, JpegImportOf440IsDefinedToTheLastColumn) {
    for (uint16_t width : {1, 7, 13, 30, 61}) {
        SCOPED_TRACE(testing::Message() << width << " wide");
        const std::vector<uint8_t> file = BuildJpeg({.width = width, .height = 5, .progressive = false, .subsampled = true,
                                                     .luma_horizontal = 1, .luma_vertical = 2, .scans = {{-1, 0, 63, 0, 0}}});
        Image image;
        ASSERT_EQ(DecodeImage(Format::JPEG, file, image), Error::Ok);
        std::vector<uint8_t> grey(image.pixels.size());
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = i % 4 ? 128 : 255;
        EXPECT_TRUE(image.pixels == grey);
    }
}

}  // namespace
