// Small text helpers shared by the studio's sources.
#pragma once

#include <string>
#include <string_view>

namespace studio {

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

inline std::string LowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

// Text shown in a message: printable ASCII as is, anything else escaped, and cut short.
std::string Printable(std::string_view text, size_t limit = 120);

}  // namespace studio
