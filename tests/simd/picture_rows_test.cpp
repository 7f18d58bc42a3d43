// Every kernel level against the scalar reference, at any alignment and length.
#include <gtest/gtest.h>
#include <simd/picture_rows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using simd::Level;
using simd::PictureRowLayout;

// What a layout must write for three fixed source pixels. The size of a destination pixel is kept
// apart because Bgr drops alpha and takes 3 bytes, while the source always takes 4.
struct LayoutCase {
    PictureRowLayout layout;
    int bytes_per_pixel;
    std::vector<uint8_t> written;  // for the QuickDraw pixel FF 11 22 33, then 01 11 22 33, then 80 ...
};

// The source puts alpha first, then red, green and blue, and each layout reverses the colours.
// BgraHalfAlpha halves alpha and rounds down: FF gives 7F, 01 gives 00 and 80 gives 40. Both the
// byte order test and the random test walk this table, so a new row is covered by both.
const LayoutCase kLayouts[] = {
    {PictureRowLayout::Bgra, 4, {0x33, 0x22, 0x11, 0xFF, 0x33, 0x22, 0x11, 0x01, 0x33, 0x22, 0x11, 0x80}},
    // 0x33 × 0x80 / 255 = 25.6, 0x22 × 0x80 / 255 = 17.07, 0x11 × 0x80 / 255 = 8.53; at alpha 1 all below one half.
    {PictureRowLayout::PremultipliedBgra, 4, {0x33, 0x22, 0x11, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x1A, 0x11, 0x09, 0x80}},
    {PictureRowLayout::BgraHalfAlpha, 4, {0x33, 0x22, 0x11, 0x7F, 0x33, 0x22, 0x11, 0x00, 0x33, 0x22, 0x11, 0x40}},
    {PictureRowLayout::Bgr, 3, {0x33, 0x22, 0x11, 0x33, 0x22, 0x11, 0x33, 0x22, 0x11}},
};

TEST(PictureRows, EachLayoutKeepsItsByteOrder) {
    const uint8_t source[12] = {0xFF, 0x11, 0x22, 0x33, 0x01, 0x11, 0x22, 0x33, 0x80, 0x11, 0x22, 0x33};
    for (const LayoutCase& c : kLayouts) {
        SCOPED_TRACE(static_cast<int>(c.layout));
        // The buffer is as long as the expected bytes, 12 or 9 for three pixels. The 0xEE filling
        // exposes a byte the row function leaves unwritten.
        std::vector<uint8_t> destination(c.written.size(), 0xEE);
        simd::PictureRowFor(c.layout, Level::Scalar)(source, destination.data(), 3);
        EXPECT_EQ(destination, c.written);
    }
}

// Every colour at every alpha, through every kernel: exactness, not closeness, is the point.
TEST(PictureRows, PremultipliedColourIsRoundedToNearest) {
    // One row holds 256 pixels, one for each value of red, and is rebuilt for each alpha. Green is
    // the complement of red and blue is red with some bits flipped, so each channel also takes all
    // 256 values, and no two channels of a pixel are equal.
    std::vector<uint8_t> source(4 * 256), destination(4 * 256);
    for (Level level : {Level::Scalar, Level::Sse2, Level::Ssse3, Level::Avx2}) {
        SCOPED_TRACE(testing::Message() << "level " << static_cast<int>(simd::SupportedLevel(level)));
        const simd::PictureRowFunction row = simd::PictureRowFor(PictureRowLayout::PremultipliedBgra, level);
        for (int alpha = 0; alpha < 256; ++alpha) {
            for (int colour = 0; colour < 256; ++colour) {
                const uint8_t pixel[4] = {static_cast<uint8_t>(alpha), static_cast<uint8_t>(colour),
                                          static_cast<uint8_t>(255 - colour), static_cast<uint8_t>(colour ^ 0x5A)};
                std::copy(pixel, pixel + 4, source.begin() + 4 * colour);
            }
            row(source.data(), destination.data(), 256);
            for (int colour = 0; colour < 256; ++colour) {
                // colour × alpha / 255 is never halfway between two integers: 255 is odd.
                const int channels[3] = {colour ^ 0x5A, 255 - colour, colour};  // blue, green, red
                // Destination byte 0 is blue, so the expected channels are listed in that order.
                // Red 51 at alpha 128 gives 25.6, and byte 2 must be 26.
                for (int channel = 0; channel < 3; ++channel)
                    ASSERT_EQ(destination[4 * colour + channel], std::lround(channels[channel] * alpha / 255.0))
                        << "channel " << channel << " of colour " << colour << " at alpha " << alpha;
                // Alpha itself is copied, not scaled.
                ASSERT_EQ(destination[4 * colour + 3], alpha);
            }
        }
    }
}

TEST(PictureRows, EveryLevelMatchesTheScalarReference) {
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    for (const LayoutCase& c : kLayouts) {
        const simd::PictureRowFunction reference = simd::PictureRowFor(c.layout, Level::Scalar);
        for (Level level : {Level::Sse2, Level::Ssse3, Level::Avx2, Level::Best}) {
            SCOPED_TRACE(testing::Message() << "layout " << static_cast<int>(c.layout) << ", level "
                                            << static_cast<int>(simd::SupportedLevel(level)));
            const simd::PictureRowFunction kernel = simd::PictureRowFor(c.layout, level);
            for (int trial = 0; trial < 300; ++trial) {
                const int32_t pixels = static_cast<int32_t>(random() % 100);
                // Source and destination get separate offsets, so a kernel also meets pairs whose
                // alignments differ.
                const size_t from = random() % 16, to = random() % 16;
                std::vector<uint8_t> source(from + 4 * pixels + 16);
                for (uint8_t& byte : source) byte = static_cast<uint8_t>(random());
                // Sized by the layout's own pixel: 10 Bgr pixels at offset 5 need 5 + 30 + 16 = 51
                // bytes. A kernel that stored four bytes for the last three-byte pixel would
                // change an 0xEE that the reference leaves alone.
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
