// Making worlds by depth, by pixel format and over caller memory.
#include <cstring>

#include "plugin_fixture.h"

namespace gworld_test {
namespace {

using Creation = PluginTest;

// The double dereference follows a handle, a pointer to a master pointer. Neither the handle nor
// the world is checked here, so a caller must pass the Handle of an object that holds a world and
// keep that object alive for as long as it uses the reference.
const PixMap& PixelMapOf(int32_t handle) { return **WorldOf(handle)->portPixMap; }

TEST_F(Creation, DepthsMapToQuickTimeDepths) {
    struct Case {
        int32_t depth, pixel_depth;
    };
    // Depth 1 is the one request that is not kept as given: it yields a 2-bit world, the same as
    // depth 2.
    const Case cases[] = {{1, 2}, {2, 2}, {4, 4}, {8, 8}, {16, 16}, {24, 24}, {32, 32}};
    for (const char* method : {"NewGWorld", "NewGWorldGray"}) {
        for (Case c : cases) {
            SCOPED_TRACE(std::string(method) + " depth " + std::to_string(c.depth));
            {
                // The inner braces end the object's life before ExpectNothingLeft runs, so a world
                // that the object still owns is not counted as left over.
                Object object = New();
                ASSERT_TRUE(Call(object, method, {Int(10), Int(5), Int(c.depth)}).AsBoolean());
                EXPECT_EQ(GetInt(object, "PixelDepth"), c.pixel_depth);
                EXPECT_EQ(GetInt(object, "Width"), 10);
                EXPECT_EQ(GetInt(object, "Height"), 5);
                EXPECT_EQ(GetInt(object, "Left"), 0);
                EXPECT_EQ(GetInt(object, "Top"), 0);
                EXPECT_TRUE(GetBool(object, "Release"));
                EXPECT_EQ(GetInt(object, "Lasterror"), 0);
                EXPECT_EQ(EngineCounters().color_tables, 0);  // the fetched table was given back
            }
            ExpectNothingLeft();
        }
    }
}

TEST_F(Creation, GrayAndColourTablesDifferForIndexedDepths) {
    Object colour = New();
    Object gray = New();
    ASSERT_TRUE(Call(colour, "NewGWorld", {Int(2), Int(2), Int(4)}).AsBoolean());
    ASSERT_TRUE(Call(gray, "NewGWorldGray", {Int(2), Int(2), Int(4)}).AsBoolean());
    // Both references point into tables that belong to the worlds, so the two objects have to stay
    // open until the loop below is done.
    const ColorTable& colour_table = **PixelMapOf(GetInt(colour, "Handle")).pmTable;
    const ColorTable& gray_table = **PixelMapOf(GetInt(gray, "Handle")).pmTable;
    // ctSize holds the index of the last entry, not the number of entries: a 4-bit table has 16
    // colours, so it reads 15. That is also why the loop below runs up to and including ctSize.
    ASSERT_EQ(gray_table.ctSize, 15);
    // A gray ramp has equal components in every entry; the colour set does not.
    bool colour_is_gray = true;
    for (int i = 0; i <= colour_table.ctSize; ++i) {
        const RGBColor& rgb = colour_table.ctTable[i].rgb;
        // One entry with unequal components clears the flag for good, since &= cannot set it
        // again. The colour table may therefore hold some grays, while the gray table is checked
        // entry by entry.
        colour_is_gray &= rgb.red == rgb.green && rgb.green == rgb.blue;
        const RGBColor& gray_rgb = gray_table.ctTable[i].rgb;
        EXPECT_TRUE(gray_rgb.red == gray_rgb.green && gray_rgb.green == gray_rgb.blue) << i;
    }
    EXPECT_FALSE(colour_is_gray);
}

TEST_F(Creation, RefusesBadSizesAndDepthsWithoutAskingQuickTime) {
    struct Case {
        const char* label;
        int32_t width, height, depth;
    };
    // 32768 is one more than a signed 16-bit coordinate can hold. 0x10001 would become 1 if it
    // were cut to 16 bits, so that row catches a range check made after narrowing. The depth rows
    // cover values between, below and above the accepted ones, and a negative one whose magnitude
    // would be valid.
    const Case cases[] = {
        {"zero width", 0, 5, 32},       {"zero height", 5, 0, 32},     {"negative height", 5, -1, 32},
        {"too wide", 32768, 1, 32},     {"too high", 1, 32768, 8},     {"huge", 0x10001, 0x10001, 32},
        {"depth 3", 10, 5, 3},          {"depth 0", 10, 5, 0},         {"depth 64", 10, 5, 64},
        {"depth -32", 10, 5, -32},
    };
    for (const char* method : {"NewGWorld", "NewGWorldGray"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(method) + " " + c.label);
            {
                // Starting with a world shows that a refused call still gives up the old one. The
                // counters are read after that world exists, so the comparisons below measure the
                // refused call alone.
                Object object = WithWorld(4, 4);
                const QTMLEngineCounters before = EngineCounters();
                EXPECT_FALSE(Call(object, method, {Int(c.width), Int(c.height), Int(c.depth)}).AsBoolean());
                EXPECT_EQ(GetInt(object, "Handle"), 0);
                EXPECT_EQ(GetInt(object, "Lasterror"), -1);
                EXPECT_EQ(EngineCounters().worlds, before.worlds - 1);  // the old world went, no new one came
                // An unchanged allocation count shows that the arguments were turned down before
                // the engine was asked for memory.
                EXPECT_EQ(EngineCounters().allocations, before.allocations);
            }
            ExpectNothingLeft();
        }
    }
}

TEST_F(Creation, LargestSidesAreAccepted) {
    {
        Object object = New();
        // 32767 is the largest signed 16-bit value, one below the sizes refused above. The second
        // call reuses the object, so it also has to dispose of the first world, or
        // ExpectNothingLeft would find it.
        EXPECT_TRUE(Call(object, "NewGWorld", {Int(32767), Int(2), Int(8)}).AsBoolean());
        EXPECT_EQ(GetInt(object, "Width"), 32767);
        EXPECT_TRUE(Call(object, "NewGWorld", {Int(3), Int(32767), Int(1)}).AsBoolean());
        EXPECT_EQ(GetInt(object, "Height"), 32767);
    }
    ExpectNothingLeft();
}

TEST_F(Creation, TablesAreGivenBackWhenQuickTimeFails) {
    // Each pass lets one more allocation succeed before the failure, which moves the failure
    // through the successive steps of creation. With enough successes the call may work, so the
    // result is examined rather than asserted.
    for (int32_t successes = 0; successes < 6; ++successes) {
        SCOPED_TRACE(successes);
        {
            Object object = New();
            EngineFailAllocationAfter(successes);
            const bool made = Call(object, "NewGWorld", {Int(20), Int(20), Int(8)}).AsBoolean();
            // Failure injection is switched off before the checks and the object's destruction, so
            // that neither runs under it.
            EngineFailAllocationAfter(-1);
            // This holds whether or not a world was made: the table is needed only during creation
            // and must be returned on every way out.
            EXPECT_EQ(EngineCounters().color_tables, 0);
            if (!made) {
                EXPECT_EQ(GetInt(object, "Handle"), 0);
                EXPECT_NE(GetInt(object, "Lasterror"), 0);
            }
        }
        ExpectNothingLeft();
    }
}

TEST_F(Creation, IndexedDepthsFailWhenTheColourTableCannotBeMade) {
    for (const char* method : {"NewGWorld", "NewGWorldGray"}) {
        // These are the depths that need a colour table; 16, 24 and 32 store colours directly in
        // the pixels.
        for (int32_t depth : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::string(method) + " depth " + std::to_string(depth));
            {
                // The old world is there to be lost: after the failed call the world count is back
                // at worlds_before_, not one above it.
                Object object = WithWorld(4, 4);
                EngineFailAllocationAfter(0);  // the table's handle
                EXPECT_FALSE(Call(object, method, {Int(10), Int(5), Int(depth)}).AsBoolean());
                EngineFailAllocationAfter(-1);
                EXPECT_EQ(GetInt(object, "Handle"), 0);
                // The engine's own code is passed on here, unlike the -1 stored when bad sizes or
                // depths are refused.
                EXPECT_EQ(GetInt(object, "Lasterror"), memFullErr);
                EXPECT_EQ(EngineCounters().worlds, worlds_before_);
            }
            ExpectNothingLeft();
        }
    }
}

