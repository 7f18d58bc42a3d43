// The language's Color value as a slot holds it: the Integer the host converts a colour to,
// &hTTRRGGBB, where TT is the transparency (0 opaque). A colour and its Integer are one value, so
// the conversions cost nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "studio/drawing.h"

namespace studio::language {

inline int32_t ColorValue(uint32_t red, uint32_t green, uint32_t blue, uint32_t transparency) {
    return static_cast<int32_t>((transparency & 0xFF) << 24 | (red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF));
}

inline uint8_t ColorPart(int32_t value, int shift) { return static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift); }

// &cRRGGBBAA as a program writes it.
inline int32_t ColorFromLiteral(uint32_t rrggbbaa) {
    return ColorValue(rrggbbaa >> 24, rrggbbaa >> 16, rrggbbaa >> 8, rrggbbaa);
}

inline studio::Color StudioColor(int32_t value) {
    return {ColorPart(value, 16), ColorPart(value, 8), ColorPart(value, 0), ColorPart(value, 24)};
}

inline int32_t FromStudioColor(studio::Color color) { return ColorValue(color.red, color.green, color.blue, color.alpha); }

// "&cRRGGBBAA", for declarations in messages.
inline std::string ColorLiteralText(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "&c%08X", StudioColor(value).Literal());
    return text;
}

// Str of a colour: its Integer in hexadecimal, "&h00FF0000" for red.
inline std::string ColorText(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "&h%08X", static_cast<uint32_t>(value));
    return text;
}

}  // namespace studio::language
