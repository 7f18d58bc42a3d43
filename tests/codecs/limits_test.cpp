// Hostile sizes, bad arguments and truncation: always a code, never a crash or an allocation
// the size of what the header claims.
#include "support.h"

#include <gtest/gtest.h>

#include <libdeflate.h>

#include <cstdio>
#include <random>

using namespace codecs;
using namespace codecs_test;

namespace {

constexpr Format kFormats[] = {Format::JPEG, Format::TIFF, Format::PNG, Format::BMP};

void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// A small valid file of the format with its stored size replaced.
std::vector<uint8_t> WithSize(Format format, uint32_t width, uint32_t height) {
    Image source = MakeImage(8, 8, 1, false);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(Encode(format, source.View(), 1024, bytes), Error::Ok);
    switch (format) {
    case Format::PNG:  // IHDR data at 16, its CRC after 13 bytes
        PutBe32(&bytes[16], width);
        PutBe32(&bytes[20], height);
        PutBe32(&bytes[29], libdeflate_crc32(0, &bytes[12], 17));
        break;
    case Format::BMP:
        for (int i = 0; i < 4; ++i) bytes[18 + i] = uint8_t(width >> (8 * i)), bytes[22 + i] = uint8_t(height >> (8 * i));
        break;
    case Format::JPEG:
        for (size_t i = 2; i + 9 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
                bytes[i + 5] = uint8_t(height >> 8), bytes[i + 6] = uint8_t(height);
                bytes[i + 7] = uint8_t(width >> 8), bytes[i + 8] = uint8_t(width);
                break;
            }
        break;
    case Format::TIFF: {  // little-endian IFD: entries of 12 bytes, value in the last 4
        uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
        uint32_t count = bytes[ifd] | bytes[ifd + 1] << 8;
        for (uint32_t e = 0; e < count; ++e) {
            uint8_t* entry = &bytes[ifd + 2 + 12 * e];
            uint32_t tag = entry[0] | entry[1] << 8, type = entry[2] | entry[3] << 8;
            uint32_t value = tag == 256 ? width : tag == 257 ? height : 0;
            if (tag != 256 && tag != 257) continue;
            if (type == 3) entry[8] = uint8_t(value), entry[9] = uint8_t(value >> 8), entry[10] = entry[11] = 0;
            else for (int i = 0; i < 4; ++i) entry[8 + i] = uint8_t(value >> (8 * i));
        }
        break;
    }
    }
    return bytes;
}

TEST(Limits, HugeSizesAreRefusedFromTheHeader) {
    struct Claim {
        uint32_t width, height;
    };
    for (Format format : kFormats)
        for (Claim claim : {Claim{40000, 10}, Claim{10, 40000}, Claim{30000, 30000}}) {
            SCOPED_TRACE(testing::Message() << FormatName(format) << " " << claim.width << "x" << claim.height);
            std::vector<uint8_t> bytes = WithSize(format, claim.width, claim.height);
            ImageInfo info = ReadHeader(format, bytes.data(), bytes.size());
            EXPECT_EQ(info.error, Error::TooLarge);
            EXPECT_EQ(info.width, 0);
            EXPECT_EQ(info.height, 0);
            // A caller that decodes anyway is refused on the header, not on the destination.
            uint32_t pixel = 0;
            EXPECT_EQ(Decode(format, bytes.data(), bytes.size(), PixelView{reinterpret_cast<uint8_t*>(&pixel), 4, 1, 1}),
                      Error::TooLarge);
        }
}

TEST(Limits, LargestAllowedHeaderIsAccepted) {
    for (Format format : kFormats) {
        SCOPED_TRACE(FormatName(format));
        std::vector<uint8_t> bytes = WithSize(format, 32767, 100);
        ImageInfo info = ReadHeader(format, bytes.data(), bytes.size());
        if (format == Format::BMP || format == Format::TIFF) {
            // Uncompressed pixels are counted from the header: missing ones are found before allocation.
            EXPECT_EQ(info.error, Error::Truncated);
        } else {
            EXPECT_EQ(info.error, Error::Ok);
            EXPECT_EQ(info.width, 32767);
        }
    }
}

TEST(Limits, BadArguments) {
    Image image = MakeImage(4, 4, 1, false);
    std::vector<uint8_t> out{1};
    uint8_t byte = 0;
    for (Format format : kFormats) {
        SCOPED_TRACE(FormatName(format));
        EXPECT_EQ(ReadHeader(format, nullptr, 10).error, Error::InvalidArgument);
        EXPECT_EQ(ReadHeader(format, &byte, 0).error, Error::Truncated);
        EXPECT_EQ(Decode(format, nullptr, 10, image.View()), Error::InvalidArgument);
        EXPECT_EQ(Decode(format, &byte, 1, PixelView{nullptr, 16, 4, 4}), Error::InvalidArgument);
        EXPECT_EQ(Decode(format, &byte, 1, PixelView{image.pixels.data(), 15, 4, 4}), Error::InvalidArgument);
        EXPECT_EQ(Encode(format, PixelView{nullptr, 16, 4, 4}, 1024, out), Error::InvalidArgument);
        EXPECT_TRUE(out.empty());
        out = {1};
        EXPECT_EQ(Encode(format, PixelView{image.pixels.data(), 16, 0, 4}, 1024, out), Error::InvalidArgument);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(Encode(format, PixelView{image.pixels.data(), 16, 40000, 1}, 1024, out), Error::InvalidArgument);
    }
    EXPECT_EQ(ReadHeader(Format(7), &byte, 1).error, Error::InvalidArgument);
    EXPECT_EQ(Encode(Format(7), image.View(), 1024, out), Error::InvalidArgument);
}

TEST(Limits, DestinationMustMatchTheImage) {
    Image source = MakeImage(10, 6, 2, false);
    for (Format format : kFormats) {
        SCOPED_TRACE(FormatName(format));
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Encode(format, source.View(), 1024, bytes), Error::Ok);
        Image small = MakeImage(9, 6, 2, false), tall = MakeImage(10, 7, 2, false);
        EXPECT_EQ(Decode(format, bytes.data(), bytes.size(), small.View()), Error::SizeMismatch);
        EXPECT_EQ(Decode(format, bytes.data(), bytes.size(), tall.View()), Error::SizeMismatch);
    }
}

