#include "picture/access.h"

#include <cstring>
#include <iterator>

#include "host/entries.h"
#include "host/host_version.h"
#include "host/scratch.h"
#include "picture/windows.h"

namespace picture {
namespace {

struct GdiPlusEntries {
    bool tried = false;
    bool available = false;
    GdipBitmapLockBitsProc lock_bits = nullptr;
    GdipBitmapUnlockBitsProc unlock_bits = nullptr;
    GdipGetImagePixelFormatProc pixel_format = nullptr;  // optional
};

struct VersionAnswer {
    bool tested = false;
    bool windows2000 = false;
};

// Plain process-wide values: the host calls in from one thread only.
PictureFamily g_family = PictureFamily::Undecided;
GdiPlusEntries g_gdiplus;
VersionAnswer g_version;

// Any family but Undecided is final.
void DecideFamily(PictureFamily family) {
    if (g_family == PictureFamily::Undecided) g_family = family;
}

// An entry found by name, as the function it is; through void (*)(), which any function
// pointer may be cast to and from.
template <typename Function>
Function EntryAs(FARPROC entry) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
}

struct LockAttempt {
    uint32_t mode;
    PixelFormat format;
    bool operator==(const LockAttempt&) const = default;
};

// Only InvalidParameter moves on to the next way of locking. A bitmap that keeps 32-bit ARGB or
// premultiplied ARGB is first locked in that format: any other lock of it converts at unlock,
// and dividing premultiplied colour again loses it under translucent alpha. `format` receives
// the format of the last attempt.
GpStatus LockWholeBitmap(GpBitmap* bitmap, const GpRect& rect, BitmapData* data, PixelFormat* format) {
    constexpr LockAttempt kUsualAttempts[] = {
        {ImageLockModeWrite, PixelFormat32bppPARGB},
        {ImageLockModeWrite, PixelFormat32bppARGB},
        {ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB},
    };
    LockAttempt attempts[std::size(kUsualAttempts) + 1];
    size_t count = 0;
    PixelFormat own = 0;
    if (g_gdiplus.pixel_format && g_gdiplus.pixel_format(bitmap, &own) == Ok &&
        (own == PixelFormat32bppARGB || own == PixelFormat32bppPARGB))
        attempts[count++] = {ImageLockModeWrite, own};
    for (const LockAttempt& usual : kUsualAttempts)
        if (count == 0 || usual != attempts[0]) attempts[count++] = usual;
    GpStatus status = InvalidParameter;
    for (size_t i = 0; i < count; ++i) {
        *format = attempts[i].format;
        status = g_gdiplus.lock_bits(bitmap, &rect, attempts[i].mode, attempts[i].format, data);
        if (status != InvalidParameter) break;
    }
    return status;
}

// GetObjectW does not tell which way a DIB section's rows run (its header's height is positive
// either way), but GetBitmapBits hands the rows out top row first: marked first and last rows
// of memory show which of them is the top one. A bitmap that cannot tell is taken as top-down.
bool BottomRowFirst(HBITMAP bitmap, uint8_t* first_row, int32_t stride, int32_t height) {
    if (height < 2) return false;
    uint8_t* last_row = first_row + static_cast<ptrdiff_t>(height - 1) * stride;
    const uint8_t first_byte = *first_row, last_byte = *last_row;
    *first_row = 0x00;
    *last_row = 0xFF;
    uint8_t top = 0;
    const LONG copied = GetBitmapBits(bitmap, 1, &top);
    *first_row = first_byte;
    *last_row = last_byte;
    return copied == 1 && top == 0xFF;
}

template <typename Word>
Word WordAt(const uint8_t* record, size_t offset) {
    Word word;
    std::memcpy(&word, record + offset, sizeof word);
    return word;
}

// The three words of a HostRowSurface the plug-in reads, by byte offset.
constexpr size_t kSurfaceUnusable = 0;
constexpr size_t kSurfaceReady = 7224;
constexpr size_t kSurfaceRowTable = 7228;

}  // namespace

PictureFamily CurrentPictureFamily() { return g_family; }

bool LockDescription(host::HostObject picture, host::PictureDescription& description, int32_t kind) {
    description = host::PictureDescription{};
    const bool locked = host::REALLockPictureDescription(picture, &description, kind);
    if (!locked && host::HostUnlocksFailedPictureLock()) host::unlockPictureDescription(picture);
    return locked;
}

