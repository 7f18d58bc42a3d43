// Conversions through the system's code pages, by way of UTF-16; the Unicode forms and ASCII
// are checked here, since the code pages accept what the host would refuse.
#include <system/win32.h>

#include <cstring>

#include "studio/encoding.h"

namespace studio {

namespace {

namespace w = wqz_system::win32;

// Makes the UTF-8 conversion fail on an unpaired surrogate instead of writing a replacement
// character.
constexpr w::DWORD kWcErrInvalidChars = 0x80;

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Zero means no code page. Callers must test for it, because Windows would read 0 as the system's
// default code page. UTF-16, UTF-32 and ASCII are handled before this is asked.
w::UINT CodePage(uint32_t encoding) {
    switch (encoding) {
    case kEncodingMacRoman: return 10000;
    case kEncodingWindowsLatin1: return 1252;
    case kEncodingUTF8: return w::kCodePageUTF8;
    default: return 0;
    }
}

// Whether the units pair their surrogates.
bool WellFormed(const std::wstring& units) {
    // The pair D83D DE00 passes and is stepped over as one; a low surrogate met on its own has no
    // high one before it.
    for (size_t i = 0; i < units.size(); ++i) {
        if (IsHighSurrogate(units[i])) {
            if (i + 1 == units.size() || !IsLowSurrogate(units[i + 1])) return false;
            ++i;
        } else if (IsLowSurrogate(units[i])) {
            return false;
        }
    }
    return true;
}

// Gives UTF-16 units whose surrogates are paired, which Encode relies on, or nullopt when the
// bytes are not valid in the encoding.
std::optional<std::wstring> Decode(std::string_view bytes, uint32_t encoding) {
    std::wstring units;
    switch (encoding) {
    case kEncodingUTF16:
        if (bytes.size() % 2) return std::nullopt;
        units.resize(bytes.size() / 2);
        // Works because wchar_t is two bytes on Windows, the same as a UTF-16 unit; copying also
        // avoids any need for the input to be aligned.
        std::memcpy(units.data(), bytes.data(), bytes.size());
        if (!WellFormed(units)) return std::nullopt;
        return units;
    case kEncodingUTF32:
        if (bytes.size() % 4) return std::nullopt;
        for (size_t i = 0; i < bytes.size(); i += 4) {
            uint32_t value;
            std::memcpy(&value, bytes.data() + i, 4);
            if (value > 0x10FFFF || IsHighSurrogate(value) || IsLowSurrogate(value)) return std::nullopt;
            if (value < 0x10000) {
                units.push_back(static_cast<wchar_t>(value));
            } else {
                // For 0x1F600 this leaves 0xF600: the top bits 0x3D give D83D, and the low ten
                // bits 0x200 give DE00.
                value -= 0x10000;
                units.push_back(static_cast<wchar_t>(0xD800 + (value >> 10)));
                units.push_back(static_cast<wchar_t>(0xDC00 + (value & 0x3FF)));
            }
        }
        return units;
    case kEncodingASCII:
        for (char byte : bytes) {
            // The cast matters where char is signed: byte 0xE9 would be negative there and pass
            // the test.
            if (static_cast<unsigned char>(byte) >= 0x80) return std::nullopt;
            units.push_back(static_cast<wchar_t>(byte));
        }
        return units;
    default: break;
    }
    const w::UINT code_page = CodePage(encoding);
    if (!code_page) return std::nullopt;
    // The Windows call refuses a length of zero, so an empty text is answered here and not
    // mistaken for a failure.
    if (bytes.empty()) return units;
    const int size = static_cast<int>(bytes.size());
    // The first call only counts the units and the second writes them; a differing count is
    // treated as failure.
    const int count = w::MultiByteToWideChar(code_page, w::kMbErrInvalidChars, bytes.data(), size, nullptr, 0);
    if (count <= 0) return std::nullopt;
    units.resize(static_cast<size_t>(count));
    if (w::MultiByteToWideChar(code_page, w::kMbErrInvalidChars, bytes.data(), size, units.data(), count) != count)
        return std::nullopt;
    return units;
}

std::optional<std::string> Encode(const std::wstring& units, uint32_t encoding) {
    std::string bytes;
    switch (encoding) {
    case kEncodingUTF16:
        bytes.resize(units.size() * 2);
        std::memcpy(bytes.data(), units.data(), bytes.size());
        return bytes;
    case kEncodingUTF32:
        for (size_t i = 0; i < units.size(); ++i) {
            uint32_t value = units[i];
            // Reads the next unit without a bounds check, since Decode let no lone high surrogate
            // through. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            if (IsHighSurrogate(value)) value = 0x10000 + ((value - 0xD800) << 10) + (units[++i] - 0xDC00);
            bytes.append(reinterpret_cast<const char*>(&value), 4);
        }
        return bytes;
    case kEncodingASCII:
        for (wchar_t unit : units) {
            if (unit >= 0x80) return std::nullopt;
            bytes.push_back(static_cast<char>(unit));
        }
        return bytes;
    default: break;
    }
    const w::UINT code_page = CodePage(encoding);
    if (!code_page) return std::nullopt;
    // As in Decode, a zero length would make the Windows call fail.
    if (units.empty()) return bytes;
    // A character the code page lacks must fail, not turn into a look-alike or a '?'.
    const bool utf8 = code_page == w::kCodePageUTF8;
    const w::DWORD flags = utf8 ? kWcErrInvalidChars : w::kWcNoBestFitChars;
    w::BOOL used_fallback = 0;
    // For UTF-8 Windows requires this pointer to be null, so there the flag alone catches bad
    // input; for the other code pages used_fallback tells that a character was replaced.
    w::BOOL* fallback = utf8 ? nullptr : &used_fallback;
    const int size = static_cast<int>(units.size());
    const int count = w::WideCharToMultiByte(code_page, flags, units.data(), size, nullptr, 0, nullptr, fallback);
    if (count <= 0 || used_fallback) return std::nullopt;
    bytes.resize(static_cast<size_t>(count));
    if (w::WideCharToMultiByte(code_page, flags, units.data(), size, bytes.data(), count, nullptr, fallback) != count ||
        used_fallback)
        return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::string> ConvertText(std::string_view bytes, uint32_t from, uint32_t to) {
    // Comes before the name test because kEncodingNone has no iconv name; the bytes are copied as
    // they are.
    if (to == kEncodingNone) return std::string(bytes);
    if (!IconvName(from) || !IconvName(to)) return std::nullopt;
    // Equal encodings are copied without checking that the bytes are valid.
    if (from == to) return std::string(bytes);
    std::optional<std::wstring> units = Decode(bytes, from);
    if (!units) return std::nullopt;
    return Encode(*units, to);
}

}  // namespace studio
