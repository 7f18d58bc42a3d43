#include <wqz_win32.h>

#include <cstring>

#include "engine_access.h"

namespace qtml_test {
namespace {

class DeviceContextTest : public EngineTest {};

win32::PixelSurface SurfaceOf(GWorldPtr world) {
    win32::PixelSurface surface;
    EXPECT_TRUE(win32::GetDCSurface(static_cast<HDC>(GetPortHDC(world)), &surface));
    return surface;
}

TEST_F(DeviceContextTest, AWorldsContextDrawsInPortCoordinatesOverItsOwnPixels) {
    const int64_t contexts_before = win32::GetObjectStats().device_contexts;
    GWorldPtr world = MakeWorld(k32ARGBPixelFormat, 4, 3, 2, 3);
    ASSERT_TRUE(world);
    void* context = GetPortHDC(world);
    ASSERT_TRUE(context);
    EXPECT_EQ(GetPortHDC(world), context);  // the port's own, not a new one per call
    EXPECT_EQ(win32::GetObjectStats().device_contexts, contexts_before + 1);
    const win32::PixelSurface surface = SurfaceOf(world);
    EXPECT_EQ(surface.width, 4);
    EXPECT_EQ(surface.height, 3);
    EXPECT_EQ(surface.origin_x, 3);
    EXPECT_EQ(surface.origin_y, 2);

    Paint(world, whiteColor);
    Paint(world, 0xFF0000, MakeRect(3, 4, 4, 6));  // pixels 1 and 2 of row 1
    uint32_t row[4];
    surface.read_row(surface.owner, 1, 0, 4, row);
    EXPECT_EQ(row[0], 0xFFFFFFFFu);
    EXPECT_EQ(row[1], 0xFFFF0000u);
    EXPECT_EQ(row[2], 0xFFFF0000u);
    const uint32_t written[2] = {0x80102030, 0x00405060};
    surface.write_row(surface.owner, 2, 2, 2, written);
    const uint8_t expected[8] = {0x80, 0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60};
    EXPECT_EQ(std::memcmp(Base(world) + 2 * Stride(world) + 8, expected, 8), 0);

    DisposeGWorld(world);
    EXPECT_EQ(win32::GetObjectStats().device_contexts, contexts_before);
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
        const win32::PixelSurface surface = SurfaceOf(world);
        surface.write_row(surface.owner, 0, 1, 1, &c.colour);
        EXPECT_EQ(std::memcmp(Base(world) + c.bytes.size(), c.bytes.data(), c.bytes.size()), 0);
        uint32_t back = 0;
        surface.read_row(surface.owner, 0, 1, 1, &back);
        EXPECT_EQ(back, c.colour);
        DisposeGWorld(world);
    }
}

}  // namespace
}  // namespace qtml_test
