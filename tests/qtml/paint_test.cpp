/*
 * Checks what painting a rectangle writes into a world's pixels: the colour value, clipping to the
 * port, neighbours that share a byte or chroma, and the choice of index in indexed worlds. Most
 * tests set the colour and paint through the shared `Paint` helper, then read raw memory back. The
 * last test calls the port operations itself, because it has to switch ports between setting a
 * colour and painting.
 */
#include <cstring>

#include "engine_access.h"

namespace qtml_test {
namespace {

using PaintTest = EngineTest;

// A 32-bit world of w x h; pixel (x, y) as A R G B bytes.
struct World32 {
    GWorldPtr world = nullptr;
    int width;
    World32(int w, int h, int top = 0, int left = 0) : width(w) {
        const Rect bounds = MakeRect(top, left, top + h, left + w);
        EXPECT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    }
    // Disposes the world at the end of the scope, also when an assertion leaves the test early;
    // the fixture's count of worlds must be zero by then.
    ~World32() { DisposeGWorld(world); }
    const uint8_t* At(int x, int y) const {
        PixMapHandle pixels = GetGWorldPixMap(world);
        return reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pixels)) + y * QTGetPixMapHandleRowBytes(pixels) + 4 * x;
    }
    uint32_t Argb(int x, int y) const {
        const uint8_t* p = At(x, y);
        // Put together byte by byte, so the result is 0xAARRGGBB whatever the byte order of the
        // machine.
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
};

TEST_F(PaintTest, ClassicConstantsAndRgbValuesAreOpaqueColours) {
    const struct {
        int32_t colour;
        uint32_t argb;
    } cases[] = {
        {blackColor, 0xFF000000}, {whiteColor, 0xFFFFFFFF}, {redColor, 0xFFFF0000}, {greenColor, 0xFF00FF00},
        {blueColor, 0xFF0000FF}, {cyanColor, 0xFF00FFFF}, {magentaColor, 0xFFFF00FF}, {yellowColor, 0xFFFFFF00},
        {0x123456, 0xFF123456}, {0xFFFFFF, 0xFFFFFFFF}, {0, 0xFF000000}, {0x7F00FF80, 0xFF00FF80},
    };
    // One world serves all the cases, and the two opposite corners stand for the whole fill. The
    // last case, 0x7F00FF80, shows that the top byte of a colour value is dropped and alpha
    // becomes 0xFF.
    World32 w(3, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour);
        Paint(w.world, c.colour);
        EXPECT_EQ(w.Argb(0, 0), c.argb);
        EXPECT_EQ(w.Argb(2, 1), c.argb);
    }
}

TEST_F(PaintTest, PaintingIsClippedToThePortInPortCoordinates) {
    World32 w(4, 4, 100, -50);
    Paint(w.world, 0xFFFFFF);
    Paint(w.world, redColor, MakeRect(98, -48, 102, -30));  // sticks out above and to the right
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // The port covers rows 100 to 103 and columns -50 to -47. The red rectangle keeps rows
            // 100 and 101 and columns -48 and -47 of it, which are y 0 to 1 and x 2 to 3 in
            // memory.
            const bool inside = y < 2 && x >= 2;
            EXPECT_EQ(w.Argb(x, y), inside ? 0xFFFF0000u : 0xFFFFFFFFu);
        }
    // Rectangles outside, empty or inverted paint nothing.
    for (const Rect& r : {MakeRect(0, 0, 50, 50), MakeRect(101, -49, 101, -40), MakeRect(103, -46, 101, -49)}) {
        Paint(w.world, blueColor, r);
        EXPECT_EQ(w.Argb(0, 3), 0xFFFFFFFFu);
        // Had the corners of the inverted rectangle been swapped into order, it would cover rows
        // 101 and 102 and columns -49 to -47, and this pixel would turn blue.
        EXPECT_EQ(w.Argb(1, 2), 0xFFFFFFFFu);
    }
}

