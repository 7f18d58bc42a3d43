// Bounds, duplicating, drawing one world into another, scaling, and the current port.
#include <cstring>
#include <vector>

#include "plugin_fixture.h"

namespace gworld_test {
namespace {

using Drawing = PluginTest;

// Pixel (x, y) of a 32-bit world as A R G B bytes read big-endian.
uint32_t PixelAt(const uint8_t* base, int32_t stride, int x, int y) {
    // The stride is in bytes and may exceed 4 * width, so a row's start must come from it and not
    // from the width.
    const uint8_t* p = base + y * stride + 4 * x;
    // Joining single bytes keeps the result independent of the machine's byte order, which reading
    // a whole uint32_t would not.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The inverse of PixelAt: Pattern(2, 1) is 0xFF00210B and is stored as the bytes FF 00 21 0B.
// There is no bounds check, so x and y must lie inside the world.
void PutPixel(uint8_t* base, int32_t stride, int x, int y, uint32_t argb) {
    uint8_t* p = base + y * stride + 4 * x;
    p[0] = static_cast<uint8_t>(argb >> 24);
    p[1] = static_cast<uint8_t>(argb >> 16);
    p[2] = static_cast<uint8_t>(argb >> 8);
    p[3] = static_cast<uint8_t>(argb);
}

// A distinct opaque colour for every pixel.
uint32_t Pattern(int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x * 16 + 1) << 8 | static_cast<uint32_t>(y * 8 + 3); }

// Patterned writes known pixels straight into a world's memory, and Pixel and Pixels read them
// back the same way, so the drawing calls under test are not needed to prepare or judge a result.
class DrawingWithWorlds : public PluginTest {
protected:
    // Green follows x and blue follows y, so a shifted, mirrored or transposed copy does not
    // match. The layout is that of a 32-bit world, the depth these helpers rely on.
    Object Patterned(int32_t width, int32_t height) {
        Object object = WithWorld(width, height);
        auto* base = static_cast<uint8_t*>(Call(object, "DataPtr").AsPtr());
        const int32_t stride = GetInt(object, "RowBytes");
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) PutPixel(base, stride, x, y, Pattern(x, y));
        return object;
    }
    uint32_t Pixel(const Object& object, int x, int y) {
        // Address and stride are fetched anew for each pixel, so the answer follows the world the
        // object holds now, even after its Handle has been changed.
        return PixelAt(static_cast<const uint8_t*>(Call(object, "DataPtr").AsPtr()), GetInt(object, "RowBytes"), x, y);
    }
    // Every pixel, row by row: what a draw that must change nothing is compared against.
    std::vector<uint32_t> Pixels(const Object& object) {
        // The size comes from the object itself. Two snapshots therefore differ when the number of
        // pixels changes as well as when a colour does, and an object without a world gives an
        // empty list.
        std::vector<uint32_t> pixels;
        for (int y = 0; y < GetInt(object, "Height"); ++y)
            for (int x = 0; x < GetInt(object, "Width"); ++x) pixels.push_back(Pixel(object, x, y));
        return pixels;
    }
};

TEST_F(Drawing, BoundsOfAnEmptyObjectAndOfANewWorld) {
    const char* properties[] = {"Width", "Height", "Left", "Top", "Right", "Bottom"};
    {
        Object empty = New();
        for (const char* property : properties) EXPECT_EQ(GetInt(empty, property), 0) << property;
        Object object = WithWorld(10, 5);
        const int32_t expected[] = {10, 5, 0, 0, 10, 5};
        // The two arrays are paired by position, so a property added to one needs its value at the
        // same place in the other.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(GetInt(object, properties[i]), expected[i]) << properties[i];
        // Read-only: the studio refuses to write them.
        EXPECT_FALSE(host_.Set(object, "Width", Int(3)).ok());
    }
    ExpectNothingLeft();
}

TEST_F(DrawingWithWorlds, CloneMakesAnOwned32BitCopy) {
    const std::pair<int32_t, int32_t> port = CurrentPort();
    {
        // An 8-bit source makes the 32-bit check below meaningful: the clone has to convert the
        // pixels, not merely repeat the source's depth.
        Object source = WithWorld(6, 4, 8);
        // Both fields get values other than their defaults so that the checks can tell what is
        // carried over. The clone must show 1024 and 0, not 7 and 9, and the source's own
        // Lasterror must be cleared by the successful call.
        Set(source, "Quality", Int(7));
        Set(source, "Lasterror", Int(9));
        Object clone = Call(source, "Clone").AsObject();
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone.class_name(), "GWorldWQZ");
        EXPECT_EQ(GetInt(clone, "PixelDepth"), 32);
        EXPECT_EQ(GetInt(clone, "Width"), 6);
        EXPECT_EQ(GetInt(clone, "Height"), 4);
        EXPECT_TRUE(GetBool(clone, "Release"));
        EXPECT_EQ(GetInt(clone, "Quality"), 1024);
        EXPECT_EQ(GetInt(clone, "Lasterror"), 0);
        EXPECT_EQ(GetInt(source, "Lasterror"), 0);
        EXPECT_NE(GetInt(source, "Handle"), 0);
        // (5, 3) is the last pixel of a 6 by 4 world, so the copy has to reach the far corner.
        EXPECT_EQ(Pixel(clone, 5, 3), 0xFFFFFFFFu);  // the white of the 8-bit world
        EXPECT_EQ(CurrentPort(), port);

        Object empty = New();
        EXPECT_TRUE(Call(empty, "Clone").is_nil());
        EXPECT_EQ(GetInt(empty, "Lasterror"), -1);
    }
    ExpectNothingLeft();
}

