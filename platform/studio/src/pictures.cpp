// Host pictures in their four storage forms: making them, reading and writing their pixels,
// their properties, and what the picture entries ask of them.
#include <qtml/QuickTime.h>
#include <wqz_gdiplus.h>
#include <wqz_win32.h>

#include <cstring>
#include <new>

#include "pictures.h"
#include "text.h"

namespace studio {

// The number that stands first in a picture's description. LockPictureDescription grants a request
// for a certain kind only if it equals this number, so the two sides of that comparison must
// change together. A value outside the enum gives 0.
int32_t DescriptionKind(PictureStorage storage) {
    switch (storage) {
    case PictureStorage::Bitmap: return 7;
    case PictureStorage::GdiPlusBitmap: return 11;
    case PictureStorage::HostRows: return 10;
    case PictureStorage::QuickTimeWorld: return 4;
    }
    return 0;
}

const char* StorageName(PictureStorage storage) {
    switch (storage) {
    case PictureStorage::Bitmap: return "Bitmap";
    case PictureStorage::GdiPlusBitmap: return "GdiPlusBitmap";
    case PictureStorage::HostRows: return "HostRows";
    case PictureStorage::QuickTimeWorld: return "QuickTimeWorld";
    }
    return "?";
}

// The handles go in the destructor's body, before the members are destroyed: the GDI+ bitmap and
// the world were built over gdiplus_pixels and world_pixels, and that memory must outlive them.
// bitmap_bits needs no release of its own, since a DIB section's bits go with its handle.
PictureStore::~PictureStore() {
    if (bitmap) DeleteObject(static_cast<HBITMAP>(bitmap));
    if (gdiplus) GdipDisposeImage(static_cast<GpBitmap*>(gdiplus));
    if (world) DisposeGWorld(static_cast<GWorldPtr>(world));
}

namespace {

using State = Studio::State;

// MakeWorld narrows both sides to int16_t for a QuickTime Rect, and this is the largest value that
// fits.
constexpr int32_t kLargestSide = 32767;

// The pixels a picture keeps in the studio's memory: guarded, named so in the message of a write
// past them, and aligned as a heap's large blocks are.
wqz_system::GuardedBlock NewPixels(size_t bytes) { return wqz_system::GuardedBlock::Make(bytes, 16, "the pixels of a picture"); }

// The HostRowSurface: the words a plug-in reads, at their byte offsets.
constexpr size_t kSurfaceBytes = 7232;
// A sound surface holds 0 here, 1 at 7224 and the row table's address at 7228. That last word ends
// at 7228 + 4 = 7232, exactly the surface's size.
constexpr size_t kSurfaceUnusable = 0;
constexpr size_t kSurfaceReady = 7224;
constexpr size_t kSurfaceRowTable = 7228;

// Copied bytewise, so the target need not be aligned.
void PutWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
// Descriptions and surfaces carry addresses as 32-bit words, so an address comes through whole
// only if it fits in 32 bits.
uint32_t WordOf(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Host rows keep alpha in seven bits; read back it is widened to eight.
uint8_t WidenSevenBits(uint8_t value) { return static_cast<uint8_t>((value << 1) | (value >> 6)); }

// The parameters are 32 bits wide and unsigned so that alpha << 24 cannot overflow a signed int.
// Each must already be 0 to 255, because a larger one would spill into its neighbour.
uint32_t Argb(uint32_t alpha, uint32_t red, uint32_t green, uint32_t blue) {
    return alpha << 24 | red << 16 | green << 8 | blue;
}

}  // namespace

// Fetches once what operator[] needs for each row: the base and row bytes of a world, or a copy of
// a device-dependent bitmap's pixels. The store is held by reference and must outlive this object.
Rows::Rows(const PictureStore& store) : store_(store) {
    if (store.storage == PictureStorage::QuickTimeWorld) {
        PixMapHandle pixels = GetGWorldPixMap(static_cast<GWorldPtr>(store.world));
        world_base_ = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixels));
        world_stride_ = QTGetPixMapHandleRowBytes(pixels);
    }
    // A null bitmap_bits is the mark of a device-dependent bitmap, whose pixels have no address to
    // write to. Everything else is reached in place and leaves copy_ empty, which WriteBack relies
    // on.
    if (store.storage != PictureStorage::Bitmap || store.bitmap_bits) return;
    // GetBitmapBits packs rows to 16-bit boundaries, not the 32-bit ones of a DIB section. Three
    // pixels of 24 bits are 72 bits: (72 + 15) / 16 * 2 = 10 bytes, 9 of them pixels.
    stride_ = (static_cast<size_t>(store.width) * store.bitmap_depth + 15) / 16 * 2;
    copy_.resize(stride_ * static_cast<size_t>(store.height));
    GetBitmapBits(static_cast<HBITMAP>(store.bitmap), static_cast<LONG>(copy_.size()), copy_.data());
}

