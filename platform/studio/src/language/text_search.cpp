/*
 * Builds a table of borders from the case-folded needle once, then runs texts past it without
 * stepping back. Find matches text bytes through the same fold, and on a mismatch the table says
 * how much of the needle still fits. Find changes nothing in the finder, so one can serve many
 * searches.
 */
#include "text_search.h"

#include <cstring>

namespace studio::language {

namespace {

inline unsigned char Fold(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + ('a' - 'A')) : byte;
}

inline bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

TextFinder::TextFinder(std::string_view needle, bool utf8) : needle_(needle.size(), '\0'), back_(needle.size(), 0), utf8_(utf8) {
    for (size_t i = 0; i < needle.size(); ++i) needle_[i] = static_cast<char>(Fold(needle[i]));
    size_t border = 0;
    for (size_t i = 1; i < needle_.size(); ++i) {
        while (border > 0 && needle_[i] != needle_[border]) border = back_[border - 1];
        if (needle_[i] == needle_[border]) ++border;
        // For "abab" the table becomes 0, 0, 1, 2: when the byte after "aba" fails, its last "a"
        // already counts as one matched.
        back_[i] = border;
    }
}

size_t TextFinder::Find(std::string_view text, size_t from) const {
    const size_t size = needle_.size(), end = text.size();
    if (size == 0 || from >= end || end - from < size) return npos;
    const char first = needle_[0];
    // A letter may stand in the text in either case and needs the folding loop; other bytes equal
    // only themselves, so memchr can find them.
    const bool letter = first >= 'a' && first <= 'z';
    size_t matched = 0;
    for (size_t at = from; at < end; ++at) {
        if (matched == 0) {
            // On to the next byte that can begin a match: the scan most of a search is.
            if (letter) {
                while (at < end && static_cast<char>(Fold(text[at])) != first) ++at;
            } else {
                const void* found = std::memchr(text.data() + at, first, end - at);
                at = found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : end;
            }
            if (end - at < size) return npos;
        }
        const char c = static_cast<char>(Fold(text[at]));
        while (matched > 0 && needle_[matched] != c) matched = back_[matched - 1];
        if (needle_[matched] == c) ++matched;
        if (matched < size) continue;
        const size_t start = at + 1 - size;
        if (!utf8_ || (!Continues(text[start]) && (at + 1 == end || !Continues(text[at + 1])))) return start;
        // A match that would cut a character is dropped, but its border may begin the next one.
        matched = back_[size - 1];
    }
    return npos;
}

}  // namespace studio::language