// A host that cannot make objects for the plug-in.
class DrawingWithoutNewInstances : public PluginTest {
protected:
    DrawingWithoutNewInstances() : PluginTest(WithoutNewInstance()) {}
    static studio::HostProfile WithoutNewInstance() {
        studio::HostProfile profile;
        // With this entry absent the plug-in can still copy the world but gets no object to put it
        // in, the one state in which the copy has no owner.
        profile.missing_entries = {"PluginNewInstance"};
        return profile;
    }
};

TEST_F(DrawingWithoutNewInstances, CloneGivesBackTheCopyWhenTheHostMakesNoObject) {
    {
        Object source = WithWorld(6, 4);
        EXPECT_TRUE(Call(source, "Clone").is_nil());
        // The copying itself worked, so Lasterror is 0 although the result is nil; a caller has to
        // test the result too.
        EXPECT_EQ(GetInt(source, "Lasterror"), 0);
        // The one extra world is the source. A count of two would mean that the copy had been left
        // behind.
        EXPECT_EQ(EngineCounters().worlds, worlds_before_ + 1);
    }
    ExpectNothingLeft();
}

TEST_F(DrawingWithWorlds, CloneHandlesBelongToTheCaller) {
    {
        Object source = Patterned(3, 2);
        // The result is a bare handle that no object holds, so closing or destroying the source
        // does not dispose of it.
        const int32_t first = Call(source, "CloneHandle").AsInteger();
        const int32_t second = Call(source, "CloneHandle").AsInteger();
        EXPECT_NE(first, 0);
        EXPECT_NE(first, second);
        Call(source, "Close");
        // The source's world is gone and the two clones remain.
        EXPECT_EQ(EngineCounters().worlds, worlds_before_ + 2);
        for (int32_t handle : {first, second}) {
            // Setting Handle and then Release to true hands the world to this object, which
            // disposes of it at the end of the pass. Without that both clones would still exist at
            // ExpectNothingLeft.
            Object owner = New();
            Set(owner, "Handle", Int(handle));
            Set(owner, "Release", Bool(true));
            EXPECT_EQ(Pixel(owner, 2, 1), Pattern(2, 1));
        }
        Object empty = New();
        EXPECT_EQ(Call(empty, "CloneHandle").AsInteger(), 0);
        EXPECT_EQ(GetInt(empty, "Lasterror"), -1);
    }
    ExpectNothingLeft();
}

