// PNG import of 8-bit RGB inflates the whole stream itself and unfilters with vector code; that
// path must give what libpng gives, and leave every unusual file to libpng.
#include "codec_table.h"
#include "png_unfilter.h"
#include "support.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstring>
#include <random>

using namespace codecs;
using namespace codecs_test;
using codecs::detail::UnfilterRow;
using codecs::detail::UnfilterRowReference;

namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (24 - 8 * i)));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t length) {
    PutBe32(out, uint32_t(length));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    PutBe32(out, libdeflate_crc32(0, out.data() + start, length + 4));
}

// The file's chunks as type and data.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Chunks(const std::vector<uint8_t>& png) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = Be32(&png[at]);
        chunks.emplace_back(std::string(reinterpret_cast<const char*>(&png[at + 4]), 4),
                            std::vector<uint8_t>(&png[at + 8], &png[at + 8 + length]));
        at += 12 + length;
    }
    return chunks;
}

// The same file with its image data cut into IDAT chunks of `piece` bytes, and `extra` chunks
// (type, data) written before IEND.
std::vector<uint8_t> Rewritten(const std::vector<uint8_t>& png, size_t piece,
                               const std::vector<std::pair<std::string, std::vector<uint8_t>>>& extra = {}) {
    std::vector<uint8_t> out(png.begin(), png.begin() + 8), stream;
    for (const auto& [type, data] : Chunks(png)) {
        if (type == "IDAT") stream.insert(stream.end(), data.begin(), data.end());
        else if (type != "IEND") PutChunk(out, type.c_str(), data.data(), data.size());
    }
    for (size_t at = 0; at < stream.size(); at += piece)
        PutChunk(out, "IDAT", stream.data() + at, std::min(piece, stream.size() - at));
    for (const auto& [type, data] : extra) PutChunk(out, type.c_str(), data.data(), data.size());
    PutChunk(out, "IEND", nullptr, 0);
    return out;
}

std::vector<uint8_t> OpaquePng(const Image& source) {
    std::vector<uint8_t> png;
    EXPECT_EQ(Encode(Format::PNG, const_cast<Image&>(source).View(), kDefaultQuality, png), Error::Ok);
    EXPECT_EQ(png[8 + 8 + 9], 2) << "not stored as RGB";
    return png;
}

// Every filter for every pixel size, on seeded random rows and a random row above, against the
// plain form byte for byte.
TEST(PngUnfilter, VectorPathsMatchTheReference) {
    const uint32_t seed = uint32_t(testing::UnitTest::GetInstance()->random_seed());
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (--gtest_random_seed)");
    std::mt19937 random(seed);
    for (size_t bpp = 1; bpp <= 8; ++bpp)
        for (size_t pixels : {1, 2, 5, 16, 33, 257}) {
            const size_t length = bpp * pixels;
            std::vector<uint8_t> filtered(length), previous(length), expected(length), actual(length);
            for (int trial = 0; trial < 4; ++trial) {
                for (auto& byte : filtered) byte = uint8_t(random());
                for (auto& byte : previous) byte = uint8_t(random());
                for (uint8_t filter = 0; filter <= 4; ++filter) {
                    SCOPED_TRACE(testing::Message() << "bpp " << bpp << " length " << length << " filter " << int(filter));
                    ASSERT_TRUE(UnfilterRowReference(filter, filtered.data(), previous.data(), expected.data(), length, bpp));
                    ASSERT_TRUE(UnfilterRow(filter, filtered.data(), previous.data(), actual.data(), length, bpp));
                    ASSERT_EQ(actual, expected);
                }
            }
            EXPECT_FALSE(UnfilterRow(5, filtered.data(), previous.data(), actual.data(), length, bpp));
            EXPECT_FALSE(UnfilterRowReference(255, filtered.data(), previous.data(), actual.data(), length, bpp));
        }
}

