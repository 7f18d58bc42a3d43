// Picture.Open and Picture.Save through the engine's importers and exporters.
#include <gtest/gtest.h>
#include <qtml/QuickTime.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "picture_forms.h"

namespace studio_test {
namespace {

using studio::Object;
using studio::PictureFormat;
using studio::PictureImage;
using studio::PictureStorage;

// A picture of four translucent and opaque colours in a gradient, big enough for JPEG.
Object Gradient(studio::Studio& host, bool translucent) {
    Object picture = host.NewPicture(24, 16, 32, PictureStorage::GdiPlusBitmap).value();
    // Alpha is switched on even for the opaque variant, so the opening test can tell a picture
    // that merely may hold alpha from one that uses it.
    EXPECT_TRUE(host.Set(picture, "HasAlphaChannel", studio::Value::Boolean(true)));
    PictureImage image = host.ReadPicture(picture).value();
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 24; ++x) {
            // Only the right half turns translucent, with alpha running from 0x80 in row 0 to 0x8F
            // in row 15. Red peaks at 230 and green at 225, so neither spills into the next
            // channel's byte.
            const uint32_t alpha = translucent && x >= 12 ? 0x80 + y : 0xFF;
            image.argb[y * 24 + x] = alpha << 24 | uint32_t(x * 10) << 16 | uint32_t(y * 15) << 8 | 0x40;
        }
    EXPECT_TRUE(host.WritePicture(picture, image));
    return picture;
}

// Creating the folder again does no harm, so each caller may ask for it. Files in it are
// overwritten from one case to the next.
std::filesystem::path Folder() {
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "studio_picture_files";
    std::filesystem::create_directories(folder);
    return folder;
}

// Likeness of two pictures in decibels, over red, green and blue; alpha is left out. The second
// picture must have at least as many pixels as the first, because the first one's size drives the
// loop.
double Psnr(const PictureImage& a, const PictureImage& b) {
    double error = 0;
    for (size_t i = 0; i < a.argb.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const double d = double((a.argb[i] >> shift) & 0xFF) - double((b.argb[i] >> shift) & 0xFF);
            error += d * d;
        }
    error /= double(a.argb.size() * 3);
    // Identical pictures would divide by zero, so they score a flat 99. The limit of 30 used below
    // allows a mean squared error of about 65, or roughly 8 steps per channel.
    return error == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / error);
}

TEST(PictureFiles, SavedPicturesOpenAsTheEnginesWorldsWithTheirPixels) {
    struct Case {
        PictureFormat format;
        const char* file;
        bool keeps_alpha;
        bool lossless;
    };
    const Case cases[] = {{PictureFormat::PNG, "p.png", true, true},
                          {PictureFormat::TIFF, "p.tif", true, true},
                          {PictureFormat::BMP, "p.bmp", true, true},
                          {PictureFormat::JPEG, "p.jpg", false, false}};
    for (const Case& c : cases)
        for (bool translucent : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.file << (translucent ? " translucent" : " opaque"));
            studio::Studio host;
            studio::Drawing drawing(host);
            const Object picture = Gradient(host, translucent);
            const std::string path = (Folder() / c.file).string();
            const studio::Result<void> saved = drawing.SavePicture(picture, path, c.format);
            ASSERT_TRUE(saved) << saved.error();
            studio::Result<Object> opened = drawing.OpenPicture(path);
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(host.DescribePicture(*opened)->storage, PictureStorage::QuickTimeWorld);
            // The property comes back true only if the format stores alpha and some pixel needed
            // it: the opaque PNG reads false although its source had the property on.
            EXPECT_EQ(host.Get(*opened, "HasAlphaChannel")->value.AsBoolean(), translucent && c.keeps_alpha);
            const PictureImage before = host.ReadPicture(picture).value(), after = host.ReadPicture(*opened).value();
            ASSERT_EQ(after.width, 24);
            ASSERT_EQ(after.height, 16);
            // Exact equality is asked only where nothing may be lost. The alpha condition would
            // matter for a lossless format that drops alpha; JPEG goes to the likeness check in
            // both passes.
            if (c.lossless && (c.keeps_alpha || !translucent))
                EXPECT_EQ(after.argb, before.argb);
            else
                EXPECT_GT(Psnr(after, before), 30);
            // The same bytes as encoding gives.
            std::ifstream file(path, std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            EXPECT_EQ(drawing.EncodePicture(picture, c.format).value(), bytes);
        }
}

TEST(PictureFiles, QualityIsTheHostsHundredOnTheEnginesScale) {
    studio::Studio host;
    studio::Drawing drawing(host);
    const Object picture = Gradient(host, false);
    const std::string best = drawing.EncodePicture(picture, PictureFormat::JPEG).value();
    EXPECT_EQ(drawing.EncodePicture(picture, PictureFormat::JPEG, 100).value(), best);
    // Values above the top of the scale count as 100, so 250 gives the very same bytes.
    EXPECT_EQ(drawing.EncodePicture(picture, PictureFormat::JPEG, 250).value(), best);
    const std::string low = drawing.EncodePicture(picture, PictureFormat::JPEG, 10).value();
    EXPECT_LT(low.size(), best.size());
    // Zero is a valid quality, not a request for the default or an error. Only the two bytes that
    // start a JPEG stream are checked, as the size at this setting is not the point.
    EXPECT_EQ(drawing.EncodePicture(picture, PictureFormat::JPEG, 0).value().substr(0, 2), "\xFF\xD8");
}

TEST(PictureFiles, WhatCannotBeOpenedOrSavedSaysWhy) {
    studio::Studio host;
    studio::Drawing drawing(host);
    struct Case {
        const char* name;
        std::string bytes;
        int32_t code;  // 0: any engine code but 0
    };
    // A real PNG, so that the cut cases below begin with a valid signature and fail later than
    // plain text does.
    const std::string png = drawing.EncodePicture(Gradient(host, false), PictureFormat::PNG).value();
    const Case cases[] = {
        {"empty", "", nilHandleErr},
        {"text", "hello, world", cantFindHandler},
        {"cut short", png.substr(0, png.size() / 2), 0},
        {"only a signature", png.substr(0, 8), 0},
        {"a bitmap's two letters", "BM", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const studio::Result<Object> decoded = drawing.DecodePicture(c.bytes);
        ASSERT_FALSE(decoded);
        if (c.code)
            EXPECT_EQ(decoded.code(), c.code) << decoded.error();
        else
            EXPECT_NE(decoded.code(), 0) << decoded.error();
    }
    // The folder "missing" is not created by any test here, so both opening and saving at this
    // path must fail.
    const std::string missing = (Folder() / "missing" / "p.png").string();
    const studio::Result<Object> opened = drawing.OpenPicture(missing);
    ASSERT_FALSE(opened);
    // Code 0 sets a file that could not be read apart from an engine error, which carries a
    // nonzero code; the message names the path instead.
    EXPECT_EQ(opened.code(), 0);
    EXPECT_NE(opened.error().find(missing), std::string::npos) << opened.error();
    EXPECT_FALSE(drawing.SavePicture(Gradient(host, false), missing, PictureFormat::PNG));
    EXPECT_FALSE(drawing.EncodePicture(Object(), PictureFormat::PNG));
    // The gradients above were temporaries and are gone by now, so a picture still listed would
    // come from one of the failed calls.
    EXPECT_TRUE(host.Live().pictures.empty());
    EXPECT_TRUE(host.Live().faults.empty()) << host.Live().ToString();
}

}  // namespace
}  // namespace studio_test
