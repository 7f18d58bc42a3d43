// CopyPicture through the plug-in file, in every storage form the host keeps pictures in.
#include <cstdlib>

#include "picture_fixture.h"
#include "translucent_image.h"

namespace picture_test {
namespace {

// One way the host can store a picture, with the exact bytes expected for three pixels of
// different alpha. No entry in the table raises the tolerance, so colours must come back unchanged
// in every layout.
struct LayoutCase {
    const char* name;
    studio::HostProfile profile;
    studio::PictureStorage storage;
    // What the QuickDraw pixels FF 11 22 33, 01 11 22 33 and 80 11 22 33 become.
    std::vector<std::vector<uint8_t>> stored;
    // How far a colour of a translucent pixel may come back from where it went.
    int colour_tolerance = 0;
};

// By name: printed as bytes, the record's padding would be read uninitialised.
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

// These pixels have no room for alpha, so all three sample pixels end up as the same three bytes.
studio::HostProfile With24BitBitmaps() {
    studio::HostProfile profile;
    profile.pictures.bitmap_bits = 24;
    return profile;
}

// Leaves only one way to lock the bits: premultiplied is refused in every mode and straight ARGB
// for writing alone, so the attempt to read and write straight ARGB is the one that succeeds.
studio::HostProfile GdiPlusLockedReadWrite() {
    studio::HostProfile profile = WithAlpha(Desktop());
    profile.pictures.lock_rules = {{PixelFormat32bppPARGB, 0, InvalidParameter},
                                   {PixelFormat32bppARGB, ImageLockModeWrite, InvalidParameter}};
    return profile;
}

// Must stay above kLayouts, which copies these values while it is being initialised; objects at
// this level are initialised in the order they are defined.
const std::vector<uint8_t> kBgra[] = {{0x33, 0x22, 0x11, 0xFF}, {0x33, 0x22, 0x11, 0x01}, {0x33, 0x22, 0x11, 0x80}};

// Host rows keep half of the alpha, rounded down: 0xFF becomes 0x7F, 0x01 becomes 0x00 and 0x80
// becomes 0x40. The other 32-bit layouts keep alpha whole, and none of them premultiplies the
// colour.
const LayoutCase kLayouts[] = {
    {"Bitmap32", Desktop(), studio::PictureStorage::Bitmap, {kBgra[0], kBgra[1], kBgra[2]}},
    {"Bitmap24", With24BitBitmaps(), studio::PictureStorage::Bitmap,
     {{0x33, 0x22, 0x11}, {0x33, 0x22, 0x11}, {0x33, 0x22, 0x11}}},
    // The studio's GDI+ bitmaps keep straight ARGB, and are locked so.
    {"GdiPlus32", WithAlpha(Desktop()), studio::PictureStorage::GdiPlusBitmap, {kBgra[0], kBgra[1], kBgra[2]}},
    {"GdiPlus32LockedReadWrite", GdiPlusLockedReadWrite(), studio::PictureStorage::GdiPlusBitmap,
     {kBgra[0], kBgra[1], kBgra[2]}},
    {"HostRows32", Console(), studio::PictureStorage::HostRows,
     {{0x33, 0x22, 0x11, 0x7F}, {0x33, 0x22, 0x11, 0x00}, {0x33, 0x22, 0x11, 0x40}}},
};

class CopyPictureLayouts : public PictureTest, public ::testing::WithParamInterface<LayoutCase> {
protected:
    // The parameter is already set when GoogleTest constructs the fixture, so the host can be
    // created with the case's profile.
    CopyPictureLayouts() : PictureTest(GetParam().profile) {}
};

TEST_P(CopyPictureLayouts, PixelsArriveInTheLayoutsByteOrder) {
    const LayoutCase& c = GetParam();
    // Only a case with lock rules depends on the GDI+ hooks; the others run without them.
    if (!c.profile.pictures.lock_rules.empty() && !gdiplus::kHooks) GTEST_SKIP() << gdiplus::kNoHooks;
    // Three pixels a row and padding after them that must never reach the picture.
    constexpr int32_t kRowBytes = 3 * 4 + 8;
    std::vector<uint8_t> buffer(2 * kRowBytes, 0xEE);
    // The first row matches the bytes listed in the layout table. The second has other colours and
    // alphas, including a fully clear pixel, so a row read from the wrong start is noticed.
    const uint32_t pixels[2][3] = {{0xFF112233, 0x01112233, 0x80112233}, {0xFF445566, 0x7FAABBCC, 0x00000000}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) PutArgb(&buffer[y * kRowBytes + 4 * x], pixels[y][x]);
    const std::vector<uint8_t> before = buffer;
    {
        Object world = WorldOver(buffer, 3, 2, kRowBytes);
        // A value no call here would set by itself, so any write to Lasterror during the copy
        // shows up below.
        Set(world, "Lasterror", Int(77));
        const int32_t handle = GetInt(world, "Handle");
        // Makes some other world's port the current one. If the copy switched ports and did not
        // switch back, the comparison below would fail.
        Object elsewhere = WithWorld(1, 1);
        Call(elsewhere, "SetGWorld");
        const auto port = CurrentPort();

        Object picture = PictureFrom(world);
        ASSERT_TRUE(picture);
        EXPECT_EQ(host_.Get(picture, "Width")->value.AsInteger(), 3);
        EXPECT_EQ(host_.Get(picture, "Height")->value.AsInteger(), 2);
        const studio::PictureBytes bytes = host_.PictureStoredBytes(picture).value();
        EXPECT_EQ(bytes.storage, c.storage);
        // Compares the raw stored bytes, as many as the layout uses: three for Bitmap24, four for
        // the rest.
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(std::vector<uint8_t>(bytes.At(x, 0), bytes.At(x, 0) + bytes.bytes_per_pixel), c.stored[x]) << x;
        // Row 1 from its own start: the colours of the second row, in the same order.
        const studio::PictureImage image = host_.ReadPicture(picture).value();
        // Only the three colour bytes are compared, at shifts 0, 8 and 16. Alpha is left out
        // because 24-bit bitmaps drop it and host rows halve it.
        for (int x = 0; x < 3; ++x)
            for (int shift = 0; shift < 24; shift += 8) {
                const int got = static_cast<int>(image.At(x, 1) >> shift & 0xFF);
                const int wanted = static_cast<int>(pixels[1][x] >> shift & 0xFF);
                EXPECT_LE(std::abs(got - wanted), c.colour_tolerance) << x << ", bits " << shift;
            }

        // The object, its world and the current port are as they were.
        EXPECT_EQ(GetInt(world, "Handle"), handle);
        // The object still owns its world after the copy; CopyPicture must not take it over or
        // free it.
        EXPECT_TRUE(GetBool(world, "Release"));
        EXPECT_EQ(GetInt(world, "Lasterror"), 77);
        EXPECT_EQ(CurrentPort(), port);
        // Covers the padding as well as the pixels, so the source has not been written to at all.
        EXPECT_EQ(buffer, before);
        const studio::PictureReport report = host_.DescribePicture(picture).value();
        // The value the call returned holds the only reference, and the copy's own lock has been
        // undone.
        EXPECT_EQ(report.references, 1);
        EXPECT_EQ(report.locks, report.unlocks);
    }
    // Runs after the block has released the worlds and the picture, which would otherwise count as
    // still held.
    ExpectAllGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Layouts, CopyPictureLayouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

struct OrientationCase {
    const char* name;
    int32_t bits;
    bool bottom_up;
};

class CopyPictureOrientation : public PictureTest, public ::testing::WithParamInterface<OrientationCase> {
protected:
    // Profile is called before the base class exists, so it has to be static; a call to an
    // ordinary member at this point would be undefined.
    CopyPictureOrientation() : PictureTest(Profile()) {}
    static studio::HostProfile Profile() {
        studio::HostProfile profile;
        profile.pictures.bitmap_bits = GetParam().bits;
        profile.pictures.bottom_up_bitmaps = GetParam().bottom_up;
        return profile;
    }
};

// Checks one copy in three ways: through the system's view of the bitmap, through the host's
// reading of it, and by drawing it back into a new world. A flipped image would have to be wrong
// in all of them alike to pass.
TEST_P(CopyPictureOrientation, DibSectionsShowTheWorldUprightAndDrawItBackSo) {
    const int32_t bytes = GetParam().bits / 8;
    constexpr int32_t kWidth = 3, kHeight = 4, kRowBytes = kWidth * 4;
    std::vector<uint8_t> buffer(kHeight * kRowBytes);
    // Red carries the row and green the column, so each pixel is unique: (2, 3) is 0xFF438221.
    // Swapped rows, columns or colour bytes all give a different value.
    auto pixel = [](int32_t x, int32_t y) { return 0xFF000000u | uint32_t(0x40 + y) << 16 | uint32_t(0x80 + x) << 8 | 0x21; };
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) PutArgb(&buffer[y * kRowBytes + 4 * x], pixel(x, y));
    {
        Object world = WorldOver(buffer, kWidth, kHeight, kRowBytes);
        Object picture = PictureFrom(world);
        ASSERT_TRUE(picture);
        // As the system sees the bitmap: rows top row first, each rounded up to a WORD.
        auto* bitmap = static_cast<HBITMAP>(host_.PictureData(picture).value());
        // For 24 bits this is (9 + 1) / 2 * 2 = 10 bytes, and for 32 bits 12. It is the row size
        // GetBitmapBits uses and need not equal the stride of the bitmap's own memory.
        const int32_t system_row = (kWidth * bytes + 1) / 2 * 2;
        std::vector<uint8_t> rows(system_row * kHeight);
        ASSERT_EQ(GetBitmapBits(bitmap, static_cast<LONG>(rows.size()), rows.data()), static_cast<LONG>(rows.size()));
        const studio::PictureImage image = host_.ReadPicture(picture).value();
        Object back = New();
        ASSERT_TRUE(Call(back, "NewGWorldFromPicture", {Value(picture)}).AsBoolean());
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                SCOPED_TRACE(testing::Message() << x << ", " << y);
                const uint8_t* shown = &rows[y * system_row + bytes * x];
                // The bytes are blue, green, red. Alpha is masked off the expected value, since
                // the 24-bit rows have none.
                EXPECT_EQ(uint32_t{shown[2]} << 16 | uint32_t{shown[1]} << 8 | shown[0], pixel(x, y) & 0xFFFFFF);
                EXPECT_EQ(image.At(x, y), pixel(x, y));
                EXPECT_EQ(WorldPixel(back, x, y), pixel(x, y));
            }
    }
    ExpectAllGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Orientations, CopyPictureOrientation,
                         ::testing::Values(OrientationCase{"TopDown32", 32, false}, OrientationCase{"BottomUp32", 32, true},
                                           OrientationCase{"TopDown24", 24, false}, OrientationCase{"BottomUp24", 24, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class CopyPictureTest : public PictureTest {};

// Alpha on a desktop host makes the pictures GDI+ bitmaps, the storage in which translucent colour
// could be lost to premultiplying.
class CopyPictureWithAlphaTest : public PictureTest {
protected:
    CopyPictureWithAlphaTest() : PictureTest(WithAlpha(Desktop())) {}
};

// Compares the stored bytes rather than a reading by the host, so a conversion there and back
// cannot hide a rounded colour.
TEST_F(CopyPictureWithAlphaTest, TranslucentPixelsKeepTheirColour) {
    constexpr int32_t kRowBytes = kTranslucentWidth * 4;
    std::vector<uint8_t> buffer(kTranslucentHeight * kRowBytes);
    for (int32_t i = 0; i < kTranslucentWidth * kTranslucentHeight; ++i)
        PutArgb(&buffer[4 * i], TranslucentPixel(static_cast<uint32_t>(i)));
    {
        Object world = WorldOver(buffer, kTranslucentWidth, kTranslucentHeight, kRowBytes);
        Object picture = PictureFrom(world);
        ASSERT_TRUE(picture);
        const studio::PictureBytes stored = host_.PictureStoredBytes(picture).value();
        ASSERT_EQ(stored.storage, studio::PictureStorage::GdiPlusBitmap);
        int translucent = 0, kept = 0;
        for (int32_t i = 0; i < kTranslucentWidth * kTranslucentHeight; ++i) {
            const uint32_t argb = TranslucentPixel(static_cast<uint32_t>(i));
            // Opaque pixels would survive premultiplying unchanged, so they are not counted.
            if (argb >> 24 == 0xFF) continue;
            ++translucent;
            const uint8_t* bgra = stored.At(i % kTranslucentWidth, i / kTranslucentWidth);
            // Puts the blue-first bytes together again as one ARGB value; alpha and all three
            // colours have to match for the pixel to count.
            kept += (uint32_t{bgra[3]} << 24 | uint32_t{bgra[2]} << 16 | uint32_t{bgra[1]} << 8 | bgra[0]) == argb;
        }
        // Guards against an image without translucent pixels, for which 0 kept of 0 would pass.
        EXPECT_EQ(translucent, kTranslucentPixels);
        EXPECT_EQ(kept, translucent);
    }
    ExpectAllGivenBack();
}

TEST_F(CopyPictureTest, WideWorldsAreReadAtTheirFullStride) {
    // 5000 pixels: a stride the 14-bit row field cannot hold.
    constexpr int32_t kWidth = 5000, kHeight = 3, kRowBytes = kWidth * 4 + 16;
    std::vector<uint8_t> buffer(kHeight * kRowBytes);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            PutArgb(&buffer[y * kRowBytes + 4 * x], 0xFF000000u | static_cast<uint32_t>(x * 2654435761u + y));
    {
        Object world = WorldOver(buffer, kWidth, kHeight, kRowBytes);
        Object picture = PictureFrom(world);
        ASSERT_TRUE(picture);
        const studio::PictureImage image = host_.ReadPicture(picture).value();
        // Stops at the first wrong pixel, as a wrong stride would otherwise report thousands of
        // them.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(image.At(x, y), GetArgb(&buffer[y * kRowBytes + 4 * x])) << x << ", " << y;
    }
    ExpectAllGivenBack();
}

// Worlds that are not 32-bit ARGB, or whose rectangle does not start at (0, 0), are converted
// first. The picture has to show the same colours and start at its own corner.
TEST_F(CopyPictureTest, OtherFormatsAndOriginsGoThroughA32BitWorld) {
    struct Case {
        const char* name;
        std::string_view format;
        std::vector<uint8_t> pixel;  // one pixel of the format
        uint32_t argb;               // what the picture shows
    };
    // The formats written as numbers need their length of 4 given, since their text begins with a
    // zero byte and would otherwise count as empty. The 16-bit pixel 0x7C00 has its five red bits
    // set and is shown as full, opaque red.
    const Case cases[] = {
        {"BGRA", "BGRA", {0x33, 0x22, 0x11, 0xFF}, 0xFF112233},
        {"24-bit", std::string_view("\0\0\0\x18", 4), {0x11, 0x22, 0x33}, 0xFF112233},
        {"16-bit", std::string_view("\0\0\0\x10", 4), {0x7C, 0x00}, 0xFFFF0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t bytes = static_cast<int32_t>(c.pixel.size());
        // Rounds the row up to a multiple of 4: three pixels take 12 bytes at 4 or 3 bytes each,
        // and 8 at 2 bytes each.
        const int32_t row_bytes = (3 * bytes + 3) & ~3;
        std::vector<uint8_t> buffer(2 * row_bytes, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) std::copy(c.pixel.begin(), c.pixel.end(), &buffer[y * row_bytes + bytes * x]);
        Object world = WorldOver(buffer, 3, 2, row_bytes, c.format);
        Object picture = PictureFrom(world);
        ASSERT_TRUE(picture);
        const studio::PictureImage image = host_.ReadPicture(picture).value();
        EXPECT_EQ(image.width, 3);
        EXPECT_EQ(image.height, 2);
        for (uint32_t argb : image.argb) EXPECT_EQ(argb, c.argb);
    }

    // A world whose port rectangle starts at (10, 20), written into Handle.
    std::vector<uint8_t> buffer(2 * 12);
    for (int i = 0; i < 6; ++i) PutArgb(&buffer[4 * i], 0xFF000000u | static_cast<uint32_t>(i));
    // The order is top, left, bottom, right, so this is 3 pixels wide and 2 high.
    const Rect bounds{10, 20, 12, 23};
    GWorldPtr offset = nullptr;
    ASSERT_EQ(QTNewGWorldFromPtr(&offset, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, buffer.data(), 12), noErr);
    {
        Object object = New();
        Set(object, "Handle", Int(static_cast<int32_t>(reinterpret_cast<uintptr_t>(offset))));
        // Hands the world to the object, which disposes of it when released; the test therefore
        // never does so itself.
        Set(object, "Release", Bool(true));
        Object picture = PictureFrom(object);
        ASSERT_TRUE(picture);
        const studio::PictureImage image = host_.ReadPicture(picture).value();
        ASSERT_EQ(image.width, 3);
        ASSERT_EQ(image.height, 2);
        // Pixel 0 of the picture is the world's pixel at row 10, column 20: the offset must not
        // shift the image or leave an empty border.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(image.argb[i], 0xFF000000u | i) << i;
    }
    ExpectAllGivenBack();
}

// Fails the copy at successive points and expects nil each time, with no picture left over and the
// source world intact.
TEST_F(CopyPictureTest, FailuresLeaveNothingBehind) {
    std::vector<uint8_t> buffer(4 * 4, 0);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string_view format;
        bool needs_system_hooks = false;
    };
    const Case cases[] = {
        {"the host makes no picture", [&] { host_.FailCall(studio::HostCall::Allocation, 1); }, Argb32Format()},
        {"the host will not lock it", [&] { host_.FailCall(studio::HostCall::PictureLock, 1); }, Argb32Format()},
        {"the bitmap cannot be read", [] { win32::FailCallAfter(win32::Call::GetObjectW, 0); }, Argb32Format(), true},
        {"no 32-bit world for the conversion", [] { gworld_test::EngineFailAllocationAfter(0); }, "BGRA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_system_hooks && !win32::kSystemHooks) continue;
        // The world is made before the failure is arranged, so that the failure strikes inside
        // CopyPicture and not here.
        Object world = WorldOver(buffer, 2, 2, 8, c.format);
        c.arrange();
        EXPECT_TRUE(Call(world, "CopyPicture").is_nil());
        // Switches the engine's failure off again, or the next case could not create its world.
        gworld_test::EngineFailAllocationAfter(-1);
        EXPECT_EQ(host_.Live().pictures.size(), 0u) << host_.Live().ToString();
        EXPECT_NE(GetInt(world, "Handle"), 0);
    }
    // An object without a world gets nil as well, but before the host is asked for anything and
    // with Lasterror left as it was.
    Object empty = New();
    Set(empty, "Lasterror", Int(5));
    // The requests of the earlier cases are still in the list, so only the difference counts.
    const size_t requests = host_.PictureRequests().size();
    EXPECT_TRUE(Call(empty, "CopyPicture").is_nil());
    EXPECT_EQ(GetInt(empty, "Lasterror"), 5);
    EXPECT_EQ(host_.PictureRequests().size(), requests);  // nothing was asked of the host
    // Releases the object first, since it would still be held when the next line checks.
    empty = Object();
    ExpectAllGivenBack();
}

}  // namespace
}  // namespace picture_test
