/*
 * Checks the flat GDI+ calls that start the library, put a bitmap over memory owned by the caller,
 * and lock parts of it in a chosen pixel format. The fixture starts GDI+ and makes the bitmap;
 * afterwards it disposes of it, shuts down and expects no bitmaps, locks or starts to remain, so a
 * test must unlock whatever it locked. Writes are checked by looking straight into the fixture's
 * pixels or by locking again in another format. Where gdiplus::kHooks is false, the tests or parts
 * that depend on hooks are left out.
 */
#include <gtest/gtest.h>
#include <wqz_gdiplus.h>

#include <cstring>
#include <vector>

namespace {

// Every test runs with GDI+ started, on a 3 x 2 straight-alpha bitmap over pixels of its own.
class GdiplusTest : public ::testing::Test {
protected:
    void SetUp() override {
        gdiplus::ResetGdiplus();
        const GdiplusStartupInput input{1, nullptr, 0, 0};
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
        // Three pixels of 4 bytes make the stride of 12, and two rows of it fill the 24 bytes of
        // pixels_. The bitmap uses that memory directly, so the array must outlive it.
        ASSERT_EQ(GdipCreateBitmapFromScan0(3, 2, 12, PixelFormat32bppARGB, pixels_, &bitmap_), Ok);
    }
    void TearDown() override {
        // The bitmap has to go before the library is shut down. The counts are read before the
        // reset, which could otherwise hide a leak.
        EXPECT_EQ(GdipDisposeImage(bitmap_), Ok);
        GdiplusShutdown(token_);
        EXPECT_EQ(gdiplus::GetStats().bitmaps, 0);
        EXPECT_EQ(gdiplus::GetStats().locks, 0);
        EXPECT_EQ(gdiplus::GetStats().starts, 0);
        gdiplus::ResetGdiplus();
    }
    // Pixel(1, 1) is 12 + 4 = 16 bytes into the array. The bytes of a pixel run blue, green, red,
    // alpha.
    uint8_t* Pixel(int x, int y) { return pixels_ + y * 12 + 4 * x; }

    // Writes one pixel through a lock of that format and reads it back through another.
    std::vector<uint8_t> WrittenAndRead(PixelFormat written_as, const std::vector<uint8_t>& pixel, PixelFormat read_as) {
        BitmapData data{};
        const GpRect one{0, 0, 1, 1};
        // Any failure returns an empty vector, which cannot equal the expected bytes, so the
        // caller's comparison fails.
        if (GdipBitmapLockBits(bitmap_, &one, ImageLockModeWrite, written_as, &data) != Ok) return {};
        // Copies as many bytes as the caller passed, so the vector must match the format: three
        // for 24 bits, four for the others.
        std::memcpy(data.Scan0, pixel.data(), pixel.size());
        if (GdipBitmapUnlockBits(bitmap_, &data) != Ok) return {};
        if (GdipBitmapLockBits(bitmap_, &one, ImageLockModeRead, read_as, &data) != Ok) return {};
        const size_t bytes = read_as == PixelFormat24bppRGB ? 3 : 4;
        // The bytes are copied out while the lock is held, because Scan0 is not to be used after
        // the unlock.
        std::vector<uint8_t> read(static_cast<uint8_t*>(data.Scan0), static_cast<uint8_t*>(data.Scan0) + bytes);
        GdipBitmapUnlockBits(bitmap_, &data);
        return read;
    }