// y must lie in 0 to height - 1; nothing here checks it. For a device-dependent bitmap the pointer
// leads into copy_, so it dies with this object and what is written there reaches the bitmap only
// through WriteBack.
RowAccess Rows::operator[](int32_t y) {
    const auto row = static_cast<size_t>(y);
    switch (store_.storage) {
    case PictureStorage::Bitmap: {
        const int32_t bytes = store_.bitmap_depth / 8;
        if (!store_.bitmap_bits) return {copy_.data() + row * stride_, bytes};
        // DIB sections: rows rounded up to a DWORD, the top one or the bottom one first.
        const size_t stride = (static_cast<size_t>(store_.width) * store_.bitmap_depth + 31) / 32 * 4;
        // In a bottom-up section of height 10, row 0 is the tenth in memory (10 - 1 - 0 = 9) and
        // row 9 the first.
        const size_t in_memory = store_.bitmap_bottom_up ? static_cast<size_t>(store_.height) - 1 - row : row;
        return {store_.bitmap_bits + in_memory * stride, bytes};
    }
    // Rows lie 4 x width bytes apart without padding, the same stride MakeGdiPlusBitmap gives to
    // GDI+.
    case PictureStorage::GdiPlusBitmap:
        return {store_.gdiplus_pixels.data() + row * static_cast<size_t>(store_.width) * 4, 4};
    // Goes through the same table whose address the surface holds, so the bottom-first order in
    // memory needs no arithmetic here.
    case PictureStorage::HostRows: return {store_.row_table[y], 4};
    // The stride is the one QuickTime reports, and the product is taken in ptrdiff_t so that it
    // has the width of an address.
    case PictureStorage::QuickTimeWorld: return {world_base_ + static_cast<ptrdiff_t>(y) * world_stride_, 4};
    }
    return {};
}

// Must follow the last write to a row, or the changes to a device-dependent bitmap are lost with
// the copy. For the other storages it does nothing, so callers can call it without asking which
// storage they have.
void Rows::WriteBack() {
    if (!copy_.empty()) SetBitmapBits(static_cast<HBITMAP>(store_.bitmap), static_cast<DWORD>(copy_.size()), copy_.data());
}

