#include <gtest/gtest.h>
#include <wqz_gdiplus.h>
#include <wqz_win32.h>

#include <cstring>
#include <vector>

namespace {

// Every test starts from the default system and leaves no GDI object behind.
class Win32Test : public ::testing::Test {
protected:
    void SetUp() override {
        win32::ResetSystem();
        before_ = win32::GetObjectStats();
    }
    void TearDown() override {
        const win32::ObjectStats after = win32::GetObjectStats();
        EXPECT_EQ(after.bitmaps, before_.bitmaps);
        EXPECT_EQ(after.device_contexts, before_.device_contexts);
        win32::ResetSystem();
    }
    win32::ObjectStats before_{};
};

BITMAPINFO Info(LONG width, LONG height, WORD bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    info.bmiHeader.biCompression = BI_RGB;
    // The one colour the record has room for; without this an 8-bit section reads 256.
    info.bmiHeader.biClrUsed = bits == 8 ? 1 : 0;
    return info;
}

BITMAP Poisoned() {
    BITMAP record;
    std::memset(&record, 0xAB, sizeof record);
    return record;
}

TEST_F(Win32Test, GetObjectDescribesDibSectionsOfEveryDepth) {
    struct Case {
        WORD bits;
        LONG width;
        LONG width_bytes;           // DWORD-aligned rows
        LONG word_aligned_bytes;    // what Windows 2000 reports
    };
    const Case cases[] = {{8, 5, 8, 6}, {16, 3, 8, 6}, {24, 10, 32, 30}, {24, 4, 12, 12}, {32, 7, 28, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width);
        const BITMAPINFO info = Info(c.width, -3, c.bits);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_TRUE(bitmap);
        ASSERT_TRUE(bits);
        BITMAP record = Poisoned();
        ASSERT_EQ(GetObjectW(bitmap, sizeof record, &record), 24);
        EXPECT_EQ(record.bmType, 0);
        EXPECT_EQ(record.bmWidth, c.width);
        EXPECT_EQ(record.bmHeight, 3);
        EXPECT_EQ(record.bmWidthBytes, c.width_bytes);
        EXPECT_EQ(record.bmPlanes, 1);
        EXPECT_EQ(record.bmBitsPixel, c.bits);
        EXPECT_EQ(record.bmBits, bits);

        win32::SystemVersion windows2000;
        windows2000.major = 5;
        windows2000.minor = 0;
        windows2000.word_aligned_dib_width_bytes = true;
        win32::SetSystemVersion(windows2000);
        ASSERT_EQ(GetObjectW(bitmap, sizeof record, &record), 24);
        EXPECT_EQ(record.bmWidthBytes, c.word_aligned_bytes);
        win32::ResetSystem();

        win32::BitmapPixels pixels;
        ASSERT_TRUE(win32::GetBitmapPixels(bitmap, &pixels));
        EXPECT_EQ(pixels.base, bits);
        EXPECT_EQ(pixels.stride, c.width_bytes);
        EXPECT_EQ(DeleteObject(bitmap), 1);
        EXPECT_EQ(DeleteObject(bitmap), 0);
    }
}

TEST_F(Win32Test, GetObjectRefusesWhatIsNotABitmapOrTooSmallABuffer) {
    const BITMAPINFO info = Info(2, 2, 32);
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    ASSERT_TRUE(bitmap);
    BITMAP record = Poisoned();
    const BITMAP poison = Poisoned();
    EXPECT_EQ(GetObjectW(bitmap, 0, nullptr), 24);  // the size asked for
    EXPECT_EQ(GetObjectW(bitmap, 23, &record), 0);
    EXPECT_EQ(GetObjectW(&record, sizeof record, &record), 0);
    EXPECT_EQ(GetObjectW(nullptr, sizeof record, &record), 0);
    EXPECT_EQ(std::memcmp(&record, &poison, sizeof record), 0);
    DeleteObject(bitmap);
    EXPECT_EQ(GetObjectW(bitmap, sizeof record, &record), 0);
}

TEST_F(Win32Test, BottomUpSectionsKeepTheTopRowLast) {
    const BITMAPINFO info = Info(3, 4, 24);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_TRUE(bitmap);
    win32::BitmapPixels pixels;
    ASSERT_TRUE(win32::GetBitmapPixels(bitmap, &pixels));
    EXPECT_EQ(pixels.stride, -12);
    EXPECT_EQ(pixels.base, static_cast<uint8_t*>(bits) + 3 * 12);
    DeleteObject(bitmap);
}

TEST_F(Win32Test, DeviceDependentBitmapsHaveNoAddressableBits) {
    HBITMAP bitmap = CreateBitmap(5, 2, 1, 24, nullptr);
    ASSERT_TRUE(bitmap);
    BITMAP record = Poisoned();
    ASSERT_EQ(GetObjectW(bitmap, sizeof record, &record), 24);
    EXPECT_EQ(record.bmBits, nullptr);
    EXPECT_EQ(record.bmWidthBytes, 16);  // WORD-aligned rows
    EXPECT_EQ(record.bmBitsPixel, 24);
    DeleteObject(bitmap);
}

TEST_F(Win32Test, CreateDibSectionRefusesWhatItCannotMake) {
    struct Case {
        const char* name;
        BITMAPINFO info;
        UINT usage;
        HANDLE section;
    };
    BITMAPINFO small_header = Info(2, 2, 32);
    small_header.bmiHeader.biSize = 12;
    BITMAPINFO two_planes = Info(2, 2, 32);
    two_planes.bmiHeader.biPlanes = 2;
    BITMAPINFO bitfields = Info(2, 2, 32);
    bitfields.bmiHeader.biCompression = 3;
    int mapping = 0;
    const Case cases[] = {
        {"header too small", small_header, DIB_RGB_COLORS, nullptr},
        {"width 0", Info(0, 2, 32), DIB_RGB_COLORS, nullptr},
        {"negative width", Info(-2, 2, 32), DIB_RGB_COLORS, nullptr},
        {"height 0", Info(2, 0, 32), DIB_RGB_COLORS, nullptr},
        {"two planes", two_planes, DIB_RGB_COLORS, nullptr},
        {"1 bit", Info(2, 2, 1), DIB_RGB_COLORS, nullptr},
        {"bit fields", bitfields, DIB_RGB_COLORS, nullptr},
        {"palette indices", Info(2, 2, 8), 1, nullptr},
        {"file mapping", Info(2, 2, 32), DIB_RGB_COLORS, &mapping},
        {"over 2 GiB", Info(32767, 32767, 32), DIB_RGB_COLORS, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* bits = &mapping;
        EXPECT_EQ(CreateDIBSection(nullptr, &c.info, c.usage, &bits, c.section, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
    }
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

TEST_F(Win32Test, GetVersionFillsTheRecordItsSizeNames) {
    win32::SystemVersion windows2000;
    windows2000.major = 5;
    windows2000.minor = 0;
    windows2000.build = 2195;
    windows2000.service_pack = 4;
    win32::SetSystemVersion(windows2000);

    OSVERSIONINFOEXW extended;
    std::memset(&extended, 0xAB, sizeof extended);
    extended.dwOSVersionInfoSize = sizeof extended;
    ASSERT_EQ(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)), 1);
    EXPECT_EQ(extended.dwOSVersionInfoSize, 284u);
    EXPECT_EQ(extended.dwMajorVersion, 5u);
    EXPECT_EQ(extended.dwMinorVersion, 0u);
    EXPECT_EQ(extended.dwBuildNumber, 2195u);
    EXPECT_EQ(extended.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(extended.wServicePackMajor, 4);
    EXPECT_EQ(extended.szCSDVersion[0], u'S');

    // The basic record is filled to its own size and not a byte further.
    struct {
        OSVERSIONINFOW info;
        uint8_t after[8];
    } basic;
    std::memset(&basic, 0xAB, sizeof basic);
    basic.info.dwOSVersionInfoSize = sizeof basic.info;
    ASSERT_EQ(GetVersionExW(&basic.info), 1);
    EXPECT_EQ(basic.info.dwMajorVersion, 5u);
    for (uint8_t byte : basic.after) EXPECT_EQ(byte, 0xAB);

    OSVERSIONINFOW other{};
    other.dwOSVersionInfoSize = 100;
    EXPECT_EQ(GetVersionExW(&other), 0);
    EXPECT_EQ(GetVersionExW(nullptr), 0);

    windows2000.extended_record = false;
    win32::SetSystemVersion(windows2000);
    EXPECT_EQ(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)), 0);
    EXPECT_EQ(GetVersionExW(&basic.info), 1);

    windows2000.fails = true;
    win32::SetSystemVersion(windows2000);
    EXPECT_EQ(GetVersionExW(&basic.info), 0);
}

TEST_F(Win32Test, GdiplusLoadsByNameAndItsEntriesAreTheLibrarys) {
    HMODULE module = LoadLibraryA("Gdiplus");
    ASSERT_TRUE(module);
    EXPECT_EQ(LoadLibraryA("GDIPLUS.DLL"), module);
    EXPECT_EQ(LoadLibraryA("gdiplus.dll"), module);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "GdipBitmapLockBits")),
              reinterpret_cast<void*>(&GdipBitmapLockBits));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "GdipBitmapUnlockBits")),
              reinterpret_cast<void*>(&GdipBitmapUnlockBits));
    EXPECT_EQ(GetProcAddress(module, "GdipNoSuchEntry"), nullptr);
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t{7})), nullptr);  // an ordinal
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&module), "GdipBitmapLockBits"), nullptr);
    EXPECT_EQ(LoadLibraryA("kernel32"), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);

    win32::SetProcMissing("GdipBitmapUnlockBits", true);
    EXPECT_EQ(GetProcAddress(module, "GdipBitmapUnlockBits"), nullptr);
    EXPECT_TRUE(GetProcAddress(module, "GdipBitmapLockBits"));
    win32::SetModuleMissing("gdiplus.dll", true);
    EXPECT_EQ(LoadLibraryA("Gdiplus"), nullptr);
    win32::ResetSystem();
    EXPECT_EQ(LoadLibraryA("Gdiplus"), module);
    EXPECT_EQ(FreeLibrary(module), 1);
}