    uintptr_t token_ = 0;
    // Zero at the start of each test, since gtest builds a new fixture object every time; tests
    // rely on untouched pixels being 0.
    uint8_t pixels_[24] = {};
    GpBitmap* bitmap_ = nullptr;
};

TEST_F(GdiplusTest, LocksHandOutTheBitmapsPixelsAndTakeBackWhatWasWritten) {
    BitmapData data;
    std::memset(&data, 0, sizeof data);
    // A null rectangle locks the whole bitmap.
    ASSERT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &data), Ok);
    EXPECT_EQ(data.Width, 3u);
    EXPECT_EQ(data.Height, 2u);
    EXPECT_EQ(data.Stride, 12);
    EXPECT_EQ(data.PixelFormat, PixelFormat32bppARGB);
    // Row 1 begins one stride after Scan0, and 4 bytes further lies the pixel that Pixel(1, 1)
    // addresses.
    auto* row1 = static_cast<uint8_t*>(data.Scan0) + data.Stride;
    const uint8_t pixel[4] = {0x33, 0x22, 0x11, 0x40};
    std::memcpy(row1 + 4, pixel, 4);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
    // Looked at after the unlock, as a write need not reach the bitmap's own memory before that.
    EXPECT_EQ(std::memcmp(Pixel(1, 1), pixel, 4), 0);

    // Read and read-write locks see what is there.
    ASSERT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &data),
              Ok);
    row1 = static_cast<uint8_t*>(data.Scan0) + data.Stride;
    EXPECT_EQ(std::memcmp(row1 + 4, pixel, 4), 0);
    row1[4] = 0x99;
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
    EXPECT_EQ(Pixel(1, 1)[0], 0x99);
}

TEST_F(GdiplusTest, LocksConvertBetweenFormats) {
    using Bytes = std::vector<uint8_t>;
    // Each case writes a pixel in one format and reads it back in another, so the result reflects
    // a conversion into the straight 32-bit bitmap followed by one out of it.
    struct Case {
        const char* name;
        PixelFormat written_as;
        Bytes pixel;
        PixelFormat read_as;
        Bytes read;
    };
    // Dividing by alpha 0x80 truncates: 51 * 255 / 128 = 101.6 becomes 101, or 0x65. With alpha 1
    // the quotient is far above 255 and is held at 0xFF; with alpha 0 there is nothing to divide
    // by and the colours stay as written. Multiplying rounds: 51 * 128 / 255 = 25.6 becomes 26, or
    // 0x1A, while with alpha 127 it is 25.4 and becomes 25, or 0x19. The fourth byte of 32bppRGB
    // is ignored, so 0x40 turns into 0xFF.
    const Case cases[] = {
        // Premultiplied writes are divided again into the straight bitmap, truncating.
        {"premultiplied, half", PixelFormat32bppPARGB, {0x33, 0x22, 0x11, 0x80}, PixelFormat32bppARGB,
         {0x65, 0x43, 0x21, 0x80}},
        {"premultiplied, colour above alpha", PixelFormat32bppPARGB, {0x33, 0x22, 0x11, 0x01}, PixelFormat32bppARGB,
         {0xFF, 0xFF, 0xFF, 0x01}},
        {"premultiplied, no alpha", PixelFormat32bppPARGB, {0x33, 0x22, 0x11, 0x00}, PixelFormat32bppARGB,
         {0x33, 0x22, 0x11, 0x00}},
        // Straight pixels read premultiplied, rounded.
        {"read premultiplied", PixelFormat32bppARGB, {0x33, 0x22, 0x11, 0x80}, PixelFormat32bppPARGB,
         {0x1A, 0x11, 0x09, 0x80}},
        {"read premultiplied, 127", PixelFormat32bppARGB, {0x33, 0x22, 0x11, 0x7F}, PixelFormat32bppPARGB,
         {0x19, 0x11, 0x08, 0x7F}},
        {"read premultiplied, no alpha", PixelFormat32bppARGB, {0x33, 0x22, 0x11, 0x00}, PixelFormat32bppPARGB,
         {0x00, 0x00, 0x00, 0x00}},
        {"opaque is unchanged", PixelFormat32bppPARGB, {0x33, 0x22, 0x11, 0xFF}, PixelFormat32bppPARGB,
         {0x33, 0x22, 0x11, 0xFF}},
        {"24 bits gain opaque alpha", PixelFormat24bppRGB, {1, 2, 3}, PixelFormat32bppARGB, {1, 2, 3, 0xFF}},
        {"32bppRGB writes opaque", PixelFormat32bppRGB, {1, 2, 3, 0x40}, PixelFormat32bppARGB, {1, 2, 3, 0xFF}},
        {"24 bits lose alpha", PixelFormat32bppARGB, {1, 2, 3, 0x40}, PixelFormat24bppRGB, {1, 2, 3}},
    };
    // The cases share one bitmap, but each overwrites the same pixel completely, so their order
    // does not matter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrittenAndRead(c.written_as, c.pixel, c.read_as), c.read);
    }
}

