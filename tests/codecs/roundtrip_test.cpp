// Encode then decode through the library itself: lossless formats exact, JPEG by PSNR.
#include "codec_table.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace codecs;
using namespace codecs_test;

namespace {

// Encodes generated pictures, decodes them again and compares the result with the source.
// ExpectRoundTrip does this for the size and quality tests, taking from the codec's row whether to
// demand equal bytes or a minimum PSNR, and whether alpha survives. The remaining tests cover row
// padding, header fields, the codec table's lookups, error messages, and how JPEG quality drives
// file size and chroma sampling.
struct Size {
    int32_t width, height;
};
// Only 1x1 and 3x2 stay below the 200 pixels at which EverySizeAndAlpha raises its PSNR bound from
// 30 to 40; 17x13 already has 221.
constexpr Size kSizes[] = {{1, 1}, {3, 2}, {17, 13}, {64, 33}, {255, 7}};

// One helper for every format: exact where lossless, PSNR otherwise; alpha opaque where the
// format does not store it.
void ExpectRoundTrip(const Codec& codec, Image& source, int32_t quality, double min_psnr) {
    // Leftover bytes that Encode must replace; if it appended, the file would begin with 1, 2, 3
    // and not decode.
    std::vector<uint8_t> encoded{1, 2, 3};
    // A failed ASSERT leaves only this helper, so the caller's loop still goes on to its next
    // case.
    ASSERT_EQ(Encode(codec.format, source.View(), quality, encoded), Error::Ok);
    ASSERT_FALSE(encoded.empty());
    Image decoded;
    ASSERT_EQ(DecodeImage(codec.format, encoded, decoded), Error::Ok);
    ASSERT_EQ(decoded.width, source.width);
    ASSERT_EQ(decoded.height, source.height);
    Image expected = source;
    // Alpha is byte 0 of each 4-byte pixel, so stepping by 4 from 0 touches nothing else.
    if (!codec.stores_alpha)
        for (size_t i = 0; i < expected.pixels.size(); i += 4) expected.pixels[i] = 0xFF;
    // Equal bytes cover alpha as well, so the lossless case can return before the checks below.
    if (codec.lossless) {
        EXPECT_EQ(decoded.pixels, expected.pixels);
        return;
    }
    EXPECT_GE(Psnr(expected, decoded), min_psnr);
    if (codec.stores_alpha) return;
    // Checked exactly for each pixel, because a PSNR bound would tolerate small errors in alpha.
    for (size_t i = 0; i < decoded.pixels.size(); i += 4) ASSERT_EQ(decoded.pixels[i], 0xFF) << "pixel " << i / 4;
}

class RoundTrip : public testing::TestWithParam<Codec> {};

TEST_P(RoundTrip, EverySizeAndAlpha) {
    for (Size size : kSizes)
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << (alpha ? " alpha" : " opaque"));
            // The seed depends on the size alone (17x13 gives 540), so a failing case gets the
            // same seed on every run.
            Image source = MakeImage(size.width, size.height, uint32_t(size.width * 31 + size.height), alpha);
            // Tiny lossy images are dominated by the block edges; the bound is for real sizes.
            ExpectRoundTrip(GetParam(), source, kDefaultQuality, size.width * size.height >= 200 ? 40 : 30);
        }
}

TEST_P(RoundTrip, EveryQuality) {
    Image source = MakeImage(96, 80, 7, true);
    // Both ends of the range and both sides of 256, 512 and 768. The bound rises with quality: 15
    // for 0 and 255, 28 up to 767, 35 at 768, and 40 from 1023.
    for (int32_t quality : {0, 255, 256, 511, 512, 767, 768, 1023, 1024}) {
        SCOPED_TRACE(testing::Message() << "quality " << quality);
        ExpectRoundTrip(GetParam(), source, quality, quality >= 1023 ? 40 : quality >= 768 ? 35 : quality >= 256 ? 28 : 15);
    }
}

// Views whose rows are longer than their pixels: the padding is neither read nor written.
TEST_P(RoundTrip, PaddedRows) {
    const Format format = GetParam().format;
    // 21 pixels take 84 bytes and the row 96, so bytes 84 to 95 of each row are padding.
    const int32_t width = 21, height = 9, row_bytes = width * 4 + 12;
    Image tight = MakeImage(width, height, 11, true);
    std::vector<uint8_t> padded(size_t(row_bytes) * height, 0x5A);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(&padded[size_t(y) * row_bytes], &tight.pixels[size_t(y) * width * 4], size_t(width) * 4);
    std::vector<uint8_t> from_padded, from_tight;
    ASSERT_EQ(Encode(format, PixelView{padded.data(), row_bytes, width, height}, 1024, from_padded), Error::Ok);
    ASSERT_EQ(Encode(format, tight.View(), 1024, from_tight), Error::Ok);
    // The two views differ only in stride and padding, so a padding byte taken for a pixel would
    // show up as a different file.
    EXPECT_EQ(from_padded, from_tight);
    // Prefilled with a known byte, so that a write into the padding can be seen afterwards.
    std::vector<uint8_t> target(size_t(row_bytes) * height, 0x5A);
    ASSERT_EQ(Decode(format, from_tight.data(), from_tight.size(), PixelView{target.data(), row_bytes, width, height}),
              Error::Ok);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = width * 4; i < row_bytes; ++i)
            ASSERT_EQ(target[size_t(y) * row_bytes + i], 0x5A) << "row " << y << " byte " << i;
}