TEST_F(DrawingWithWorlds, DrawGWorldCopiesAndScalesRectangles) {
    const std::pair<int32_t, int32_t> port = CurrentPort();
    {
        Object source = Patterned(10, 10);
        Object same = WithWorld(10, 10);
        // The object called is the target. After the source world come two rectangles, each as
        // left, top, width and height: first the part to read, then the place to write.
        Call(same, "DrawGWorld", {source, Int(0), Int(0), Int(10), Int(10), Int(0), Int(0), Int(10), Int(10)});
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) ASSERT_EQ(Pixel(same, x, y), Pattern(x, y)) << x << "," << y;

        Object doubled = WithWorld(30, 30);
        Call(doubled, "DrawGWorld", {source, Int(0), Int(0), Int(10), Int(10), Int(5), Int(5), Int(20), Int(20)});
        // Each source pixel fills a 2 by 2 block. Column 12 of the target is x = 7 here and must
        // show source column 3.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) ASSERT_EQ(Pixel(doubled, x + 5, y + 5), Pattern(x / 2, y / 2)) << x << "," << y;
        // The drawn area covers 5 to 24 on both axes, so (4, 4) and (25, 25) lie just outside it
        // and must keep their white.
        EXPECT_EQ(Pixel(doubled, 4, 4), 0xFFFFFFFFu);
        EXPECT_EQ(Pixel(doubled, 25, 25), 0xFFFFFFFFu);
        EXPECT_EQ(CurrentPort(), port);
        EXPECT_EQ(GetInt(doubled, "Lasterror"), 0);

        // Without a world on either side nothing is drawn and nothing is raised.
        Object blank = WithWorld(10, 10);
        const std::vector<uint32_t> white = Pixels(blank);
        const std::vector<uint32_t> source_pixels = Pixels(source);
        Object empty = New();
        Call(empty, "DrawGWorld", {source, Int(0), Int(0), Int(10), Int(10), Int(0), Int(0), Int(10), Int(10)});
        EXPECT_EQ(Pixels(source), source_pixels);
        Call(blank, "DrawGWorld", {empty, Int(0), Int(0), Int(10), Int(10), Int(0), Int(0), Int(10), Int(10)});
        EXPECT_EQ(Pixels(blank), white);
        // Sides that overflow 32 bits wrap into an empty source rectangle, which draws nothing.
        Call(blank, "DrawGWorld",
             {source, Int(INT32_MAX), Int(INT32_MAX), Int(INT32_MAX), Int(2), Int(0), Int(0), Int(10), Int(10)});
        // INT32_MAX + INT32_MAX wraps to -2 and INT32_MAX + 2 to -2147483647. Both far edges end
        // up before the near ones, so the rectangle is empty.
        EXPECT_EQ(Pixels(blank), white);

        // A nil argument raises, whereas an object that merely has no world, as above, is passed
        // over in silence.
        const studio::HostException raised =
            CallRaising(blank, "DrawGWorld", {Value(), Int(0), Int(0), Int(1), Int(1), Int(0), Int(0), Int(1), Int(1)});
        EXPECT_EQ(raised.class_name, "NilObjectException");
        EXPECT_EQ(raised.message, "gworld is nil");
        EXPECT_EQ(Pixels(blank), white);
    }
    ExpectNothingLeft();
}