TEST_F(GdiplusTest, LockBuffersHonourTheirStrideAndConvert24Bits) {
    if (!gdiplus::kHooks) GTEST_SKIP() << gdiplus::kNoHooks;
    gdiplus::BitmapOptions options;
    options.lock_stride_padding = 20;
    ASSERT_TRUE(gdiplus::SetBitmapOptions(bitmap_, options));
    BitmapData data{};
    const GpRect rect{1, 1, 2, 1};
    ASSERT_EQ(GdipBitmapLockBits(bitmap_, &rect, ImageLockModeWrite, PixelFormat24bppRGB, &data), Ok);
    // Two pixels of 3 bytes take 6, rounded up to a multiple of four gives 8, and the padding
    // brings the stride to 28.
    EXPECT_EQ(data.Stride, 8 + 20);
    const uint8_t written[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(data.Scan0, written, sizeof written);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
    // Each 3-byte pixel gains an alpha of 0xFF on its way into the 32-bit bitmap.
    const uint8_t expected[8] = {1, 2, 3, 0xFF, 4, 5, 6, 0xFF};
    EXPECT_EQ(std::memcmp(Pixel(1, 1), expected, 8), 0);
    // The pixel to the left of the rectangle must stay untouched.
    EXPECT_EQ(Pixel(0, 1)[0], 0);
}

TEST_F(GdiplusTest, RulesRefuseFormatsAndEveryAttemptIsLogged) {
    if (!gdiplus::kHooks) GTEST_SKIP() << gdiplus::kNoHooks;
    gdiplus::BitmapOptions options;
    // A rule with mode 0 applies whatever the mode: the first refuses a write here and the third a
    // read. The second names the write mode alone and lets the read-write lock of mode 3 through,
    // so modes are compared whole and not bit by bit.
    options.rules = {{PixelFormat32bppPARGB, 0, InvalidParameter},
                     {PixelFormat32bppARGB, ImageLockModeWrite, InvalidParameter},
                     {PixelFormat24bppRGB, 0, GenericError}};
    ASSERT_TRUE(gdiplus::SetBitmapOptions(bitmap_, options));
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeWrite, PixelFormat32bppPARGB, &data), InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &data), InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), GenericError);
    // Refused attempts leave the bitmap unlocked, so the lock that follows can succeed.
    EXPECT_EQ(gdiplus::GetStats().locks, 0);
    ASSERT_EQ(GdipBitmapLockBits(bitmap_, nullptr, 3, PixelFormat32bppARGB, &data), Ok);
    const std::vector<gdiplus::LockAttempt> attempts = gdiplus::LockAttempts(bitmap_);
    // Three refusals and one success, in the order of the calls.
    ASSERT_EQ(attempts.size(), 4u);
    EXPECT_EQ(attempts[1].format, PixelFormat32bppARGB);
    EXPECT_EQ(attempts[1].mode, ImageLockModeWrite);
    EXPECT_EQ(attempts[3].mode, 3u);
    EXPECT_EQ(attempts[3].status, Ok);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
}

