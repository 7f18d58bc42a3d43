// Encoders writing into storage the caller owns: storage that moves whenever it is resized,
// storage that runs out, and the opaque form given up at the first translucent pixel.
#include "codec_table.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace codecs;
using namespace codecs_test;

namespace {

// Every resize moves to a new block and wipes the old one before freeing it, so an encoder that
// kept an address across a resize writes into freed memory (and ASan says so) or loses bytes.
// Growth beyond `limit` bytes is refused.
struct MovingStorage {
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t limit = SIZE_MAX;
    int resizes = 0;
    ~MovingStorage() { std::free(data); }

    Output output() { return {this, &Resize}; }
    std::vector<uint8_t> bytes() const { return {data, data + size}; }

    static uint8_t* Resize(void* context, size_t size) {
        auto* self = static_cast<MovingStorage*>(context);
        ++self->resizes;
        if (size > self->limit && size > self->size) return nullptr;
        auto* moved = static_cast<uint8_t*>(std::malloc(size ? size : 1));
        if (!moved) return nullptr;
        std::memset(moved, 0xA5, size);
        if (self->data) {
            std::memcpy(moved, self->data, std::min(size, self->size));
            std::memset(self->data, 0x5A, self->size);
            std::free(self->data);
        }
        self->data = moved;
        self->size = size;
        return moved;
    }
};

struct Picture {
    const char* name;
    int32_t width, height;
    bool alpha;
};

// Small ones, and ones large enough for several TIFF strips, JPEG output growth and the PNG
// literal-only trial.
constexpr Picture kPictures[] = {
    {"1x1", 1, 1, false}, {"17x13 alpha", 17, 13, true}, {"300x200", 300, 200, false}, {"700x1100 alpha", 700, 1100, true},
};

class EncodeOutput : public testing::TestWithParam<Codec> {};

TEST_P(EncodeOutput, StorageThatMovesOnEveryResizeGivesTheSameFile) {
    const Format format = GetParam().format;
    for (const Picture& picture : kPictures) {
        SCOPED_TRACE(picture.name);
        Image source = MakeImage(picture.width, picture.height, 21, picture.alpha);
        std::vector<uint8_t> expected;
        ASSERT_EQ(Encode(format, source.View(), kDefaultQuality, expected), Error::Ok);
        MovingStorage storage;
        storage.Resize(&storage, 7);  // leftovers of an earlier use are replaced
        ASSERT_EQ(Encode(format, source.View(), kDefaultQuality, storage.output()), Error::Ok);
        EXPECT_EQ(storage.bytes(), expected);
    }
}

// Wherever the storage runs out, the encoder reports it and leaves the storage empty.
TEST_P(EncodeOutput, StorageThatRunsOutLeavesNothing) {
    const Format format = GetParam().format;
    Image source = MakeImage(700, 1100, 5, true);
    std::vector<uint8_t> file;
    ASSERT_EQ(Encode(format, source.View(), kDefaultQuality, file), Error::Ok);
    for (size_t limit : {size_t{0}, size_t{100}, file.size() / 2, file.size() - 1}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        MovingStorage storage;
        storage.limit = limit;
        EXPECT_EQ(Encode(format, source.View(), kDefaultQuality, storage.output()), Error::OutOfMemory);
        EXPECT_EQ(storage.size, 0u);
    }
}

// An image that is opaque but for one pixel is stored with alpha, and that pixel survives,
// wherever it lies: the first pixel, the last, inside a vector step or in a row's scalar tail,
// in the last TIFF strip. A format without alpha writes the same file as for the opaque image.
TEST_P(EncodeOutput, OneTranslucentPixelAnywhere) {
    const Codec& codec = GetParam();
    struct Case {
        const char* name;
        int32_t width, height, x, y;
    };
    const Case cases[] = {
        {"first pixel", 37, 9, 0, 0},
        {"last pixel", 37, 9, 36, 8},
        {"inside a vector step", 37, 9, 13, 4},
        {"in a row's tail", 37, 9, 35, 4},
        {"narrow row", 3, 5, 2, 3},
        {"last of many strips", 300, 1000, 150, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image source = MakeImage(c.width, c.height, 9, false);
        std::vector<uint8_t> opaque;
        ASSERT_EQ(Encode(codec.format, source.View(), kDefaultQuality, opaque), Error::Ok);
        EXPECT_FALSE(ReadHeader(codec.format, opaque.data(), opaque.size()).has_alpha);

        source.pixels[(size_t(c.y) * size_t(c.width) + size_t(c.x)) * 4] = 0x80;
        std::vector<uint8_t> encoded;
        ASSERT_EQ(Encode(codec.format, source.View(), kDefaultQuality, encoded), Error::Ok);
        if (!codec.stores_alpha) {
            EXPECT_EQ(encoded, opaque);
            continue;
        }
        EXPECT_TRUE(ReadHeader(codec.format, encoded.data(), encoded.size()).has_alpha);
        Image decoded;
        ASSERT_EQ(DecodeImage(codec.format, encoded, decoded), Error::Ok);
        if (codec.lossless) EXPECT_EQ(decoded.pixels, source.pixels);
        else EXPECT_EQ(decoded.pixels[(size_t(c.y) * size_t(c.width) + size_t(c.x)) * 4], 0x80);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, EncodeOutput, testing::ValuesIn(Codecs()), CodecName);

}  // namespace
