// NewGWorldPictureReference, NewGWorldFromPicture and DrawPicture through the plug-in file.
#include "picture_fixture.h"

namespace picture_test {
namespace {

using studio::PictureRequest;
using studio::PictureStorage;

// Runs the plug-in's three ways of taking a picture (borrowing its world, copying it into a new
// world, drawing it on an existing one) and checks the pixels, the object's Lasterror and Handle,
// and the host's reference and lock counts. The host is a desktop one with alpha unless a derived
// fixture passes a profile that lacks one entry. Objects live in an inner block so that their
// destructors have run before the closing check counts what is still held.
class FromPictureTest : public PictureTest {
protected:
    explicit FromPictureTest(studio::HostProfile profile = WithAlpha(Desktop())) : PictureTest(std::move(profile)) {}

    // Narrows the pointer to 32 bits by way of uintptr_t, to match the integer that the Handle
    // property gives.
    int32_t HandleOf(void* world) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(world)); }
};

TEST_F(FromPictureTest, APicturesOwnWorldIsBorrowedAndGivenBackOnce) {
    Object picture = FilledPicture(6, 4, 0xFF336699, PictureStorage::QuickTimeWorld);
    const int32_t picture_world = HandleOf(host_.PictureData(picture).value());
    {
        Object object = WithWorld(8, 8);
        Set(object, "Lasterror", Int(12));
        // Taken with both the picture's world and the object's own already counted, so a borrow
        // that disposes of the one and creates none lowers it by exactly one.
        const int32_t worlds = EngineCounters().worlds;
        ASSERT_TRUE(Call(object, "NewGWorldPictureReference", {picture}).AsBoolean());
        EXPECT_EQ(EngineCounters().worlds, worlds - 1);  // the owned world is gone
        EXPECT_EQ(GetInt(object, "Handle"), picture_world);
        EXPECT_FALSE(GetBool(object, "Release"));
        // Borrowing leaves Lasterror as it was; the 12 set above would show a reset to 0.
        EXPECT_EQ(GetInt(object, "Lasterror"), 12);
        EXPECT_EQ(GetInt(object, "Width"), 6);
        EXPECT_EQ(WorldPixel(object, 5, 3), 0xFF336699u);
        // One reference is the test's and the other the object's, which keeps the borrowed world
        // alive.
        EXPECT_EQ(host_.DescribePicture(picture)->references, 2);

        Call(object, "Close");
        EXPECT_EQ(host_.DescribePicture(picture)->references, 1);
        EXPECT_EQ(EngineCounters().worlds, worlds - 1);  // not disposed: still the picture's
        EXPECT_EQ(host_.ReadPicture(picture)->At(0, 0), 0xFF336699u);

        // Borrowed again and not closed, so that this time the object's destruction has to let go
        // of the picture.
        ASSERT_TRUE(Call(object, "NewGWorldPictureReference", {picture}).AsBoolean());
        EXPECT_EQ(host_.DescribePicture(picture)->references, 2);
    }
    // Destroying the object released the picture exactly once.
    const studio::PictureReport report = host_.DescribePicture(picture).value();
    EXPECT_EQ(report.references, 1);
    // One lock for each of the two successful borrows. Between calls the picture is held by its
    // reference.
    EXPECT_EQ(report.locks, 2);
    EXPECT_EQ(report.unlocks, 2);
    EXPECT_TRUE(host_.Live().faults.empty()) << host_.Live().ToString();
    // The picture was declared outside the block so that its counts could be read after the object
    // died; its last reference must go before the final check.
    picture = Object();
    ExpectAllGivenBack();
}

TEST_F(FromPictureTest, OnlyAPictureWithAWorldOfItsOwnCanBeBorrowed) {
    {
        Object object = WithWorld(4, 4);
        Set(object, "Lasterror", Int(3));
        // A nil picture still costs the object its 4 x 4 world: Handle falls to 0, while Lasterror
        // keeps its 3.
        EXPECT_FALSE(Call(object, "NewGWorldPictureReference", {Value()}).AsBoolean());
        EXPECT_EQ(GetInt(object, "Handle"), 0);
        EXPECT_EQ(GetInt(object, "Lasterror"), 3);

        for (PictureStorage storage : {PictureStorage::Bitmap, PictureStorage::GdiPlusBitmap, PictureStorage::HostRows}) {
            SCOPED_TRACE(studio::StorageName(storage));
            Object picture = FilledPicture(2, 2, 0xFF000000, storage);
            EXPECT_FALSE(Call(object, "NewGWorldPictureReference", {picture}).AsBoolean());
            EXPECT_EQ(GetInt(object, "Handle"), 0);
            const studio::PictureReport report = host_.DescribePicture(picture).value();
            // Finding out how the picture is stored takes one lock and one unlock, and a refusal
            // keeps no reference.
            EXPECT_EQ(report.references, 1);
            EXPECT_EQ(report.locks, 1);
            EXPECT_EQ(report.unlocks, 1);
        }
    }
    ExpectAllGivenBack();
}