void DetectApplicationKind() {
    // All three are asked every time, whatever the first answers.
    const bool desktop = host::pluginObjectType("Application") != nullptr;
    const bool web = host::pluginObjectType("WebApplication") != nullptr;
    const bool console = host::pluginObjectType("ConsoleApplication") != nullptr;
    if (desktop)
        DecideFamily(PictureFamily::Native);
    else if (console || web)
        DecideFamily(PictureFamily::HostRows);
}

bool LoadGdiPlus() {
    if (g_gdiplus.tried) return g_gdiplus.available;
    g_gdiplus.tried = true;
    // The library stays loaded for the life of the process.
    if (HMODULE module = LoadLibraryA("Gdiplus")) {
        g_gdiplus.lock_bits = EntryAs<GdipBitmapLockBitsProc>(GetProcAddress(module, "GdipBitmapLockBits"));
        g_gdiplus.unlock_bits = EntryAs<GdipBitmapUnlockBitsProc>(GetProcAddress(module, "GdipBitmapUnlockBits"));
        g_gdiplus.pixel_format =
            EntryAs<GdipGetImagePixelFormatProc>(GetProcAddress(module, "GdipGetImagePixelFormat"));
    }
    g_gdiplus.available = g_gdiplus.lock_bits && g_gdiplus.unlock_bits;
    return g_gdiplus.available;
}

bool IsWindows2000() {
    if (g_version.tested) return g_version.windows2000;
    g_version.tested = true;
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    auto* basic = reinterpret_cast<OSVERSIONINFOW*>(&info);
    bool known = GetVersionExW(basic) != 0;
    if (!known) {
        // Systems before NT 4.0 SP6 know only the smaller record.
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        known = GetVersionExW(basic) != 0;
    }
    g_version.windows2000 = known && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 5 &&
                            info.dwMinorVersion == 0;
    return g_version.windows2000;
}

void ForgetPictureState() {
    g_family = PictureFamily::Undecided;
    g_gdiplus = GdiPlusEntries{};
    g_version = VersionAnswer{};
}

PictureAccess::~PictureAccess() { EndAccess(); }

bool PictureAccess::CreatePicture(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kLargestPictureSide || height > kLargestPictureSide) return false;
    host::HostObject picture = host::newPicture(width, height, 32);
    if (!picture) return false;
    const bool opened = OpenPicture(picture);
    // On success the access holds the only reference left; on failure the picture goes.
    host::REALUnlockObject(picture);
    return opened;
}

bool PictureAccess::OpenPicture(host::HostObject picture) {
    EndAccess();
    if (!picture) return false;
    if (g_family == PictureFamily::Undecided) DetectApplicationKind();
    uint8_t alpha_byte = 0;
    const bool alpha = host::REALGetPropValueBool(picture, "HasAlphaChannel", &alpha_byte) && alpha_byte != 0;

    const int32_t native_kind = alpha ? host::kDescriptionGdiPlusBitmap : host::kDescriptionWindowsBitmap;
    if (g_family != PictureFamily::HostRows && LockDescription(picture, description_, native_kind)) {
        // Native from now on, even when the host answers another kind.
        DecideFamily(PictureFamily::Native);
        description_locked_ = true;
        return alpha ? OpenGdiPlusBitmap(picture) : OpenWindowsBitmap(picture);
    }
    if (g_family == PictureFamily::Native) return false;
    return OpenHostRows(picture);
}

void PictureAccess::Hold(host::HostObject picture) {
    host::REALLockObject(picture);
    picture_ = picture;
}

bool PictureAccess::OpenGdiPlusBitmap(host::HostObject picture) {
    auto* bitmap = static_cast<GpBitmap*>(description_.data);
    if (description_.kind != host::kDescriptionGdiPlusBitmap || !bitmap ||
        !LockGdiPlusBitmap(bitmap, description_.width, description_.height)) {
        host::unlockPictureDescription(picture);
        description_locked_ = false;
        return false;
    }
    Hold(picture);
    return true;
}

bool PictureAccess::LockGdiPlusBitmap(GpBitmap* bitmap, int32_t width, int32_t height) {
    if (!bitmap || !LoadGdiPlus()) return false;
    auto* data = static_cast<BitmapData*>(host::AllocZeroedBlock(sizeof(BitmapData)));
    if (!data) return false;
    const GpRect whole{0, 0, width, height};
    PixelFormat format = 0;
    if (LockWholeBitmap(bitmap, whole, data, &format) != Ok) {
        host::FreeBlock(data);
        return false;
    }
    locked_bitmap_ = bitmap;
    bitmap_data_ = data;
    gdiplus_locked_ = true;
    layout_ = PixelLayout::GdiPlus32;
    premultiplied_ = format == PixelFormat32bppPARGB;
    width_ = width;
    height_ = height;
    base_ = static_cast<uint8_t*>(data->Scan0);
    stride_ = data->Stride;
    return true;
}

