#include <gtest/gtest.h>
#include <wqz_gdiplus.h>
#include <wqz_win32.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "canvas.h"

namespace {

using win32_test::Canvas;

// Every test starts from the default system and leaves no GDI object behind.
class Win32Test : public ::testing::Test {
protected:
    // Reset before counting, so that the snapshot belongs to the default system.
    void SetUp() override {
        win32::ResetSystem();
        before_ = win32::GetObjectStats();
    }
    // GoogleTest runs this even after a failed ASSERT has ended the test body, so hooks set by a
    // test that stopped half-way do not reach the next one. A test that stops before its
    // DeleteObject also reports a count mismatch here.
    void TearDown() override {
        const win32::ObjectStats after = win32::GetObjectStats();
        EXPECT_EQ(after.bitmaps, before_.bitmaps);
        EXPECT_EQ(after.device_contexts, before_.device_contexts);
        win32::ResetSystem();
    }
    // Counts at the start of the test. Comparing with them rather than with zero keeps objects
    // that already existed from counting as leaks.
    win32::ObjectStats before_{};
};

// Builds a valid uncompressed header. A negative height asks for top-down rows, a positive one for
// bottom-up rows. Tests of refusals start from this and spoil one field, so the refusal can be put
// down to that field.
BITMAPINFO Info(LONG width, LONG height, WORD bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    info.bmiHeader.biCompression = BI_RGB;
    // The record holds one colour; an 8-bit section would otherwise read a table of 256.
    if (bits == 8) info.bmiHeader.biClrUsed = 1;
    return info;
}

// Filling by memset sets the whole record, so two poisoned records can be compared with memcmp,
// and a field that a call skips keeps a value no test expects.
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
    // A row needs width * bits / 8 bytes, rounded up to 4 or to 2. Width 5 at 8 bits needs 5
    // bytes, giving 8 or 6; width 10 at 24 bits needs 30, giving 32 or 30. The last two cases need
    // 12 and 28 bytes, where both roundings agree.
    const Case cases[] = {{8, 5, 8, 6}, {16, 3, 8, 6}, {24, 10, 32, 30}, {24, 4, 12, 12}, {32, 7, 28, 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width);
        const BITMAPINFO info = Info(c.width, -3, c.bits);
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_TRUE(bitmap);
        ASSERT_TRUE(bits);
        BITMAP record = Poisoned();
        // 24 is the size of the record with 4-byte pointers, as is 84 for the DIBSECTION below;
        // both numbers tie the test to a 32-bit build.
        ASSERT_EQ(GetObjectW(bitmap, sizeof record, &record), 24);
        EXPECT_EQ(record.bmType, 0);
        EXPECT_EQ(record.bmWidth, c.width);
        EXPECT_EQ(record.bmHeight, 3);
        EXPECT_EQ(record.bmWidthBytes, c.width_bytes);
        EXPECT_EQ(record.bmPlanes, 1);
        EXPECT_EQ(record.bmBitsPixel, c.bits);
        EXPECT_EQ(record.bmBits, bits);

        // Given room for it, the DIBSECTION: the header's height is positive although the
        // rows run top-down.
        struct {
            DIBSECTION section;
            uint8_t after[4];
        } larger;
        std::memset(&larger, 0xAB, sizeof larger);
        ASSERT_EQ(GetObjectW(bitmap, sizeof larger, &larger), 84);
        EXPECT_EQ(larger.section.dsBm.bmWidthBytes, c.width_bytes);
        EXPECT_EQ(larger.section.dsBmih.biSize, 40u);
        EXPECT_EQ(larger.section.dsBmih.biWidth, c.width);
        EXPECT_EQ(larger.section.dsBmih.biHeight, 3);
        EXPECT_EQ(larger.section.dsBmih.biBitCount, c.bits);
        // No file mapping was passed at creation, so there is none to report.
        EXPECT_EQ(larger.section.dshSection, nullptr);
        // The call was offered 88 bytes but may write only the 84 it returns; the four marker
        // bytes behind the section must survive.
        for (uint8_t byte : larger.after) EXPECT_EQ(byte, 0xAB);

        if (win32::kSystemHooks) {
            win32::SystemVersion windows2000;
            windows2000.major = 5;
            windows2000.minor = 0;
            windows2000.word_aligned_dib_width_bytes = true;
            // The version changes while the bitmap exists, so the row size must be worked out when
            // it is asked for, not stored at creation.
            win32::SetSystemVersion(windows2000);
            ASSERT_EQ(GetObjectW(bitmap, sizeof record, &record), 24);
            EXPECT_EQ(record.bmWidthBytes, c.word_aligned_bytes);
            // Puts the default back before the next case, whose first checks expect DWORD-aligned
            // rows. The bitmap outlives the reset: the DeleteObject below still succeeds.
            win32::ResetSystem();
        }
        EXPECT_EQ(DeleteObject(bitmap), 1);
        // The handle is dead after the first delete, so a second one must report failure.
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
    // One byte short of the record: nothing is written, not even the fields that would fit.
    EXPECT_EQ(GetObjectW(bitmap, 23, &record), 0);
    // The address of a local variable stands in for a handle that GDI did not give out.
    EXPECT_EQ(GetObjectW(&record, sizeof record, &record), 0);
    EXPECT_EQ(GetObjectW(nullptr, sizeof record, &record), 0);
    // Covers the three refused calls above at once: none of them may touch the caller's buffer.
    EXPECT_EQ(std::memcmp(&record, &poison, sizeof record), 0);
    DeleteObject(bitmap);
    EXPECT_EQ(GetObjectW(bitmap, sizeof record, &record), 0);
}

TEST_F(Win32Test, DeviceDependentBitmapsHaveNoAddressableBits) {
    HBITMAP bitmap = CreateBitmap(5, 2, 1, 24, nullptr);
    ASSERT_TRUE(bitmap);
    BITMAP record = Poisoned();
    ASSERT_EQ(GetObjectW(bitmap, sizeof record, &record), 24);
    EXPECT_EQ(record.bmBits, nullptr);
    EXPECT_EQ(record.bmWidthBytes, 16);  // WORD-aligned rows
    EXPECT_EQ(record.bmBitsPixel, 24);
    DIBSECTION section{};
    // There is room for 84 bytes, yet only the 24-byte BITMAP comes back. The returned size is how
    // a caller tells this kind of bitmap from a DIB section.
    EXPECT_EQ(GetObjectW(bitmap, sizeof section, &section), 24);

    // Its pixels are reached as WORD-aligned rows, top row first.
    std::vector<uint8_t> rows(2 * 16);
    // Bytes 15 and 31, the padding of the two rows, get nonzero values here, so the zeros expected
    // there later cannot simply be what was written.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(SetBitmapBits(bitmap, static_cast<DWORD>(rows.size()), rows.data()), 32);
    // Eight bytes more than the bitmap holds: the call must return 32 and leave the marker at
    // index 32 alone.
    std::vector<uint8_t> back(40, 0xEE);
    EXPECT_EQ(GetBitmapBits(bitmap, static_cast<LONG>(back.size()), back.data()), 32);
    // 15 bytes of pixels a row; the byte that rounds it up reads as zero.
    std::vector<uint8_t> expected = rows;
    expected[15] = expected[31] = 0;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.begin()));
    EXPECT_EQ(back[32], 0xEE);
    // A short buffer is filled to its end, not cut to whole rows: 20 bytes are one row of 16 and 4
    // bytes of the next.
    EXPECT_EQ(GetBitmapBits(bitmap, 20, back.data()), 20);
    DeleteObject(bitmap);
    EXPECT_EQ(GetBitmapBits(bitmap, 20, back.data()), 0);
}