// Every prefix of a small file fails with a code (a few bytes apart; every byte near the start).
TEST(Limits, TruncationAlwaysFails) {
    for (Format format : kFormats)
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << FormatName(format) << (alpha ? " alpha" : " opaque"));
            Image source = MakeImage(23, 17, 9, alpha);
            std::vector<uint8_t> bytes;
            ASSERT_EQ(Encode(format, source.View(), 1024, bytes), Error::Ok);
            Image target = MakeImage(23, 17, 9, false);
            for (size_t cut = 0; cut < bytes.size(); cut += cut < 300 ? 1 : 7) {
                std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + cut);
                ImageInfo info = ReadHeader(format, prefix.data(), prefix.size());
                Error decoded = Decode(format, prefix.data(), prefix.size(), target.View());
                EXPECT_NE(decoded, Error::Ok) << "cut at " << cut << " of " << bytes.size();
                if (info.error != Error::Ok) {
                    EXPECT_EQ(info.width, 0);
                }
            }
        }
}

}  // namespace

namespace {

// Seeded random damage to small valid files: a code or a picture, never a fault (the sanitizer
// build checks the reads and writes).
TEST(Limits, DamagedFilesEndInACode) {
    const uint32_t seed = 20261223;
    std::printf("[ limits ] damage seed %u\n", seed);
    std::mt19937 random(seed);
    for (Format format : kFormats)
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << FormatName(format) << (alpha ? " alpha" : " opaque"));
            Image source = MakeImage(19, 11, 4, alpha);
            std::vector<uint8_t> bytes;
            ASSERT_EQ(Encode(format, source.View(), 700, bytes), Error::Ok);
            for (int round = 0; round < 400; ++round) {
                std::vector<uint8_t> damaged = bytes;
                int flips = 1 + int(random() % 4);
                for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] = uint8_t(random());
                Image image;
                Error error = DecodeImage(format, damaged, image);
                EXPECT_NE(error, Error::InvalidArgument) << "round " << round;
                if (error == Error::Ok) {
                    EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height * 4);
                }
            }
        }
}

}  // namespace