bool PictureAccess::OpenWindowsBitmap(host::HostObject picture) {
    auto fail = [&] {
        host::unlockPictureDescription(picture);
        description_locked_ = false;
        return false;
    };
    if (description_.kind != host::kDescriptionWindowsBitmap || !description_.data) return fail();
    auto* handle = static_cast<HBITMAP>(description_.data);
    // Room for a DIBSECTION: the system fills it for DIB sections, and only its BITMAP otherwise.
    DIBSECTION section{};
    const int filled = GetObjectW(handle, sizeof section, &section);
    if (filled == 0) return fail();
    const BITMAP& bitmap = section.dsBm;
    PixelLayout layout = PixelLayout::None;
    if (bitmap.bmBitsPixel == 32) layout = PixelLayout::Bitmap32;
    if (bitmap.bmBitsPixel == 24) layout = PixelLayout::Bitmap24;
    // A device-dependent bitmap has no rows to address.
    if (layout == PixelLayout::None || !bitmap.bmBits) return fail();
    Hold(picture);
    layout_ = layout;
    premultiplied_ = false;
    width_ = bitmap.bmWidth;
    height_ = bitmap.bmHeight;
    stride_ = bitmap.bmWidthBytes;
    // Windows 2000 reports the rows of a DIB section WORD-aligned; they are DWORD-aligned.
    if (IsWindows2000()) stride_ = (stride_ + 3) & ~3;
    base_ = static_cast<uint8_t*>(bitmap.bmBits);
    // Rows that lie bottom row first are addressed from the last one up.
    if (filled == static_cast<int>(sizeof section) && BottomRowFirst(handle, base_, stride_, height_)) {
        base_ += static_cast<ptrdiff_t>(height_ - 1) * stride_;
        stride_ = -stride_;
    }
    return true;
}

bool PictureAccess::OpenHostRows(host::HostObject picture) {
    if (!LockDescription(picture, description_, host::kDescriptionHostRows)) return false;
    DecideFamily(PictureFamily::HostRows);
    const auto* surface = static_cast<const uint8_t*>(description_.data);
    uint8_t* const* rows = nullptr;
    const bool usable = description_.kind == host::kDescriptionHostRows && surface &&
                        WordAt<uint32_t>(surface, kSurfaceUnusable) == 0 &&
                        (rows = WordAt<uint8_t* const*>(surface, kSurfaceRowTable)) != nullptr &&
                        WordAt<uint32_t>(surface, kSurfaceReady) != 0;
    if (!usable) {
        host::unlockPictureDescription(picture);
        return false;
    }
    Hold(picture);
    description_locked_ = true;
    layout_ = PixelLayout::HostRows32;
    premultiplied_ = false;
    width_ = description_.width;
    height_ = description_.height;
    row_table_ = rows;
    base_ = rows[0];
    return true;
}

uint8_t* PictureAccess::RowAddress(int32_t row) const {
    if (row >= height_) return base_;
    if (layout_ == PixelLayout::HostRows32) return row_table_[row];
    return base_ + static_cast<ptrdiff_t>(row) * stride_;
}

host::HostObject PictureAccess::DetachPicture() {
    host::HostObject picture = picture_;
    if (picture) {
        host::REALLockObject(picture);
        host::REALPictureClearCache(picture);
    }
    EndAccess();
    return picture;
}

void PictureAccess::EndAccess() {
    if (gdiplus_locked_) {
        if (g_gdiplus.unlock_bits) g_gdiplus.unlock_bits(locked_bitmap_, bitmap_data_);
        locked_bitmap_ = nullptr;
        gdiplus_locked_ = false;
    }
    if (bitmap_data_) {
        host::FreeBlock(bitmap_data_);
        bitmap_data_ = nullptr;
    }
    if (description_locked_) {
        if (picture_) host::unlockPictureDescription(picture_);
        description_locked_ = false;
    }
    if (picture_) {
        host::REALPictureClearCache(picture_);
        host::REALUnlockObject(picture_);
        picture_ = nullptr;
    }
}

}  // namespace picture
