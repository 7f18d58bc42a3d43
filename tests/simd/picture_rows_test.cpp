// Every kernel level against the scalar reference, at any alignment and length.
#include <gtest/gtest.h>
#include <simd/picture_rows.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using simd::Level;
using simd::PictureRowLayout;

struct LayoutCase {
    PictureRowLayout layout;
    int bytes_per_pixel;
    std::vector<uint8_t> written;  // for the QuickDraw pixel FF 11 22 33, then 01 11 22 33, then 80 ...
};

const LayoutCase kLayouts[] = {
    {PictureRowLayout::Bgra, 4, {0x33, 0x22, 0x11, 0xFF, 0x33, 0x22, 0x11, 0x01, 0x33, 0x22, 0x11, 0x80}},
    {PictureRowLayout::BgraHalfAlpha, 4, {0x33, 0x22, 0x11, 0x7F, 0x33, 0x22, 0x11, 0x00, 0x33, 0x22, 0x11, 0x40}},
    {PictureRowLayout::Bgr, 3, {0x33, 0x22, 0x11, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11}},
};

TEST(PictureRows, EachLayoutKeepsItsByteOrder) {
    const uint8_t source[12] = {0xFF, 0x11, 0x22, 0x33, 0x01, 0x11, 0x22, 0x33, 0x80, 0x11, 0x22, 0x33};
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(static_cast<int>(c.layout));
        std::vector<uint8_t> destination(c.written.size(), 0xEE);
        simd::PictureRowFor(c.layout, Level::Scalar)(source, destination.data(), 3);
        EXPECT_EQ(destination, c.written);
    }
}

TEST(PictureRows, EveryLevelMatchesTheScalarReference) {
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    for (const LayoutCase& c : kLayouts) {
        const simd::PictureRowFunction reference = simd::PictureRowFor(c.layout, Level::Scalar);
        for (Level level : {Level::Sse2, Level::Ssse3, Level::Best}) {
            SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(c.layout) << ", level "
                                            << static_cast<int>(simd::SupportedLevel(level)));
            const simd::PictureRowFunction kernel = simd::PictureRowFor(c.layout, level);
            for (int trial = 0; trial < 300; ++trial) {
                const int32_t pixels = static_cast<int32_t>(random() % 100);
                const size_t from = random() % 16, to = random() % 16;
                std::vector<uint8_t> source(from + 4 * pixels + 16);
                for (uint8_t& byte : source) byte = static_cast<uint8_t>(random());
                const size_t size = to + c.bytes_per_pixel * pixels + 16;
                std::vector<uint8_t> expected(size, 0xEE), actual(size, 0xEE);
                reference(source.data() + from, expected.data() + to, pixels);
                kernel(source.data() + from, actual.data() + to, pixels);
                ASSERT_EQ(actual, expected) << pixels << " pixels from offset " << from << " to " << to;
            }
        }
    }
}

}  // namespace
