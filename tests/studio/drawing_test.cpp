// Drawing on pictures through their Graphics and RGBSurface, checked by the pixels that land in
// every storage form.
#include <gtest/gtest.h>
#include <wqz_gdiplus.h>
#include <wqz_win32.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "picture_forms.h"

namespace studio_test {
namespace {

using picture_forms::AllForms;
using picture_forms::PictureForm;
using picture_forms::Sketch;
using studio::Color;
using studio::Object;
using studio::PictureImage;
using studio::PictureStorage;

constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;

// To be called once the studio and its handles are gone: callers close the scope around them
// first, since a live picture may still own bitmaps and device contexts.
void ExpectPlatformEmpty() {
    EXPECT_EQ(win32::GetObjectStats().bitmaps, 0);
    EXPECT_EQ(win32::GetObjectStats().device_contexts, 0);
    EXPECT_EQ(gdiplus::GetStats().bitmaps, 0);
}

// A studio with one picture of the form and its graphics object.
struct Canvas {
    // The order of members matters: the drawing is built on the host, and the handles, declared
    // last, are released first, while the host still exists.
    studio::Studio host;
    studio::Drawing drawing{host};
    Object picture;
    Object graphics;

    Canvas(const PictureForm& form, int32_t width, int32_t height) : host(form.Profile()) {
        picture = host.NewPicture(width, height, 32, form.storage).value();
        graphics = host.Get(picture, "Graphics")->value.AsObject();
    }
    // Reads the picture anew at each call, so an image taken earlier stays as it was and can be
    // compared with a later one.
    PictureImage Image() { return host.ReadPicture(picture).value(); }
    // The whole picture painted opaque white, then the pen in black.
    void Paper() {
        // The fill takes the current colour, so white is set first and black put back at the end.
        // Pen size, font and text size are left alone and carry over from one use of the paper to
        // the next.
        EXPECT_TRUE(drawing.SetForeColor(graphics, Color::FromArgb(kWhite)));
        EXPECT_TRUE(drawing.FillRect(graphics, 0, 0, Image().width, Image().height));
        EXPECT_TRUE(drawing.SetForeColor(graphics, Color::FromArgb(kBlack)));
    }
};

struct Shape {
    const char* name;
    int32_t width, height;
    // The pen reaches right and down from each point of a line: a 2 x 2 pen from (0, 0) to (3, 3)
    // ends in columns 3 and 4 of the last row. Rectangles and ovals keep the pen inside their
    // bounds, so a 3-wide pen on a 6-wide rectangle leaves no gap, 3 + 3 = 6. A pen of width 0
    // draws no rectangle at all.
    int32_t pen_width, pen_height;
    std::function<studio::Result<void>(studio::Drawing&, const Object&)> draw;
    const char* expected;
    bool system_edges;  // GDI may decide the edge pixels of this shape otherwise
};

// Several rows are about range rather than shape. The clipped rectangle starts at (-2, -1) and
// measures 4 x 3, so it covers columns -2 to 1 and rows -1 to 1, of which 2 x 2 pixels are
// visible. INT32_MAX - 1 plus a width of 9 does not fit a signed 32-bit integer, nor does the
// distance between the ends of the far lines. The huge oval is centred at -1000000000 + 2000000004
// / 2 = 2 across and 1 down, so the whole picture lies within it.
const Shape kShapes[] = {
    {"FillRect", 6, 4, 1, 1, [](auto& d, auto& g) { return d.FillRect(g, 1, 1, 3, 2); },
     "......\n"
     ".###..\n"
     ".###..\n"
     "......\n",
     false},
    {"FillRect clipped", 4, 3, 1, 1, [](auto& d, auto& g) { return d.FillRect(g, -2, -1, 4, 3); },
     "##..\n"
     "##..\n"
     "....\n",
     false},
    {"FillRect of no width", 4, 2, 1, 1, [](auto& d, auto& g) { return d.FillRect(g, 1, 0, 0, 2); },
     "....\n"
     "....\n",
     false},
    {"FillRect far outside", 4, 2, 1, 1, [](auto& d, auto& g) { return d.FillRect(g, INT32_MAX - 1, -5, 9, 9); },
     "....\n"
     "....\n",
     false},
    {"DrawRect", 6, 4, 1, 1, [](auto& d, auto& g) { return d.DrawRect(g, 0, 0, 6, 4); },
     "######\n"
     "#....#\n"
     "#....#\n"
     "######\n",
     false},
    {"DrawRect with a wide pen", 7, 5, 2, 1, [](auto& d, auto& g) { return d.DrawRect(g, 0, 0, 7, 5); },
     "#######\n"
     "##...##\n"
     "##...##\n"
     "##...##\n"
     "#######\n",
     false},
    {"DrawRect filled by its pen", 6, 4, 3, 1, [](auto& d, auto& g) { return d.DrawRect(g, 0, 0, 6, 3); },
     "######\n"
     "######\n"
     "######\n"
     "......\n",
     false},
    {"DrawRect with no pen", 4, 3, 0, 1, [](auto& d, auto& g) { return d.DrawRect(g, 0, 0, 4, 3); },
     "....\n"
     "....\n"
     "....\n",
     false},
    {"DrawLine", 6, 3, 1, 1, [](auto& d, auto& g) { return d.DrawLine(g, 0, 0, 5, 2); },
     "##....\n"
     "..##..\n"
     "....##\n",
     true},
    {"DrawLine upwards", 6, 3, 1, 1, [](auto& d, auto& g) { return d.DrawLine(g, 1, 2, 1, 0); },
     ".#....\n"
     ".#....\n"
     ".#....\n",
     false},
    {"DrawLine of one point", 3, 3, 1, 1, [](auto& d, auto& g) { return d.DrawLine(g, 1, 1, 1, 1); },
     "...\n"
     ".#.\n"
     "...\n",
     false},
    {"DrawLine with a square pen", 6, 5, 2, 2, [](auto& d, auto& g) { return d.DrawLine(g, 0, 0, 3, 3); },
     "##....\n"
     "###...\n"
     ".###..\n"
     "..###.\n"
     "...##.\n",
     false},
    {"DrawLine with a tall pen", 5, 4, 1, 3, [](auto& d, auto& g) { return d.DrawLine(g, 0, 0, 4, 0); },
     "#####\n"
     "#####\n"
     "#####\n"
     ".....\n",
     false},
    {"DrawLine from far away", 6, 4, 1, 1,
     [](auto& d, auto& g) { return d.DrawLine(g, -2000000000, -2000000000, 2000000000, 2000000000); },
     "#.....\n"
     ".#....\n"
     "..#...\n"
     "...#..\n",
     false},
    {"DrawLine passing by", 6, 2, 1, 1, [](auto& d, auto& g) { return d.DrawLine(g, INT32_MIN, 5, INT32_MAX, 9); },
     "......\n"
     "......\n",
     false},
    {"FillOval", 6, 4, 1, 1, [](auto& d, auto& g) { return d.FillOval(g, 0, 0, 6, 4); },
     ".####.\n"
     "######\n"
     "######\n"
     ".####.\n",
     true},
    // GDI draws no ellipse this small.
    {"FillOval of one pixel", 3, 2, 1, 1, [](auto& d, auto& g) { return d.FillOval(g, 2, 1, 1, 1); },
     "...\n"
     "..#\n",
     true},
    {"FillOval around the picture", 4, 2, 1, 1,
     [](auto& d, auto& g) { return d.FillOval(g, -1000000000, -1000000000, 2000000004, 2000000002); },
     "####\n"
     "####\n",
     false},
    {"DrawOval", 8, 6, 1, 1, [](auto& d, auto& g) { return d.DrawOval(g, 0, 0, 8, 6); },
     "..####..\n"
     ".#....#.\n"
     "#......#\n"
     "#......#\n"
     ".#....#.\n"
     "..####..\n",
     true},
    {"DrawOval filled by its pen", 6, 4, 1, 2, [](auto& d, auto& g) { return d.DrawOval(g, 0, 0, 6, 4); },
     ".####.\n"
     "######\n"
     "######\n"
     ".####.\n",
     false},
};

TEST(Drawing, ShapesCoverThePixelsTheHostDoesInEveryStorage) {
    // Every shape in every form gets a new studio and picture, so no pen, colour or pixel carries
    // over.
    for (const PictureForm& form : AllForms())
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(testing::Message() << form.name << ": " << shape.name);
            {
                Canvas canvas(form, shape.width, shape.height);
                canvas.Paper();
                ASSERT_TRUE(canvas.drawing.SetPenWidth(canvas.graphics, shape.pen_width));
                ASSERT_TRUE(canvas.drawing.SetPenHeight(canvas.graphics, shape.pen_height));
                ASSERT_TRUE(shape.draw(canvas.drawing, canvas.graphics));
                const std::string drawn = Sketch(canvas.Image(), kBlack, kWhite);
                // Looser edges are allowed only when both hold: the shape is marked for it and the
                // form is one the system draws. Otherwise the sketch must match to the pixel.
                if (shape.system_edges && form.SystemDraws())
                    picture_forms::ExpectSameEdges(drawn, shape.expected);
                else
                    EXPECT_EQ(drawn, shape.expected);
                EXPECT_TRUE(canvas.host.Live().faults.empty()) << canvas.host.Live().ToString();
            }
            ExpectPlatformEmpty();
        }
}

// The top row drawn lies where the bitmap's own rows say: last in memory for a bottom-up one.
TEST(Drawing, RowsLieWhereTheBitmapKeepsThem) {
    for (bool bottom_up : {false, true}) {
        SCOPED_TRACE(bottom_up ? "bottom-up" : "top-down");
        PictureForm form{"", PictureStorage::Bitmap, false, 32, bottom_up};
        Canvas canvas(form, 3, 4);
        canvas.Paper();
        ASSERT_TRUE(canvas.drawing.FillRect(canvas.graphics, 0, 0, 3, 1));
        BITMAP bitmap{};
        ASSERT_EQ(GetObjectW(canvas.host.PictureData(canvas.picture).value(), sizeof bitmap, &bitmap),
                  static_cast<int>(sizeof bitmap));
        const auto* bits = static_cast<const uint8_t*>(bitmap.bmBits);
        // Rows of 3 pixels at 4 bytes each take 12 bytes: the top row starts at byte 0 when
        // top-down and at 3 x 12 = 36 when bottom-up, the row below it at 12 or 24.
        const uint8_t* top = bits + (bottom_up ? 3 : 0) * bitmap.bmWidthBytes;
        const uint8_t* below = bits + (bottom_up ? 2 : 1) * bitmap.bmWidthBytes;
        EXPECT_EQ(top[0] | top[1] | top[2], 0);
        EXPECT_EQ(below[0] & below[1] & below[2], 0xFF);
        // The system's GDI drew it where it could, leaving the alpha byte 0 as it does.
        EXPECT_EQ(top[3], form.SystemDraws() ? 0 : 0xFF);
    }
}

TEST(Drawing, ColourWithAlphaCompositesOverAndClearRectBlanks) {
    // Red, half transparent (the host's alpha byte is transparency).
    const Color red = Color::FromLiteral(0xFF000080);
    // The low byte 0x80 is a transparency of 128, so the alpha is 255 - 128 = 127, 0x7F.
    ASSERT_EQ(red.Argb(), 0x7FFF0000u);
    for (const PictureForm& form : AllForms()) {
        if (form.bitmap_bits != 32) continue;  // colours the smaller depths cannot hold
        SCOPED_TRACE(form.name);
        {
            Canvas canvas(form, 4, 1);
            // A new picture starts transparent if it has an alpha channel and white if not;
            // ClearRect must bring back the same value.
            const uint32_t blank = form.alpha ? 0x00000000u : kWhite;
            EXPECT_EQ(canvas.Image().At(0, 0), blank);
            ASSERT_TRUE(canvas.drawing.SetForeColor(canvas.graphics, red));
            ASSERT_TRUE(canvas.drawing.FillRect(canvas.graphics, 0, 0, 2, 1));
            ASSERT_TRUE(canvas.drawing.FillRect(canvas.graphics, 1, 0, 1, 1));
            // Host rows keep seven bits of alpha.
            const bool seven_bits = form.storage == PictureStorage::HostRows;
            const PictureImage image = canvas.Image();
            // Over transparent black the colour stays as it is, over white it blends; pixel 1 has it twice.
            EXPECT_EQ(image.At(0, 0), form.alpha ? (seven_bits ? 0x7EFF0000u : 0x7FFF0000u) : 0xFFFF8080u);
            // Over white, green and blue fall from 255 to 128 and then to 128 x 128 / 255, about
            // 64 (0x40). With an alpha channel the second coat covers 127/255 of what was still
            // open: 127 + 127 x 128 / 255 is about 191, 0xBF.
            EXPECT_EQ(image.At(1, 0), form.alpha ? 0xBFFF0000u : 0xFFFF4040u);
            EXPECT_EQ(image.At(2, 0), blank);

            ASSERT_TRUE(canvas.drawing.SetForeColor(canvas.graphics, Color::FromLiteral(0x11223300)));
            ASSERT_TRUE(canvas.drawing.FillRect(canvas.graphics, 0, 0, 4, 1));
            // Clearing ignores the current colour and does not blend: pixels 1 and 2 go back to
            // blank, while 0 and 3 keep the colour.
            ASSERT_TRUE(canvas.drawing.ClearRect(canvas.graphics, 1, 0, 2, 1));
            const PictureImage cleared = canvas.Image();
            EXPECT_EQ(cleared.At(0, 0), 0xFF112233u);
            EXPECT_EQ(cleared.At(1, 0), blank);
            EXPECT_EQ(cleared.At(2, 0), blank);
            EXPECT_EQ(cleared.At(3, 0), 0xFF112233u);

            // A colour that is wholly transparent draws nothing.
            ASSERT_TRUE(canvas.drawing.SetForeColor(canvas.graphics, Color::FromLiteral(0x000000FF)));
            ASSERT_TRUE(canvas.drawing.FillOval(canvas.graphics, 0, 0, 4, 1));
            EXPECT_EQ(canvas.Image().argb, cleared.argb);
        }
        ExpectPlatformEmpty();
    }
}

TEST(Drawing, PixelsAreReadAndWrittenAsTheyAre) {
    for (const PictureForm& form : AllForms()) {
        SCOPED_TRACE(form.name);
        {
            Canvas canvas(form, 3, 2);
            Object surface = canvas.drawing.RGBSurface(canvas.picture).value();
            EXPECT_EQ(surface.class_name(), "RGBSurface");
            // Asking again yields the same object, not a second surface on the same pixels.
            EXPECT_EQ(canvas.drawing.RGBSurface(canvas.picture)->get(), surface.get());
            // Exactly representable at every depth: gray levels of 8 bits, 5 of 16.
            const Color gray = Color::FromLiteral(0x84848400);
            const Color translucent = Color::FromLiteral(0x10204080);
            // SetPixel stores the colour and does not blend: at 32 bits the translucent pixel
            // reads back further down with its own 0x10, 0x20, 0x40. Pixel (2, 1) is written
            // through the graphics and read through both objects, so the two must reach the same
            // picture.
            ASSERT_TRUE(canvas.drawing.SetPixel(canvas.graphics, 2, 1, gray));
            ASSERT_TRUE(canvas.drawing.SetPixel(surface, 0, 0, translucent));
            ASSERT_TRUE(canvas.drawing.SetPixel(surface, 3, 0, gray));  // outside: nothing
            ASSERT_TRUE(canvas.drawing.SetPixel(surface, -1, 1, gray));
            EXPECT_EQ(canvas.drawing.Pixel(surface, 2, 1).value(), gray);
            EXPECT_EQ(canvas.drawing.Pixel(canvas.graphics, 2, 1).value(), gray);
            EXPECT_EQ(canvas.drawing.Pixel(surface, 5, 5).value(), Color{});
            // Held in 5 bits, 0x84 becomes 132 / 8 = 16, and spread back over 8 bits, 16 x 8 + 16
            // / 4 = 132, it is 0x84 again, so one expectation fits every depth.
            EXPECT_EQ(canvas.Image().At(2, 1), 0xFF848484u);
            const Color read = canvas.drawing.Pixel(canvas.graphics, 0, 0).value();
            if (form.bitmap_bits == 32) {
                // Without an alpha channel the pixel is the colour, opaque; host rows keep 7 bits.
                const uint8_t alpha = !form.alpha ? 0 : form.storage == PictureStorage::HostRows ? 0x81 : 0x80;
                // Transparency 0x80 is an alpha of 0x7F. Keeping seven bits drops the lowest one,
                // giving 0x7E, which reads back as 255 - 126 = 129, 0x81.
                EXPECT_EQ(read, (Color{0x10, 0x20, 0x40, alpha}));
            }
        }
        ExpectPlatformEmpty();
    }
}

TEST(Drawing, PicturesAreDrawnScaledCroppedAndOver) {
    for (const PictureForm& form : AllForms()) {
        if (form.bitmap_bits != 32) continue;
        SCOPED_TRACE(form.name);
        {
            Canvas canvas(form, 6, 4);
            canvas.Paper();
            // A 2 x 2 source with an alpha channel: red, green / blue, half-transparent black.
            Object source = canvas.host.NewPicture(2, 2, 32, PictureStorage::GdiPlusBitmap).value();
            // Set before the pixels are written, so that the source has an alpha channel to take
            // the 0x80 of its last pixel.
            ASSERT_TRUE(canvas.host.Set(source, "HasAlphaChannel", studio::Value::Boolean(true)));
            // Read first to get an image of the right size; only its pixels are then replaced, row
            // by row from the top.
            PictureImage pixels = canvas.host.ReadPicture(source).value();
            pixels.argb = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80000000};
            ASSERT_TRUE(canvas.host.WritePicture(source, pixels));

            // Each source pixel grows to a 2 x 2 block. Without a size, the second call uses the
            // source's own 2 x 2 pixels. The long form gives the target rectangle first and then
            // the source rectangle: the third call spreads the single pixel (1, 0) over a 2 x 2
            // target.
            ASSERT_TRUE(canvas.drawing.DrawPicture(canvas.graphics, source, 0, 0, 4, 4));
            ASSERT_TRUE(canvas.drawing.DrawPicture(canvas.graphics, source, 4, 0));
            ASSERT_TRUE(canvas.drawing.DrawPicture(canvas.graphics, source, 4, 2, 2, 2, 1, 0, 1, 1));  // green only
            ASSERT_TRUE(canvas.drawing.DrawPicture(canvas.graphics, source, 4, 3, 0, 5));                // nothing
            ASSERT_TRUE(canvas.drawing.DrawPicture(canvas.graphics, source, 0, 0, 6, 4, 5, 5, 2, 2));     // outside it
            const PictureImage image = canvas.Image();
            // Alpha 0x80 leaves 255 - 128 = 127 of the white, 0x7F.
            const uint32_t dark = 0xFF7F7F7F;  // half-transparent black over white
            const uint32_t expected[4][6] = {
                {0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00, 0xFFFF0000, 0xFF00FF00},
                {0xFFFF0000, 0xFFFF0000, 0xFF00FF00, 0xFF00FF00, 0xFF0000FF, dark},
                {0xFF0000FF, 0xFF0000FF, dark, dark, 0xFF00FF00, 0xFF00FF00},
                {0xFF0000FF, 0xFF0000FF, dark, dark, 0xFF00FF00, 0xFF00FF00},
            };
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(image.At(x, y), expected[y][x]) << x << ", " << y;

            // The picture drawn into itself.
            ASSERT_TRUE(canvas.drawing.DrawPicture(canvas.graphics, canvas.picture, 1, 0, 2, 1, 4, 0, 2, 1));
            EXPECT_EQ(canvas.Image().At(1, 0), 0xFFFF0000u);
            EXPECT_EQ(canvas.Image().At(2, 0), 0xFF00FF00u);
            // A null object and an object that is no picture are refused with an error, whereas
            // the empty rectangles above were accepted as calls that draw nothing.
            EXPECT_FALSE(canvas.drawing.DrawPicture(canvas.graphics, Object(), 0, 0));
            EXPECT_FALSE(canvas.drawing.DrawPicture(canvas.graphics, canvas.graphics, 0, 0));
        }
        ExpectPlatformEmpty();
    }
}