// One chunk, and many: a repetitive image compresses to a stream small enough to join, a
// photo-like one does not and is left to libpng. Ancillary chunks follow the image data.
TEST(PngImport, EveryLayoutOfTheImageDataGivesThePixels) {
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> text = {{"tEXt", {'a', 0, 'b'}}};
    for (bool repetitive : {false, true}) {
        Image source = MakeImage(301, 157, 3, false);
        if (repetitive)
            for (size_t i = 0; i < source.pixels.size(); ++i)
                if (i % 4) source.pixels[i] = uint8_t(i * 2654435761u >> 24);
        const std::vector<uint8_t> png = OpaquePng(source);
        // A tenth of the image and the file, the most that joining may take.
        EXPECT_EQ(png.size() < (source.pixels.size() + png.size()) / 10, repetitive);
        for (size_t piece : {size_t{1} << 30, size_t{4096}, size_t{7}}) {
            SCOPED_TRACE(testing::Message() << (repetitive ? "repetitive" : "photo-like") << " in pieces of " << piece);
            Image decoded;
            ASSERT_EQ(DecodeImage(Format::PNG, Rewritten(png, piece, text), decoded), Error::Ok);
            EXPECT_EQ(decoded.pixels, source.pixels);
        }
    }
}

// A destination with padding between rows has no room of its own to inflate into; the padding
// stays untouched.
TEST(PngImport, PaddedDestinationGivesThePixels) {
    Image source = MakeImage(50, 20, 4, false);
    const std::vector<uint8_t> png = OpaquePng(source);
    const int32_t row_bytes = 50 * 4 + 8;
    std::vector<uint8_t> target(size_t(row_bytes) * 20, 0x5A);
    ASSERT_EQ(Decode(Format::PNG, png.data(), png.size(), PixelView{target.data(), row_bytes, 50, 20}), Error::Ok);
    for (int32_t y = 0; y < 20; ++y) {
        EXPECT_EQ(std::memcmp(&target[size_t(y) * row_bytes], &source.pixels[size_t(y) * 200], 200), 0) << "row " << y;
        for (int32_t i = 200; i < row_bytes; ++i) ASSERT_EQ(target[size_t(y) * row_bytes + i], 0x5A) << "row " << y;
    }
}

// Damage anywhere from the image data on gives libpng's verdict; what libpng lets pass (a stray
// empty IDAT, a palette after the image data) still gives the pixels.
TEST(PngImport, DamagedImageDataGivesACode) {
    Image source = MakeImage(64, 48, 8, false);
    const std::vector<uint8_t> png = OpaquePng(source);
    std::vector<uint8_t> stream;
    for (const auto& [type, data] : Chunks(png))
        if (type == "IDAT") stream = data;
    const size_t idat = png.size() - 12 - stream.size() - 12;  // the IDAT chunk, just before IEND
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        Error expected;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> file = png;
        file[idat + 8 + stream.size()] ^= 1;  // the IDAT's CRC
        cases.push_back({"IDAT CRC", file, Error::Corrupt});
    }
    {
        std::vector<uint8_t> file = png;
        file[idat + 8 + stream.size() / 2] ^= 0x55;  // the stream, CRC made right again
        const uint32_t crc = libdeflate_crc32(0, &file[idat + 4], stream.size() + 4);
        for (int i = 0; i < 4; ++i) file[idat + 8 + stream.size() + i] = uint8_t(crc >> (24 - 8 * i));
        cases.push_back({"deflate data", file, Error::Corrupt});
    }
    cases.push_back({"no IEND", std::vector<uint8_t>(png.begin(), png.end() - 12), Error::Truncated});
    cases.push_back({"cut inside IDAT", std::vector<uint8_t>(png.begin(), png.begin() + idat + 8 + 20), Error::Truncated});
    cases.push_back({"IDAT after another chunk", Rewritten(png, 1 << 30, {{"tEXt", {'a', 0}}, {"IDAT", {}}}), Error::Ok});
    cases.push_back({"critical chunk after IDAT", Rewritten(png, 1 << 30, {{"PLTE", {0, 0, 0}}}), Error::Ok});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image decoded;
        EXPECT_EQ(DecodeImage(Format::PNG, c.file, decoded), c.expected);
        if (c.expected == Error::Ok) {
            EXPECT_EQ(decoded.pixels, source.pixels);
        }
    }
}

}  // namespace