// The colour is built with alpha 0 and the alpha merged at the end. Depths that store no alpha
// keep the initial 0xFF and so read opaque.
void ReadRow(const PictureStore& store, RowAccess row, int32_t count, bool has_alpha, uint32_t* argb) {
    const uint8_t* p = row.bytes;
    for (int32_t x = 0; x < count; ++x, p += row.bytes_per_pixel) {
        uint32_t alpha = 0xFF, colour = 0;
        switch (store.storage) {
        case PictureStorage::Bitmap:
            if (row.bytes_per_pixel == 1) {
                // The colour table is a gray ramp.
                colour = Argb(0, p[0], p[0], p[0]);
            } else if (row.bytes_per_pixel == 2) {
                // Five bits each of red, green and blue, low byte first; the top bit is ignored.
                // Repeating a value's upper bits below it stretches 0 to 31 over the full 0 to
                // 255: 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
                const uint32_t v = p[0] | uint32_t{p[1]} << 8;
                auto widen = [](uint32_t five) { return (five << 3) | (five >> 2); };
                colour = Argb(0, widen((v >> 10) & 31), widen((v >> 5) & 31), widen(v & 31));
            } else {
                colour = Argb(0, p[2], p[1], p[0]);
                if (row.bytes_per_pixel == 4) alpha = p[3];
            }
            break;
        case PictureStorage::GdiPlusBitmap: colour = Argb(0, p[2], p[1], p[0]), alpha = p[3]; break;
        // Seven bits widen with the top bit repeated at the bottom: 127 becomes 255, 64 becomes
        // 129 and 0 stays 0, so opaque and clear both survive a round trip.
        case PictureStorage::HostRows: colour = Argb(0, p[2], p[1], p[0]), alpha = WidenSevenBits(p[3]); break;
        case PictureStorage::QuickTimeWorld: colour = Argb(0, p[1], p[2], p[3]), alpha = p[0]; break;
        }
        // Without an alpha channel the stored alpha is passed over, whatever it is; it stays in
        // the picture and shows again if the flag is turned on while the storage remains.
        argb[x] = colour | (has_alpha ? alpha : 0xFF) << 24;
    }
}

// The inverse of ReadRow, though it takes no alpha flag: the alpha is stored wherever the format
// has room for it, even in a picture that has no alpha channel. At 8, 16 and 24 bits it is
// dropped.
void WriteRow(const PictureStore& store, RowAccess row, int32_t count, const uint32_t* argb) {
    uint8_t* p = row.bytes;
    for (int32_t x = 0; x < count; ++x, p += row.bytes_per_pixel) {
        const uint8_t a = static_cast<uint8_t>(argb[x] >> 24), r = static_cast<uint8_t>(argb[x] >> 16);
        const uint8_t g = static_cast<uint8_t>(argb[x] >> 8), b = static_cast<uint8_t>(argb[x]);
        switch (store.storage) {
        case PictureStorage::Bitmap:
            if (row.bytes_per_pixel == 1) {
                // The weights add up to 256, so a gray keeps its level exactly: 255 * 256 >> 8 =
                // 255. Pure red becomes 255 * 77 >> 8 = 76.
                p[0] = static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
            } else if (row.bytes_per_pixel == 2) {
                // The low three bits of each colour are lost: 200 is stored as 25 and read back as
                // 206.
                const uint32_t v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
                p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
            } else {
                p[0] = b, p[1] = g, p[2] = r;
                if (row.bytes_per_pixel == 4) p[3] = a;
            }
            break;
        case PictureStorage::GdiPlusBitmap: p[0] = b, p[1] = g, p[2] = r, p[3] = a; break;
        // Halved to seven bits, which loses only the lowest bit: 255 is stored as 127 and read
        // back as 255, while 128 is stored as 64 and read back as 129.
        case PictureStorage::HostRows: p[0] = b, p[1] = g, p[2] = r, p[3] = static_cast<uint8_t>(a >> 1); break;
        case PictureStorage::QuickTimeWorld: p[0] = a, p[1] = r, p[2] = g, p[3] = b; break;
        }
    }
}

