// Opaque host references and the few host records the plug-in fills or reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

struct HostObjectData;
struct HostStringData;
struct HostTypeData;
using HostObject = HostObjectData*;   // instances, pictures, graphics, memory blocks
using HostString = HostStringData*;
using HostType = HostTypeData*;

// What PluginGetStringData fills and PluginDisposeStringData releases.
struct StringDataRecord {
    const void* data;
    int32_t length;        // bytes, without any terminator
    uint32_t encoding;     // the encoding that was asked for
    uint8_t host[8];       // the host's own; never read or written here
};
static_assert(sizeof(StringDataRecord) == 20 && offsetof(StringDataRecord, encoding) == 8);

// A QuickDraw rectangle as the host takes it.
struct HostRect {
    int16_t top, left, bottom, right;
};

// What REALLockPictureDescription and lockPictureDescription fill.
struct PictureDescription {
    int32_t kind;
    void* data;            // what the kind says: a world, a bitmap, a row surface
    int32_t width;
    int32_t height;
    uint8_t host[8];       // the host's own; never read here
};
static_assert(sizeof(PictureDescription) == 24 && offsetof(PictureDescription, width) == 8 &&
              offsetof(PictureDescription, height) == 12);

// Description kinds.
enum : int32_t {
    kDescriptionQuickTimeWorld = 4,   // data: the picture's own GWorldPtr
    kDescriptionWindowsBitmap = 7,    // data: an HBITMAP, read with GetObjectW
    kDescriptionHostRows = 10,        // data: a HostRowSurface
    kDescriptionGdiPlusBitmap = 11,   // data: a GpBitmap, locked with GdipBitmapLockBits
};

// Host text encodings (Text Encoding Converter values).
enum : uint32_t {
    kEncodingMacRoman = 0,
    kEncodingUTF16 = 0x0100,
    kEncodingWindowsLatin1 = 0x0500,
    kEncodingASCII = 0x0600,
    kEncodingUTF8 = 0x08000100,
    kEncodingUTF32 = 0x0C000100,
    kEncodingBytes = 0xFFFF,   // bytes as stored, no text encoding
};

}  // namespace host
