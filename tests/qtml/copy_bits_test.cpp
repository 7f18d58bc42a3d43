/*
 * Checks CopyBits on small worlds: scaling, clipping, format conversion, overlapping copies within
 * one world, and agreement with the engine's reference copy. The fixed cases compare pixels with
 * values worked out by hand, while the last test draws random cases and compares whole buffers.
 * Results are read straight from the pixel buffer, so the routine under test is not used to check
 * itself. The worlds are raw pointers, and each test disposes of those it makes.
 */
#include <cstring>
#include <random>

#include "engine_access.h"

namespace qtml_test {
namespace {

using CopyBitsTest = EngineTest;

// x and y count from the top left of the buffer, not in port coordinates, so worlds with different
// origins can be compared directly. Building the value from bytes gives 0xAARRGGBB on any host.
uint32_t Argb(GWorldPtr world, int x, int y) {
    const uint8_t* p = Base(world) + y * Stride(world) + 4 * x;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void Copy(GWorldPtr source, GWorldPtr destination, const Rect& from, const Rect& to) {
    CopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(destination), &from, &to, srcCopy, nullptr);
}

// Distinct pixels, with every byte in use, so a wrong sample shows.
void FillPattern(GWorldPtr world, uint32_t seed) {
    std::mt19937 random(seed);
    const int32_t height = world->portRect.bottom - world->portRect.top;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = Base(world) + y * Stride(world);
        for (int32_t b = 0; b < Stride(world); ++b) row[b] = static_cast<uint8_t>(random());
    }
}

TEST_F(CopyBitsTest, EqualSizesCopyPixelForPixelAndDoublingRepeatsEachPixel) {
    // The source alone is given an explicit origin, so the copy must take each world's own origin
    // into account to line the pixels up.
    GWorldPtr source = MakeWorld(k32ARGBPixelFormat, 10, 10, 5, 7);
    GWorldPtr same = MakeWorld(k32ARGBPixelFormat, 10, 10);
    GWorldPtr doubled = MakeWorld(k32ARGBPixelFormat, 20, 20);
    FillPattern(source, 1);
    Copy(source, same, source->portRect, same->portRect);
    Copy(source, doubled, source->portRect, doubled->portRect);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // Each source pixel covers a 2 by 2 block: doubled pixel (13, 4) must equal source
            // pixel (6, 2).
            ASSERT_EQ(Argb(doubled, x, y), Argb(source, x / 2, y / 2)) << x << "," << y;
            if (x < 10 && y < 10) {
                ASSERT_EQ(Argb(same, x, y), Argb(source, x, y)) << x << "," << y;
            }
        }
    DisposeGWorld(source);
    DisposeGWorld(same);
    DisposeGWorld(doubled);
}

TEST_F(CopyBitsTest, ClipsToBothWorldsAndDrawsNothingForEmptyRectangles) {
    GWorldPtr source = MakeWorld(k32ARGBPixelFormat, 4, 4);
    GWorldPtr destination = MakeWorld(k32ARGBPixelFormat, 4, 4);
    Paint(source, redColor);
    Paint(destination, 0xFFFFFF);
    // Source rows -2 and -1 lie outside the source; destination columns 4 and 5 outside the destination.
    Copy(source, destination, MakeRect(-2, 0, 2, 4), MakeRect(0, 2, 4, 6));
    // Row y takes source row y - 2 and column x source column x - 2, so only the four pixels with
    // x and y of 2 or 3 turn red. Clipping cuts the rectangles and must not change the scale.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Argb(destination, x, y), (y >= 2 && x >= 2) ? 0xFFFF0000u : 0xFFFFFFFFu) << x << "," << y;
    Paint(destination, 0xFFFFFF);
    // In turn: a source of no height, a destination whose bottom lies above its top, and a
    // destination wholly outside the 4 by 4 world.
    for (const auto& [from, to] : {std::pair{MakeRect(0, 0, 0, 4), MakeRect(0, 0, 4, 4)},
                                   std::pair{MakeRect(0, 0, 4, 4), MakeRect(4, 0, 0, 4)},
                                   std::pair{MakeRect(0, 0, 4, 4), MakeRect(10, 10, 20, 20)}}) {
        Copy(source, destination, from, to);
        EXPECT_EQ(Argb(destination, 0, 0), 0xFFFFFFFFu);
        EXPECT_EQ(Argb(destination, 3, 3), 0xFFFFFFFFu);
    }
    // Nothing that is not a world's port bits is read or written.
    BitMap stray{};
    CopyBits(&stray, GetPortBitMapForCopyBits(destination), &source->portRect, &destination->portRect, srcCopy,
             nullptr);
    CopyBits(GetPortBitMapForCopyBits(source), nullptr, &source->portRect, &destination->portRect, srcCopy, nullptr);
    EXPECT_EQ(Argb(destination, 0, 0), 0xFFFFFFFFu);
    DisposeGWorld(source);
    DisposeGWorld(destination);
}

