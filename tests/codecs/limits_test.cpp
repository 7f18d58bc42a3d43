// Bad arguments, destinations of the wrong size, truncation and damage: always a code, never a
// crash. Headers that claim too much are crafted cases in regressions/.
#include "codec_table.h"
#include "support.h"

#include <gtest/gtest.h>

#include <random>

using namespace codecs;
using namespace codecs_test;

namespace {

// Puts each codec from Codecs() through ReadHeader, Decode and Encode with input they must refuse,
// and checks the code that comes back. Bad arguments go in directly. The other tests first encode
// a generated picture, then decode it into a view of the wrong size, cut it short or overwrite
// some bytes. UnknownFormat is a plain TEST because it casts its own format value instead of
// taking one from the table.
class Limits : public testing::TestWithParam<Codec> {};

TEST_P(Limits, BadArguments) {
    const Format format = GetParam().format;
    Image image = MakeImage(4, 4, 1, false);
    // Starts non-empty, so the empty() check below proves that a refused Encode clears its output.
    std::vector<uint8_t> out{1};
    uint8_t byte = 0;
    EXPECT_EQ(ReadHeader(format, nullptr, 10).error, Error::InvalidArgument);
    EXPECT_EQ(ReadHeader(format, &byte, 0).error, Error::Truncated);
    EXPECT_EQ(Decode(format, nullptr, 10, image.View()), Error::InvalidArgument);
    EXPECT_EQ(Decode(format, &byte, 1, PixelView{nullptr, 16, 4, 4}), Error::InvalidArgument);
    // Four pixels of 4 bytes need 16 bytes a row; 15 is one short.
    EXPECT_EQ(Decode(format, &byte, 1, PixelView{image.pixels.data(), 15, 4, 4}), Error::InvalidArgument);
    EXPECT_EQ(Encode(format, PixelView{nullptr, 16, 4, 4}, 1024, out), Error::InvalidArgument);
    EXPECT_TRUE(out.empty());
    // Filled again, or the next empty() check would pass on the earlier clearing alone.
    out = {1};
    EXPECT_EQ(Encode(format, PixelView{image.pixels.data(), 16, 0, 4}, 1024, out), Error::InvalidArgument);
    EXPECT_TRUE(out.empty());
    // The image holds only 64 bytes, so this width has to be refused before a pixel is read.
    EXPECT_EQ(Encode(format, PixelView{image.pixels.data(), 16, 40000, 1}, 1024, out), Error::InvalidArgument);
}

TEST(Limits, UnknownFormat) {
    Image image = MakeImage(4, 4, 1, false);
    std::vector<uint8_t> out{1};
    uint8_t byte = 0;
    EXPECT_EQ(ReadHeader(Format(7), &byte, 1).error, Error::InvalidArgument);
    EXPECT_EQ(Decode(Format(7), &byte, 1, image.View()), Error::InvalidArgument);
    EXPECT_EQ(Encode(Format(7), image.View(), 1024, out), Error::InvalidArgument);
    EXPECT_TRUE(out.empty());
}

TEST_P(Limits, DestinationMustMatchTheImage) {
    const Format format = GetParam().format;
    Image source = MakeImage(10, 6, 2, false);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(Encode(format, source.View(), 1024, bytes), Error::Ok);
    // Each differs from the 10x6 file in one dimension, one smaller and one larger, so width and
    // height are checked separately and a roomier destination is refused too.
    Image small = MakeImage(9, 6, 2, false), tall = MakeImage(10, 7, 2, false);
    EXPECT_EQ(Decode(format, bytes.data(), bytes.size(), small.View()), Error::SizeMismatch);
    EXPECT_EQ(Decode(format, bytes.data(), bytes.size(), tall.View()), Error::SizeMismatch);
}

// Every prefix of a small file fails with a code (a few bytes apart; every byte near the start).
TEST_P(Limits, TruncationAlwaysFails) {
    const Format format = GetParam().format;
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "alpha" : "opaque");
        Image source = MakeImage(23, 17, 9, alpha);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Encode(format, source.View(), 1024, bytes), Error::Ok);
        Image target = MakeImage(23, 17, 9, false);
        for (size_t cut = 0; cut < bytes.size(); cut += cut < 300 ? 1 : 7) {
            // A copy of exactly `cut` bytes, so a read past the cut leaves the vector's data
            // instead of finding the rest of the file.
            std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + cut);
            ImageInfo info = ReadHeader(format, prefix.data(), prefix.size());
            Error decoded = Decode(format, prefix.data(), prefix.size(), target.View());
            EXPECT_NE(decoded, Error::Ok) << "cut at " << cut << " of " << bytes.size();
            // A long prefix may still hold a complete header, so ReadHeader may succeed where
            // Decode must not; only a refused header has to report zero width.
            if (info.error != Error::Ok) {
                EXPECT_EQ(info.width, 0);
            }
        }
    }
}

// Random damage to small valid files: a code or a picture, never a fault (the sanitizer build
// checks the reads and writes).
TEST_P(Limits, DamagedFilesEndInACode) {
    const Format format = GetParam().format;
    const unsigned seed = testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "alpha" : "opaque");
        Image source = MakeImage(19, 11, 4, alpha);
        std::vector<uint8_t> bytes;
        // For JPEG, 700 lies in the 4:2:2 band (512 to 767), so the damaged files have subsampled
        // chroma.
        ASSERT_EQ(Encode(format, source.View(), 700, bytes), Error::Ok);
        for (int round = 0; round < 400; ++round) {
            std::vector<uint8_t> damaged = bytes;
            int flips = 1 + int(random() % 4);
            // Positions may repeat and a new byte may equal the old one, so a file can come
            // through unchanged; that is one reason Ok is accepted below.
            for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] = uint8_t(random());
            Image image;
            Error error = DecodeImage(format, damaged, image);
            // The arguments are valid whatever the bytes say, so damage must not be reported as
            // the caller's mistake.
            EXPECT_NE(error, Error::InvalidArgument) << "round " << round;
            if (error == Error::Ok) {
                EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height * 4);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, Limits, testing::ValuesIn(Codecs()), CodecName);

}  // namespace
