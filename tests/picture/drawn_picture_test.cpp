// What a program draws on a picture, in each storage form the host keeps it in, reaches the
// plug-in's NewGWorldFromPicture, DrawPicture and NewGWorldPictureReference, and comes back
// through CopyPicture to be drawn on again; all checked by pixels through the call API.
#include <studio/drawing.h>

#include <algorithm>
#include <cctype>

#include "picture_fixture.h"

namespace picture_test {
namespace {

using studio::Color;
using studio::PictureFormat;
using studio::PictureImage;
using studio::PictureStorage;

struct Form {
    const char* name;
    studio::HostProfile profile;
    // Opened from an encoded file (the engine's world) rather than made new.
    bool opened = false;
    bool translucent_file = false;
};

studio::HostProfile BottomUp() {
    studio::HostProfile profile;
    profile.pictures.bottom_up_bitmaps = true;
    return profile;
}

const Form kForms[] = {
    {"desktop: DIB section", Desktop()},
    {"desktop: bottom-up DIB section", BottomUp()},
    {"desktop with alpha: GDI+ bitmap", WithAlpha(Desktop())},
    {"console: host rows", Console()},
    {"console with alpha: host rows", WithAlpha(Console())},
    {"desktop: opened, the engine's world", Desktop(), true},
    {"console: opened with alpha, the engine's world", Console(), true, true},
};

void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

constexpr int32_t kWidth = 24, kHeight = 14;

class DrawnPictureTest : public PictureTest, public testing::WithParamInterface<Form> {
protected:
    DrawnPictureTest() : PictureTest(GetParam().profile) {}

    Object Graphics(const Object& picture) { return host_.Get(picture, "Graphics")->value.AsObject(); }

    // A picture as the program gets it: new, or opened from a file of a picture the host made.
    Object ProgramPicture() {
        if (!GetParam().opened) return host_.NewPicture(kWidth, kHeight).value();
        Object source = host_.NewPicture(kWidth, kHeight, 32, PictureStorage::GdiPlusBitmap).value();
        PictureImage image = host_.ReadPicture(source).value();
        std::fill(image.argb.begin(), image.argb.end(), 0xFFFFFFFFu);
        if (GetParam().translucent_file) image.argb[0] = 0x00000000;
        EXPECT_TRUE(host_.WritePicture(source, image));
        const std::string png = drawing_.EncodePicture(source, PictureFormat::PNG).value();
        return drawing_.DecodePicture(png).value();
    }

    // Every operation once, opaque and translucent.
    void DrawScene(const Object& picture) {
        const Object g = Graphics(picture);
        ASSERT_TRUE(drawing_.SetForeColor(g, Color::FromLiteral(0xC0102000)));
        ASSERT_TRUE(drawing_.FillRect(g, 2, 1, 10, 6));
        ASSERT_TRUE(drawing_.SetForeColor(g, Color::FromLiteral(0x2040E060)));
        ASSERT_TRUE(drawing_.FillOval(g, 8, 3, 12, 9));
        ASSERT_TRUE(drawing_.SetPenWidth(g, 2));
        ASSERT_TRUE(drawing_.DrawLine(g, 0, 13, 23, 0));
        ASSERT_TRUE(drawing_.DrawRect(g, 0, 0, kWidth, kHeight));
        ASSERT_TRUE(drawing_.DrawOval(g, 14, 1, 9, 6));
        ASSERT_TRUE(drawing_.SetForeColor(g, Color::FromLiteral(0x00000000)));
        ASSERT_TRUE(drawing_.DrawString(g, "Wq", 3, 11));
        ASSERT_TRUE(drawing_.SetPixel(g, 22, 12, Color::FromLiteral(0x33669900)));
        ASSERT_TRUE(drawing_.ClearRect(g, 20, 9, 2, 2));
    }

    // The object's world, pixel by pixel, as 0xAARRGGBB.
    PictureImage WorldImage(const Object& object) {
        PictureImage image{kWidth, kHeight, {}};
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) image.argb.push_back(WorldPixel(object, x, y));
        return image;
    }

    static PictureImage Opaque(PictureImage image) {
        for (uint32_t& pixel : image.argb) pixel |= 0xFF000000u;
        return image;
    }