// The ink of text: its bounds and how much of it there is.
struct Ink {
    // The bounds start inside out, so the first inked pixel sets all four; without ink they stay
    // so and the amount stays 0.
    int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    int64_t amount = 0;  // darkness added up, 255 a black pixel
    bool colourless = true;

    explicit Ink(const PictureImage& image) {
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x) {
                const uint32_t pixel = image.At(x, y);
                if (pixel == kWhite) continue;
                const uint32_t red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
                // Stays true only while each inked pixel is an opaque gray; text smoothed by the
                // colour stripes of a screen would leave unequal channels.
                colourless = colourless && red == green && green == blue && pixel >> 24 == 0xFF;
                // Measured at the darkest channel: black adds 255, a gray of 128 adds 127.
                amount += 255 - std::min({red, green, blue});
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    }
};

TEST(Drawing, TextSitsOnItsBaselineInItsFontAndSize) {
    const PictureForm form{"", PictureStorage::HostRows, false};
    Canvas canvas(form, 120, 40);
    // The font settings stay on the graphics after each call, so a width taken next is measured in
    // the font, size and weight of the last drawing. The text starts at x = 10 with its baseline
    // at y = 30.
    auto draw = [&](const char* text, const char* font, double size, bool bold) {
        canvas.Paper();
        EXPECT_TRUE(canvas.drawing.SetTextFont(canvas.graphics, font));
        EXPECT_TRUE(canvas.drawing.SetTextSize(canvas.graphics, size));
        EXPECT_TRUE(canvas.drawing.SetBold(canvas.graphics, bold));
        EXPECT_TRUE(canvas.drawing.DrawString(canvas.graphics, text, 10, 30));
        return Ink(canvas.Image());
    };
    auto width = [&](const char* text) { return canvas.drawing.StringWidth(canvas.graphics, text).value(); };

    EXPECT_EQ(canvas.drawing.TextFont(canvas.graphics).value(), "System");
    EXPECT_EQ(canvas.drawing.TextSize(canvas.graphics).value(), 0);
    const Ink plain = draw("Hello", "System", 0, false);
    EXPECT_TRUE(plain.colourless);
    // No descender: the ink ends on the row above the baseline and starts at the pen.
    EXPECT_GE(plain.bottom, 28);
    EXPECT_LE(plain.bottom, 30);
    EXPECT_GE(plain.left, 10);
    EXPECT_LE(plain.left, 12);
    // Taken at once, while the plain settings are still in force; later checks use it as their
    // yardstick.
    const int32_t plain_width = width("Hello");
    EXPECT_GE(plain.right, 10 + plain_width - 4);
    EXPECT_LE(plain.right, 10 + plain_width + 1);
    // A 12-pixel em: capitals of about 9 pixels.
    EXPECT_GE(30 - plain.top, 7);
    EXPECT_LE(30 - plain.top, 12);

    const Ink descending = draw("gy", "System", 0, false);
    EXPECT_GT(descending.bottom, 30);

    const Ink bold = draw("Hello", "System", 0, true);
    EXPECT_GT(bold.amount, plain.amount * 11 / 10);
    EXPECT_GE(width("Hello"), plain_width);

    draw("Hello", "System", 24, false);
    // Size 0 stands for 12 pixels, so 24 doubles the width; a fifth of the plain width is left as
    // a margin.
    EXPECT_NEAR(width("Hello"), 2 * plain_width, plain_width / 5);

    ASSERT_TRUE(canvas.drawing.SetTextFont(canvas.graphics, "Arial"));
    EXPECT_LT(width("iiii"), width("mmmm"));
#if !defined(_WIN32)
    // The studio's own faces; on Windows fonts are the system's, by their names.
    ASSERT_TRUE(canvas.drawing.SetTextFont(canvas.graphics, "Courier"));
    EXPECT_EQ(width("iiii"), width("mmmm"));
#endif

    // Translucent colour lightens the text; text outside the picture leaves it white.
    ASSERT_TRUE(canvas.drawing.SetTextFont(canvas.graphics, "System"));
    // Font and size go back to the plain ones, because the ink is compared with that of the first
    // drawing. Bold is already off since the last call of draw.
    ASSERT_TRUE(canvas.drawing.SetTextSize(canvas.graphics, 0));
    canvas.Paper();
    ASSERT_TRUE(canvas.drawing.SetForeColor(canvas.graphics, Color::FromLiteral(0x00000080)));
    ASSERT_TRUE(canvas.drawing.DrawString(canvas.graphics, "Hello", 10, 30));
    const Ink light(canvas.Image());
    EXPECT_NEAR(static_cast<double>(light.amount), plain.amount / 2.0, plain.amount / 10.0);
    // Also brings back opaque black for the drawings that follow.
    canvas.Paper();
    // Left of, above, right of and below the 120 x 40 picture; the third starts at x = 130, past
    // the last column, 119.
    for (auto [x, y] : {std::pair{-400, 30}, std::pair{10, -20}, std::pair{130, 30}, std::pair{10, 80}})
        ASSERT_TRUE(canvas.drawing.DrawString(canvas.graphics, "Hello", x, y));
    EXPECT_EQ(Ink(canvas.Image()).amount, 0);
    // Half of it on the picture's left edge.
    ASSERT_TRUE(canvas.drawing.DrawString(canvas.graphics, "Hello", -plain_width / 2, 30));
    const Ink cut(canvas.Image());
    EXPECT_EQ(cut.left, 0);
    EXPECT_LT(cut.right, plain_width / 2 + 2);
    // Bytes that are not UTF-8 are drawn as the replacement character, not skipped.
    EXPECT_GT(width("a\xFF" "b"), width("ab"));
}

