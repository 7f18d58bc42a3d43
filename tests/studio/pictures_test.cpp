/*
 * Checks the host's pictures from both sides: what a plug-in gets through the entries, and what
 * the host reports about the same picture. A profile sets up the host, a picture is made, and
 * descriptions, pixels, lock counts and recorded faults are compared. Raw references from the
 * entries must be adopted into an Object or released with UnlockObject. The GDI and GDI+ object
 * counts do not belong to one host, so inner scopes end the host before they are read; a picture
 * still alive would be counted.
 */
#include <gtest/gtest.h>
#include <wqz_gdiplus.h>
#include <wqz_win32.h>

#include <algorithm>
#include <cstring>

#include "../win32/canvas.h"
#include "entry_helpers.h"

namespace studio_test {
namespace {

using studio::ApplicationKind;
using studio::HostProfile;
using studio::PictureStorage;

// The 24 bytes a description fills, read by offset.
struct Description {
    uint8_t bytes[24];
    // Copies the word out instead of casting the pointer, since the byte array promises no
    // alignment. The index may run from 0 to 5; the tests use 0 for the kind, 1 for the data
    // address, 2 for the width and 3 for the height.
    int32_t Word(int index) const {
        int32_t value;
        std::memcpy(&value, bytes + 4 * index, 4);
        return value;
    }
    int32_t kind() const { return Word(0); }
    // The address occupies a single four-byte word, which presumes 32-bit pointers.
    void* data() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(Word(1))); }
};

// The default version is past 2012, so a refused lock is not counted unless a test asks for an
// older host.
HostProfile Application(ApplicationKind kind, double version = 2013.03) {
    HostProfile profile;
    profile.application = kind;
    profile.version = version;
    return profile;
}

// No GDI or GDI+ object outlives a test.
void ExpectPlatformEmpty() {
    EXPECT_EQ(win32::GetObjectStats().bitmaps, 0);
    EXPECT_EQ(win32::GetObjectStats().device_contexts, 0);
    EXPECT_EQ(gdiplus::GetStats().bitmaps, 0);
}

TEST(Pictures, StorageFollowsTheApplicationAndAlpha) {
    struct Case {
        ApplicationKind application;
        bool alpha;
        PictureStorage storage;
        const char* application_class;
    };
    // Alpha decides the storage only on the desktop; the other kinds of application keep host
    // rows. With no application at all, none of the three class names may resolve, which the null
    // class stands for.
    const Case cases[] = {
        {ApplicationKind::Desktop, false, PictureStorage::Bitmap, "Application"},
        {ApplicationKind::Desktop, true, PictureStorage::GdiPlusBitmap, "Application"},
        {ApplicationKind::Console, false, PictureStorage::HostRows, "ConsoleApplication"},
        {ApplicationKind::Web, true, PictureStorage::HostRows, "WebApplication"},
        {ApplicationKind::None, true, PictureStorage::HostRows, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << studio::StorageName(c.storage) << " alpha " << c.alpha);
        {
            HostProfile profile = Application(c.application);
            profile.pictures.new_pictures_have_alpha = c.alpha;
            studio::Studio host(profile);
            Entries entries(host);
            for (const char* name : {"Application", "ConsoleApplication", "WebApplication"})
                EXPECT_EQ(entries.ObjectType(name) != nullptr, c.application_class && !std::strcmp(name, c.application_class))
                    << name;
            HostRef picture = entries.NewPicture(5, 3);
            ASSERT_TRUE(picture);
            // Adopting takes over the reference that the entry returned, so no UnlockObject
            // follows and the picture goes when this object does.
            const studio::Object held = studio::Object::Adopt(picture);
            EXPECT_EQ(host.DescribePicture(held)->storage, c.storage);
            const int32_t own = studio::DescriptionKind(c.storage);
            // Just one of the four kinds fits a given storage. The three refusals leave nothing to
            // unlock.
            for (int32_t kind : {4, 7, 10, 11}) {
                Description description{};
                EXPECT_EQ(entries.LockKind(picture, &description, kind), kind == own) << kind;
                if (kind != own) continue;
                EXPECT_EQ(description.kind(), own);
                EXPECT_EQ(description.data(), host.PictureData(held).value());
                EXPECT_EQ(description.Word(2), 5);
                EXPECT_EQ(description.Word(3), 3);
                entries.Unlock(picture);
            }
            Description any{};
            entries.Lock(picture, &any);
            EXPECT_EQ(any.kind(), own);
            entries.Unlock(picture);
            // Two locks in all: the one accepted by kind and the one taken without a kind. The
            // refused attempts are not counted.
            EXPECT_EQ(host.DescribePicture(held)->locks, 2);
            EXPECT_EQ(host.DescribePicture(held)->unlocks, 2);
        }
        ExpectPlatformEmpty();
    }
}