namespace {

// Every row from the picture-sized `argb`.
void WriteImage(const PictureStore& store, const uint32_t* argb) {
    Rows rows(store);
    for (int32_t y = 0; y < store.height; ++y)
        WriteRow(store, rows[y], store.width, argb + static_cast<size_t>(y) * store.width);
    // Once, after all the rows, since it copies the whole bitmap.
    rows.WriteBack();
}

// Makes either a device-dependent bitmap, with bitmap_bits left null, or a DIB section whose bits
// can be addressed. Rows tells the two apart by that pointer alone.
Result<void> MakeBitmap(PictureStore& store, const PictureProfile& profile) {
    const int32_t bits = profile.bitmap_bits;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return Fail("bitmaps have 8, 16, 24 or 32 bits");
    store.bitmap_depth = bits;
    if (profile.device_dependent_bitmaps) {
        store.bitmap = CreateBitmap(store.width, store.height, 1, static_cast<UINT>(bits), nullptr);
    } else {
        // The structure has room for the full table of an 8-bit bitmap, which follows the header
        // directly in memory as BITMAPINFO demands. biClrUsed stays 0, which at 8 bits means all
        // 256 entries.
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colours[256];
        } info{};
        info.header.biSize = sizeof info.header;
        info.header.biWidth = store.width;
        store.bitmap_bottom_up = profile.bottom_up_bitmaps;
        // A negative height asks Windows for the top row first. bitmap_bottom_up records the same
        // choice, and Rows finds its rows by it.
        info.header.biHeight = profile.bottom_up_bitmaps ? store.height : -store.height;
        info.header.biPlanes = 1;
        info.header.biBitCount = static_cast<WORD>(bits);
        info.header.biCompression = BI_RGB;
        // Index and gray level are equal, which lets ReadRow and WriteRow treat an 8-bit pixel as
        // a level without consulting the table.
        for (int i = 0; i < 256; ++i) {
            const auto level = static_cast<BYTE>(i);
            info.colours[i] = RGBQUAD{level, level, level, 0};
        }
        void* pixels = nullptr;
        store.bitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &pixels,
                                        nullptr, 0);
        store.bitmap_bits = static_cast<uint8_t*>(pixels);
    }
    return store.bitmap ? Result<void>() : Fail("no bitmap of that size");
}

// The bitmap keeps its pixels in the studio's memory, so the studio reads and writes them
// directly whenever they are not locked.
Result<void> MakeGdiPlusBitmap(PictureStore& store, const PictureProfile& profile) {
    const bool options_asked = !profile.lock_rules.empty() || profile.lock_stride_padding != 0;
    if (options_asked && !gdiplus::kHooks) return Fail("GDI+ lock rules and padding need the stand-in GDI+");
    const size_t stride = static_cast<size_t>(store.width) * 4;
    // The pixels come before the bitmap because GdipCreateBitmapFromScan0 takes no copy: it works
    // on this memory, which has to stay in place for as long as the bitmap lives.
    store.gdiplus_pixels = NewPixels(stride * static_cast<size_t>(store.height));
    if (!store.gdiplus_pixels) return Fail("no memory for a GDI+ bitmap of that size");
    GpBitmap* bitmap = nullptr;
    const GpStatus status = GdipCreateBitmapFromScan0(store.width, store.height, static_cast<int32_t>(stride),
                                                      PixelFormat32bppARGB, store.gdiplus_pixels.data(), &bitmap);
    if (status != Ok) return Fail("GDI+ made no bitmap: status " + std::to_string(status));
    store.gdiplus = bitmap;
    if (options_asked) {
        gdiplus::BitmapOptions options;
        for (const GdiPlusLockRule& rule : profile.lock_rules) options.rules.push_back({rule.format, rule.mode, rule.status});
        options.lock_stride_padding = profile.lock_stride_padding;
        gdiplus::SetBitmapOptions(bitmap, options);
    }
    return {};
}

Result<void> MakeHostRows(PictureStore& store, const PictureProfile& profile) {
    const size_t stride = static_cast<size_t>(store.width) * 4;
    const size_t height = static_cast<size_t>(store.height);
    // The parentheses zero the surface, so every word other than the three set below reads 0.
    store.surface.reset(new (std::nothrow) uint8_t[kSurfaceBytes]());
    store.rows = NewPixels(stride * height);
    store.row_table.reset(new (std::nothrow) uint8_t*[height]);
    if (!store.surface || !store.rows || !store.row_table) return Fail("no memory for host rows of that size");
    // Bottom row first in memory: only the row table says where a row is.
    for (size_t row = 0; row < height; ++row) store.row_table[row] = store.rows.data() + (height - 1 - row) * stride;
    uint8_t* surface = store.surface.get();
    // Each row fault spoils one of these three words. row_table itself stays intact even for
    // NilRowTable, so the studio can still read and write the picture's pixels while the plug-in
    // is given a nil table.
    PutWord(surface + kSurfaceUnusable, profile.row_fault == HostRowFault::NonZeroWord0 ? 1 : 0);
    PutWord(surface + kSurfaceReady, profile.row_fault == HostRowFault::ZeroWord7224 ? 0 : 1);
    PutWord(surface + kSurfaceRowTable, profile.row_fault == HostRowFault::NilRowTable ? 0 : WordOf(store.row_table.get()));
    return {};
}

}  // namespace