TEST_F(Creation, PixelFormatStringsBecomeFourCharacterCodes) {
    struct Case {
        const char* text;
        OSType code;
    };
    // The first character lands in the highest byte: B, G, R, A are 0x42, 0x47, 0x52, 0x41, giving
    // 0x42475241. BGRAX gives the same code because characters after the fourth are ignored.
    const Case cases[] = {
        {"BGRA", 0x42475241}, {"BGRAX", 0x42475241}, {"2vuy", k2vuyPixelFormat}, {"b16g", k16GrayPixelFormat},
        {"cmyk", kCMYKPixelFormat}, {"24BG", k24BGRPixelFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        {
            Object object = New();
            ASSERT_TRUE(Call(object, "NewGWorld", {Int(6), Int(3), host_.MakeString(c.text)}).AsBoolean());
            EXPECT_EQ(PixelMapOf(GetInt(object, "Handle")).pixelFormat, c.code);
            EXPECT_EQ(GetInt(object, "Lasterror"), 0);
        }
        ExpectNothingLeft();
    }
    // Codes QuickTime does not know come back as its result code.
    for (const char* text : {"", "ab", "zzzz"}) {
        SCOPED_TRACE(text);
        Object object = New();
        EXPECT_FALSE(Call(object, "NewGWorld", {Int(6), Int(3), host_.MakeString(text)}).AsBoolean());
        EXPECT_NE(GetInt(object, "Lasterror"), 0);
        // -1 is what the plug-in stores when it refuses a size or depth itself, so any other
        // nonzero value shows that the format got past that check and was turned down later.
        EXPECT_NE(GetInt(object, "Lasterror"), -1);
        EXPECT_EQ(GetInt(object, "Handle"), 0);
    }
}

TEST_F(Creation, ClearWhitePaintsAndRestoresThePort) {
    // Painting needs the new world to be the current port for a while, so the pair is saved here
    // and compared after each creation.
    const std::pair<int32_t, int32_t> port = CurrentPort();
    {
        Object object = WithWorld(7, 3, 32, true);
        EXPECT_EQ(CurrentPort(), port);
        const auto* pixels = static_cast<const uint8_t*>(Call(object, "DataPtr").AsPtr());
        // Rows are stepped by RowBytes because they may be padded; only the 7 * 4 = 28 bytes that
        // hold pixels have to be white.
        const int32_t stride = GetInt(object, "RowBytes");
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7 * 4; ++x) EXPECT_EQ(pixels[y * stride + x], 0xFF) << x << "," << y;

        // The contents of an unpainted world are not checked, only that making it leaves the port
        // alone.
        Object unpainted = WithWorld(7, 3, 32, false);
        EXPECT_EQ(CurrentPort(), port);
    }
    ExpectNothingLeft();
}

