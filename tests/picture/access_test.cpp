// PictureAccess against the stand-in host, through the plug-in's own host layer.
#include <gtest/gtest.h>
#include <wqz_gdiplus.h>
#include <wqz_win32.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../host/connected_studio.h"
#include "picture/access.h"
#include "picture/copy.h"
#include "translucent_image.h"

namespace {

using picture::PictureAccess;
using picture::PictureFamily;
using picture::PixelLayout;
using picture_test::kTranslucentHeight;
using picture_test::kTranslucentPixels;
using picture_test::kTranslucentWidth;
using picture_test::TranslucentPixel;
using studio::ApplicationKind;
using studio::HostProfile;
using studio::PictureRequest;
using studio::PictureStorage;

HostProfile Profile(ApplicationKind application, std::optional<PictureStorage> storage = std::nullopt,
                    bool alpha = false) {
    HostProfile profile;
    profile.application = application;
    profile.pictures.storage = storage;
    profile.pictures.new_pictures_have_alpha = alpha;
    return profile;
}

// Fixture for one PictureAccess against one connected host at a time. Tests that loop over cases
// call Start and TearDown themselves for each case, and GoogleTest then calls TearDown once more
// at the end, so both must work when repeated.
class AccessTest : public ::testing::Test {
protected:
    void Start(const HostProfile& profile, double version = 2013.03) {
        // The picture family and the outcome of looking for GDI+ are remembered between opens, so
        // they are cleared before each connection; otherwise a case would see what the case before
        // it had decided. Anything a test injects into the system must come after Start, since
        // this reset would undo it.
        win32::ResetSystem();
        gdiplus::ResetGdiplus();
        picture::ForgetPictureState();
        connected_ = std::make_unique<ConnectedStudio>(version, profile);
    }
    void TearDown() override {
        // Null when a loop has already torn its last case down, or when a test was skipped before
        // Start.
        if (connected_) {
            // Checked while the host is still connected, because afterwards there is nobody left
            // to ask.
            connected_->ExpectNothingHeld();
            connected_.reset();
        }
        // Counted only once the host is gone, so bitmaps that belonged to the host's own pictures
        // must have been freed too.
        EXPECT_EQ(win32::GetObjectStats().bitmaps, 0);
        EXPECT_EQ(gdiplus::GetStats().bitmaps, 0);
        win32::ResetSystem();
        gdiplus::ResetGdiplus();
        picture::ForgetPictureState();
    }
    // Valid only between Start and TearDown; outside them connected_ is null.
    studio::Studio& host() { return connected_->host(); }

    // The kinds REALLockPictureDescription was asked for, in order.
    std::vector<int32_t> KindsAsked() {
        std::vector<int32_t> kinds;
        // The host's list also holds requests for new pictures and unlocks, which are passed over
        // here. It grows for as long as the host is connected, so a second open in one test adds
        // to the kinds of the first.
        for (const PictureRequest& request : host().PictureRequests())
            if (request.entry == PictureRequest::Entry::LockKind) kinds.push_back(request.kind);
        return kinds;
    }
    // The one picture alive, as the host reports it.
    studio::PictureReport OnlyPicture() {
        const studio::LiveReport live = host().Live();
        // An EXPECT, since an ASSERT cannot be used in a function that returns a value. The next
        // line therefore has to cope with an empty list itself.
        EXPECT_EQ(live.pictures.size(), 1u) << live.ToString();
        return live.pictures.empty() ? studio::PictureReport{} : live.pictures[0];
    }