TEST_F(Win32Test, EachCallFailsOnceWhereItsHookSays) {
    const BITMAPINFO info = Info(1, 1, 32);
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    ASSERT_TRUE(bitmap);
    BITMAP record{};
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    struct Case {
        win32::Call call;
        bool (*succeeds)(HBITMAP, BITMAP*, OSVERSIONINFOW*);
    };
    const Case cases[] = {
        {win32::Call::GlobalAlloc,
         [](HBITMAP, BITMAP*, OSVERSIONINFOW*) {
             HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
             return block && !GlobalFree(block);
         }},
        {win32::Call::GetObjectW, [](HBITMAP b, BITMAP* r, OSVERSIONINFOW*) { return GetObjectW(b, 24, r) == 24; }},
        {win32::Call::GetVersionExW, [](HBITMAP, BITMAP*, OSVERSIONINFOW* v) { return GetVersionExW(v) == 1; }},
        {win32::Call::LoadLibraryA, [](HBITMAP, BITMAP*, OSVERSIONINFOW*) { return LoadLibraryA("Gdiplus") != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        win32::FailCallAfter(c.call, 2);
        EXPECT_TRUE(c.succeeds(bitmap, &record, &version));
        EXPECT_TRUE(c.succeeds(bitmap, &record, &version));
        EXPECT_FALSE(c.succeeds(bitmap, &record, &version));
        EXPECT_TRUE(c.succeeds(bitmap, &record, &version));
    }
    DeleteObject(bitmap);
}

struct Surface {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(6, 0);
};

TEST_F(Win32Test, DeviceContextsCarryTheirSurface) {
    Surface owner;
    win32::PixelSurface surface;
    surface.width = 3;
    surface.height = 2;
    surface.origin_x = -4;
    surface.owner = &owner;
    surface.read_row = [](void* o, int32_t y, int32_t x, int32_t n, uint32_t* argb) {
        std::memcpy(argb, &static_cast<Surface*>(o)->pixels[3 * y + x], 4 * n);
    };
    surface.write_row = [](void* o, int32_t y, int32_t x, int32_t n, const uint32_t* argb) {
        std::memcpy(&static_cast<Surface*>(o)->pixels[3 * y + x], argb, 4 * n);
    };
    HDC dc = win32::CreateSurfaceDC(surface);
    ASSERT_TRUE(dc);
    EXPECT_EQ(win32::GetObjectStats().device_contexts, before_.device_contexts + 1);
    win32::PixelSurface found;
    ASSERT_TRUE(win32::GetDCSurface(dc, &found));
    EXPECT_EQ(found.owner, &owner);
    EXPECT_EQ(found.origin_x, -4);
    const uint32_t row[2] = {0xFF102030, 0x80405060};
    found.write_row(found.owner, 1, 1, 2, row);
    EXPECT_EQ(owner.pixels[4], 0xFF102030u);
    EXPECT_EQ(DeleteDC(dc), 1);
    EXPECT_FALSE(win32::GetDCSurface(dc, &found));
    EXPECT_EQ(DeleteDC(dc), 0);

    win32::PixelSurface empty = surface;
    empty.height = 0;
    EXPECT_EQ(win32::CreateSurfaceDC(empty), nullptr);
    empty = surface;
    empty.write_row = nullptr;
    EXPECT_EQ(win32::CreateSurfaceDC(empty), nullptr);
}

}  // namespace