TEST_F(GdiplusTest, MisuseIsReportedNotObeyed) {
    BitmapData data{};
    // Starts inside but reaches x = 2 + 2 = 4 on a bitmap 3 pixels wide.
    const GpRect outside{2, 0, 2, 1};
    const GpRect empty{0, 0, 0, 1};
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, &outside, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, nullptr), InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(nullptr, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter);
    // No lock is held at this point, since all the attempts above were refused.
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap_, &data), WrongState);
    // The stand-in also refuses what other implementations let pass: an empty rectangle, no
    // mode, a format it does not convert to, a lock record that is not the lock's.
    if (gdiplus::kHooks) {
        EXPECT_EQ(GdipBitmapLockBits(bitmap_, &empty, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter);
        EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, 0, PixelFormat32bppARGB, &data), InvalidParameter);
        EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, 0x30101, &data), InvalidParameter);
    }

    ASSERT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    BitmapData second{};
    // A bitmap takes one lock at a time, even if both would just read.
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &second), WrongState);
    if (gdiplus::kHooks) {
        // Differs from the true record in one field. The refused unlock must leave the lock in
        // force, because the true record still has to release it below.
        BitmapData forged = data;
        forged.Reserved += 1;
        EXPECT_EQ(GdipBitmapUnlockBits(bitmap_, &forged), InvalidParameter);
    }
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap_, &data), WrongState);

    GpBitmap* other = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(0, 2, 0, PixelFormat32bppARGB, nullptr, &other), InvalidParameter);
    EXPECT_EQ(other, nullptr);
    uint8_t pixels[16];
    // Two pixels of 4 bytes need a stride of at least 8, so 6 is too short. A stride of 0 is
    // refused as well once the caller supplies the pixels.
    EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 6, PixelFormat32bppARGB, pixels, &other), InvalidParameter);
    EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppARGB, pixels, &other), InvalidParameter);
    // 32767 * 32767 * 4 is 4,294,705,156 bytes, just under 2^32: the size itself does not overflow
    // 32 bits, but the memory cannot be had.
    EXPECT_EQ(GdipCreateBitmapFromScan0(32767, 32767, 0, PixelFormat32bppARGB, nullptr, &other), OutOfMemory);
    EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppARGB, nullptr, nullptr), InvalidParameter);
    EXPECT_EQ(GdipDisposeImage(nullptr), InvalidParameter);
}

TEST(Gdiplus, StartsAndShutsDownByToken) {
    GdiplusStartupInput input{1, nullptr, 0, 0};
    uintptr_t first = 0, second = 0;
    ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Ok);
    ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Ok);
    GdiplusStartupInput later = input;
    later.GdiplusVersion = 7;
    uintptr_t refused = 0;
    EXPECT_EQ(GdiplusStartup(&refused, &later, nullptr), UnsupportedGdiplusVersion);
    EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), InvalidParameter);
    // Suppressing the background thread requires an output structure, and null is passed for it
    // here.
    GdiplusStartupInput quiet = input;
    quiet.SuppressBackgroundThread = 1;
    EXPECT_EQ(GdiplusStartup(&refused, &quiet, nullptr), InvalidParameter);
    // Each successful start needs a shutdown with its own token. The refused starts add nothing,
    // so two shutdowns bring the count to 0.
    GdiplusShutdown(second);
    GdiplusShutdown(first);
    // Nothing is made before the library is started again.
    if (!gdiplus::kHooks) return;
    EXPECT_EQ(gdiplus::GetStats().starts, 0);
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(1, 1, 0, PixelFormat32bppARGB, nullptr, &bitmap), GdiplusNotInitialized);
}

TEST_F(GdiplusTest, TheLockHookFailsOneCall) {
    if (!gdiplus::kHooks) GTEST_SKIP() << gdiplus::kNoHooks;
    BitmapData data{};
    // With 1, one lock passes and the next fails. The hook is then spent, so the third attempt
    // succeeds, which also shows that the failed one left no lock behind.
    gdiplus::FailCallAfter(gdiplus::Call::BitmapLockBits, 1);
    ASSERT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), OutOfMemory);
    ASSERT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
}

}  // namespace