    std::unique_ptr<ConnectedStudio> connected_;
};

// The application fixes the family when it is known, and then a refused lock is final. An unknown
// application is tried with the native kind first, then with kind 10, and the kind that the host
// grants decides the family.
TEST_F(AccessTest, TheFamilyDecidesWhichKindsAreAskedFor) {
    struct Case {
        const char* name;
        HostProfile profile;
        std::vector<int32_t> asked;
        PixelLayout layout;  // None: the open fails
        PictureFamily family;
    };
    // Traced for "unknown application, rows with alpha": kind 11 is asked for and refused, kind 10
    // is granted, so the layout is HostRows32 and the family HostRows. In "desktop never asks for
    // rows" kind 7 is refused, yet the family stays Native because the application had settled it.
    const Case cases[] = {
        {"desktop", Profile(ApplicationKind::Desktop), {7}, PixelLayout::Bitmap32, PictureFamily::Native},
        {"desktop with alpha", Profile(ApplicationKind::Desktop, {}, true), {11}, PixelLayout::GdiPlus32,
         PictureFamily::Native},
        {"desktop never asks for rows", Profile(ApplicationKind::Desktop, PictureStorage::HostRows), {7},
         PixelLayout::None, PictureFamily::Native},
        {"console", Profile(ApplicationKind::Console), {10}, PixelLayout::HostRows32, PictureFamily::HostRows},
        {"web with alpha", Profile(ApplicationKind::Web, {}, true), {10}, PixelLayout::HostRows32,
         PictureFamily::HostRows},
        {"console never asks for bitmaps", Profile(ApplicationKind::Console, PictureStorage::Bitmap), {10},
         PixelLayout::None, PictureFamily::HostRows},
        {"unknown application, bitmap", Profile(ApplicationKind::None, PictureStorage::Bitmap), {7},
         PixelLayout::Bitmap32, PictureFamily::Native},
        {"unknown application, rows", Profile(ApplicationKind::None, PictureStorage::HostRows), {7, 10},
         PixelLayout::HostRows32, PictureFamily::HostRows},
        {"unknown application, rows with alpha", Profile(ApplicationKind::None, PictureStorage::HostRows, true),
         {11, 10}, PixelLayout::HostRows32, PictureFamily::HostRows},
        {"unknown application, nothing fits", Profile(ApplicationKind::None, PictureStorage::QuickTimeWorld), {7, 10},
         PixelLayout::None, PictureFamily::Undecided},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.profile);
        {
            // The scope ends the access, and with it the picture, before the second open is made
            // against the same host.
            PictureAccess access;
            EXPECT_EQ(access.CreatePicture(4, 3), c.layout != PixelLayout::None);
            EXPECT_EQ(access.layout(), c.layout);
            EXPECT_EQ(KindsAsked(), c.asked);
            EXPECT_EQ(picture::CurrentPictureFamily(), c.family);
            if (c.layout != PixelLayout::None) {
                EXPECT_EQ(access.width(), 4);
                EXPECT_EQ(access.height(), 3);
                // The new picture is held by the access alone; the lock adds no reference of its
                // own.
                EXPECT_EQ(OnlyPicture().references, 1);
            }
        }
        // Once decided, the family stays; undecided, the next open asks again.
        {
            PictureAccess again;
            (void)again.CreatePicture(1, 1);
            // The requests of both opens are in one list, so the first open's kinds come first. An
            // undecided family repeats the whole search, as in 7, 10, 7, 10, while unknown rows
            // with alpha give 11, 10 and then only 10.
            std::vector<int32_t> expected = c.asked;
            if (c.family == PictureFamily::Undecided) expected.insert(expected.end(), c.asked.begin(), c.asked.end());
            // The native kind is 7 or 11 depending on alpha, and it is the first one asked for in
            // each native case.
            if (c.family == PictureFamily::Native) expected.push_back(c.asked[0]);
            if (c.family == PictureFamily::HostRows) expected.push_back(10);
            EXPECT_EQ(KindsAsked(), expected);
        }
        // Both accesses are out of scope by now, so the check that nothing is held can be made.
        TearDown();
    }
}

// The profile says Desktop, but without this entry the plug-in cannot find that out. The same
// storage fails on a recognised desktop host; here it opens, because kind 10 is still tried after
// kind 7 is refused.
TEST_F(AccessTest, AHostWithoutApplicationClassesStaysUndecidedUntilALockSucceeds) {
    HostProfile profile = Profile(ApplicationKind::Desktop, PictureStorage::HostRows);
    profile.missing_entries = {"pluginObjectType"};
    Start(profile);
    // Called before any open, to show that detection alone leaves the family undecided and that
    // the successful lock below is what settles it.
    picture::DetectApplicationKind();
    EXPECT_EQ(picture::CurrentPictureFamily(), PictureFamily::Undecided);
    PictureAccess access;
    ASSERT_TRUE(access.CreatePicture(2, 2));
    EXPECT_EQ(KindsAsked(), (std::vector<int32_t>{7, 10}));
    EXPECT_EQ(picture::CurrentPictureFamily(), PictureFamily::HostRows);
}