Result<void> MakeWorld(PictureStore& store) {
    // A Rect runs top, left, bottom, right, so height comes before width. The casts lose nothing
    // as long as both sides are at most 32767, which MakeStore checks before it calls this.
    const Rect bounds{0, 0, static_cast<int16_t>(store.height), static_cast<int16_t>(store.width)};
    const size_t stride = static_cast<size_t>(store.width) * 4;
    store.world_pixels = NewPixels(stride * static_cast<size_t>(store.height));
    if (!store.world_pixels) return Fail("no memory for a world of that size", memFullErr);
    GWorldPtr world = nullptr;
    const OSErr result = QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0,
                                            store.world_pixels.data(), static_cast<int32_t>(stride));
    if (result != noErr) return Fail("QuickTime made no world: " + std::to_string(result), result);
    store.world = world;
    return {};
}

namespace {

Result<std::unique_ptr<PictureStore>> MakeStore(PictureStorage storage, int32_t width, int32_t height, bool alpha,
                                                const PictureProfile& profile) {
    // Every storage is made behind these two checks, and the size arithmetic in the makers counts
    // on them.
    if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide)
        return Fail("pictures are 1 to 32767 pixels wide and high");
    // Taken in 64 bits, as the product can pass 32. A square of 23170 needs 2147395600 bytes and
    // is allowed; one of 23171 needs 2147580964, more than INT32_MAX, and is refused.
    if (int64_t{width} * height * 4 > INT32_MAX) return Fail("no picture of that size");
    auto store = std::make_unique<PictureStore>();
    store->storage = storage;
    store->width = width;
    store->height = height;
    Result<void> made = storage == PictureStorage::Bitmap          ? MakeBitmap(*store, profile)
                        : storage == PictureStorage::GdiPlusBitmap ? MakeGdiPlusBitmap(*store, profile)
                        : storage == PictureStorage::HostRows      ? MakeHostRows(*store, profile)
                                                                   : MakeWorld(*store);
    // Leaving here destroys the store, and its destructor releases whatever the maker had already
    // attached.
    if (!made) return Error{made.error()};
    // One row encoded, then copied: every row of a new picture is the same.
    const std::vector<uint32_t> blank(static_cast<size_t>(width), alpha ? 0x00000000u : 0xFFFFFFFFu);
    Rows rows(*store);
    // A new picture starts as transparent black if it has alpha and as opaque white if not.
    WriteRow(*store, rows[0], width, blank.data());
    const RowAccess first = rows[0];
    // Only the pixels are copied, not the padding that may follow them in a row.
    const size_t row_size = static_cast<size_t>(width) * static_cast<size_t>(first.bytes_per_pixel);
    for (int32_t y = 1; y < height; ++y) std::memcpy(rows[y].bytes, first.bytes, row_size);
    rows.WriteBack();
    return store;
}

}  // namespace

// Gives the pixels top row first and without padding, whatever the storage. has_alpha decides
// whether stored alpha is seen, so the same store can read differently before and after the flag
// changes.
PictureImage ReadImage(const PictureState& picture) {
    const PictureStore& store = *picture.store;
    PictureImage image;
    image.width = store.width;
    image.height = store.height;
    image.argb.resize(static_cast<size_t>(store.width) * store.height);
    Rows rows(store);
    for (int32_t y = 0; y < store.height; ++y)
        ReadRow(store, rows[y], store.width, picture.has_alpha, image.argb.data() + static_cast<size_t>(y) * store.width);
    return image;
}