TEST_F(Win32Test, MemoryContextsSelectOneBitmapAtATime) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_TRUE(dc);
    // A new context holds the system's 1 x 1 monochrome bitmap.
    auto* stock = static_cast<HBITMAP>(GetCurrentObject(dc, OBJ_BITMAP));
    ASSERT_TRUE(stock);
    BITMAP record = Poisoned();
    ASSERT_EQ(GetObjectW(stock, sizeof record, &record), 24);
    EXPECT_EQ(record.bmWidth, 1);
    EXPECT_EQ(record.bmBitsPixel, 1);

    const BITMAPINFO info = Info(2, 2, 32);
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    // SelectObject returns the bitmap it replaces, which is what a caller needs to put back later.
    EXPECT_EQ(SelectObject(dc, bitmap), stock);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), bitmap);
    HDC other = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(other, bitmap), nullptr);  // already selected elsewhere
    // Documented: a selected bitmap is not deleted. Other implementations delete it at once.
    if (win32::kStandIn) {
        EXPECT_EQ(DeleteObject(bitmap), 0);
    }
    // Putting the stock bitmap back releases the other one, which is what lets the second context
    // take it next.
    EXPECT_EQ(SelectObject(dc, stock), bitmap);
    // Getting the stock bitmap here shows two things: the refused selection above left the context
    // as it was, and both contexts start with the same stock handle.
    EXPECT_EQ(SelectObject(other, bitmap), stock);
    // Deleting the context lets the bitmap go without deleting it.
    EXPECT_EQ(DeleteDC(other), 1);
    EXPECT_EQ(DeleteDC(other), 0);
    EXPECT_EQ(GetCurrentObject(other, OBJ_BITMAP), nullptr);
    // A result of 1 shows that the bitmap outlived the context it was selected into and is no
    // longer held by it.
    EXPECT_EQ(DeleteObject(bitmap), 1);
    EXPECT_EQ(DeleteDC(dc), 1);
}

