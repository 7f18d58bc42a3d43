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
