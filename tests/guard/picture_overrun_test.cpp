// The pixels of the host's pictures are guarded as memory blocks are: a member of a hand-made class
// that writes past a picture's pixels, reached as a plug-in reaches them (a description, then the
// bitmap's bits, a GDI+ lock, the row table or the world's base address), ends the process with
// the message where the caller stands.
#include <gtest/gtest.h>
#include <qtml/QuickTime.h>
#include <wqz_gdiplus.h>
#include <wqz_win32.h>

#include <cstring>

#include "death.h"
#include "definition_builder.h"
#include "studio/studio.h"

namespace {

using namespace studio;
using guard_test::Says;
using studio_test::Fn;

constexpr size_t kRowTable = 7228;  // of the HostRowSurface

// Writes `count` bytes from the end of the picture's last row in memory: 0 writes none.
void WritePast(void*, void* picture, int32_t count) {
    uint32_t description[6] = {};
    auto lock = reinterpret_cast<void (*)(void*, void*)>(Studio::Current()->Entry("lockPictureDescription"));
    auto unlock = reinterpret_cast<void (*)(void*)>(Studio::Current()->Entry("unlockPictureDescription"));
    lock(picture, description);
    const auto width = static_cast<int32_t>(description[2]), height = static_cast<int32_t>(description[3]);
    void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(description[1]));
    auto write = [count](uint8_t* end) { std::memset(end, 1, static_cast<size_t>(count)); };
    switch (description[0]) {
    case 7: {
        BITMAP bitmap{};
        GetObjectW(data, sizeof bitmap, &bitmap);
        write(static_cast<uint8_t*>(bitmap.bmBits) + static_cast<size_t>(bitmap.bmWidthBytes) * height);
        break;
    }
    case 11: {
        BitmapData locked{};
        const GpRect all{0, 0, width, height};
        GdipBitmapLockBits(static_cast<GpBitmap*>(data), &all, ImageLockModeWrite, PixelFormat32bppARGB, &locked);
        write(static_cast<uint8_t*>(locked.Scan0) + static_cast<size_t>(locked.Stride) * height);
        GdipBitmapUnlockBits(static_cast<GpBitmap*>(data), &locked);
        break;
    }
    case 10: {
        // The top row lies last in memory.
        uint8_t** rows = nullptr;
        std::memcpy(&rows, static_cast<uint8_t*>(data) + kRowTable, sizeof rows);
        write(rows[0] + static_cast<size_t>(width) * 4);
        break;
    }
    case 4: {
        PixMapHandle pixels = GetGWorldPixMap(static_cast<GWorldPtr>(data));
        write(reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixels)) + static_cast<size_t>(QTGetPixMapHandleRowBytes(pixels)) * height);
        break;
    }
    }
    unlock(picture);
}

struct Case {
    const char* name;
    PictureStorage storage;
    int32_t width, height;
    const char* says;  // between the site's head and tail; null: nothing is written past
};

class PictureOverruns : public ::testing::Test {
protected:
    void SetUp() override {
        builder_.Method("WritePast(p as Picture, count as integer)", Fn(&WritePast));
        ASSERT_TRUE(studio_.RegisterClass(builder_.Finish()).ok());
        thing_ = *studio_.NewInstance("Thing");
    }

    void Call(const Case& c, int32_t count) {
        Result<Object> picture = studio_.NewPicture(c.width, c.height, 32, c.storage);
        ASSERT_TRUE(picture.ok()) << picture.error();
        Result<Outcome> called = studio_.Call(thing_, "WritePast", {Value(*picture), Value::Integer(count)});
        ASSERT_TRUE(called.ok()) << called.error();
    }

    Studio studio_;
    studio_test::DefinitionBuilder builder_{12, "Thing"};
    Object thing_;
};

TEST_F(PictureOverruns, AWritePastAPicturesPixelsEndsTheProcessWithTheMessageAtTheCallSite) {
    GUARD_SKIP_UNDER_VALGRIND();
    const CallSite site = LocatedCallSite("draw.rbs", 3, 6, "Call t.WritePast(p, 1)");
    const Case cases[] = {
    // On Windows DIB sections and GDI+ locks are the system's own.
#if !defined(_WIN32)
        {"DIB section", PictureStorage::Bitmap, 10, 10, "Thing.WritePast wrote outside the pixels of a bitmap of 400 bytes, at offset 400"},
        {"GDI+ lock", PictureStorage::GdiPlusBitmap, 10, 10,
         "Thing.WritePast wrote outside the pixels of a locked bitmap of 400 bytes, at offset 400"},
        // Found when the lock is given back: the byte lies before the inaccessible page.
        {"GDI+ lock, into its slack", PictureStorage::GdiPlusBitmap, 3, 1,
         "Thing.WritePast wrote outside the pixels of a locked bitmap of 12 bytes, at offset 12"},
#endif
        {"host rows", PictureStorage::HostRows, 10, 10, "Thing.WritePast wrote outside the pixels of a picture of 400 bytes, at offset 400"},
        // Found when the member returns.
        {"host rows, into their slack", PictureStorage::HostRows, 3, 1,
         "Thing.WritePast wrote outside the pixels of a picture of 12 bytes, at offset 12"},
        {"engine world", PictureStorage::QuickTimeWorld, 10, 10,
         "Thing.WritePast wrote outside the pixels of a picture of 400 bytes, at offset 400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Call(c, 0);
        EXPECT_TRUE(studio_.Live().faults.empty());
        EXPECT_EXIT(
            {
                studio_.SetCallSite(site);
                Call(c, 1);
            },
            ::testing::ExitedWithCode(1), Says(site.head + c.says + site.tail));
    }
}

}  // namespace