// The pointer still belongs to the store. It goes stale when SetPictureAlpha puts another store in
// its place.
void* DescriptionData(const PictureStore& store) {
    switch (store.storage) {
    case PictureStorage::Bitmap: return store.bitmap;
    case PictureStorage::GdiPlusBitmap: return store.gdiplus;
    case PictureStorage::HostRows: return store.surface.get();
    case PictureStorage::QuickTimeWorld: return store.world;
    }
    return nullptr;
}

// The storage fixed for the picture wins over the profile's, and that over the application's
// default. Only the desktop default depends on has_alpha, so the flag must be set before this is
// called.
PictureStorage State::ChooseStorage(const PictureState& picture) const {
    if (picture.fixed_storage) return *picture.fixed_storage;
    if (profile.pictures.storage) return *profile.pictures.storage;
    if (profile.application == ApplicationKind::Desktop)
        return picture.has_alpha ? PictureStorage::GdiPlusBitmap : PictureStorage::Bitmap;
    return PictureStorage::HostRows;
}

Result<void*> State::NewPicture(int32_t width, int32_t height, int32_t depth, std::optional<PictureStorage> storage) {
    if (depth != 32) return Fail("pictures are 32 bits deep");
    auto picture = std::make_unique<PictureState>();
    picture->fixed_storage = storage;
    picture->has_alpha = profile.pictures.new_pictures_have_alpha;
    Result<std::unique_ptr<PictureStore>> store =
        MakeStore(ChooseStorage(*picture), width, height, picture->has_alpha, profile.pictures);
    // No object exists until the store has been made, so a failure leaves nothing to undo.
    if (!store) return Error{store.error()};
    picture->store = std::move(*store);
    return AddPicture(std::move(picture));
}

void* State::AddPicture(std::unique_ptr<PictureState> picture) {
    void* reference = NewObject(*FindClassEntry("Picture"));
    FindObject(reference)->picture = std::move(picture);
    return reference;
}

// A null reference gives null quietly; anything else that is not a live picture is recorded as a
// fault under the name in `who`. Callers have to test the result in both cases.
PictureState* State::FindPicture(void* reference, const char* who) {
    if (!reference) return nullptr;
    ObjectState* object = FindObject(reference);
    if (!object || !object->picture) {
        Fault(std::string(who) + ": not a live picture");
        return nullptr;
    }
    return object->picture.get();
}

Result<void> State::SetPictureAlpha(ObjectState& object, bool alpha) {
    PictureState& picture = *object.picture;
    if (picture.has_alpha == alpha) return {};
    // Changing the flag can replace the store, which would free the pixels and handles a plug-in
    // still holds through its description.
    if (picture.outstanding > 0) return Fail("Picture.HasAlphaChannel cannot change while the picture is locked");
    // Read under the old flag, before it changes, so a picture without alpha enters its new store
    // opaque whatever its alpha bytes held.
    const PictureImage image = ReadImage(picture);
    const bool was = picture.has_alpha;
    picture.has_alpha = alpha;
    const PictureStorage storage = ChooseStorage(picture);
    // With the storage unchanged only the flag differs; no pixel is touched.
    if (storage == picture.store->storage) return {};
    Result<std::unique_ptr<PictureStore>> store = MakeStore(storage, image.width, image.height, alpha, profile.pictures);
    if (!store) {
        // The flag had to change early for ChooseStorage; a failure puts it back, so that picture
        // and store still match.
        picture.has_alpha = was;
        return Error{store.error()};
    }
    // The new store is filled before it takes the old one's place, and the assignment then
    // destroys the old one.
    WriteImage(**store, image.argb.data());
    picture.store = std::move(*store);
    return {};
}