TEST_F(Win32Test, BitBltCopiesInLogicalCoordinatesClippedToBothBitmaps) {
    Canvas source(4, -2);  // top-down
    Canvas target(4, 2);   // bottom-up: row 0 in memory is the bottom row
    // Gives the pixels distinct values with differing top bytes, from 0x10203000 to 0x80203007, so
    // a swapped pixel or a lost alpha byte is noticed.
    for (uint32_t i = 0; i < 8; ++i) source.bits[i] = 0x10000000u * (i + 1) | 0x203000 | i;
    POINT previous{9, 9};
    // With this origin, logical point (3, 5) is pixel (0, 0) of the target. The old origin is
    // written over the 9s in previous.
    ASSERT_TRUE(SetWindowOrgEx(target.dc, 3, 5, &previous));
    EXPECT_EQ(previous.x, 0);
    POINT origin{};
    ASSERT_TRUE(GetWindowOrgEx(target.dc, &origin));
    EXPECT_EQ(origin.x, 3);
    EXPECT_EQ(origin.y, 5);
    // Drawing reaches the whole bitmap, in logical coordinates.
    RECT box{};
    // Right and bottom are exclusive: 3 + 4 = 7 and 5 + 2 = 7.
    ASSERT_EQ(GetClipBox(target.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 3);
    EXPECT_EQ(box.top, 5);
    EXPECT_EQ(box.right, 7);
    EXPECT_EQ(box.bottom, 7);

    // The whole source lands on the target, alpha included, each row where it belongs.
    ASSERT_TRUE(BitBlt(target.dc, 3, 5, 4, 2, source.dc, 0, 0, SRCCOPY));
    // GDI may batch drawing calls, so they must be flushed before the pixels are read through the
    // bits pointer.
    ASSERT_TRUE(GdiFlush());
    for (int x = 0; x < 4; ++x) {
        // The source's top row is its first in memory, the target's top row its second; hence the
        // offset of 4 on opposite sides in these two checks.
        EXPECT_EQ(target.bits[4 + x], source.bits[x]) << x;
        EXPECT_EQ(target.bits[x], source.bits[4 + x]) << x;
    }
    // Partly outside the target: only pixels of both bitmaps move. Logical x 1..4 and y 4..5
    // are pixels -2..1 and -1..0 of the target.
    std::fill(target.bits, target.bits + 8, 0u);
    ASSERT_TRUE(BitBlt(target.dc, 1, 4, 4, 2, source.dc, 0, 0, SRCCOPY));
    // Two columns and one row fall off the target, so its top-left pixel receives source pixel (2,
    // 1), at index 1 * 4 + 2 = 6, and its neighbour receives index 7.
    const uint32_t top_row[4] = {source.bits[6], source.bits[7], 0, 0};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(target.bits[4 + x], top_row[x]) << x;
    for (int x = 0; x < 4; ++x) EXPECT_EQ(target.bits[x], 0u) << x;
    // Wholly outside the target there is nothing to copy, and that still counts as success.
    EXPECT_TRUE(BitBlt(target.dc, 100, 100, 2, 2, source.dc, 0, 0, SRCCOPY));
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
    // Its address serves twice: as a non-null start value for the bits pointer and as a section
    // handle that is no file mapping.
    int mapping = 0;
    // The stand-in makes 8 bits and more only; the system makes 1-bit sections too.
    const Case stand_in_only[] = {{"1 bit", Info(2, 2, 1), DIB_RGB_COLORS, nullptr}};
    for (const Case& c : stand_in_only) {
        if (!win32::kStandIn) break;
        SCOPED_TRACE(c.name);
        // Starts non-null, so the null expected afterwards proves that a failing call clears the
        // pointer.
        void* bits = &mapping;
        EXPECT_EQ(CreateDIBSection(nullptr, &c.info, c.usage, &bits, c.section, 0), nullptr);
        EXPECT_EQ(bits, nullptr);
    }
    // In the size case, 32767 * 32767 * 4 is 4,294,705,156 bytes. That still fits an unsigned
    // 32-bit number but turns negative in a signed one, so a size check must not be done in 32-bit
    // signed arithmetic.
    const Case cases[] = {
        {"header too small", small_header, DIB_RGB_COLORS, nullptr},
        {"width 0", Info(0, 2, 32), DIB_RGB_COLORS, nullptr},
        {"negative width", Info(-2, 2, 32), DIB_RGB_COLORS, nullptr},
        {"height 0", Info(2, 0, 32), DIB_RGB_COLORS, nullptr},
        {"two planes", two_planes, DIB_RGB_COLORS, nullptr},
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

// Whatever the version: both records are filled to their own size, with the size field kept;
// no other size is taken.
TEST_F(Win32Test, GetVersionAnswersBothRecordsAndNoOtherSize) {
    OSVERSIONINFOEXW extended;
    std::memset(&extended, 0xAB, sizeof extended);
    // The size field is the caller's input: it tells the call which of the two records it has been
    // given, so it must be set after the fill.
    extended.dwOSVersionInfoSize = sizeof extended;
    ASSERT_EQ(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)), 1);
    EXPECT_EQ(extended.dwOSVersionInfoSize, 284u);
    EXPECT_EQ(extended.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_GE(extended.dwMajorVersion, 5u);
    // The basic record is 276 bytes and the extended one 284, so these 8 bytes are just where the
    // extra fields would land if the call filled the wrong one.
    struct {
        OSVERSIONINFOW info;
        uint8_t after[8];
    } basic;
    std::memset(&basic, 0xAB, sizeof basic);
    basic.info.dwOSVersionInfoSize = sizeof basic.info;
    ASSERT_EQ(GetVersionExW(&basic.info), 1);
    EXPECT_EQ(basic.info.dwMajorVersion, extended.dwMajorVersion);
    EXPECT_EQ(basic.info.dwMinorVersion, extended.dwMinorVersion);
    EXPECT_EQ(basic.info.dwBuildNumber, extended.dwBuildNumber);
    for (uint8_t byte : basic.after) EXPECT_EQ(byte, 0xAB);
    OSVERSIONINFOW other{};
    // Neither 276 nor 284.
    other.dwOSVersionInfoSize = 100;
    EXPECT_EQ(GetVersionExW(&other), 0);
}

TEST_F(Win32Test, GetVersionReportsTheVersionItIsGiven) {
    if (!win32::kSystemHooks) GTEST_SKIP() << win32::kNoSystemHooks;
    win32::SystemVersion windows2000;
    windows2000.major = 5;
    windows2000.minor = 0;
    windows2000.build = 2195;
    windows2000.service_pack = 4;
    win32::SetSystemVersion(windows2000);

    OSVERSIONINFOEXW extended{};
    extended.dwOSVersionInfoSize = sizeof extended;
    ASSERT_EQ(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)), 1);
    EXPECT_EQ(extended.dwMajorVersion, 5u);
    EXPECT_EQ(extended.dwMinorVersion, 0u);
    EXPECT_EQ(extended.dwBuildNumber, 2195u);
    EXPECT_EQ(extended.wServicePackMajor, 4);
    // The text form of the service pack is filled in as well as the number; only its first letter
    // is checked.
    EXPECT_EQ(extended.szCSDVersion[0], u'S');
    EXPECT_EQ(GetVersionExW(nullptr), 0);

    OSVERSIONINFOW basic{};
    basic.dwOSVersionInfoSize = sizeof basic;
    // A system without the extended record refuses its size but still answers the basic one.
    windows2000.extended_record = false;
    win32::SetSystemVersion(windows2000);
    EXPECT_EQ(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)), 0);
    EXPECT_EQ(GetVersionExW(&basic), 1);

    windows2000.fails = true;
    win32::SetSystemVersion(windows2000);
    EXPECT_EQ(GetVersionExW(&basic), 0);
}

