/*
 * Sends worlds through the export components and back through the import ones, checking pixels,
 * drawing position, allocations and the effect of the quality setting. The largest test crosses
 * the pixel formats listed here with the codec table; the others hold either the file type or the
 * world format narrow. Pixel comparisons read both sides through ArgbPixels, so worlds of
 * different layouts are compared as the same A, R, G, B bytes.
 */
#include <string>

#include "component_support.h"

namespace qtml_test {
namespace {

constexpr int kWidth = 37;  // odd in both directions, so pixel groups and chroma are cut at the edges
constexpr int kHeight = 23;

// The name becomes part of a test name, where googletest accepts only letters, digits and
// underscores, and it must differ from the other names in the table.
struct FormatCase {
    const char* name;
    OSType code;
};

const FormatCase kFormats[] = {
    {"k1Monochrome", k1MonochromePixelFormat}, {"k2Indexed", k2IndexedPixelFormat},
    {"k4Indexed", k4IndexedPixelFormat},       {"k8Indexed", k8IndexedPixelFormat},
    {"k1IndexedGray", k1IndexedGrayPixelFormat}, {"k2IndexedGray", k2IndexedGrayPixelFormat},
    {"k4IndexedGray", k4IndexedGrayPixelFormat}, {"k8IndexedGray", k8IndexedGrayPixelFormat},
    {"k16BE555", k16BE555PixelFormat},         {"k24RGB", k24RGBPixelFormat},
    {"k32ARGB", k32ARGBPixelFormat},           {"cmyk", kCMYKPixelFormat},
    {"b64a", k64ARGBPixelFormat},              {"b48r", k48RGBPixelFormat},
    {"b32a", k32AlphaGrayPixelFormat},         {"b16g", k16GrayPixelFormat},
    {"2vuy", k422YpCbCr8PixelFormat},          {"v408", k4444YpCbCrA8PixelFormat},
    {"r408", k4444YpCbCrA8RPixelFormat},       {"y420", kYUV420PixelFormat},
    {"L555", k16LE555PixelFormat},             {"5551", k16LE5551PixelFormat},
    {"B565", k16BE565PixelFormat},             {"L565", k16LE565PixelFormat},
    {"24BG", k24BGRPixelFormat},               {"BGRA", k32BGRAPixelFormat},
    {"ABGR", k32ABGRPixelFormat},              {"RGBA", k32RGBAPixelFormat},
    {"yuvs", kYUVSPixelFormat},                {"yuvu", kYUVUPixelFormat},
    {"YVU9", kYVU9PixelFormat},                {"Y411", kYUV411PixelFormat},
    {"YVYU", kYVYU422PixelFormat},             {"UYVY", kUYVY422PixelFormat},
    {"Y211", kYUV211PixelFormat},
};

struct RoundTrip {
    FormatCase format;
    codecs::Codec codec;
};

void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.format.name << " through " << c.codec.name; }

std::string Name(const ::testing::TestParamInfo<RoundTrip>& info) {
    return std::string(info.param.format.name) + "_" + info.param.codec.name;
}

std::vector<RoundTrip> AllRoundTrips() {
    std::vector<RoundTrip> all;
    for (const FormatCase& format : kFormats)
        for (const codecs::Codec& codec : codecs::Codecs()) all.push_back({format, codec});
    return all;
}

class ComponentRoundTripTest : public EngineTest, public ::testing::WithParamInterface<RoundTrip> {};

// A world of the format gets a pattern through CopyBits; what it then holds, read back as ARGB,
// is what the import must give: exactly for the lossless formats, alpha included.
TEST_P(ComponentRoundTripTest, ExportThenImportGivesBackThePixels) {
    const RoundTrip& c = GetParam();
    const bool lossy = !c.codec.lossless;
    OwnedWorld pattern = MakeWorld(k32ARGBPixelFormat, MakeRect(0, 0, kHeight, kWidth));
    // The origin is off zero on both axes: rows 5 to 27 and columns -3 to 33. Code that took port
    // coordinates for offsets into the pixels would read the wrong place.
    OwnedWorld world = MakeWorld(c.format.code, MakeRect(5, -3, 5 + kHeight, -3 + kWidth));
    ASSERT_TRUE(pattern && world);
    // Noise puts arbitrary values in all four bytes, which suits an exact comparison. It is the
    // hardest input for a lossy codec, which gets gradients instead.
    FillArgb(pattern.get(), lossy ? Pattern::Smooth : Pattern::Noise);
    CopyBits(GetPortBitMapForCopyBits(pattern.get()), GetPortBitMapForCopyBits(world.get()), &pattern->portRect,
             &world->portRect, srcCopy, nullptr);
    // The reference is read from the world after CopyBits, not from the pattern. A 1-bit world has
    // already lost most of the colour by then, and that loss must not be blamed on the codec.
    std::vector<uint8_t> expected = ArgbPixels(world.get());
    // Byte 0 of each four is alpha; an image stored without it is expected to come back opaque.
    if (!c.codec.stores_alpha)
        for (size_t i = 0; i < expected.size(); i += 4) expected[i] = 0xFF;

    std::vector<uint8_t> bytes;
    ASSERT_EQ(Export(world.get(), c.codec.subtype, 1024, &bytes), noErr);
    ASSERT_FALSE(bytes.empty());
    OwnedWorld imported;
    ASSERT_EQ(Import(bytes, c.codec.subtype, &imported), noErr);
    ASSERT_EQ(Width(imported.get()), kWidth);
    ASSERT_EQ(Height(imported.get()), kHeight);
    const std::vector<uint8_t> actual = ArgbPixels(imported.get());
    ASSERT_EQ(actual.size(), expected.size());
    if (lossy) {
        // 40 dB allows a mean squared error of about 6.5, since 255 * 255 / 10000 = 6.5, or
        // roughly 2.5 levels per colour sample. Psnr skips alpha, so alpha is not checked for
        // lossy codecs.
        EXPECT_GE(Psnr(expected, actual), 40.0);
        return;
    }
    // The message turns the byte index back into a position: index 150 is pixel 37, which is x 0,
    // y 1, byte 2 (green) at a width of 37.
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "pixel " << i / 4 % kWidth << "," << i / 4 / kWidth << " byte " << i % 4;
}

INSTANTIATE_TEST_SUITE_P(EveryFormatAndSubtype, ComponentRoundTripTest, ::testing::ValuesIn(AllRoundTrips()), Name);

using ComponentDrawTest = EngineTest;

// Drawing into worlds other than the one the plug-in makes: other formats, origins away from
// zero, larger worlds (the rest stays white) and smaller ones (clipped). The expected world is
// made the same way and gets the decoded image by CopyBits at the same place.
TEST_F(ComponentDrawTest, ImageLandsAtThePortOriginInAnyWorld) {
    OwnedWorld pattern = MakeWorld(k32ARGBPixelFormat, MakeRect(0, 0, kHeight, kWidth));
    ASSERT_TRUE(pattern);
    FillArgb(pattern.get(), Pattern::Noise, 7);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(Export(pattern.get(), kQTFileTypePNG, 1024, &bytes), noErr);

    struct Case {
        const char* name;
        OSType format;
        Rect bounds;
    };
    const Case cases[] = {
        {"32-bit of the image's size away from zero", k32ARGBPixelFormat,
         MakeRect(10, 20, 10 + kHeight, 20 + kWidth)},
        {"32-bit larger, negative origin", k32ARGBPixelFormat, MakeRect(-5, -7, -5 + kHeight + 6, -7 + kWidth + 9)},
        {"32-bit smaller", k32ARGBPixelFormat, MakeRect(3, 3, 3 + kHeight - 4, 3 + kWidth - 6)},
        {"24-bit away from zero", k24RGBPixelFormat, MakeRect(3, 4, 3 + kHeight, 4 + kWidth)},
        {"BGRA larger", k32BGRAPixelFormat, MakeRect(0, 0, kHeight + 2, kWidth + 2)},
        {"8-bit indexed", k8IndexedPixelFormat, MakeRect(1, 1, 1 + kHeight, 1 + kWidth)},
        {"1-bit smaller", k1MonochromePixelFormat, MakeRect(0, 0, kHeight - 1, kWidth - 2)},
        {"16-bit 555", k16BE555PixelFormat, MakeRect(0, 0, kHeight, kWidth)},
        {"5551 keeps one bit of alpha", k16LE5551PixelFormat, MakeRect(0, 0, kHeight, kWidth)},
        {"4:2:0 planar, larger", kYUV420PixelFormat, MakeRect(0, 0, kHeight + 3, kWidth + 5)},
    };
    OwnedWorld decoded;
    // The decoded image comes from a separate importer with its own 32-bit world. The test
    // therefore compares two ways of placing the same decoded pixels, and leaves fidelity to the
    // pattern to the round trip above.
    ASSERT_EQ(Import(bytes, kQTFileTypePNG, &decoded), noErr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedWorld world = MakeWorld(c.format, c.bounds);
        OwnedWorld expected = MakeWorld(c.format, c.bounds);
        ASSERT_TRUE(world && expected);
        // Equal extents in from and to keep the copy unscaled. The smaller 32-bit case gives 31 by
        // 19, so from is (0, 0, 19, 31) and to is (3, 3, 22, 34) in top, left, bottom, right
        // order.
        const int width = std::min(kWidth, Width(world.get()));
        const int height = std::min(kHeight, Height(world.get()));
        const Rect from = MakeRect(0, 0, height, width);
        const Rect to = MakeRect(c.bounds.top, c.bounds.left, c.bounds.top + height, c.bounds.left + width);
        CopyBits(GetPortBitMapForCopyBits(decoded.get()), GetPortBitMapForCopyBits(expected.get()), &from, &to,
                 srcCopy, nullptr);
        ASSERT_EQ(DrawInto(bytes, kQTFileTypePNG, world.get()), noErr);
        EXPECT_EQ(ArgbPixels(world.get()), ArgbPixels(expected.get()));
    }
}

using ComponentInPlaceTest = EveryCodecTest;

// An import into a 32-bit world of the image's size decodes in place: no engine allocation
// during the draw, and the decoded pixels (alpha included) are the exported ones.
TEST_P(ComponentInPlaceTest, ThirtyTwoBitWorldOfTheImageSizeIsDecodedInPlace) {
    const codecs::Codec& codec = GetParam();
    OwnedWorld pattern = MakeWorld(k32ARGBPixelFormat, MakeRect(0, 0, kHeight, kWidth));
    ASSERT_TRUE(pattern);
    FillArgb(pattern.get(), Pattern::Noise, 3);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(Export(pattern.get(), codec.subtype, 1024, &bytes), noErr);
    OwnedWorld world = MakeWorld(k32ARGBPixelFormat, MakeRect(0, 0, kHeight, kWidth));
    ComponentInstance instance = nullptr;
    // The importer is driven by hand, since DrawInto would put the opening and the data handle
    // inside the measured span.
    ASSERT_EQ(OpenADefaultComponent(GraphicsImporterComponentType, codec.subtype, &instance), noErr);
    OwnedComponent importer(instance);
    OwnedHandle data = HandleWith(bytes);
    ASSERT_EQ(GraphicsImportSetDataHandle(instance, data.get()), noErr);
    ASSERT_EQ(GraphicsImportSetGWorld(instance, world.get(), nullptr), noErr);
    // Read after all the setup, so that only allocations made by the draw itself count.
    const int32_t before = Counters().allocations;
    ASSERT_EQ(GraphicsImportDraw(instance), noErr);
    EXPECT_EQ(Counters().allocations, before);
    // The pattern's alpha is noise as well, so equality is expected only of a codec that is
    // lossless and stores alpha. For the others the test checks the return codes and the
    // allocation count.
    if (codec.lossless && codec.stores_alpha) {
        EXPECT_EQ(ArgbPixels(world.get()), ArgbPixels(pattern.get()));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ComponentInPlaceTest, ::testing::ValuesIn(codecs::Codecs()),
                         codecs_test::CodecName);

// Rows wider than the 14-bit row-bytes field holds: the full stride is used both ways.
TEST_F(ComponentDrawTest, WorldsWithStridesBeyondTheRowBytesFieldRoundTrip) {
    for (OSType format : {k32ARGBPixelFormat, k24RGBPixelFormat}) {
        SCOPED_TRACE(format);
        // At 6000 pixels a row takes at least 24000 bytes in 32-bit and 18000 in 24-bit, both
        // above 0x3FFF (16383). Three rows are enough, since a wrong stride already matters on the
        // second.
        OwnedWorld pattern = MakeWorld(k32ARGBPixelFormat, MakeRect(0, 0, 3, 6000));
        OwnedWorld world = MakeWorld(format, MakeRect(0, 0, 3, 6000));
        ASSERT_TRUE(pattern && world);
        ASSERT_GT(QTGetPixMapHandleRowBytes(GetGWorldPixMap(world.get())), 0x3FFF);
        FillArgb(pattern.get(), Pattern::Noise, 11);
        CopyBits(GetPortBitMapForCopyBits(pattern.get()), GetPortBitMapForCopyBits(world.get()), &pattern->portRect,
                 &world->portRect, srcCopy, nullptr);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Export(world.get(), kQTFileTypePNG, 1024, &bytes), noErr);
        OwnedWorld same = MakeWorld(format, MakeRect(0, 0, 3, 6000));
        ASSERT_EQ(DrawInto(bytes, kQTFileTypePNG, same.get()), noErr);
        // Compared with world rather than pattern, because the 24-bit world holds no alpha to give
        // back.
        EXPECT_EQ(ArgbPixels(same.get()), ArgbPixels(world.get()));
    }
}

// The quality reaches the codec: a JPEG of noise gets smaller as the quality falls.
TEST_F(ComponentDrawTest, QualityReachesTheEncoder) {
    OwnedWorld pattern = MakeWorld(k32ARGBPixelFormat, MakeRect(0, 0, 64, 64));
    ASSERT_TRUE(pattern);
    FillArgb(pattern.get(), Pattern::Noise, 5);
    std::vector<uint8_t> best, low;
    ASSERT_EQ(Export(pattern.get(), kQTFileTypeJPEG, 1024, &best), noErr);
    ASSERT_EQ(Export(pattern.get(), kQTFileTypeJPEG, 256, &low), noErr);
    // The low-quality file must be under half the size: with best at 8000 bytes, low has to stay
    // below 4000. A difference of a few bytes would not count as proof.
    EXPECT_LT(low.size() * 2, best.size());
}

}  // namespace
}  // namespace qtml_test