// Locking the bits walks through a list of mode and format pairs. Only InvalidParameter moves it
// to the next pair; any other failing status ends the open at once.
TEST_F(AccessTest, GdiPlusLocksTakeTheBitmapsOwnFormatAndRetryOnlyAfterInvalidParameter) {
    if (!gdiplus::kHooks) GTEST_SKIP() << gdiplus::kNoHooks;
    using Attempts = std::vector<std::pair<uint32_t, PixelFormat>>;
    const std::pair<uint32_t, PixelFormat> pargb{ImageLockModeWrite, PixelFormat32bppPARGB};
    const std::pair<uint32_t, PixelFormat> argb_write{ImageLockModeWrite, PixelFormat32bppARGB};
    const std::pair<uint32_t, PixelFormat> argb_both{ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB};
    struct Case {
        const char* name;
        bool format_entry;  // whether GDI+ has GdipGetImagePixelFormat
        // A rule with mode 0 refuses its format in every mode, while a rule with
        // ImageLockModeWrite leaves the combined read and write mode open. That difference
        // separates the case that succeeds on its third attempt from the one where all are
        // refused.
        std::vector<studio::GdiPlusLockRule> rules;
        Attempts attempts;
        bool opens;
    };
    // The studio's bitmaps keep straight ARGB.
    const Case cases[] = {
        {"its own format", true, {}, {argb_write}, true},
        {"its own format refused: premultiplied next",
         true,
         {{PixelFormat32bppARGB, ImageLockModeWrite, InvalidParameter}},
         {argb_write, pargb},
         true},
        {"its own format refused, then everything", true,
         {{PixelFormat32bppPARGB, 0, InvalidParameter}, {PixelFormat32bppARGB, 0, InvalidParameter}},
         {argb_write, pargb, argb_both}, false},
        {"its own format fails otherwise", true, {{PixelFormat32bppARGB, 0, ObjectBusy}}, {argb_write}, false},
        {"no format entry: premultiplied", false, {}, {pargb}, true},
        {"no format entry: straight, write", false, {{PixelFormat32bppPARGB, 0, InvalidParameter}}, {pargb, argb_write},
         true},
        {"no format entry: straight, read and write", false,
         {{PixelFormat32bppPARGB, 0, InvalidParameter}, {PixelFormat32bppARGB, ImageLockModeWrite, InvalidParameter}},
         {pargb, argb_write, argb_both}, true},
        {"no format entry: all refused", false,
         {{PixelFormat32bppPARGB, 0, InvalidParameter}, {PixelFormat32bppARGB, 0, InvalidParameter}},
         {pargb, argb_write, argb_both}, false},
        {"no format entry: another status at once", false, {{PixelFormat32bppPARGB, 0, GenericError}}, {pargb}, false},
        {"no format entry: another status second", false,
         {{PixelFormat32bppPARGB, 0, InvalidParameter}, {PixelFormat32bppARGB, 0, ObjectBusy}}, {pargb, argb_write},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostProfile profile = Profile(ApplicationKind::Desktop, {}, true);
        profile.pictures.lock_rules = c.rules;
        // Makes the locked stride differ from the width: 5 pixels of 4 bytes and 8 of padding give
        // 28. An access that worked out its stride from the width would report 20.
        profile.pictures.lock_stride_padding = 8;
        Start(profile);
        // After Start, whose reset would bring the entry back.
        win32::SetProcMissing("GdipGetImagePixelFormat", !c.format_entry);
        // The host makes the picture here rather than the access, so that its bitmap is known
        // beforehand and its lock attempts can be looked up even when the open fails.
        studio::Object picture = host().NewPicture(5, 2).value();
        auto* bitmap = static_cast<GpBitmap*>(host().PictureData(picture).value());
        {
            PictureAccess access;
            EXPECT_EQ(access.OpenPicture(AsHost(picture)), c.opens);
            Attempts attempts;
            for (const gdiplus::LockAttempt& attempt : gdiplus::LockAttempts(bitmap))
                attempts.emplace_back(attempt.mode, attempt.format);
            EXPECT_EQ(attempts, c.attempts);
            if (c.opens) {
                // The last attempt is the one that succeeded, so its format tells whether the
                // access must premultiply what it writes.
                EXPECT_EQ(access.premultiplied(), c.attempts.back() == pargb);
                EXPECT_EQ(access.stride(), 5 * 4 + 8);
                EXPECT_EQ(gdiplus::GetStats().locks, 1);
                // One reference is the test's own, the other is held by the access while it is
                // open.
                EXPECT_EQ(host().DescribePicture(picture)->references, 2);
            }
        }
        EXPECT_EQ(gdiplus::GetStats().locks, 0);
        const studio::PictureReport report = host().DescribePicture(picture).value();
        // These counts are the same whether the open succeeded or not: when GDI+ refuses the bits,
        // the host's picture has already been locked and must still be unlocked exactly once.
        EXPECT_EQ(report.references, 1);
        EXPECT_EQ(report.locks, 1);
        EXPECT_EQ(report.unlocks, 1);
        // The test's own reference has to go before TearDown, which expects nothing to be held.
        picture = studio::Object();
        TearDown();
    }
}

// Writes one image of translucent pixels into a straight and a premultiplied bitmap, with no host
// picture between, and compares the memory of each with the expected values.
TEST_F(AccessTest, GdiPlusBitmapsOfEitherFormatReceiveTheWorldsColourExactly) {
    Start(Profile(ApplicationKind::Desktop, {}, true));
    constexpr int32_t kStride = kTranslucentWidth * 4;
    constexpr uint32_t kPixels = kTranslucentWidth * kTranslucentHeight;
    std::vector<uint8_t> world(kPixels * 4);  // QuickDraw's A R G B
    // Alpha goes first: k = 0 shifts by 24, k = 3 by 0. The bitmap's memory has the reverse order,
    // blue first and alpha last, so WriteRows has to turn each pixel round.
    for (uint32_t i = 0; i < kPixels; ++i)
        for (int k = 0; k < 4; ++k) world[4 * i + k] = static_cast<uint8_t>(TranslucentPixel(i) >> (24 - 8 * k));
    for (PixelFormat format : {PixelFormat32bppARGB, PixelFormat32bppPARGB}) {
        const bool premultiplied = format == PixelFormat32bppPARGB;
        SCOPED_TRACE(premultiplied ? "premultiplied ARGB" : "ARGB");
        // The bitmap is laid over this memory, so the result can be read here directly. The vector
        // must outlive the bitmap, which is disposed of at the end of each pass.
        std::vector<uint8_t> pixels(kPixels * 4);
        GpBitmap* bitmap = nullptr;
        ASSERT_EQ(GdipCreateBitmapFromScan0(kTranslucentWidth, kTranslucentHeight, kStride, format, pixels.data(), &bitmap),
                  Ok);
        {
            // Leaving the scope unlocks the bits; the pixels are read only after that.
            PictureAccess access;
            ASSERT_TRUE(access.LockGdiPlusBitmap(bitmap, kTranslucentWidth, kTranslucentHeight));
            EXPECT_EQ(access.premultiplied(), premultiplied);
            picture::WriteRows(access, world.data(), kStride, kTranslucentWidth, kTranslucentHeight);
        }
        // Straight colour stays as it is, under every alpha; premultiplied colour is rounded.
        int translucent = 0, kept = 0;
        for (uint32_t i = 0; i < kPixels; ++i) {
            const uint32_t argb = TranslucentPixel(i), alpha = argb >> 24;
            // At alpha 255 premultiplying changes nothing, so opaque pixels would prove nothing
            // about the two formats.
            if (alpha == 0xFF) continue;
            ++translucent;
            bool same = pixels[4 * i + 3] == alpha;
            for (int k = 0; k < 3; ++k) {
                const uint32_t colour = argb >> (8 * k) & 0xFF;
                // Adding 127 before dividing rounds to the nearest value: colour 51 under alpha
                // 128 gives (6528 + 127) / 255 = 26, where plain division would give 25.
                same &= pixels[4 * i + k] == (premultiplied ? (colour * alpha + 127) / 255 : colour);
            }
            kept += same;
        }
        // Makes sure the image really held the translucent pixels; without them the next check
        // would hold with 0 on both sides.
        EXPECT_EQ(translucent, kTranslucentPixels);
        EXPECT_EQ(kept, translucent);
        EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
    }
}

// Each case takes away one thing that locking a GDI+ bitmap needs. The open must fail, and the
// picture already made for it must be given back.
TEST_F(AccessTest, WithoutGdiPlusOrItsBitmapDataTheOpenFailsUnlocked) {
    if (!win32::kSystemHooks) GTEST_SKIP() << win32::kNoSystemHooks;
    struct Case {
        const char* name;
        void (*arrange)();
    };
    const Case cases[] = {
        {"no library", [] { win32::SetModuleMissing("Gdiplus", true); }},
        {"no GdipBitmapLockBits", [] { win32::SetProcMissing("GdipBitmapLockBits", true); }},
        {"no GdipBitmapUnlockBits", [] { win32::SetProcMissing("GdipBitmapUnlockBits", true); }},
        {"the library fails to load", [] { win32::FailCallAfter(win32::Call::LoadLibraryA, 0); }},
        {"no memory for the record", [] { win32::FailGlobalAllocAfter(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(Profile(ApplicationKind::Desktop, {}, true));
        // Arranged after Start, so that the reset there does not clear it and connecting the
        // plug-in is not what fails.
        c.arrange();
        {
            PictureAccess access;
            EXPECT_FALSE(access.CreatePicture(3, 3));
            EXPECT_EQ(access.layout(), PixelLayout::None);
        }
        EXPECT_TRUE(host().Live().empty()) << host().Live().ToString();
        // A failure to find GDI+ is final; a failed record is not.
        win32::ResetSystem();
        // The system is whole again, but the picture state was not forgotten, so this open shows
        // what the plug-in remembered. After a failed search it refuses again; after a failed
        // allocation it had found GDI+ and now succeeds.
        PictureAccess later;
        EXPECT_EQ(later.CreatePicture(3, 3), std::string(c.name) == "no memory for the record");
        // This access lives until the end of the loop body, after TearDown, so it has to give its
        // picture back explicitly first.
        later.EndAccess();
        TearDown();
    }
}

TEST_F(AccessTest, WindowsBitmapStridesAndDepths) {
    struct Case {
        const char* name;
        int32_t bits;
        win32::SystemVersion version;
        int32_t stride;  // of a bitmap 10 pixels wide, negative bottom row first; 0: the open fails
        bool needs_version = true;  // false: the system's own version gives the same
        bool bottom_up = false;
    };
    win32::SystemVersion windows2000;
    windows2000.major = 5;
    windows2000.minor = 0;
    windows2000.word_aligned_dib_width_bytes = true;
    // Refuses the extended version record, so the version has to come from the basic one, with the
    // same result.
    win32::SystemVersion windows2000_basic_record = windows2000;
    windows2000_basic_record.extended_record = false;
    // Keeps the default version but reports 30 bytes, which shows that the version and not the odd
    // width triggers the rounding.
    win32::SystemVersion xp_reporting_words;
    xp_reporting_words.word_aligned_dib_width_bytes = true;
    // Has the same version number 5.0 under another platform, so the number alone must not be
    // enough.
    win32::SystemVersion windows9x = windows2000;
    windows9x.platform = 1;
    win32::SystemVersion unknown = windows2000;
    unknown.fails = true;
    const Case cases[] = {
        {"24 bits on XP", 24, {}, 32, false},
        {"24 bits on 2000: 30 rounds up to 32", 24, windows2000, 32},
        {"24 bits on 2000, basic version record", 24, windows2000_basic_record, 32},
        {"24 bits on XP reporting 30: used as it is", 24, xp_reporting_words, 30},
        {"5.0 of another platform is not 2000", 24, windows9x, 30},
        {"no version known", 24, unknown, 30},
        {"32 bits", 32, windows2000, 40, false},
        {"32 bits, bottom row first", 32, {}, -40, false, true},
        {"24 bits on 2000, bottom row first", 24, windows2000, -32, true, true},
        {"16 bits refused", 16, {}, 0, false},
        {"8 bits refused", 8, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A version can only be imposed with the system hooks. Cases that come out the same under
        // the real system's version still run without them.
        if (c.needs_version && !win32::kSystemHooks) continue;
        HostProfile profile = Profile(ApplicationKind::Desktop);
        profile.pictures.bitmap_bits = c.bits;
        profile.pictures.bottom_up_bitmaps = c.bottom_up;
        Start(profile);
        // Set after Start, whose reset would restore the default version.
        win32::SetSystemVersion(c.version);
        {
            PictureAccess access;
            EXPECT_EQ(access.CreatePicture(10, 2), c.stride != 0);
            if (c.stride) {
                EXPECT_EQ(access.layout(), c.bits == 24 ? PixelLayout::Bitmap24 : PixelLayout::Bitmap32);
                EXPECT_EQ(access.stride(), c.stride);
                // Two rows are enough to measure the step. For a bottom-up bitmap it is negative:
                // with -40, row 1 lies 40 bytes before row 0 in memory, and row 0 is still the top
                // of the picture.
                EXPECT_EQ(access.RowAddress(1) - access.RowAddress(0), c.stride);
            }
        }
        EXPECT_TRUE(host().Live().empty()) << host().Live().ToString();
        TearDown();
    }
}

// Here the host grants the lock but describes something that cannot be used. The access must
// notice this, unlock once and keep no reference.
TEST_F(AccessTest, UnusableDescriptionsAreUnlockedAndHoldNothing) {
    struct Case {
        const char* name;
        HostProfile profile;
    };
    // Takes the profile by value, so each case changes its own copy and the shared desktop and
    // console profiles stay as they are.
    auto with = [](HostProfile profile, auto change) {
        change(profile.pictures);
        return profile;
    };
    const HostProfile desktop = Profile(ApplicationKind::Desktop);
    const HostProfile console = Profile(ApplicationKind::Console);
    const Case cases[] = {
        {"bitmap answered as another kind", with(desktop, [](auto& p) { p.answered_kind = 10; })},
        {"bitmap without a handle", with(desktop, [](auto& p) { p.nil_data = true; })},
        {"device-dependent bitmap", with(desktop, [](auto& p) { p.device_dependent_bitmaps = true; })},
        {"GDI+ bitmap answered as another kind",
         with(Profile(ApplicationKind::Desktop, {}, true), [](auto& p) { p.answered_kind = 7; })},
        {"rows answered as another kind", with(console, [](auto& p) { p.answered_kind = 7; })},
        {"rows without a surface", with(console, [](auto& p) { p.nil_data = true; })},
        {"surface word 0 set", with(console, [](auto& p) { p.row_fault = studio::HostRowFault::NonZeroWord0; })},
        {"surface without rows", with(console, [](auto& p) { p.row_fault = studio::HostRowFault::NilRowTable; })},
        {"surface word 7224 zero", with(console, [](auto& p) { p.row_fault = studio::HostRowFault::ZeroWord7224; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.profile);
        studio::Object picture = host().NewPicture(3, 2).value();
        {
            PictureAccess access;
            EXPECT_FALSE(access.OpenPicture(AsHost(picture)));
            // A failed open leaves no picture to detach, even though the caller's picture is still
            // alive.
            EXPECT_EQ(access.DetachPicture(), nullptr);
        }
        const studio::PictureReport report = host().DescribePicture(picture).value();
        // Only the test's own reference is left, so the one the access took for the open has been
        // returned.
        EXPECT_EQ(report.references, 1);
        EXPECT_EQ(report.locks, 1);
        EXPECT_EQ(report.unlocks, 1);
        // The family follows the lock that succeeded, whatever came of the checks after it.
        EXPECT_EQ(picture::CurrentPictureFamily(), c.profile.application == ApplicationKind::Console
                                                       ? PictureFamily::HostRows
                                                       : PictureFamily::Native);
        picture = studio::Object();
        TearDown();
    }
}

// A failed lock is followed by an unlock on hosts older than 2012 and by none from 2012.0 on; the
// middle version tests the boundary itself.
TEST_F(AccessTest, HostsBefore2012GetTheUnlockAfterAFailedLock) {
    for (double version : {2011.5, 2012.0, 2013.03}) {
        SCOPED_TRACE(version);
        // A desktop host whose pictures are rows: kind 7 is refused.
        Start(Profile(ApplicationKind::Desktop, PictureStorage::HostRows), version);
        {
            PictureAccess access;
            EXPECT_FALSE(access.CreatePicture(2, 2));
        }
        std::vector<PictureRequest::Entry> entries;
        for (const PictureRequest& request : host().PictureRequests()) entries.push_back(request.entry);
        using E = PictureRequest::Entry;
        // For 2011.5 the list is New, LockKind, Unlock; for the two later versions it ends after
        // LockKind.
        std::vector<E> expected = {E::New, E::LockKind};
        if (version < 2012) expected.push_back(E::Unlock);
        EXPECT_EQ(entries, expected);
        // The host must not have counted the additional unlock, or its absence, as a fault.
        EXPECT_TRUE(host().Live().faults.empty()) << host().Live().ToString();
        TearDown();
    }
}

// Sides from 1 to 32767 are accepted. Both sides are checked separately, with zero, a negative
// value and 32768 for each.
TEST_F(AccessTest, CreatePictureRefusesSizesBeforeAskingTheHost) {
    Start(Profile(ApplicationKind::Console));
    const std::pair<int32_t, int32_t> refused[] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {32768, 1}, {1, 32768}};
    for (const auto& [width, height] : refused) {
        PictureAccess access;
        EXPECT_FALSE(access.CreatePicture(width, height)) << width << " x " << height;
    }
    // A refused size must not even reach the host as a request for a new picture.
    EXPECT_TRUE(host().PictureRequests().empty());
    PictureAccess widest;
    EXPECT_TRUE(widest.CreatePicture(32767, 1));
    PictureAccess tallest;
    EXPECT_TRUE(tallest.CreatePicture(1, 32767));
    EXPECT_EQ(host().PictureRequests().front().entry, PictureRequest::Entry::New);
    // Now the size is acceptable and the host is the one that makes no picture, which has to end
    // in the same plain failure.
    host().FailCall(studio::HostCall::Allocation, 1);
    PictureAccess refused_by_host;
    EXPECT_FALSE(refused_by_host.CreatePicture(2, 2));
}

// A row number at or beyond the height gives the address of row 0, so a caller that counts too far
// stays inside the picture's rows.
TEST_F(AccessTest, RowsPastTheHeightAliasRowZero) {
    Start(Profile(ApplicationKind::Console));
    studio::Object picture = host().NewPicture(3, 4).value();
    PictureAccess access;
    ASSERT_TRUE(access.OpenPicture(AsHost(picture)));
    const auto* surface = static_cast<const uint8_t*>(host().PictureData(picture).value());
    uint8_t* const* table;
    // The surface holds the address of its row table at byte 7228. It is copied as 4 bytes, which
    // fits only a build with 32-bit pointers, and memcpy avoids reading the bytes through an
    // unrelated type.
    std::memcpy(&table, surface + 7228, 4);
    for (int32_t row = 0; row < 4; ++row) EXPECT_EQ(access.RowAddress(row), table[row]) << row;
    // The first row past a height of 4; 1000 then shows that the rule does not depend on how far
    // past it is.
    EXPECT_EQ(access.RowAddress(4), table[0]);
    EXPECT_EQ(access.RowAddress(1000), table[0]);
    access.EndAccess();
}

// Detaching ends the access and gives its reference to the caller, who must release it.
TEST_F(AccessTest, DetachingHandsOverOneReferenceAndReleasesEverything) {
    Start(Profile(ApplicationKind::Desktop, {}, true));
    PictureAccess access;
    ASSERT_TRUE(access.CreatePicture(2, 2));
    host::HostObject picture = access.DetachPicture();
    ASSERT_NE(picture, nullptr);
    // Adopt takes over the reference without adding one, which is why the count below is 1 and not
    // 2.
    studio::Object adopted = studio::Object::Adopt(picture);
    const studio::PictureReport report = host().DescribePicture(adopted).value();
    EXPECT_EQ(report.references, 1);
    EXPECT_EQ(report.locks, report.unlocks);
    EXPECT_GE(report.cache_clears, 1);
    EXPECT_EQ(gdiplus::GetStats().locks, 0);
    // The reference was handed over once, so a second call has nothing left to give.
    EXPECT_EQ(access.DetachPicture(), nullptr);
    EXPECT_EQ(access.layout(), PixelLayout::GdiPlus32);  // kept until the next open

    // An open access that is destroyed hands the picture to nobody.
    { PictureAccess abandoned; ASSERT_TRUE(abandoned.OpenPicture(picture)); }
    // The abandoned access took a reference of its own and dropped it again; the adopted one is
    // untouched.
    EXPECT_EQ(host().DescribePicture(adopted)->references, 1);
    EXPECT_EQ(gdiplus::GetStats().locks, 0);
    { PictureAccess created; ASSERT_TRUE(created.CreatePicture(3, 3)); }
    // The 3 x 3 picture went with the access that made it, so only the adopted picture is left.
    EXPECT_EQ(host().Live().pictures.size(), 1u);
}

// The size comes from the host's description and not from the request. Writing the 4 rows asked
// for into the 2 that were made would run past the picture.
TEST_F(AccessTest, ThePictureMayReportAnotherSize) {
    HostProfile profile = Profile(ApplicationKind::Console);
    profile.pictures.made_size = std::make_pair(7, 2);
    Start(profile);
    PictureAccess access;
    ASSERT_TRUE(access.CreatePicture(4, 4));
    EXPECT_EQ(access.width(), 7);
    EXPECT_EQ(access.height(), 2);
}

}  // namespace