TEST_F(Win32Test, GdiplusLoadsByNameAndItsEntriesAreTheLibrarys) {
    HMODULE module = LoadLibraryA("Gdiplus");
    ASSERT_TRUE(module);
    // Case and the .dll ending make no difference: these spellings must yield one and the same
    // handle.
    EXPECT_EQ(LoadLibraryA("GDIPLUS.DLL"), module);
    EXPECT_EQ(LoadLibraryA("gdiplus.dll"), module);
    // Looking up an entry yields the very function the program links to, so calls by pointer and
    // by name reach the same code.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "GdipBitmapLockBits")),
              reinterpret_cast<void*>(&GdipBitmapLockBits));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "GdipBitmapUnlockBits")),
              reinterpret_cast<void*>(&GdipBitmapUnlockBits));
    EXPECT_EQ(GetProcAddress(module, "GdipNoSuchEntry"), nullptr);
    // The address of a local variable is no module handle and must be refused, even with a valid
    // entry name.
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&module), "GdipBitmapLockBits"), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    // The stand-in offers GDI+ alone, by name alone, and takes hooks.
    if (!win32::kSystemHooks) return;
    // An ordinal is a small number in place of the name pointer, so it must be recognised before
    // anything reads it as a string.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t{7})), nullptr);  // an ordinal
    EXPECT_EQ(LoadLibraryA("kernel32"), nullptr);

    // Hides a single entry; its neighbour must stay available.
    win32::SetProcMissing("GdipBitmapUnlockBits", true);
    EXPECT_EQ(GetProcAddress(module, "GdipBitmapUnlockBits"), nullptr);
    EXPECT_TRUE(GetProcAddress(module, "GdipBitmapLockBits"));
    // The hook names the file one way and the load below another, so both must be matched by the
    // same rules.
    win32::SetModuleMissing("gdiplus.dll", true);
    EXPECT_EQ(LoadLibraryA("Gdiplus"), nullptr);
    win32::ResetSystem();
    // The reset lifts the hook, and the handle is the same one as before the module was hidden.
    EXPECT_EQ(LoadLibraryA("Gdiplus"), module);
    EXPECT_EQ(FreeLibrary(module), 1);
}