TEST_F(Creation, WorldOverCallerMemoryLeavesTheBufferToTheCaller) {
    // Four rows of 16 bytes plus 8 spare bytes. A row holds 3 * 4 = 12 bytes of pixels and a
    // 4-byte gap, and the 0x11 fill makes a write to the gap or the tail visible.
    std::vector<uint8_t> buffer(16 * 4 + 8, 0x11);
    {
        Object object = New();
        ASSERT_TRUE(Call(object, "NewGWorldWithBuffer",
                         {Int(3), Int(4), host_.MakeString("BGRA"), Value::Pointer(buffer.data()), Int(16)})
                        .AsBoolean());
        // Release covers the world only, not the pixels: Close disposes of the world, and the
        // buffer is read again afterwards.
        EXPECT_TRUE(GetBool(object, "Release"));
        EXPECT_EQ(Call(object, "DataPtr").AsPtr(), buffer.data());
        EXPECT_EQ(GetInt(object, "RowBytes"), 16);
        Call(object, "Close");
    }
    // White where the pixels are, the caller's bytes elsewhere; the buffer is still ours to use.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) EXPECT_EQ(buffer[y * 16 + x], x < 12 ? 0xFF : 0x11) << x << "," << y;
    }
    // Byte 64 is the first one after the last row, 4 * 16.
    EXPECT_EQ(buffer[64], 0x11);
    ExpectNothingLeft();

    Object object = New();
    EXPECT_FALSE(Call(object, "NewGWorldWithBuffer",
                      {Int(3), Int(4), host_.MakeString("BGRA"), Value::Pointer(nullptr), Int(16)})
                     .AsBoolean());
    EXPECT_NE(GetInt(object, "Lasterror"), 0);
    // A stride of 8 is shorter than the 12 bytes that three 32-bit pixels take, so the rows would
    // overlap.
    EXPECT_FALSE(Call(object, "NewGWorldWithBuffer",
                      {Int(3), Int(4), host_.MakeString("BGRA"), Value::Pointer(buffer.data()), Int(8)})
                     .AsBoolean());
    EXPECT_NE(GetInt(object, "Lasterror"), 0);
}

// Rows that would pass the end of the 32-bit address space are refused before the world is
// painted: the buffer here lies near its end and holds nothing, so a write would crash.
TEST_F(Creation, WorldOverCallerMemoryMustEndWithinTheAddressSpace) {
    std::vector<uint8_t> row(40);
    {
        Object object = New();
        // With five rows the last one starts 4 * 0x10000000 = 0x40000000 bytes further on, at
        // 0x130000000. Cut to 32 bits that is 0x30000000, which looks like an ordinary address, so
        // the sum has to be checked without wrapping.
        void* near_the_end = reinterpret_cast<void*>(uintptr_t{0xF0000000u});
        EXPECT_FALSE(Call(object, "NewGWorldWithBuffer",
                          {Int(10), Int(5), host_.MakeString("BGRA"), Value::Pointer(near_the_end), Int(0x10000000)})
                         .AsBoolean());
        EXPECT_EQ(GetInt(object, "Lasterror"), paramErr);
        EXPECT_EQ(GetInt(object, "Handle"), 0);
        // One row needs only its own bytes, whatever the stride.
        EXPECT_TRUE(Call(object, "NewGWorldWithBuffer",
                         {Int(10), Int(1), host_.MakeString("BGRA"), Value::Pointer(row.data()), Int(0x7FFFFFFF)})
                        .AsBoolean());
    }
    // The row is exactly 10 * 4 = 40 bytes long, so a white last byte shows that painting reached
    // its end.
    EXPECT_EQ(row[39], 0xFF);
    ExpectNothingLeft();
}

}  // namespace
}  // namespace gworld_test
