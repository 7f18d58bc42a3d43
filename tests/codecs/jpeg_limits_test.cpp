// The JPEG decoder's bounds: the work a progressive file asks for, the memory of its
// coefficients beside the destination, and entropy data that ends early.
#include "crafted_jpeg.h"
#include "support.h"

#include <gtest/gtest.h>

using namespace codecs;
using namespace codecs_test;

namespace {

// Tests for opaque mid-gray: zero coefficients decode to the middle level, 128, in every colour
// channel, and alpha, the first byte, must be 0xFF.
bool AllGray(const Image& image) {
    for (size_t i = 0; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 0xFF || image.pixels[i + 1] != 128 || image.pixels[i + 2] != 128 || image.pixels[i + 3] != 128)
            return false;
    return true;
}

TEST(JpegLimits, ProgressiveWorkIsBoundedByTheImageSize) {
    struct Case {
        const char* label;
        uint16_t side;
        int refinements;
        Error expected;
    };
    // A side of 2048 makes 65536 blocks and a side of 1024 makes 16384. Twelve refinements of the
    // smaller image exceed eight passes but visit only 196608 blocks, fewer than the 393216 of six
    // on the larger, and are accepted. Forty visit 655360 and are refused.
    const Case cases[] = {
        {"no refinement", 2048, 0, Error::Ok},
        {"six full refinements, within eight passes", 2048, 6, Error::Ok},
        {"nine full refinements, beyond eight passes", 2048, 9, Error::TooComplex},
        {"a dozen on a smaller image, within the floor", 1024, 12, Error::Ok},
        {"the floor passed", 1024, 40, Error::TooComplex},
        {"a small image past the scan limit", 8, 600, Error::TooComplex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CraftedJpeg file{.width = c.side, .height = c.side};
        file.scans = SpectralScans(1);
        // Each added scan goes over the full AC band of component 0 again, moving the precision
        // from bit 1 to bit 0. With zero coefficients it is only end-of-band runs, so the file
        // stays tiny while the block visits grow.
        for (int i = 0; i < c.refinements; ++i) file.scans.push_back({0, 1, 63, 1, 0});
        Image image;
        EXPECT_EQ(DecodeImage(Format::JPEG, BuildJpeg(file), image), c.expected);
        if (c.expected == Error::Ok) {
            EXPECT_TRUE(AllGray(image));  // all coefficients zero: mid-gray
        }
    }
}

TEST(JpegLimits, WholeImageCoefficientsShareTheMemoryBudgetWithTheDestination) {
    struct Case {
        const char* label;
        uint16_t width, height;
        bool progressive, subsampled;
        Error expected;
    };
    // At four bytes a pixel, 16384 by 8192 needs 512 MiB for the destination alone. Coefficients
    // of two bytes add 384 MiB for 4:2:0 and 256 MiB for gray. The accepted progressive case needs
    // 256 plus 192, or 448 MiB.
    const Case cases[] = {
        {"sequential, decoded row by row", 16384, 8192, false, true, Error::Ok},
        {"progressive 4:2:0 at the pixel limit", 16384, 8192, true, true, Error::TooLarge},
        {"progressive gray at the pixel limit", 16384, 8192, true, false, Error::TooLarge},
        {"progressive 4:2:0 within the budget", 8192, 8192, true, true, Error::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CraftedJpeg file{.width = c.width, .height = c.height, .progressive = c.progressive, .subsampled = c.subsampled};
        // A progressive file may not mix DC and AC in one scan, so it gets the DC band alone; the
        // sequential file takes 0 to 63 at once.
        file.scans = {{-1, 0, c.progressive ? 0 : 63, 0, 0}};
        file.entropy_data = false;
        const std::vector<uint8_t> bytes = BuildJpeg(file);
        EXPECT_EQ(ReadHeader(Format::JPEG, bytes.data(), bytes.size()).error, c.expected);
        if (c.expected != Error::Ok) {
            // Refused on the header also when the caller decodes anyway.
            uint32_t pixel = 0;
            // The destination is a single pixel, so this call must be refused before any row is
            // written.
            EXPECT_EQ(Decode(Format::JPEG, bytes.data(), bytes.size(), PixelView{reinterpret_cast<uint8_t*>(&pixel), 4, 1, 1}),
                      c.expected);
        }
    }
}

// Where the first scan's entropy data begins, and where the end marker is.
std::pair<size_t, size_t> EntropyData(const std::vector<uint8_t>& bytes) {
    // The segment length counts its own two bytes but not the marker. For one component it is 8,
    // so entropy data begins 10 bytes after the 0xFF. The end is taken as two bytes before the end
    // of the file, which holds only when the file closes with its end marker.
    for (size_t i = 2; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) return {i + 2 + (size_t(bytes[i + 2]) << 8 | bytes[i + 3]), bytes.size() - 2};
    return {0, 0};
}

TEST(JpegLimits, EntropyDataThatStopsAtAMarkerIsTruncated) {
    std::vector<uint8_t> encoded;
    ASSERT_EQ(Encode(Format::JPEG, MakeImage(64, 48, 3, false).View(), 1024, encoded), Error::Ok);
    CraftedJpeg progressive{.width = 256, .height = 256};
    progressive.scans = SpectralScans(1);
    for (const std::vector<uint8_t>& bytes : {encoded, BuildJpeg(progressive)}) {
        const auto [begin, end] = EntropyData(bytes);
        // Also catches a file without a scan, for which both offsets are zero.
        ASSERT_LT(begin, end);
        for (int eighth = 1; eighth < 8; ++eighth) {
            // The crafted file has 140 bytes from begin to end: 128 of DC data, a 10-byte scan
            // header and 2 bytes of runs. Its cuts fall at 17 to 122, all inside the DC scan.
            const size_t cut = begin + (end - begin) * eighth / 8;
            SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << bytes.size());
            std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + ptrdiff_t(cut));
            // The cut file still ends in a proper end marker, so the decoder meets a marker where
            // it needs more data, not the end of the input.
            damaged.insert(damaged.end(), {0xFF, 0xD9});
            Image image;
            EXPECT_EQ(DecodeImage(Format::JPEG, damaged, image), Error::Truncated);
        }
    }
}

TEST(JpegLimits, BytesBeforeTheEndMarkerLoseNoPixels) {
    std::vector<uint8_t> bytes;
    ASSERT_EQ(Encode(Format::JPEG, MakeImage(40, 24, 5, false).View(), 1024, bytes), Error::Ok);
    Image clean, padded;
    ASSERT_EQ(DecodeImage(Format::JPEG, bytes, clean), Error::Ok);
    // The four bytes go between the finished entropy data and the end marker. None is 0xFF, so
    // they cannot be read as the start of a marker.
    bytes.insert(bytes.end() - 2, {0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(DecodeImage(Format::JPEG, bytes, padded), Error::Ok);
    EXPECT_EQ(padded.pixels, clean.pixels);
}

}  // namespace