TEST_F(Win32Test, EachCallFailsOnceWhereItsHookSays) {
    if (!win32::kSystemHooks) GTEST_SKIP() << win32::kNoSystemHooks;
    const BITMAPINFO info = Info(1, 1, 32);
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
    ASSERT_TRUE(bitmap);
    BITMAP record{};
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    struct Case {
        win32::Call call;
        // Makes the hooked call exactly once and says whether it worked. One call per run matters,
        // since the hook counts calls. The lambdas below capture nothing, so they convert to this
        // plain pointer.
        bool (*succeeds)(HBITMAP, BITMAP*, OSVERSIONINFOW*);
    };
    const Case cases[] = {
        {win32::Call::GlobalAlloc,
         [](HBITMAP, BITMAP*, OSVERSIONINFOW*) {
             HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
             // GlobalFree returns null on success, hence the negation. A failed allocation ends
             // the expression before anything is freed.
             return block && !GlobalFree(block);
         }},
        {win32::Call::GetObjectW, [](HBITMAP b, BITMAP* r, OSVERSIONINFOW*) { return GetObjectW(b, 24, r) == 24; }},
        {win32::Call::GetVersionExW, [](HBITMAP, BITMAP*, OSVERSIONINFOW* v) { return GetVersionExW(v) == 1; }},
        {win32::Call::LoadLibraryA, [](HBITMAP, BITMAP*, OSVERSIONINFOW*) { return LoadLibraryA("Gdiplus") != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        // With a count of 2, the first two calls pass, the third fails and the fourth passes
        // again: the hook is used up by the one failure and needs no reset before the next case.
        win32::FailCallAfter(c.call, 2);
        EXPECT_TRUE(c.succeeds(bitmap, &record, &version));
        EXPECT_TRUE(c.succeeds(bitmap, &record, &version));
        EXPECT_FALSE(c.succeeds(bitmap, &record, &version));
        EXPECT_TRUE(c.succeeds(bitmap, &record, &version));
    }
    DeleteObject(bitmap);
}

}  // namespace
