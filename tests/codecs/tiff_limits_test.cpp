// The TIFF decoder's memory: raw YCbCr decoded a block row at a time as libtiff's own conversion
// decodes it, tiles held to the image's size, and libtiff's failed allocations reported as such.
#include "support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>

using namespace codecs;
using namespace codecs_test;

namespace {

// A TIFF written by libtiff itself into a file of the folder; `fill` sets the fields and writes
// the data.
std::vector<uint8_t> Written(const TemporaryFolder& folder, const std::function<void(TIFF*)>& fill) {
    const std::string path = folder.path + "/written.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (!tiff) return {};
    fill(tiff);
    TIFFClose(tiff);
    return ReadFile(path);
}

struct Subsampling {
    uint16_t horizontal, vertical;
};

// Raw YCbCr in strips of `rows_per_strip`: blocks of samples that vary with the position.
std::vector<uint8_t> YCbCrFile(const TemporaryFolder& folder, uint32_t width, uint32_t height, Subsampling sampling,
                               uint16_t compression, uint32_t rows_per_strip) {
    return Written(folder, [&](TIFF* tiff) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, sampling.horizontal, sampling.vertical);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
        const uint32_t blocks = (width + sampling.horizontal - 1) / sampling.horizontal;
        const size_t block = size_t(sampling.horizontal) * sampling.vertical + 2;
        for (uint32_t strip = 0, y = 0; y < height; ++strip, y += rows_per_strip) {
            const uint32_t block_rows = (std::min(rows_per_strip, height - y) + sampling.vertical - 1) / sampling.vertical;
            std::vector<uint8_t> data(size_t(block_rows) * blocks * block);
            for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + strip * 11 + (i % block) * 50);
            TIFFWriteEncodedStrip(tiff, strip, data.data(), tmsize_t(data.size()));
        }
    });
}

// What libtiff's RGBA interface makes of the file, in the decoder's A, R, G, B bytes.
std::vector<uint8_t> LibtiffPixels(const TemporaryFolder& folder, uint32_t width, uint32_t height) {
    TIFF* tiff = TIFFOpen((folder.path + "/written.tif").c_str(), "r");
    std::vector<uint32_t> raster(size_t(width) * height);
    EXPECT_EQ(TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(tiff);
    std::vector<uint8_t> argb;
    for (uint32_t pixel : raster)
        argb.insert(argb.end(), {uint8_t(TIFFGetA(pixel)), uint8_t(TIFFGetR(pixel)), uint8_t(TIFFGetG(pixel)),
                                 uint8_t(TIFFGetB(pixel))});
    return argb;
}

TEST(TiffLimits, RawYCbCrDecodesAsLibtiffsOwnConversion) {
    TemporaryFolder folder;
    struct Case {
        uint32_t width, height;
        Subsampling sampling;
        uint16_t compression;
        uint32_t rows_per_strip;
    };
    const Case cases[] = {
        {37, 20, {2, 2}, COMPRESSION_ADOBE_DEFLATE, 20},  // one strip, the width not a whole block
        {37, 20, {2, 2}, COMPRESSION_NONE, 4},
        {33, 9, {2, 1}, COMPRESSION_LZW, 3},
        {30, 8, {4, 2}, COMPRESSION_ADOBE_DEFLATE, 8},
        {30, 8, {4, 1}, COMPRESSION_NONE, 8},
        {17, 5, {1, 1}, COMPRESSION_PACKBITS, 5},
        {18, 7, {2, 2}, COMPRESSION_ADOBE_DEFLATE, 8},  // a last block row of one image row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.sampling.horizontal << ":"
                                        << c.sampling.vertical << " compression " << c.compression);
        Image image;
        ASSERT_EQ(DecodeImage(Format::TIFF, YCbCrFile(folder, c.width, c.height, c.sampling, c.compression, c.rows_per_strip),
                              image),
                  Error::Ok);
        EXPECT_EQ(image.pixels, LibtiffPixels(folder, c.width, c.height));
    }
}

// A gray image in one tile of the given size, the tile's data deflated zeros.
std::vector<uint8_t> TiledFile(const TemporaryFolder& folder, uint32_t side, uint32_t tile) {
    return Written(folder, [&](TIFF* tiff) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
        std::vector<uint8_t> zeros(size_t(tile) * tile);
        TIFFWriteEncodedTile(tiff, 0, zeros.data(), tmsize_t(zeros.size()));
    });
}

TEST(TiffLimits, TilesAreHeldToTheImageSize) {
    TemporaryFolder folder;
    struct Case {
        uint32_t side, tile;
        Error expected;
    };
    const Case cases[] = {
        {16, 1024, Error::Ok},        // a usual tile size for a small image
        {16, 2048, Error::TooLarge},  // 4 Mpixels of tile for 256 pixels
        {1500, 1504, Error::Ok},      // the image padded to the grid of 16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " in a tile of " << c.tile);
        const std::vector<uint8_t> bytes = TiledFile(folder, c.side, c.tile);
        EXPECT_EQ(ReadHeader(Format::TIFF, bytes.data(), bytes.size()).error, c.expected);
        Image image;
        EXPECT_EQ(DecodeImage(Format::TIFF, bytes, image), c.expected);
    }
}

}  // namespace