    studio::Drawing drawing_{host_};
};

TEST_P(DrawnPictureTest, DrawingTravelsThroughThePlugInAndBack) {
    {
        Object picture = ProgramPicture();
        DrawScene(picture);
        const PictureImage drawn = host_.ReadPicture(picture).value();
        EXPECT_EQ(drawn.At(10, 1), 0xFFC01020u);
        EXPECT_EQ(drawn.At(22, 12), 0xFF336699u);

        // Into a new world, opaque over white.
        Object world = New();
        ASSERT_TRUE(Call(world, "NewGWorldFromPicture", {picture}).AsBoolean());
        EXPECT_EQ(WorldImage(world).argb, Opaque(drawn).argb);

        // Into a world of the object's, opaque, then over what is there.
        for (bool transparent : {false, true}) {
            SCOPED_TRACE(transparent ? "UseTransparent" : "opaque");
            Object canvas = WithWorld(kWidth, kHeight);
            Call(canvas, "DrawPicture", {picture, Int(0), Int(0), Int(kWidth), Int(kHeight), Bool(transparent)});
            const PictureImage image = WorldImage(canvas);
            for (size_t i = 0; i < image.argb.size(); ++i) {
                const uint32_t alpha = drawn.argb[i] >> 24;
                if (!transparent || alpha == 0xFF) {
                    EXPECT_EQ(image.argb[i], drawn.argb[i] | 0xFF000000u) << i;
                } else if (alpha == 0) {
                    EXPECT_EQ(image.argb[i], 0xFFFFFFFFu) << i;
                }
            }
        }

        // Back into a picture of the host's, which is drawn on in turn.
        Object copy = PictureFrom(world);
        ASSERT_TRUE(copy);
        // As the host's 32-bit pictures are: without an alpha channel, unless it makes them so.
        EXPECT_EQ(host_.Get(copy, "HasAlphaChannel")->value.AsBoolean(),
                  GetParam().profile.pictures.new_pictures_have_alpha);
        EXPECT_EQ(host_.ReadPicture(copy)->argb, Opaque(drawn).argb);
        const Object g = Graphics(copy);
        ASSERT_TRUE(drawing_.SetForeColor(g, Color::FromLiteral(0x00FF0000)));
        ASSERT_TRUE(drawing_.FillRect(g, 0, 0, 3, 3));
        Object again = New();
        ASSERT_TRUE(Call(again, "NewGWorldFromPicture", {copy}).AsBoolean());
        EXPECT_EQ(WorldPixel(again, 2, 2), 0xFF00FF00u);
        EXPECT_EQ(WorldPixel(again, 3, 2), WorldPixel(world, 3, 2));
    }
    ExpectAllGivenBack();
}

// Pictures opened through the engine keep its world, which the plug-in borrows: drawing on
// either side shows on the other at once.
TEST_P(DrawnPictureTest, AnOpenedPicturesWorldIsBorrowedAndSharedWithItsGraphics) {
    {
        Object picture = ProgramPicture();
        Object borrower = New();
        const bool borrowed = Call(borrower, "NewGWorldPictureReference", {picture}).AsBoolean();
        EXPECT_EQ(borrowed, GetParam().opened);
        if (borrowed) {
            EXPECT_EQ(GetInt(borrower, "Width"), kWidth);
            DrawScene(picture);
            const PictureImage drawn = host_.ReadPicture(picture).value();
            PictureImage world = WorldImage(borrower);
            // Without an alpha channel the host reads the world's pixels opaque.
            if (!host_.Get(picture, "HasAlphaChannel")->value.AsBoolean()) world = Opaque(world);
            EXPECT_EQ(world.argb, drawn.argb);

            Object red = FilledPicture(2, 2, 0xFFFF0000);
            Call(borrower, "DrawPicture", {red, Int(1), Int(1), Int(2), Int(2), Bool(false)});
            EXPECT_EQ(drawing_.Pixel(Graphics(picture), 2, 2).value(), Color::FromLiteral(0xFF000000));
        }
    }
    ExpectAllGivenBack();
}

class PictureFilesTest : public PictureTest {};

// Whatever an import or export fails on, the engine's handles, worlds and components go back.
TEST_F(PictureFilesTest, FailuresGiveBackWhatTheEngineLent) {
    studio::Drawing drawing(host_);
    {
        Object picture = FilledPicture(5, 3, 0x80102030, PictureStorage::GdiPlusBitmap);
        const std::string png = drawing.EncodePicture(picture, PictureFormat::PNG).value();
        for (const std::string& bytes : {png.substr(0, png.size() - 20), png.substr(0, 30), std::string("BM\x10"),
                                         std::string("\xFF\xD8\xFF\xE0")})
            EXPECT_FALSE(drawing.DecodePicture(bytes));
        // Each of the engine's allocations failing in turn, until none is left to fail.
        int32_t successes = 0;
        for (;; ++successes) {
            gworld_test::EngineFailAllocationAfter(successes);
            studio::Result<Object> opened = drawing.DecodePicture(png);
            studio::Result<std::string> encoded = drawing.EncodePicture(picture, PictureFormat::TIFF);
            gworld_test::EngineFailAllocationAfter(-1);
            if (!opened) {
                EXPECT_EQ(opened.code(), memFullErr) << opened.error();
            }
            if (opened && encoded) {
                EXPECT_EQ(host_.ReadPicture(*opened)->argb, host_.ReadPicture(picture)->argb);
                break;
            }
            ASSERT_LT(successes, 100);
        }
        EXPECT_GE(successes, 4);  // a handle and a world each way at least
    }
    ExpectAllGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Forms, DrawnPictureTest, testing::ValuesIn(kForms), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

}  // namespace
}  // namespace picture_test