TEST_F(FromPictureTest, APictureBecomesAWorldOfItsOwnDrawnOpaque) {
    {
        // 100 x 50: the left half opaque red, the right half half-transparent blue.
        Object picture = host_.NewPicture(100, 50).value();
        studio::PictureImage image = host_.ReadPicture(picture).value();
        for (int32_t y = 0; y < 50; ++y)
            for (int32_t x = 0; x < 100; ++x) image.argb[y * 100 + x] = x < 50 ? 0xFFFF0000 : 0x800000FF;
        ASSERT_TRUE(host_.WritePicture(picture, image));
        Object object = New();
        ASSERT_TRUE(Call(object, "NewGWorldFromPicture", {picture}).AsBoolean());
        EXPECT_EQ(GetInt(object, "Width"), 100);
        EXPECT_EQ(GetInt(object, "Height"), 50);
        EXPECT_EQ(GetInt(object, "PixelDepth"), 32);
        EXPECT_TRUE(GetBool(object, "Release"));
        EXPECT_EQ(GetInt(object, "Lasterror"), 0);
        // The corners, and columns 49 and 50 on either side of the colour seam, where a shift by
        // one pixel would show.
        for (int32_t y : {0, 49})
            for (int32_t x : {0, 49, 50, 99})
                EXPECT_EQ(WorldPixel(object, x, y), x < 50 ? 0xFFFF0000u : 0xFF0000FFu) << x << ", " << y;
        const studio::PictureReport report = host_.DescribePicture(picture).value();
        // The new world holds its own pixels, so no reference to the picture stays behind, unlike
        // after a borrow.
        EXPECT_EQ(report.references, 1);
        EXPECT_EQ(report.locks, report.unlocks);

        // Here nil does set Lasterror, to -1, and the world made by the call before is given up.
        EXPECT_FALSE(Call(object, "NewGWorldFromPicture", {Value()}).AsBoolean());
        EXPECT_EQ(GetInt(object, "Lasterror"), -1);
        EXPECT_EQ(GetInt(object, "Handle"), 0);

        // With 0 allocations allowed to succeed, the first one the engine tries fails.
        gworld_test::EngineFailAllocationAfter(0);
        EXPECT_FALSE(Call(object, "NewGWorldFromPicture", {picture}).AsBoolean());
        EXPECT_EQ(GetInt(object, "Lasterror"), memFullErr);
        EXPECT_EQ(GetInt(object, "Handle"), 0);
        // The failing path has to unlock the picture too.
        EXPECT_EQ(host_.DescribePicture(picture)->locks, host_.DescribePicture(picture)->unlocks);
    }
    ExpectAllGivenBack();
}

// A default host profile in which the one named entry cannot be found.
studio::HostProfile Without(const char* entry) {
    studio::HostProfile profile;
    profile.missing_entries = {entry};
    return profile;
}

class HostThatDrawsNothingTest : public PictureTest {
protected:
    HostThatDrawsNothingTest() : PictureTest(Without("drawPicturePrimitive")) {}
};

// The call succeeds although nothing is drawn. White pixels show that the world is erased first,
// and the green picture would give away any drawing.
TEST_F(HostThatDrawsNothingTest, TheNewWorldIsWhiteUnderThePicture) {
    {
        Object picture = FilledPicture(4, 2, 0xFF00FF00);
        Object object = New();
        ASSERT_TRUE(Call(object, "NewGWorldFromPicture", {picture}).AsBoolean());
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(WorldPixel(object, x, y), 0xFFFFFFFFu);
    }
    ExpectAllGivenBack();
}

class HostThatDescribesNothingTest : public PictureTest {
protected:
    HostThatDescribesNothingTest() : PictureTest(Without("lockPictureDescription")) {}
};

// The description starts cleared, so nothing undefined is handed on.
TEST_F(HostThatDescribesNothingTest, NeitherMemberTakesAnything) {
    {
        // The one storage that can be borrowed, so the refusal comes from the missing description
        // and not from the kind of picture.
        Object picture = FilledPicture(4, 2, 0xFF00FF00, PictureStorage::QuickTimeWorld);
        Object object = New();
        EXPECT_FALSE(Call(object, "NewGWorldPictureReference", {picture}).AsBoolean());
        EXPECT_FALSE(Call(object, "NewGWorldFromPicture", {picture}).AsBoolean());
        EXPECT_EQ(GetInt(object, "Lasterror"), paramErr);  // an empty rectangle
        EXPECT_EQ(GetInt(object, "Handle"), 0);
        EXPECT_EQ(host_.DescribePicture(picture)->references, 1);
    }
    // The unlocks without a lock are this host's to notice; nothing else is held.
    EXPECT_EQ(host_.Live().faults.size(), 2u) << host_.Live().ToString();
    ExpectPlatformGivenBack();
}