TEST_P(RoundTrip, HeaderReportsSizeAndAlpha) {
    const Codec& codec = GetParam();
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "alpha" : "opaque");
        Image source = MakeImage(40, 30, 5, alpha);
        std::vector<uint8_t> encoded;
        ASSERT_EQ(Encode(codec.format, source.View(), 1024, encoded), Error::Ok);
        ImageInfo info = ReadHeader(codec.format, encoded.data(), encoded.size());
        EXPECT_EQ(info.error, Error::Ok);
        EXPECT_EQ(info.width, 40);
        EXPECT_EQ(info.height, 30);
        // Alpha is expected only if the source has it and the format can store it; an opaque
        // picture must report none even in a format with alpha.
        EXPECT_EQ(info.has_alpha, alpha && codec.stores_alpha);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, RoundTrip, testing::ValuesIn(Codecs()), CodecName);

// Every row is found by each of its keys, and by nothing else.
class CodecTable : public testing::TestWithParam<Codec> {};

TEST_P(CodecTable, EachKeyFindsItsRow) {
    const Codec& codec = GetParam();
    // If two rows shared a key, its lookup would return the same row for both and the test would
    // fail for one of them. Fields are compared, not addresses, because the parameter is
    // googletest's own copy of the row.
    for (const Codec* found : {FindCodec(codec.format), FindCodecBySubtype(codec.subtype), FindCodecByName(codec.name)}) {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->format, codec.format);
        EXPECT_STREQ(found->name, codec.name);
        EXPECT_EQ(found->subtype, codec.subtype);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, CodecTable, testing::ValuesIn(Codecs()), CodecName);

TEST(CodecTable, UnknownKeysFindNothing) {
    EXPECT_EQ(FindCodec(Format(99)), nullptr);
    EXPECT_EQ(FindCodecBySubtype(0), nullptr);
    // A well-formed code that has no row, unlike the 0 above.
    EXPECT_EQ(FindCodecBySubtype(FourCharCode("GIFf")), nullptr);
    EXPECT_EQ(FindCodecByName(""), nullptr);
    // Names match by exact case, so the lower-case spelling finds nothing.
    EXPECT_EQ(FindCodecByName("png"), nullptr);
    // The first character lands in the highest byte: 'P' is 0x50.
    EXPECT_EQ(FourCharCode("PNGf"), 0x504E4766u);
}

TEST(Jpeg, QualityOrdersSize) {
    Image source = MakeImage(128, 128, 3, false);
    // Starting at 0, the first pass asks only for a non-empty file; each later one must be
    // strictly larger than the one before.
    size_t previous = 0;
    for (int32_t quality : {0, 256, 512, 768, 1024}) {
        std::vector<uint8_t> encoded;
        ASSERT_EQ(Encode(Format::JPEG, source.View(), quality, encoded), Error::Ok);
        EXPECT_GT(encoded.size(), previous) << "quality " << quality;
        previous = encoded.size();
    }
}

TEST(Errors, EveryCodeIsDistinctAndNamed) {
    const Error errors[] = {Error::InvalidArgument, Error::Truncated, Error::Corrupt,      Error::Unsupported,
                            Error::TooLarge,        Error::OutOfMemory, Error::SizeMismatch, Error::EncodeFailed,
                            Error::TooComplex};
    for (size_t i = 0; i < std::size(errors); ++i) {
        EXPECT_NE(int32_t(errors[i]), 0);
        // 12345 is no real code and gets the fallback text, so a code without a message of its own
        // would match it and fail here.
        EXPECT_STRNE(ErrorMessage(errors[i]), ErrorMessage(Error(12345)));
        for (size_t j = 0; j < i; ++j) EXPECT_NE(errors[i], errors[j]);
    }
    EXPECT_STREQ(ErrorMessage(Error(12345)), "unknown error");
}

// The documented quality mapping: 4:4:4 from 768, 4:2:2 from 512, else 4:2:0.
TEST(Jpeg, SubsamplingFollowsQuality) {
    Image source = MakeImage(32, 32, 1, false);
    struct Case {
        int32_t quality;
        uint8_t luma_sampling;  // horizontal << 4 | vertical
    };
    // Pairs on either side of each switch: 768 and 767, then 512 and 511. 0x21 means two luma
    // samples across and one down for each chroma sample, which is 4:2:2.
    for (Case c : {Case{1024, 0x11}, Case{768, 0x11}, Case{767, 0x21}, Case{512, 0x21}, Case{511, 0x22}, Case{0, 0x22}}) {
        SCOPED_TRACE(c.quality);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Encode(Format::JPEG, source.View(), c.quality, bytes), Error::Ok);
        // Skips the two-byte start-of-image marker.
        size_t at = 2;
        while (at + 12 < bytes.size() && !(bytes[at] == 0xFF && bytes[at + 1] == 0xC0)) ++at;
        // The scan stops at the marker or when too few bytes remain; this tells the two apart.
        ASSERT_LT(at + 12, bytes.size()) << "no baseline frame header";
        // SOF0: marker, length (2), precision, height (2), width (2), components, then id, sampling, table.
        EXPECT_EQ(bytes[at + 9], 3);
        // Counted from the marker, the component count is at 9, the first component's id at 10 and
        // its sampling at 11.
        EXPECT_EQ(bytes[at + 11], c.luma_sampling);
        // The second component's sampling, three bytes on. Chroma stays at 1x1, so the luma
        // factors alone set the ratio.
        EXPECT_EQ(bytes[at + 14], 0x11);
    }
}

}  // namespace
