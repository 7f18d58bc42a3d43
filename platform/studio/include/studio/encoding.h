// Host text encodings (Text Encoding Converter values) and real conversion between them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace studio {

enum : uint32_t {
    kEncodingMacRoman = 0,
    kEncodingUTF16 = 0x0100,          // 16-bit units in machine (little-endian) order
    kEncodingWindowsLatin1 = 0x0500,  // CP1252
    kEncodingASCII = 0x0600,
    kEncodingUTF8 = 0x08000100,
    kEncodingUTF32 = 0x0C000100,      // 32-bit units in machine (little-endian) order
    kEncodingNone = 0xFFFF,           // bytes with no text encoding
};

// The iconv name of an encoding, or null for 0xFFFF and unknown values.
const char* IconvName(uint32_t encoding);

// Converts for real. Null when an encoding is unknown, the source is 0xFFFF, or the text has
// an invalid sequence or a character the target cannot hold. Converting to 0xFFFF keeps the
// bytes unchanged; converting between equal encodings copies them.
std::optional<std::string> ConvertText(std::string_view bytes, uint32_t from, uint32_t to);

}  // namespace studio
