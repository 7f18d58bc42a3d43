// The plug-in in the stand-in host, with pictures at hand and every platform counter checked.
#pragma once

#include <qtml/QuickTime.h>
#include <wqz_gdiplus.h>
#include <wqz_win32.h>

#include <cstring>
#include <vector>

#include "../gworld/plugin_fixture.h"

namespace picture_test {

using gworld_test::Bool;
using gworld_test::EngineCounters;
using gworld_test::Int;
using studio::Object;
using studio::Value;

inline studio::HostProfile Desktop() { return {}; }

inline studio::HostProfile Console() {
    studio::HostProfile profile;
    profile.application = studio::ApplicationKind::Console;
    return profile;
}

inline studio::HostProfile WithAlpha(studio::HostProfile profile) {
    profile.pictures.new_pictures_have_alpha = true;
    return profile;
}

// QuickDraw's 32-bit pixels: A R G B in memory.
inline void PutArgb(uint8_t* pixel, uint32_t argb) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(argb >> 24), static_cast<uint8_t>(argb >> 16),
                              static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb)};
    std::memcpy(pixel, bytes, 4);
}
inline uint32_t GetArgb(const uint8_t* pixel) {
    return uint32_t{pixel[0]} << 24 | uint32_t{pixel[1]} << 16 | uint32_t{pixel[2]} << 8 | pixel[3];
}

// The pixel-format code of 32-bit ARGB as the string NewGWorldWithBuffer takes.
inline std::string_view Argb32Format() { return std::string_view("\0\0\0\x20", 4); }

class PictureTest : public gworld_test::PluginTest {
protected:
    explicit PictureTest(studio::HostProfile profile = {}) : PluginTest(std::move(profile)) {}

    void SetUp() override {
        win32::ResetSystem();
        gdiplus::ResetGdiplus();
        win32::ResetGlobalHeapStats();
        PluginTest::SetUp();
    }
    void TearDown() override {
        win32::ResetSystem();
        gdiplus::ResetGdiplus();
    }

    // Nothing of the host, the engine, Win32 or GDI+ is still held.
    void ExpectAllGivenBack() {
        ExpectNothingLeft();
        ExpectPlatformGivenBack();
    }
    void ExpectPlatformGivenBack() {
        const QTMLEngineCounters counters = EngineCounters();
        EXPECT_EQ(counters.worlds, worlds_before_);
        EXPECT_EQ(counters.handles, 0);
        EXPECT_EQ(win32::GetObjectStats().bitmaps, 0);
        EXPECT_EQ(win32::GetObjectStats().device_contexts, 0);
        EXPECT_EQ(win32::GetGlobalHeapStats().live_blocks, 0);
        EXPECT_EQ(gdiplus::GetStats().bitmaps, 0);
        EXPECT_EQ(gdiplus::GetStats().locks, 0);
    }

    // An object whose 32-bit world is the caller's buffer, `row_bytes` apart.
    Object WorldOver(std::vector<uint8_t>& buffer, int32_t width, int32_t height, int32_t row_bytes,
                     std::string_view format = Argb32Format()) {
        Object object = New();
        EXPECT_TRUE(Call(object, "NewGWorldWithBuffer",
                         {Int(width), Int(height), host_.MakeString(format), Value::Pointer(buffer.data()),
                          Int(row_bytes), Bool(false)})
                        .AsBoolean());
        return object;
    }

    // The pixel of the object's 32-bit world at (x, y), as 0xAARRGGBB.
    uint32_t WorldPixel(const Object& object, int32_t x, int32_t y) {
        auto* base = static_cast<const uint8_t*>(Call(object, "DataPtr").AsPtr());
        return GetArgb(base + static_cast<ptrdiff_t>(y) * GetInt(object, "RowBytes") + 4 * x);
    }

    Object PictureFrom(const Object& object) {
        const Value value = Call(object, "CopyPicture");
        return value.is_nil() ? Object() : value.AsObject();
    }

    // A picture of the profile's kind filled with one colour.
    Object FilledPicture(int32_t width, int32_t height, uint32_t argb,
                         std::optional<studio::PictureStorage> storage = std::nullopt) {
        Object picture = host_.NewPicture(width, height, 32, storage).value();
        studio::PictureImage image = host_.ReadPicture(picture).value();
        std::fill(image.argb.begin(), image.argb.end(), argb);
        EXPECT_TRUE(host_.WritePicture(picture, image));
        return picture;
    }
};

}  // namespace picture_test