TEST_F(CopyBitsTest, ConvertsBetweenFormatsWithOpaqueAlphaAndNearestIndex) {
    GWorldPtr rgb = MakeWorld(k24RGBPixelFormat, 2, 1);
    uint8_t* bytes = Base(rgb);
    const uint8_t pixels[6] = {0x12, 0x34, 0x56, 0xFE, 0x01, 0x80};
    std::memcpy(bytes, pixels, sizeof pixels);
    GWorldPtr argb = MakeWorld(k32ARGBPixelFormat, 2, 1);
    // The alpha starts at 0, so the 0xFF expected below must have been written by the copy.
    std::memset(Base(argb), 0, 8);
    Copy(rgb, argb, rgb->portRect, argb->portRect);
    EXPECT_EQ(Argb(argb, 0, 0), 0xFF123456u);
    EXPECT_EQ(Argb(argb, 1, 0), 0xFFFE0180u);

    // Back again, and through BGRA: lossless.
    GWorldPtr bgra = MakeWorld(k32BGRAPixelFormat, 2, 1);
    GWorldPtr again = MakeWorld(k24RGBPixelFormat, 2, 1);
    Copy(argb, bgra, argb->portRect, bgra->portRect);
    Copy(bgra, again, bgra->portRect, again->portRect);
    EXPECT_EQ(std::memcmp(Base(again), pixels, sizeof pixels), 0);

    // An 8-bit destination takes the nearest colour of its table; a gray one the nearest gray.
    GWorldPtr indexed = MakeWorld(k8IndexedPixelFormat, 2, 1);
    Paint(argb, redColor);
    Copy(argb, indexed, argb->portRect, indexed->portRect);
    // The standard 8-bit Macintosh table counts down from white in a 6 by 6 by 6 cube with blue
    // fastest, which puts full red without green or blue at 5 * 6 + 5 = 35.
    EXPECT_EQ(Base(indexed)[0], 35);
    GWorldPtr gray = MakeWorld(k8IndexedGrayPixelFormat, 2, 1);
    Paint(argb, 0x808080);
    Copy(argb, gray, argb->portRect, gray->portRect);
    // Indexed gray runs from white at 0 to black at 255, so gray 0x80 lands at 255 - 128 = 127, or
    // 0x7F.
    EXPECT_EQ(Base(gray)[1], 0x7F);
    for (GWorldPtr world : {rgb, argb, bgra, again, indexed, gray}) DisposeGWorld(world);
}

TEST_F(CopyBitsTest, CopyWithinOneWorldReadsThePixelsAsTheyWere) {
    GWorldPtr world = MakeWorld(k32ARGBPixelFormat, 8, 1);
    for (int x = 0; x < 8; ++x) std::memset(Base(world) + 4 * x, x, 4);
    // Columns 0 to 5 go to columns 2 to 7, which overlap. A plain left-to-right copy would read
    // pixels it had just written and leave 0, 1, 0, 1, 0, 1, 0, 1.
    Copy(world, world, MakeRect(0, 0, 1, 6), MakeRect(0, 2, 1, 8));
    const uint8_t expected[8] = {0, 1, 0, 1, 2, 3, 4, 5};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Base(world)[4 * x + 1], expected[x]) << x;
    DisposeGWorld(world);
}

// Every fast path against the general path, on seeded random sizes, offsets and formats.
TEST_F(CopyBitsTest, FastPathsMatchTheReferenceOnRandomCases) {
    const OSType formats[] = {k32ARGBPixelFormat, k32BGRAPixelFormat, k32RGBAPixelFormat, k24RGBPixelFormat,
                              k16BE555PixelFormat, k8IndexedPixelFormat, k4IndexedGrayPixelFormat,
                              k1MonochromePixelFormat, k422YpCbCr8PixelFormat, k64ARGBPixelFormat,
                              kYUV420PixelFormat, kCMYKPixelFormat};
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 200; ++round) {
        const OSType source_format = formats[pick(0, std::size(formats) - 1)];
        // Half the draws force one format on both sides; an even pick from the twelve would give
        // that only once in twelve.
        const OSType destination_format = pick(0, 1) ? source_format : formats[pick(0, std::size(formats) - 1)];
        const int source_width = pick(1, 40), source_height = pick(1, 20);
        const int width = pick(1, 40), height = pick(1, 20);
        GWorldPtr source = MakeWorld(source_format, source_width, source_height, pick(-5, 5), pick(-5, 5));
        GWorldPtr fast = MakeWorld(destination_format, width, height, pick(-5, 5), pick(-5, 5));
        GWorldPtr reference = MakeWorld(destination_format, width, height, fast->portRect.top, fast->portRect.left);
        FillPattern(source, seed + round);
        // The target starts as noise and the reference gets the same bytes, padding included. A
        // stray write outside the clipped rectangle then differs from the reference.
        FillPattern(fast, ~seed + round);
        std::memcpy(Base(reference), Base(fast), static_cast<size_t>(Stride(fast)) * height);
        const Rect& sb = source->portRect;
        const Rect& db = fast->portRect;
        const int scale = pick(0, 2);  // equal sizes, then shrinking and enlarging
        // The rectangle may start up to 3 pixels before the near edge and reach beyond the far
        // one, so clipping gets exercised on all sides. It can even miss the world entirely, as
        // with width 1 at -3.
        const int from_left = sb.left + pick(-3, source_width - 1), from_top = sb.top + pick(-3, source_height - 1);
        const int from_width = pick(1, source_width + 3), from_height = pick(1, source_height + 3);
        const int to_width = scale == 0 ? from_width : pick(1, 50), to_height = scale == 0 ? from_height : pick(1, 30);
        const Rect from = MakeRect(from_top, from_left, from_top + from_height, from_left + from_width);
        const int to_left = db.left + pick(-3, width - 1), to_top = db.top + pick(-3, height - 1);
        const Rect to = MakeRect(to_top, to_left, to_top + to_height, to_left + to_width);
        Copy(source, fast, from, to);
        Engine().reference_copy(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(reference), &from, &to);
        // Compares full rows with their padding, so a fast path that writes past the last pixel
        // shows up too.
        const bool same = std::memcmp(Base(fast), Base(reference), static_cast<size_t>(Stride(fast)) * height) == 0;
        EXPECT_TRUE(same) << "round " << round << " formats " << std::hex << source_format << " -> "
                          << destination_format;
        DisposeGWorld(source);
        DisposeGWorld(fast);
        DisposeGWorld(reference);
        if (!same) break;
    }
}

}  // namespace
}  // namespace qtml_test
