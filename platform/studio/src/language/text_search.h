// Finding text in text as the language compares text (CompareText): ASCII letters without regard
// to case, every other byte as it is. In UTF-8 text a match begins and ends where characters do,
// so that no character is cut. The work is linear in the text and in what is looked for, however
// many matches a caller takes one after the other (Knuth, Morris and Pratt's table over the folded
// bytes): the built-ins that split and replace stay linear in their input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace studio::language {

class TextFinder {
public:
    static constexpr size_t npos = std::string_view::npos;

    TextFinder(std::string_view needle, bool utf8);
    // Byte offset of the first match at or after byte `from`, or npos; an empty needle matches
    // nowhere.
    size_t Find(std::string_view text, size_t from) const;
    size_t size() const { return needle_.size(); }

private:
    std::string needle_;        // folded
    std::vector<size_t> back_;  // back_[i]: the longest proper border of needle_[0, i]
    bool utf8_;
};

// The fields of `text` between the matches of `separator`, left to right: `each(from, to)` gets
// each field's bytes and returns whether to go on. A text without a match is one field.
template <typename Each>
void ForEachField(std::string_view text, const TextFinder& separator, Each each) {
    size_t from = 0;
    for (;;) {
        const size_t found = separator.size() ? separator.Find(text, from) : TextFinder::npos;
        if (found == TextFinder::npos) {
            each(from, text.size());
            return;
        }
        if (!each(from, found)) return;
        from = found + separator.size();
    }
}

}  // namespace studio::language
