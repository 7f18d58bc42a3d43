#include <wqz_win32.h>

#include <cstring>
#include <vector>

#include "../win32/canvas.h"
#include "engine_access.h"

namespace qtml_test {
namespace {

using win32_test::Canvas;

class DeviceContextTest : public EngineTest {};

HDC ContextOf(GWorldPtr world) { return static_cast<HDC>(GetPortHDC(world)); }

// The context's pixels as 0xAARRGGBB words, read through GDI from its logical (left, top).
std::vector<uint32_t> ReadBack(HDC dc, int left, int top, int width, int height) {
    Canvas canvas(width, -height);
    EXPECT_TRUE(BitBlt(canvas.dc, 0, 0, width, height, dc, left, top, SRCCOPY));
    GdiFlush();
    return std::vector<uint32_t>(canvas.bits, canvas.bits + width * height);
}

// Draws the pixels at logical (left, top) of the context through GDI.
void Draw(HDC dc, int left, int top, const std::vector<uint32_t>& row) {
    Canvas canvas(static_cast<int32_t>(row.size()), -1);
    std::memcpy(canvas.bits, row.data(), 4 * row.size());
    EXPECT_TRUE(BitBlt(dc, left, top, static_cast<int>(row.size()), 1, canvas.dc, 0, 0, SRCCOPY));
    GdiFlush();
}

TEST_F(DeviceContextTest, AWorldsContextDrawsInPortCoordinatesOverItsOwnPixels) {
    const win32::ObjectStats before = win32::GetObjectStats();
    GWorldPtr world = MakeWorld(k32ARGBPixelFormat, 4, 3, 2, 3);
    ASSERT_TRUE(world);
    Paint(world, whiteColor);
    Paint(world, 0xFF0000, MakeRect(3, 4, 4, 6));  // pixels 1 and 2 of row 1
    HDC dc = ContextOf(world);
    ASSERT_TRUE(dc);
    EXPECT_EQ(ContextOf(world), dc);  // the port's own, not a new one per call
    if (win32::kSystemHooks) {
        EXPECT_EQ(win32::GetObjectStats().device_contexts, before.device_contexts + 1);
    }
    BITMAP bitmap{};
    ASSERT_EQ(GetObjectW(GetCurrentObject(dc, OBJ_BITMAP), sizeof bitmap, &bitmap), 24);
    EXPECT_EQ(bitmap.bmWidth, 4);
    EXPECT_EQ(bitmap.bmHeight, 3);
    EXPECT_EQ(bitmap.bmBitsPixel, 32);
    POINT origin{};
    ASSERT_TRUE(GetWindowOrgEx(dc, &origin));
    EXPECT_EQ(origin.x, 3);
    EXPECT_EQ(origin.y, 2);

    // The context shows the world as it was when handed out.
    const std::vector<uint32_t> row = ReadBack(dc, 3, 3, 4, 1);
    EXPECT_EQ(row, (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFF0000, 0xFFFF0000, 0xFFFFFFFF}));

    // What is drawn there reaches the world by the engine's next operation, alpha included;
    // nothing else changes.
    std::vector<uint8_t> before_drawing(Base(world), Base(world) + 3 * Stride(world));
    Draw(dc, 5, 4, {0x80102030, 0x00405060});
    const uint8_t expected[8] = {0x80, 0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60};
    EXPECT_EQ(std::memcmp(Base(world) + 2 * Stride(world) + 8, expected, 8), 0);
    std::memcpy(before_drawing.data() + 2 * Stride(world) + 8, expected, 8);
    EXPECT_EQ(std::memcmp(Base(world), before_drawing.data(), before_drawing.size()), 0);

    DisposeGWorld(world);
    if (win32::kSystemHooks) {
        EXPECT_EQ(win32::GetObjectStats().device_contexts, before.device_contexts);
        EXPECT_EQ(win32::GetObjectStats().bitmaps, before.bitmaps);
    }
    EXPECT_EQ(GetPortHDC(world), nullptr);
    EXPECT_EQ(GetPortHDC(nullptr), nullptr);
}

TEST_F(DeviceContextTest, OtherFormatsAreDrawnInTheirOwnEncoding) {
    struct Case {
        OSType format;
        uint32_t colour;             // exactly representable in the format
        std::vector<uint8_t> bytes;  // how the format stores it
    };
    const Case cases[] = {
        {k32BGRAPixelFormat, 0x80112233, {0x33, 0x22, 0x11, 0x80}},
        {k24RGBPixelFormat, 0xFF112233, {0x11, 0x22, 0x33}},
        {k16BE555PixelFormat, 0xFFFF0000, {0x7C, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        GWorldPtr world = MakeWorld(c.format, 3, 1);
        ASSERT_TRUE(world);
        Draw(ContextOf(world), 1, 0, {c.colour});
        EXPECT_EQ(std::memcmp(Base(world) + c.bytes.size(), c.bytes.data(), c.bytes.size()), 0);
        EXPECT_EQ(ReadBack(ContextOf(world), 1, 0, 1, 1)[0], c.colour);
        DisposeGWorld(world);
    }
}

// Y'CbCr pixels do not survive a trip through RGB exactly, so only what was drawn over changes.
TEST_F(DeviceContextTest, PixelsNobodyDrewOverKeepTheirExactBytes) {
    GWorldPtr world = MakeWorld(k422YpCbCr8PixelFormat, 4, 2);
    ASSERT_TRUE(world);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 8; ++i) Base(world)[y * Stride(world) + i] = static_cast<uint8_t>(37 * i + 11 * y + 60);
    const std::vector<uint8_t> before(Base(world), Base(world) + 2 * Stride(world));
    HDC dc = ContextOf(world);
    ASSERT_TRUE(dc);
    EXPECT_EQ(std::memcmp(Base(world), before.data(), before.size()), 0);
    Draw(dc, 0, 1, {0xFFFFFFFF, 0xFFFFFFFF});
    // Row 0 as it was; the first pair of row 1 white (Y 235, neutral chroma).
    EXPECT_EQ(std::memcmp(Base(world), before.data(), static_cast<size_t>(Stride(world))), 0);
    const uint8_t* drawn = Base(world) + Stride(world);
    EXPECT_EQ(drawn[1], 235);
    EXPECT_EQ(drawn[3], 235);
    EXPECT_EQ(std::memcmp(drawn + 4, before.data() + Stride(world) + 4, 4), 0);
    DisposeGWorld(world);
}

}  // namespace
}  // namespace qtml_test
