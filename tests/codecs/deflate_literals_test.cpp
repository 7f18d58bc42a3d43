// The literal-only deflate writer against libdeflate's inflater, and the PNG export that uses it.
#include "deflate_literals.h"
#include "support.h"

#include <gtest/gtest.h>

#include <libdeflate.h>

#include <random>

using namespace codecs;
using namespace codecs_test;

namespace {

// Unpacks a zlib stream into a buffer one byte larger than the expected size. A stream that yields
// one byte too many then still inflates, and shows up as a length difference in the caller's
// comparison. A failed inflation is recorded as a test failure and does not end the test.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream, size_t size) {
    std::vector<uint8_t> out(size + 1);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    size_t got = 0;
    libdeflate_result result = libdeflate_zlib_decompress(decompressor, stream.data(), stream.size(), out.data(), out.size(), &got);
    libdeflate_free_decompressor(decompressor);
    EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
    out.resize(got);
    return out;
}

TEST(DeflateLiterals, InflatesToTheInput) {
    // All cases draw from this one generator in turn, so changing the size of one case also
    // changes the data of those after it.
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    // 262144 bytes. The cases sit exactly at this size, one byte past it, and 17 bytes past three
    // times it.
    const size_t block = size_t(1) << 18;
    struct Case {
        const char* name;
        size_t size;
        int spread;  // 0: one byte value; 256: uniform noise; else small values around zero
    };
    const Case cases[] = {{"empty", 0, 256},           {"one byte", 1, 256},        {"constant", 5000, 0},
                          {"noise", 100000, 256},      {"residuals", 300000, 9},    {"block edge", block, 9},
                          {"block plus one", block + 1, 9}, {"skewed", 3 * block + 17, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(c.size);
        // A spread of 9 gives -4 to 4, stored as the bytes 252 to 255 and 0 to 4. A spread of 3
        // gives only 255, 0 and 1.
        for (uint8_t& byte : data)
            byte = c.spread == 0 ? 7 : c.spread == 256 ? uint8_t(random()) : uint8_t(int(random() % c.spread) - c.spread / 2);
        // The buffer is sized by the bound before compressing, then cut to the length the writer
        // returns.
        std::vector<uint8_t> stream(codecs::detail::LiteralZlibBound(data.size()));
        stream.resize(codecs::detail::LiteralZlibCompress(data.data(), data.size(), stream.data()));
        EXPECT_EQ(Inflate(stream, data.size()), data);
        if (c.size > 1000) {
            size_t estimate = codecs::detail::LiteralBlockEstimate(data.data(), data.size());
            // The allowance is 16 bytes plus a thousandth of the stream, so a stream of 100000
            // bytes may be misjudged by 116.
            EXPECT_NEAR(double(estimate), double(stream.size()), 16.0 + double(stream.size()) / 1000);
        }
    }
}

// Large enough for the literal path: a noisy photograph; a flat picture must keep back-references.
TEST(DeflateLiterals, PngExportPicksByContent) {
    Image photo = MakeImage(800, 480, 5, false);
    std::vector<uint8_t> encoded;
    ASSERT_EQ(Encode(Format::PNG, photo.View(), kDefaultQuality, encoded), Error::Ok);
    Image decoded;
    ASSERT_EQ(DecodeImage(Format::PNG, encoded, decoded), Error::Ok);
    EXPECT_EQ(decoded.pixels, photo.pixels);

    Image flat = MakeImage(800, 480, 5, true);
    // Every pixel gets the same alpha and colour, so nothing of the generated picture remains but
    // its size.
    for (size_t i = 0; i < flat.pixels.size(); i += 4) flat.pixels[i + 1] = flat.pixels[i + 2] = flat.pixels[i + 3] = 200, flat.pixels[i] = 128;
    ASSERT_EQ(Encode(Format::PNG, flat.View(), kDefaultQuality, encoded), Error::Ok);
    // The pixels take 1536000 bytes. A Huffman code spends at least one bit on each literal, so
    // literals alone would need about 192000 bytes; a file this small must use back-references.
    EXPECT_LT(encoded.size(), 20000u);
    ASSERT_EQ(DecodeImage(Format::PNG, encoded, decoded), Error::Ok);
    EXPECT_EQ(decoded.pixels, flat.pixels);
}

}  // namespace