TEST(Pictures, EveryStorageReadsBackWhatWasWritten) {
    struct Case {
        PictureStorage storage;
        int32_t bits;
        bool alpha;
        uint32_t written, read;       // one pixel, in and out
        std::vector<uint8_t> stored;  // its bytes in the storage
    };
    // How the less plain rows come about: in 16 bits, red 0xF8 becomes 31 and green 0x08 becomes
    // 1, packed as 0x7C20 with the low byte first, and 31 widens back to 0xFF. Host rows keep
    // alpha in 0 to 0x7F, so 0x80 is stored as 0x40 and reads back as 0x81. Without alpha, the
    // 32-bit bitmap still stores the fourth byte but reads as opaque. The engine world puts alpha
    // first.
    const Case cases[] = {
        {PictureStorage::Bitmap, 32, false, 0x80112233, 0xFF112233, {0x33, 0x22, 0x11, 0x80}},
        {PictureStorage::Bitmap, 32, true, 0x80112233, 0x80112233, {0x33, 0x22, 0x11, 0x80}},
        {PictureStorage::Bitmap, 24, true, 0x80112233, 0xFF112233, {0x33, 0x22, 0x11}},
        {PictureStorage::Bitmap, 16, false, 0xFFF80800, 0xFFFF0800, {0x20, 0x7C}},
        {PictureStorage::Bitmap, 8, false, 0xFF404040, 0xFF404040, {0x40}},
        {PictureStorage::GdiPlusBitmap, 32, true, 0x80112233, 0x80112233, {0x33, 0x22, 0x11, 0x80}},
        {PictureStorage::HostRows, 32, true, 0x80112233, 0x81112233, {0x33, 0x22, 0x11, 0x40}},
        {PictureStorage::HostRows, 32, true, 0xFF112233, 0xFF112233, {0x33, 0x22, 0x11, 0x7F}},
        {PictureStorage::QuickTimeWorld, 32, true, 0x80112233, 0x80112233, {0x80, 0x11, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << studio::StorageName(c.storage) << " " << c.bits << " bits");
        {
            HostProfile profile;
            profile.pictures.bitmap_bits = c.bits;
            profile.pictures.new_pictures_have_alpha = c.alpha;
            studio::Studio host(profile);
            studio::Result<studio::Object> picture = host.NewPicture(3, 2, 32, c.storage);
            ASSERT_TRUE(picture) << picture.error();
            studio::PictureImage image = host.ReadPicture(*picture).value();
            // New pictures are transparent black with alpha, where the storage can say so.
            const uint32_t blank = !c.alpha ? 0xFFFFFFFFu : c.bits == 24 ? 0xFF000000u : 0u;
            EXPECT_EQ(image.At(2, 1), blank);
            // Row 1, column 2 is the last pixel of the picture. Its row and column differ, so a
            // swapped index or a wrong row stride would show.
            image.argb[1 * 3 + 2] = c.written;
            ASSERT_TRUE(host.WritePicture(*picture, image));
            EXPECT_EQ(host.ReadPicture(*picture)->At(2, 1), c.read);
            const studio::PictureBytes bytes = host.PictureStoredBytes(*picture).value();
            // The length of the expected bytes doubles as the pixel size: 4, 3, 2 or 1.
            ASSERT_EQ(bytes.bytes_per_pixel, static_cast<int32_t>(c.stored.size()));
            EXPECT_EQ(std::vector<uint8_t>(bytes.At(2, 1), bytes.At(2, 1) + c.stored.size()), c.stored);
        }
        ExpectPlatformEmpty();
    }
}

TEST(Pictures, PropertiesAndAlphaChanges) {
    {
        studio::Studio host;
        studio::Object picture = host.NewPicture(4, 2).value();
        EXPECT_EQ(host.Get(picture, "Width")->value.AsInteger(), 4);
        // Lower case on purpose: property names are matched without regard to case.
        EXPECT_EQ(host.Get(picture, "height")->value.AsInteger(), 2);
        // The size is fixed once the picture exists, and a picture cannot be made by class name
        // either.
        EXPECT_FALSE(host.Set(picture, "Width", studio::Value::Integer(9)));
        EXPECT_FALSE(host.NewInstance("Picture"));
        const studio::Value graphics = host.Get(picture, "Graphics")->value;
        EXPECT_EQ(graphics.AsObject().class_name(), "graphics");
        // Asking twice must give the same graphics object, not a fresh one for each call.
        EXPECT_EQ(host.Get(picture, "Graphics")->value.AsObject().get(), graphics.AsObject().get());

        studio::PictureImage image = host.ReadPicture(picture).value();
        image.argb[5] = 0xFF102030;
        ASSERT_TRUE(host.WritePicture(picture, image));
        ASSERT_TRUE(host.Set(picture, "HasAlphaChannel", studio::Value::Boolean(true)));
        EXPECT_TRUE(host.Get(picture, "HasAlphaChannel")->value.AsBoolean());
        EXPECT_EQ(host.DescribePicture(picture)->storage, PictureStorage::GdiPlusBitmap);
        // Turning alpha on replaces the storage, and the pixels must survive the move unchanged.
        EXPECT_EQ(host.ReadPicture(picture)->argb, image.argb);
        // Checked while the picture is still alive: the old GDI bitmap has to go at the switch,
        // not when the picture ends.
        EXPECT_EQ(win32::GetObjectStats().bitmaps, 0);

        Entries entries(host);
        Description description{};
        entries.Lock(picture.get(), &description);
        // A locked picture refuses the change, because a new storage would leave the address in
        // the description pointing at the old one. The refusal is an ordinary failure and records
        // no fault.
        EXPECT_FALSE(host.Set(picture, "HasAlphaChannel", studio::Value::Boolean(false)));
        entries.Unlock(picture.get());
        EXPECT_TRUE(host.Live().faults.empty()) << host.Live().ToString();
    }
    ExpectPlatformEmpty();
}

TEST(Pictures, LocksAreCountedAndMisuseIsAFault) {
    for (double version : {2011.0, 2012.0}) {
        SCOPED_TRACE(version);
        studio::Studio host(Application(ApplicationKind::Desktop, version));
        Entries entries(host);
        HostRef picture = entries.NewPicture(2, 2);
        Description description{};
        // Kind 10 does not fit this picture's storage, so the answer is false for both versions;
        // they differ in whether a lock is counted.
        EXPECT_FALSE(entries.LockKind(picture, &description, 10));
        // Hosts before 2012 took the lock all the same.
        EXPECT_EQ(host.Live().pictures.at(0).locks, version < 2012 ? 1 : 0);
        // Balances the lock an older host counted, so both versions go on from zero locks.
        if (version < 2012) entries.Unlock(picture);
        entries.ClearCache(picture);
        EXPECT_EQ(host.Live().pictures.at(0).cache_clears, 1);
        EXPECT_TRUE(host.Live().faults.empty()) << host.Live().ToString();
        // One unlock too many, which is the first fault.
        entries.Unlock(picture);
        EXPECT_EQ(host.Live().faults.size(), 1u);
        EXPECT_TRUE(entries.LockKind(picture, &description, 7));
        // Gives up the last reference while the lock is still held. That is the second fault, yet
        // the picture is destroyed all the same.
        entries.UnlockObject(picture);
        EXPECT_EQ(host.Live().faults.size(), 2u) << host.Live().ToString();
        EXPECT_TRUE(host.Live().objects.empty());
    }
    ExpectPlatformEmpty();
}

TEST(Pictures, ProfileSwitchesChangeWhatTheHostAnswers) {
    HostProfile profile;
    profile.pictures.answered_kind = 10;
    profile.pictures.nil_data = true;
    profile.pictures.refused_kinds = {11};
    // Overrides the requested size: the 2 by 2 picture below comes out 9 by 8.
    profile.pictures.made_size = std::make_pair(9, 8);
    profile.pictures.new_pictures_have_alpha = false;
    {
        studio::Studio host(profile);
        Entries entries(host);
        HostRef picture = entries.NewPicture(2, 2);
        const studio::Object held = studio::Object::Adopt(picture);
        EXPECT_EQ(host.Get(held, "Width")->value.AsInteger(), 9);
        Description description{};
        // Kind 7 is what the storage really has, so the lock succeeds, while the description
        // claims kind 10 and carries no data address.
        ASSERT_TRUE(entries.LockKind(picture, &description, 7));
        EXPECT_EQ(description.kind(), 10);
        EXPECT_EQ(description.data(), nullptr);
        EXPECT_EQ(description.Word(2), 9);
        // Has to come before the alpha change, which a locked picture would refuse.
        entries.Unlock(picture);
        ASSERT_TRUE(host.Set(held, "HasAlphaChannel", studio::Value::Boolean(true)));
        EXPECT_FALSE(entries.LockKind(picture, &description, 11));
    }
    ExpectPlatformEmpty();
}

TEST(Pictures, HostRowSurfacesCarryTheirThreeWords) {
    struct Case {
        studio::HostRowFault fault;
        int32_t word0, ready;
        bool rows;
    };
    // Each fault spoils one of the three words and leaves the other two as a sound surface has
    // them.
    const Case cases[] = {{studio::HostRowFault::None, 0, 1, true},
                          {studio::HostRowFault::NonZeroWord0, 1, 1, true},
                          {studio::HostRowFault::NilRowTable, 0, 1, false},
                          {studio::HostRowFault::ZeroWord7224, 0, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        HostProfile profile = Application(ApplicationKind::Console);
        profile.pictures.row_fault = c.fault;
        studio::Studio host(profile);
        studio::Object picture = host.NewPicture(3, 4).value();
        const auto* surface = static_cast<const uint8_t*>(host.PictureData(picture).value());
        int32_t word0, ready;
        uint8_t** rows;
        std::memcpy(&word0, surface, 4);
        std::memcpy(&ready, surface + 7224, 4);
        // Four bytes are copied into a pointer, which again presumes 32-bit addresses.
        std::memcpy(&rows, surface + 7228, 4);
        EXPECT_EQ(word0, c.word0);
        EXPECT_EQ(ready, c.ready);
        ASSERT_EQ(rows != nullptr, c.rows);
        // Without a row table there are no pixels to reach, so this case ends here.
        if (!rows) continue;
        // Rows are where the table says, not a stride apart from the first.
        rows[2][0] = 0x55;
        // Byte 3 of a pixel is its alpha, and 0x7F is fully opaque on this scale. Byte 0, set
        // above, is blue, which is why only the last two digits of the white pixel change.
        rows[2][3] = 0x7F;
        EXPECT_EQ(host.ReadPicture(picture)->At(0, 2), 0xFFFFFF55u);
        // Rows run downwards in memory: row 1 lies 12 bytes before row 0, being 3 pixels of 4
        // bytes.
        EXPECT_EQ(rows[1], rows[0] - 12);
    }
}

// A memory context over a top-down 32-bit bitmap filled with one colour, its drawing
// coordinates starting at (origin_x, origin_y).
struct Surface : win32_test::Canvas {
    // The negative height is what makes the bitmap top-down, so row 0 comes first in memory.
    Surface(int32_t w, int32_t h, uint32_t fill, int32_t origin_x = 0, int32_t origin_y = 0) : Canvas(w, -h) {
        std::fill(bits, bits + static_cast<size_t>(w) * h, fill);
        // Drawing coordinate origin_x lands on column 0. With an origin of -1, x 1 falls on column
        // 2.
        SetWindowOrgEx(dc, origin_x, origin_y, nullptr);
    }
};

TEST(Pictures, DrawingScalesClipsAndComposites) {
    {
        HostProfile profile;
        profile.pictures.new_pictures_have_alpha = true;
        studio::Studio host(profile);
        Entries entries(host);
        studio::Object picture = host.NewPicture(2, 1).value();
        studio::PictureImage image = host.ReadPicture(picture).value();
        image.argb = {0xFFFF0000, 0x800000FF};  // opaque red, half-transparent blue
        ASSERT_TRUE(host.WritePicture(picture, image));
        int hooks = 0;
        host.SetDrawHook([&] { ++hooks; });

        // The rectangle 4 wide and 2 high from (x 1, y 0) in drawing coordinates that begin at
        // x -1, so it covers surface columns 2..5, of which 2..4 exist.
        Surface opaque(5, 3, 0xFF00FF00, -1, 0);
        // Two picture pixels stretch over four columns: red takes 2 and 3, blue takes 4 and 5, and
        // column 5 is clipped. The single row fills rows 0 and 1, so row 2 keeps its green.
        const int16_t rect[4] = {0, 1, 2, 5};
        entries.Draw(opaque.dc, picture.get(), rect, 0);
        EXPECT_EQ(opaque.At(1, 0), 0xFF00FF00u);
        EXPECT_EQ(opaque.At(2, 0), 0xFFFF0000u);
        EXPECT_EQ(opaque.At(3, 1), 0xFFFF0000u);
        EXPECT_EQ(opaque.At(4, 1), 0xFF0000FFu);  // opaque drawing makes the pixel opaque
        EXPECT_EQ(opaque.At(4, 2), 0xFF00FF00u);

        Surface blended(2, 1, 0xFF00FF00);
        const int16_t whole[4] = {0, 0, 1, 2};
        entries.Draw(blended.dc, picture.get(), whole, 1);
        EXPECT_EQ(blended.At(0, 0), 0xFFFF0000u);
        // Blue is 255 * 128 / 255 = 128, or 0x80, and the green left over is 255 * 127 / 255 =
        // 127, or 0x7F.
        EXPECT_EQ(blended.At(1, 0), 0xFF007F80u);  // 128/255 blue over green

        Surface clear(1, 1, 0x00000000);
        const int16_t one[4] = {0, 0, 1, 1};
        // Both pixels are alike, so squeezing two columns into one gives the same colour however
        // they are sampled. Over a fully transparent surface the pixel must arrive unchanged,
        // alpha included.
        image.argb = {0x40FFFFFF, 0x40FFFFFF};
        ASSERT_TRUE(host.WritePicture(picture, image));
        entries.Draw(clear.dc, picture.get(), one, 1);
        EXPECT_EQ(clear.At(0, 0), 0x40FFFFFFu);

        // Left equals right, so nothing is painted, but the call still reaches the hook and makes
        // the fourth count.
        const int16_t empty[4] = {0, 2, 1, 2};
        entries.Draw(blended.dc, picture.get(), empty, 0);
        EXPECT_EQ(blended.At(1, 0), 0xFF007F80u);
        EXPECT_EQ(hooks, 4);
        EXPECT_TRUE(host.Live().faults.empty()) << host.Live().ToString();
        // An address that is not a device context is recorded as a fault. It comes last because
        // the check above expects none.
        entries.Draw(&image, picture.get(), one, 0);
        EXPECT_EQ(host.Live().faults.size(), 1u);
    }
    ExpectPlatformEmpty();
}

TEST(Pictures, NewPictureAndLockFailOnTheirHooks) {
    studio::Studio host;
    Entries entries(host);
    // The count starts at this call: the first picture is made and the second one fails.
    host.FailCall(studio::HostCall::Allocation, 2);
    HostRef first = entries.NewPicture(1, 1);
    EXPECT_TRUE(first);
    EXPECT_EQ(entries.NewPicture(1, 1), nullptr);
    // These two are refused for their arguments, a zero width and a depth of 24, not by the hook.
    EXPECT_EQ(entries.NewPicture(0, 1), nullptr);
    EXPECT_EQ(entries.NewPicture(1, 1, 24), nullptr);
    host.FailCall(studio::HostCall::PictureLock, 1);
    Description description{};
    EXPECT_FALSE(entries.LockKind(first, &description, 7));
    // The arranged failure strikes once, so the same lock works on the next try.
    EXPECT_TRUE(entries.LockKind(first, &description, 7));
    entries.Unlock(first);
    entries.UnlockObject(first);
    // Every refused call must have left nothing behind, and the one real picture has been unlocked
    // and released.
    EXPECT_TRUE(host.Live().empty()) << host.Live().ToString();
}

}  // namespace
}  // namespace studio_test