TEST_F(DrawingWithWorlds, ScaleFillsTheWholeTarget) {
    {
        Object source = Patterned(10, 10);
        Object target = WithWorld(40, 20);
        // The direction is the reverse of DrawGWorld: the object called is the source and the
        // argument is the target.
        Call(source, "Scale", {target, Int(0)});
        EXPECT_EQ(GetInt(source, "Lasterror"), 0);
        // 40 / 10 and 20 / 10 give blocks 4 wide and 2 high, so target pixel (39, 19) must show
        // source pixel (9, 9).
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) ASSERT_EQ(Pixel(target, x, y), Pattern(x / 4, y / 2)) << x << "," << y;

        Object empty = New();
        // The 5 is a marker: when Scale fails, the error belongs to the object called, and the
        // target's own Lasterror must stay as it was.
        Set(target, "Lasterror", Int(5));
        const std::vector<uint32_t> scaled = Pixels(target);
        const std::vector<uint32_t> source_pixels = Pixels(source);
        Call(source, "Scale", {empty, Int(0)});
        EXPECT_EQ(GetInt(source, "Lasterror"), -1);
        EXPECT_EQ(Pixels(source), source_pixels);
        Call(empty, "Scale", {target, Int(0)});
        EXPECT_EQ(GetInt(empty, "Lasterror"), -1);
        EXPECT_EQ(GetInt(target, "Lasterror"), 5);
        EXPECT_EQ(Pixels(target), scaled);

        // The 3 has to survive, which shows that the nil check comes before Lasterror is cleared
        // or set.
        Set(source, "Lasterror", Int(3));
        const studio::HostException raised = CallRaising(source, "Scale", {Value(), Int(0)});
        EXPECT_EQ(raised.class_name, "NilObjectException");
        EXPECT_EQ(raised.message, "target is nil");
        EXPECT_EQ(GetInt(source, "Lasterror"), 3);
        EXPECT_EQ(Pixels(source), source_pixels);
    }
    ExpectNothingLeft();
}

TEST_F(Drawing, SetGWorldAndGetGWorldMoveTheCurrentPort) {
    const std::pair<int32_t, int32_t> screen = CurrentPort();
    EXPECT_NE(screen.first, 0);
    {
        Object object = WithWorld(2, 2);
        Object empty = New();
        // Without a world the call changes nothing, so the current port stays usable.
        Call(empty, "SetGWorld");
        EXPECT_EQ(CurrentPort(), screen);
        Call(object, "SetGWorld");
        EXPECT_EQ(CurrentPort().first, GetInt(object, "Handle"));
        // The shared form takes the saved pair and puts the screen back. This has to happen before
        // the block ends, because the world that is current until then is disposed of there.
        std::vector<Value> args{Int(screen.first), Int(screen.second)};
        ASSERT_TRUE(host_.CallShared("GWorldWQZ", "SetGWorld", args).ok());
        EXPECT_EQ(CurrentPort(), screen);
    }
    ExpectNothingLeft();
}

TEST_F(DrawingWithWorlds, DrawIntoGraphicsOnlyChecksItsArguments) {
    {
        Object object = Patterned(2, 2);
        const std::vector<uint32_t> before = Pixels(object);
        Object empty = New();
        Object graphics = host_.NewInstance("graphics").value();
        std::vector<Value> rect{Int(0), Int(0), Int(1), Int(1), Int(0), Int(0), Int(1), Int(1)};
        // The method is called with the graphics object alone or with eight rectangle numbers
        // after it, nine values in all.
        std::vector<Value> nine{graphics};
        nine.insert(nine.end(), rect.begin(), rect.end());
        Call(object, "DrawIntoGraphics", nine);
        Call(object, "DrawIntoGraphics", {graphics});
        // With nine arguments an object without a world is accepted quietly; with one argument the
        // same object raises, as the last case below shows.
        Call(empty, "DrawIntoGraphics", nine);
        EXPECT_EQ(Pixels(object), before);

        struct Case {
            const Object* self;
            bool nil_graphics;
            bool one_argument;
            const char* message;
        };
        // The third case breaks both rules at once and fixes their order: the graphics argument is
        // checked before the world.
        const Case cases[] = {
            {&object, true, false, "graphics is nil"},
            {&object, true, true, "graphics is nil"},
            {&empty, true, true, "graphics is nil"},
            {&empty, false, true, "gworld is not initialized"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            std::vector<Value> args{c.nil_graphics ? Value() : Value(graphics)};
            if (!c.one_argument) args.insert(args.end(), rect.begin(), rect.end());
            const studio::HostException raised = CallRaising(*c.self, "DrawIntoGraphics", args);
            EXPECT_EQ(raised.class_name, "NilObjectException");
            EXPECT_EQ(raised.message, c.message);
        }
    }
    ExpectNothingLeft();
}

}  // namespace
}  // namespace gworld_test