TEST(Drawing, TheGraphicsStateKeepsItsRangesAndItsPicture) {
    {
        studio::Studio host;
        studio::Drawing drawing(host);
        Object graphics;
        {
            Object picture = host.NewPicture(4, 4).value();
            graphics = host.Get(picture, "Graphics")->value.AsObject();
        }
        // The graphics object keeps its picture.
        EXPECT_EQ(host.Live().pictures.size(), 1u);
        EXPECT_EQ(drawing.ForeColor(graphics).value(), Color{});
        EXPECT_EQ(drawing.PenWidth(graphics).value(), 1);
        EXPECT_EQ(drawing.PenHeight(graphics).value(), 1);
        EXPECT_FALSE(drawing.Bold(graphics).value());
        EXPECT_FALSE(drawing.SetPenWidth(graphics, -1));
        // Pen sizes may be 0 but not negative, and 32768 is too large. Text size also refuses NaN,
        // which compares false with every bound, so a check has to be written to fail on it.
        EXPECT_FALSE(drawing.SetPenHeight(graphics, 32768));
        EXPECT_TRUE(drawing.SetPenHeight(graphics, 0));
        EXPECT_EQ(drawing.PenHeight(graphics).value(), 0);
        EXPECT_FALSE(drawing.SetTextSize(graphics, -1));
        EXPECT_FALSE(drawing.SetTextSize(graphics, 1e9));
        EXPECT_FALSE(drawing.SetTextSize(graphics, std::nan("")));
        EXPECT_TRUE(drawing.FillRect(graphics, 0, 0, 2, 2));

        // A graphics object of no picture keeps a state but draws nowhere; other objects are refused.
        Object alone = host.NewInstance("graphics").value();
        EXPECT_TRUE(drawing.SetPenWidth(alone, 3));
        EXPECT_EQ(drawing.PenWidth(alone).value(), 3);
        // The state calls above succeed without a picture; only drawing needs one, and its error
        // says so.
        const studio::Result<void> refused = drawing.FillRect(alone, 0, 0, 1, 1);
        EXPECT_NE(refused.error().find("no picture"), std::string::npos) << refused.error();
        Object block = host.NewMemoryBlock(4).value();
        EXPECT_FALSE(drawing.FillRect(block, 0, 0, 1, 1));
        EXPECT_FALSE(drawing.Pixel(block, 0, 0));
        EXPECT_FALSE(drawing.SetPixel(Object(), 0, 0, Color{}));
        // Drops the last handle that kept the picture; the other two objects are still alive, and
        // neither holds a picture.
        graphics = Object();
        EXPECT_TRUE(host.Live().pictures.empty());
        EXPECT_TRUE(host.Live().faults.empty()) << host.Live().ToString();
    }
    ExpectPlatformEmpty();
}

}  // namespace
}  // namespace studio_test
