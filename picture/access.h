// Write access to the pixels of a new host picture, in whichever storage form the host keeps
// it: Windows bitmaps and GDI+ bitmaps in desktop applications, rows of the host's own in
// console and web applications. The access takes one reference on the picture and every lock
// it needs, and gives all of them back when it ends.
#pragma once

#include <cstdint>

#include "host/types.h"

struct BitmapData;
struct GpBitmap;

namespace picture {

// How the writer stores a pixel; each row begins at RowAddress(row).
enum class PixelLayout : int32_t {
    None = 0,
    HostRows32 = 8,   // blue, green, red, alpha halved
    Bitmap32 = 9,     // blue, green, red, alpha
    Bitmap24 = 10,    // blue, green, red
    GdiPlus32 = 16,   // blue, green, red, alpha; colour premultiplied when the lock says so
};

// Sides a picture can have.
inline constexpr int32_t kLargestPictureSide = 32767;

class PictureAccess {
public:
    PictureAccess() = default;
    PictureAccess(const PictureAccess&) = delete;
    PictureAccess& operator=(const PictureAccess&) = delete;
    virtual ~PictureAccess();

    // A new 32-bit picture of that size, open for writing; false leaves nothing behind.
    bool CreatePicture(int32_t width, int32_t height);
    bool OpenPicture(host::HostObject picture);
    // The first pixel of the row; rows at or past the height alias row 0.
    uint8_t* RowAddress(int32_t row) const;
    // The picture with one reference for the caller, or nil; ends the access.
    host::HostObject DetachPicture();
    // Gives back every lock and reference; the access can be opened again.
    void EndAccess();
    // Locks the whole of a GDI+ bitmap for writing into a closed access, as opening a picture
    // that is one does; also how tests reach bitmaps of their own. EndAccess unlocks it.
    bool LockGdiPlusBitmap(GpBitmap* bitmap, int32_t width, int32_t height);

    PixelLayout layout() const { return layout_; }
    // The size the opened picture reports.
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // From one row to the next; negative where rows lie bottom row first.
    int32_t stride() const { return stride_; }
    // GdiPlus32 only: the bitmap is locked as premultiplied ARGB, so colour is to be written
    // multiplied by alpha.
    bool premultiplied() const { return premultiplied_; }

private:
    bool OpenGdiPlusBitmap(host::HostObject picture);
    bool OpenWindowsBitmap(host::HostObject picture);
    bool OpenHostRows(host::HostObject picture);
    void Hold(host::HostObject picture);

    PixelLayout layout_ = PixelLayout::None;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t stride_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* const* row_table_ = nullptr;
    host::PictureDescription description_{};
    host::HostObject picture_ = nullptr;
    GpBitmap* locked_bitmap_ = nullptr;
    BitmapData* bitmap_data_ = nullptr;
    bool description_locked_ = false;
    bool gdiplus_locked_ = false;
    bool premultiplied_ = false;
};

// The access through which worlds are written into pictures.
class PictureWriter : public PictureAccess {};

// Process-wide: how the host describes its pictures, decided once and for good.
enum class PictureFamily { Undecided, Native, HostRows };
PictureFamily CurrentPictureFamily();

// REALLockPictureDescription, with the unlock older hosts expect after a failure.
bool LockDescription(host::HostObject picture, host::PictureDescription& description, int32_t kind);
// Sets the family from the application classes the host knows; leaves it undecided when it
// knows none of them.
void DetectApplicationKind();
// Finds GDI+ once; a failure is final.
bool LoadGdiPlus();
// Asks the Windows version once.
bool IsWindows2000();

// Tests only: the process-wide state as a fresh load of the plug-in has it.
void ForgetPictureState();

}  // namespace picture