Result<Value> State::PictureProperty(ObjectState& object, const BuiltinProperty& property) {
    const PictureState& picture = *object.picture;
    if (EqualNoCase(property.name, "Width")) return Value::Integer(picture.store->width);
    if (EqualNoCase(property.name, "Height")) return Value::Integer(picture.store->height);
    if (EqualNoCase(property.name, "HasAlphaChannel")) return Value::Boolean(picture.has_alpha);
    // Any name other than Graphics that gets this far is answered with the RGBSurface object.
    return DrawingObjectOf(object, EqualNoCase(property.name, "Graphics") ? BuiltinKind::Graphics : BuiltinKind::RGBSurface);
}

// Only reports the locks still held; it frees nothing and does not stop the destruction.
void State::ReleasePicture(const ObjectState& object) {
    const PictureState& picture = *object.picture;
    if (picture.outstanding > 0)
        Fault("a picture was destroyed with " + std::to_string(picture.outstanding) +
              " description lock(s) outstanding");
}

namespace {

// Writes the 24-byte description: kind, data word, width, height, then the host's eight bytes.
void FillDescription(void* description, int32_t kind, const void* data, const PictureStore& store) {
    const uint32_t words[6] = {static_cast<uint32_t>(kind), WordOf(data), static_cast<uint32_t>(store.width),
                               static_cast<uint32_t>(store.height), 0x70515A57 /* "WZQp" */, 0};
    std::memcpy(description, words, sizeof words);
}

// The pixels the studio keeps, for a member that has their address now (checked as it returns);
// a DIB section's bits are the Win32 layer's, watched when it hands them out (GetObjectW).
void WatchPixels(PictureStore& store) {
    store.gdiplus_pixels.Watch();
    store.rows.Watch();
    store.world_pixels.Watch();
}

}  // namespace

void LockPictureDescription(State& state, void* reference, void* description, std::optional<int32_t> kind) {
    // Starts as refused and is recorded at the end on every path, so a dead reference or a null
    // description also leaves an entry.
    PictureRequest request{kind ? PictureRequest::Entry::LockKind : PictureRequest::Entry::Lock, reference,
                           kind.value_or(0), false};
    PictureState* picture = state.FindPicture(reference, kind ? "REALLockPictureDescription" : "lockPictureDescription");
    if (picture && description) {
        const PictureProfile& profile = state.profile.pictures;
        const int32_t own = DescriptionKind(picture->store->storage);
        if (!kind) {
            // Without a kind asked for, the picture's own is always granted: the profile's
            // refusals, altered kind and nil data apply only to requests that name a kind.
            FillDescription(description, own, DescriptionData(*picture->store), *picture->store);
            request.kind = own;
            request.granted = true;
        } else if (own == *kind && !profile.refused_kinds.count(own) && !state.CallFails(HostCall::PictureLock)) {
            // The comparison used the true kind; what is written may still be the profile's
            // answered_kind or a nil data word, and the request counts as granted all the same.
            FillDescription(description, profile.answered_kind.value_or(own),
                            profile.nil_data ? nullptr : DescriptionData(*picture->store), *picture->store);
            request.granted = true;
        }
        // The plug-in has the pixels' address now: they are checked when its member returns.
        if (request.granted) WatchPixels(*picture->store);
        // Hosts before 2012 (or that cannot tell their version) take the lock even when they
        // cannot describe the picture so.
        if (request.granted || !(state.profile.version.value_or(0.0) >= 2012.0)) {
            // A refused request can get here too: with version 2011, or none, it raises both
            // counts though granted stays false, and the plug-in then owes an unlock. `locks` only
            // grows, while `outstanding` falls again with each unlock.
            ++picture->locks;
            ++picture->outstanding;
        }
    }
    state.picture_requests.push_back(request);
}

void UnlockPictureDescription(State& state, void* reference) {
    state.picture_requests.push_back({PictureRequest::Entry::Unlock, reference, 0, false});
    PictureState* picture = state.FindPicture(reference, "unlockPictureDescription");
    if (!picture) return;
    // Counted before the balance is checked, so an unlock too many still shows in the report,
    // while `outstanding` never drops below zero.
    ++picture->unlocks;
    if (picture->outstanding == 0) return state.Fault("unlockPictureDescription without a description lock");
    --picture->outstanding;
}

