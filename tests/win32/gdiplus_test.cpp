#include <gtest/gtest.h>
#include <wqz_gdiplus.h>

#include <cstring>

namespace {

class GdiplusTest : public ::testing::Test {
protected:
    void SetUp() override {
        gdiplus::ResetGdiplus();
        ASSERT_EQ(GdipCreateBitmapFromScan0(3, 2, 0, PixelFormat32bppARGB, nullptr, &bitmap_), Ok);
    }
    void TearDown() override {
        EXPECT_EQ(GdipDisposeImage(bitmap_), Ok);
        EXPECT_EQ(gdiplus::GetStats().bitmaps, 0);
        EXPECT_EQ(gdiplus::GetStats().locks, 0);
        gdiplus::ResetGdiplus();
    }
    uint8_t* Pixel(int x, int y) {
        gdiplus::BitmapPixels pixels;
        EXPECT_TRUE(gdiplus::GetBitmapPixels(bitmap_, &pixels));
        return pixels.base + y * pixels.stride + 4 * x;
    }
    GpBitmap* bitmap_ = nullptr;
};

TEST_F(GdiplusTest, WritesThroughAPremultipliedLockKeepStraightColour) {
    BitmapData data;
    std::memset(&data, 0, sizeof data);
    ASSERT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeWrite, PixelFormat32bppPARGB, &data), Ok);
    EXPECT_EQ(data.Width, 3u);
    EXPECT_EQ(data.Height, 2u);
    EXPECT_EQ(data.Stride, 12);
    EXPECT_EQ(data.PixelFormat, PixelFormat32bppPARGB);
    auto* row1 = static_cast<uint8_t*>(data.Scan0) + data.Stride;
    EXPECT_EQ(row1[4], 0xCD);  // a write-only lock starts with nothing of the bitmap's
    const uint8_t pixel[4] = {0x33, 0x22, 0x11, 0x40};
    std::memcpy(row1 + 4, pixel, 4);
    EXPECT_EQ(Pixel(1, 1)[0], 0);  // nothing reaches the bitmap before the unlock
    EXPECT_EQ(gdiplus::GetStats().locks, 1);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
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

TEST_F(GdiplusTest, LockBuffersHonourTheirStrideAndConvert24Bits) {
    gdiplus::BitmapOptions options;
    options.lock_stride_padding = 20;
    ASSERT_TRUE(gdiplus::SetBitmapOptions(bitmap_, options));
    BitmapData data{};
    const GpRect rect{1, 1, 2, 1};
    ASSERT_EQ(GdipBitmapLockBits(bitmap_, &rect, ImageLockModeWrite, PixelFormat24bppRGB, &data), Ok);
    EXPECT_EQ(data.Stride, 8 + 20);
    const uint8_t written[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(data.Scan0, written, sizeof written);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
    const uint8_t expected[8] = {1, 2, 3, 0xFF, 4, 5, 6, 0xFF};
    EXPECT_EQ(std::memcmp(Pixel(1, 1), expected, 8), 0);
    EXPECT_EQ(Pixel(0, 1)[0], 0);
}

TEST_F(GdiplusTest, RulesRefuseFormatsAndEveryAttemptIsLogged) {
    gdiplus::BitmapOptions options;
    options.rules = {{PixelFormat32bppPARGB, 0, InvalidParameter},
                     {PixelFormat32bppARGB, ImageLockModeWrite, InvalidParameter},
                     {PixelFormat24bppRGB, 0, GenericError}};
    ASSERT_TRUE(gdiplus::SetBitmapOptions(bitmap_, options));
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeWrite, PixelFormat32bppPARGB, &data), InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &data), InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), GenericError);
    EXPECT_EQ(gdiplus::GetStats().locks, 0);
    ASSERT_EQ(GdipBitmapLockBits(bitmap_, nullptr, 3, PixelFormat32bppARGB, &data), Ok);
    const std::vector<gdiplus::LockAttempt> attempts = gdiplus::LockAttempts(bitmap_);
    ASSERT_EQ(attempts.size(), 4u);
    EXPECT_EQ(attempts[1].format, PixelFormat32bppARGB);
    EXPECT_EQ(attempts[1].mode, ImageLockModeWrite);
    EXPECT_EQ(attempts[3].mode, 3u);
    EXPECT_EQ(attempts[3].status, Ok);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
}

TEST_F(GdiplusTest, MisuseIsReportedNotObeyed) {
    BitmapData data{};
    const GpRect outside{2, 0, 2, 1};
    const GpRect empty{0, 0, 0, 1};
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, &outside, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, &empty, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, 0, PixelFormat32bppARGB, &data), InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, 0x30101, &data), InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, nullptr), InvalidParameter);
    EXPECT_EQ(GdipBitmapLockBits(nullptr, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter);
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap_, &data), WrongState);

    ASSERT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    BitmapData second{};
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &second), WrongState);
    BitmapData forged = data;
    forged.Reserved += 1;
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap_, &forged), InvalidParameter);
    EXPECT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);

    GpBitmap* other = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(0, 2, 0, PixelFormat32bppARGB, nullptr, &other), InvalidParameter);
    EXPECT_EQ(other, nullptr);
    uint8_t pixels[16];
    EXPECT_EQ(GdipCreateBitmapFromScan0(2, 2, 6, PixelFormat32bppARGB, pixels, &other), InvalidParameter);
    EXPECT_EQ(GdipCreateBitmapFromScan0(32767, 32767, 0, PixelFormat32bppARGB, nullptr, &other), OutOfMemory);
    EXPECT_EQ(GdipDisposeImage(nullptr), InvalidParameter);
}

TEST_F(GdiplusTest, TheLockHookFailsOneCall) {
    BitmapData data{};
    gdiplus::FailCallAfter(gdiplus::Call::BitmapLockBits, 1);
    ASSERT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
    EXPECT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), OutOfMemory);
    ASSERT_EQ(GdipBitmapLockBits(bitmap_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap_, &data), Ok);
}

}  // namespace
