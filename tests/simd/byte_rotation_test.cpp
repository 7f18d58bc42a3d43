// Every kernel level against the scalar reference, at unaligned addresses and odd lengths.
#include <gtest/gtest.h>
#include <simd/byte_rotation.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using simd::Level;

// Two pixels with no byte repeated show both the direction and the pixel boundary: 01 02 03 04
// becomes 02 03 04 01, and A0 moves to the end of its own pixel, not of the row.
TEST(ByteRotation, MovesTheFirstByteOfEachPixelToTheEnd) {
    const uint8_t source[8] = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
    uint8_t destination[8] = {};
    simd::RotateRowFor(Level::Scalar)(source, destination, 2);
    const uint8_t expected[8] = {0x02, 0x03, 0x04, 0x01, 0xB0, 0xC0, 0xD0, 0xA0};
    EXPECT_EQ(std::vector<uint8_t>(destination, destination + 8), std::vector<uint8_t>(expected, expected + 8));
}

TEST(ByteRotation, EveryLevelMatchesTheScalarReference) {
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    const simd::RotateRowFunction reference = simd::RotateRowFor(Level::Scalar);
    for (Level level : {Level::Sse2, Level::Ssse3, Level::Avx2, Level::Best}) {
        SCOPED_TRACE("level " + std::to_string(static_cast<int>(simd::SupportedLevel(level))));
        const simd::RotateRowFunction kernel = simd::RotateRowFor(level);
        for (int trial = 0; trial < 200; ++trial) {
            // The range is 0 to 79, so empty rows are tested, as are lengths that leave a few
            // pixels after the last full vector.
            const int32_t pixels = static_cast<int32_t>(random() % 80);
            const size_t offset = random() % 16;  // bytes: the kernels must not assume alignment
            // At offset 3 with 5 pixels the buffer has 39 bytes: 3 before the row, 20 in it and 16
            // after. Comparing whole buffers makes a stray write into either margin fail.
            std::vector<uint8_t> source(offset + 4 * pixels + 16);
            for (uint8_t& byte : source) byte = static_cast<uint8_t>(random());
            std::vector<uint8_t> expected(source.size(), 0xEE), actual(source.size(), 0xEE);
            reference(source.data() + offset, expected.data() + offset, pixels);
            kernel(source.data() + offset, actual.data() + offset, pixels);
            ASSERT_EQ(actual, expected) << pixels << " pixels at offset " << offset;
            // In place, as a caller rotating its own buffer would.
            std::vector<uint8_t> in_place = source;
            kernel(in_place.data() + offset, in_place.data() + offset, pixels);
            // Outside the row, in_place still holds source bytes while expected holds 0xEE. Both
            // margins are copied over so that the whole buffers can be compared again.
            std::copy(source.begin(), source.begin() + offset, expected.begin());
            std::copy(source.begin() + offset + 4 * pixels, source.end(), expected.begin() + offset + 4 * pixels);
            ASSERT_EQ(in_place, expected) << "in place, " << pixels << " pixels at offset " << offset;
        }
    }
}

}  // namespace