TEST_F(FromPictureTest, DrawPictureFillsTheRectangleClippedToTheWorld) {
    struct Case {
        int32_t left, top, width, height;
    };
    const Case cases[] = {
        {10, 20, 30, 40},   // top 20, left 10, bottom 60, right 40
        {-10, -5, 30, 20},  // partly above and left of the world
        {90, 70, 30, 40},   // partly below and right of it
        {200, 0, 5, 5},     // wholly outside
    };
    {
        // A single colour, so stretching 3 x 4 pixels to any size cannot change the expected
        // values.
        Object picture = FilledPicture(3, 4, 0xFFFF0000);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.left << ", " << c.top << ", " << c.width << ", " << c.height);
            Object object = WithWorld(100, 80);
            Set(object, "Lasterror", Int(9));
            const auto port = CurrentPort();
            Call(object, "DrawPicture", {picture, Int(c.left), Int(c.top), Int(c.width), Int(c.height), Bool(false)});
            for (int32_t y = 0; y < 80; ++y)
                for (int32_t x = 0; x < 100; ++x) {
                    // Right and bottom edges are exclusive: {10, 20, 30, 40} covers columns 10 to
                    // 39 and rows 20 to 59, and {-10, -5, 30, 20} leaves columns 0 to 19 and rows
                    // 0 to 14.
                    const bool inside = x >= c.left && x < c.left + c.width && y >= c.top && y < c.top + c.height;
                    ASSERT_EQ(WorldPixel(object, x, y), inside ? 0xFFFF0000u : 0xFFFFFFFFu) << x << ", " << y;
                }
            EXPECT_EQ(CurrentPort(), port);
            EXPECT_EQ(GetInt(object, "Lasterror"), 9);
            EXPECT_TRUE(GetBool(object, "Release"));
        }
    }
    ExpectAllGivenBack();
}

// Alpha 0x80 over white leaves 127 of 255 in red and green, hence 0xFF7F7FFF. Without the flag the
// colour is stored unblended and made opaque.
TEST_F(FromPictureTest, TheTransparencyFlagComposites) {
    {
        Object picture = FilledPicture(2, 2, 0x800000FF);
        for (bool transparent : {false, true}) {
            SCOPED_TRACE(transparent);
            Object object = WithWorld(2, 2);
            Call(object, "DrawPicture", {picture, Int(0), Int(0), Int(2), Int(2), Bool(transparent)});
            EXPECT_EQ(host_.PictureRequests().back().entry, PictureRequest::Entry::Draw);
            EXPECT_EQ(host_.PictureRequests().back().kind, transparent ? 1 : 0);
            // Half-transparent blue over white, or blue replacing it.
            EXPECT_EQ(WorldPixel(object, 1, 1), transparent ? 0xFF7F7FFFu : 0xFF0000FFu);
        }
    }
    ExpectAllGivenBack();
}

TEST_F(FromPictureTest, DrawPictureRestoresThePortAndNeedsAPictureAndAWorld) {
    {
        Object picture = FilledPicture(1, 1, 0xFF000000);
        Object object = WithWorld(3, 3);
        Object other = WithWorld(1, 1);
        const auto port = CurrentPort();
        // A host that leaves another port current after drawing.
        const GWorldPtr other_world = gworld_test::WorldOf(GetInt(other, "Handle"));
        host_.SetDrawHook([other_world] { SetGWorld(other_world, nullptr); });
        Call(object, "DrawPicture", {picture, Int(0), Int(0), Int(1), Int(1), Bool(false)});
        EXPECT_EQ(WorldPixel(object, 0, 0), 0xFF000000u);
        EXPECT_EQ(CurrentPort(), port);
        // Removed so that the calls below are not affected by the port switch.
        host_.SetDrawHook({});

        const studio::HostException raised =
            CallRaising(object, "DrawPicture", {Value(), Int(0), Int(0), Int(3), Int(3), Bool(false)});
        EXPECT_EQ(raised.class_name, "NilObjectException");
        EXPECT_EQ(raised.message, "picture is nil");
        // The first draw covered only (0, 0), so white here means the raising call painted
        // nothing.
        EXPECT_EQ(WorldPixel(object, 1, 1), 0xFFFFFFFFu);

        // An object without a world must not ask the host to draw at all, so the request count
        // stays put.
        const size_t requests = host_.PictureRequests().size();
        Object empty = New();
        Call(empty, "DrawPicture", {picture, Int(0), Int(0), Int(1), Int(1), Bool(false)});
        EXPECT_EQ(host_.PictureRequests().size(), requests);
    }
    ExpectAllGivenBack();
}

}  // namespace
}  // namespace picture_test