TEST_F(PaintTest, PartialBytesAndGroupsKeepTheirNeighbours) {
    const Rect bounds = MakeRect(0, 0, 1, 10);
    // 1-bit: pixels 3 to 5 black inside a white byte.
    GWorldPtr mono = nullptr;
    ASSERT_EQ(NewGWorld(&mono, 1, &bounds, nullptr, nullptr, 0), noErr);
    Paint(mono, blackColor, MakeRect(0, 3, 1, 6));
    const auto* bits = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(mono)));
    // Pixel 0 is the top bit, so pixels 3, 4 and 5 are 0x10 + 0x08 + 0x04 = 0x1C. A set bit is
    // black here.
    EXPECT_EQ(bits[0], 0x1C);
    EXPECT_EQ(bits[1], 0x00);
    DisposeGWorld(mono);

    // 4:2:2: painting pixel 3 changes its luma and the chroma it shares, not pixel 2's luma.
    GWorldPtr yuv = nullptr;
    ASSERT_EQ(QTNewGWorld(&yuv, k422YpCbCr8PixelFormat, &bounds, nullptr, nullptr, 0), noErr);
    Paint(yuv, 0xFFFFFF);
    Paint(yuv, blackColor, MakeRect(0, 3, 1, 4));
    const auto* bytes = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(yuv)));
    // The first six pixels, two bytes each with luma second. Pixel 3's luma is byte 2 * 3 + 1 = 7,
    // the only one at 0x10. White and black both have neutral chroma, so the shared bytes 4 and 6
    // stay 0x80.
    const uint8_t expected[12] = {0x80, 0xEB, 0x80, 0xEB, 0x80, 0xEB, 0x80, 0x10, 0x80, 0xEB, 0x80, 0xEB};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
    DisposeGWorld(yuv);
}

TEST_F(PaintTest, IndexedWorldsTakeTheNearestColourOfTheirTable) {
    // The 8-bit rows follow the classic system palette: a 6 x 6 x 6 cube counted down from white,
    // then ramps. Red is 0 * 36 + 5 * 6 + 5 = 35, and 0x333333 is 4 * 36 + 4 * 6 + 4 = 172,
    // written as a difference below.
    const struct {
        int16_t depth;
        int32_t colour;
        int index;
    } cases[] = {
        {2, redColor, 1}, {2, blueColor, 2}, {2, 0x202020, 3}, {4, 0xDD0000, 3}, {4, 0x00BB00, 8},
        {8, redColor, 35}, {8, 0xEE0000, 215}, {8, 0x777777, 250}, {8, 0x333333, 0xD7 - 0x2B},
    };
    const Rect bounds = MakeRect(0, 0, 1, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " colour " << std::hex << c.colour);
        GWorldPtr world = nullptr;
        ASSERT_EQ(NewGWorld(&world, c.depth, &bounds, nullptr, nullptr, 0), noErr);
        Paint(world, c.colour);
        EXPECT_EQ(IndexAt(reinterpret_cast<const uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(world))), c.depth, 0), c.index);
        DisposeGWorld(world);
    }
}

TEST_F(PaintTest, ColoursBelongToThePortTheyWereSetOn) {
    World32 first(1, 1), second(1, 1);
    CGrafPtr saved = nullptr;
    GDHandle saved_device = nullptr;
    GetGWorld(&saved, &saved_device);
    SetGWorld(first.world, nullptr);
    ForeColor(redColor);
    BackColor(blueColor);
    SetGWorld(second.world, nullptr);
    const Rect all = MakeRect(0, 0, 1, 1);
    PaintRect(&all);  // the second world still has its black
    SetGWorld(first.world, nullptr);
    PaintRect(&all);
    SetGWorld(saved, saved_device);
    EXPECT_EQ(first.Argb(0, 0), 0xFFFF0000u);
    // Alpha 0xFF tells painted black from a fresh pixel, whose four bytes are all zero.
    EXPECT_EQ(second.Argb(0, 0), 0xFF000000u);
    EXPECT_EQ(first.world->rgbBkColor.blue, 0xFFFF);
    EXPECT_EQ(first.world->rgbBkColor.red, 0);
    // The port record keeps the colour value as it was passed, while the background is read as
    // 16-bit channels.
    EXPECT_EQ(first.world->fgColor, redColor);
}

}  // namespace
}  // namespace qtml_test