void ClearPictureCache(State& state, void* reference) {
    state.picture_requests.push_back({PictureRequest::Entry::ClearCache, reference, 0, false});
    if (PictureState* picture = state.FindPicture(reference, "REALPictureClearCache")) ++picture->cache_clears;
}

Result<Object> Studio::NewPicture(int32_t width, int32_t height, int32_t depth, std::optional<PictureStorage> storage) {
    Result<void*> made = state_->NewPicture(width, height, depth, storage);
    if (!made) return Error{made.error()};
    return Object::Adopt(*made);
}

namespace {

// Looks up like FindPicture but returns an error instead of recording a fault, and a null
// reference is an error here as well.
Result<const PictureState*> PictureOf(State& state, const Object& picture) {
    ObjectState* object = state.FindObject(picture.get());
    if (!object || !object->picture) return Fail("not a live picture");
    return static_cast<const PictureState*>(object->picture.get());
}

}  // namespace

Result<PictureImage> Studio::ReadPicture(const Object& picture) const {
    Result<const PictureState*> found = PictureOf(*state_, picture);
    if (!found) return Error{found.error()};
    return ReadImage(**found);
}

Result<void> Studio::WritePicture(const Object& picture, const PictureImage& image) {
    Result<const PictureState*> found = PictureOf(*state_, picture);
    if (!found) return Error{found.error()};
    const PictureStore& store = *(*found)->store;
    // WriteImage reads width x height words without a check of its own, so both the sides and the
    // length of the array must agree with the store.
    if (image.width != store.width || image.height != store.height ||
        image.argb.size() != static_cast<size_t>(image.width) * image.height)
        return Fail("the image is not the picture's size");
    WriteImage(store, image.argb.data());
    return {};
}

// The pixels as stored, not converted to ARGB, but with the top row first and the padding removed.
// A 24-bit DIB section 3 pixels wide has rows 12 bytes apart and gives 9 bytes for each.
Result<PictureBytes> Studio::PictureStoredBytes(const Object& picture) const {
    Result<const PictureState*> found = PictureOf(*state_, picture);
    if (!found) return Error{found.error()};
    const PictureStore& store = *(*found)->store;
    PictureBytes bytes;
    bytes.storage = store.storage;
    bytes.width = store.width;
    bytes.height = store.height;
    Rows rows(store);
    bytes.bytes_per_pixel = rows[0].bytes_per_pixel;
    const size_t row_size = static_cast<size_t>(store.width) * bytes.bytes_per_pixel;
    bytes.bytes.resize(row_size * store.height);
    for (int32_t y = 0; y < store.height; ++y) std::memcpy(bytes.bytes.data() + y * row_size, rows[y].bytes, row_size);
    return bytes;
}

Result<PictureReport> Studio::DescribePicture(const Object& picture) const {
    ObjectState* object = state_->FindObject(picture.get());
    if (!object || !object->picture) return Fail("not a live picture");
    return ReportOf(*object);
}

// The same pointer a description would carry, but without taking a lock and without regard to the
// profile's nil_data.
Result<void*> Studio::PictureData(const Object& picture) const {
    Result<const PictureState*> found = PictureOf(*state_, picture);
    if (!found) return Error{found.error()};
    return DescriptionData(*(*found)->store);
}

// Refers to the live list, which later entries extend; copy it to compare before and after.
const std::vector<PictureRequest>& Studio::PictureRequests() const { return state_->picture_requests; }

void Studio::SetDrawHook(std::function<void()> hook) { state_->draw_hook = std::move(hook); }

// Needs an object that holds a picture, as DescribePicture makes sure of first. It takes the whole
// object because the reference count is kept there and not in the picture.
PictureReport ReportOf(const ObjectState& object) {
    const PictureState& picture = *object.picture;
    return PictureReport{picture.store->width, picture.store->height, picture.store->storage, object.references,
                         picture.locks,        picture.unlocks,        picture.cache_clears};
}

}  // namespace studio
