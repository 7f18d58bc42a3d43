// The language's built-in functions, in one table: each row a declaration with the types the
// checker holds calls to, and the function the run calls with the arguments so typed.
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "arrays.h"
#include "members.h"
#include "numbers.h"
#include "runtime.h"
#include "text.h"
#include "text_search.h"

namespace studio::language {

namespace {

// A text of the same encoding made from part of another.
void ReturnSlice(const Call& call, TextView text, size_t from, size_t to) {
    // The range is clamped instead of refused: both ends are cut to the text's size and an end
    // before the start gives an empty text. For a text of 5 bytes, from 3 and to 9 become 3 and 5,
    // so two bytes are returned.
    from = std::min(from, text.bytes.size());
    to = std::clamp(to, from, text.bytes.size());
    call.ReturnText(std::string(text.bytes.substr(from, to - from)), text.encoding);
}

// What a built-in looks for in a text, or puts into it, in that text's encoding: converted when
// both have an encoding and they differ, its bytes as they are otherwise.
class InEncodingOf {
public:
    // Starts as a view of the part itself and moves to converted_ only when a conversion was
    // needed and worked. If ConvertText gives nothing, the part's own bytes stay in use.
    InEncodingOf(TextView part, TextView text) : bytes(part.bytes) {
        if (part.encoding == text.encoding || part.encoding == kEncodingNone || text.encoding == kEncodingNone ||
            part.bytes.empty())
            return;
        if (std::optional<std::string> converted = ConvertText(part.bytes, part.encoding, text.encoding)) {
            converted_ = std::move(*converted);
            bytes = converted_;
        }
    }
    // bytes may point into this object's own converted_, so a copy would go on viewing the string
    // of the object it was made from.
    InEncodingOf(const InEncodingOf&) = delete;
    InEncodingOf& operator=(const InEncodingOf&) = delete;

    // Valid while this object and the text behind the part both live.
    std::string_view bytes;

private:
    std::string converted_;
};

// The flag tells the finder whether the text searched is UTF-8; the needle should already be in
// the text's encoding, which is what InEncodingOf is for.
TextFinder FinderIn(TextView text, std::string_view needle) { return TextFinder(needle, text.encoding == kEncodingUTF8); }

// Writes the code in one to four bytes by its size, with no check of the range; Chr refuses bad
// codes first. Code 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
std::string Utf8(uint32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// The reverse of Utf8 for the first character. The bytes E2 82 AC give (2 << 12) | (2 << 6) |
// 0x2C, which is 0x20AC. A text that is not UTF-8 gives its first byte, and an empty one gives 0.
uint32_t FirstCode(TextView text) {
    std::string_view bytes = text.bytes;
    if (bytes.empty()) return 0;
    // Bytes past the end read as 0, so a sequence cut short is decoded without reading outside the
    // text. The step through unsigned char keeps bytes above 127 from becoming negative.
    auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) : 0u; };
    uint32_t first = byte(0);
    if (text.encoding != kEncodingUTF8 || first < 0x80) return first;
    if ((first & 0xE0) == 0xC0) return ((first & 0x1F) << 6) | (byte(1) & 0x3F);
    if ((first & 0xF0) == 0xE0) return ((first & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    return ((first & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

// Takes digits from the low end and puts each in front. The loop tests at its end, so that 0 is
// written as "0" and not as an empty text. With 4 bits a digit 255 gives "FF"; with 3 bits 8 gives
// "10".
std::string Radix(uint64_t value, int bits_per_digit) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    uint64_t mask = (uint64_t{1} << bits_per_digit) - 1;
    do {
        out.insert(out.begin(), kDigits[value & mask]);
        value = bits_per_digit == 3 ? value >> 3 : value >> bits_per_digit;
    } while (value);
    return out;
}

// Built-ins that walk a whole text call this before the walk, so the run's limit is met before the
// work is done.
void Charge(const Call& call, TextView text) { call.runtime.ChargeBytes(text.bytes.size(), call.site.at); }

void StrInteger(Call& call) { call.ReturnText(FormatInteger(call.Integer(0))); }
void StrDouble(Call& call) { call.ReturnText(FormatDouble(call.Number(0))); }
void StrBoolean(Call& call) { call.ReturnText(call.Boolean(0) ? "True" : "False"); }
// The argument keeps its own reference, so the result needs one more before it is handed to
// ReturnManaged, which is given new objects with their first reference elsewhere in this table.
void StrString(Call& call) {
    Managed* text = call.Object(0);
    Retain(text);
    call.ReturnManaged(text);
}

void Val(Call& call) {
    Charge(call, call.Text(0));
    call.ReturnNumber(ParseNumber(call.Text(0).bytes));
}

void Len(Call& call) {
    Charge(call, call.Text(0));
    call.ReturnInteger(static_cast<int32_t>(CharacterCount(call.Text(0))));
}

// Nothing is charged, because the size is read and the bytes are not walked.
void LenB(Call& call) { call.ReturnInteger(static_cast<int32_t>(call.Text(0).bytes.size())); }

// Positions count characters from 1, and a start below 1 is taken as 1. Mid("hello", 2, 3) takes
// the characters between offsets 1 and 4, "ell". The sum is made in size_t, since start plus
// INT32_MAX would not fit an int32_t.
void MidFrom(const Call& call, int32_t length) {
    TextView text = call.Text(0);
    Charge(call, text);
    int32_t start = std::max(1, call.Integer(1));
    size_t from = CharacterOffset(text, static_cast<size_t>(start - 1));
    if (length <= 0) return call.ReturnText("", text.encoding);
    size_t to = CharacterOffset(text, static_cast<size_t>(start - 1) + static_cast<size_t>(length));
    ReturnSlice(call, text, from, to);
}
// INT32_MAX stands for the rest of the text; ReturnSlice cuts the end to what is there.
void Mid(Call& call) { MidFrom(call, INT32_MAX); }
void MidLength(Call& call) { MidFrom(call, call.Integer(2)); }

void Left(Call& call) {
    TextView text = call.Text(0);
    Charge(call, text);
    int32_t count = call.Integer(1);
    if (count <= 0) return call.ReturnText("", text.encoding);
    ReturnSlice(call, text, 0, CharacterOffset(text, static_cast<size_t>(count)));
}

// Turns the count into characters to skip. Right("hello", 2) skips 5 - 2 = 3 and returns "lo". The
// comparison with the total comes before the subtraction, which is unsigned and would wrap for a
// count larger than the text.
void Right(Call& call) {
    TextView text = call.Text(0);
    Charge(call, text);
    int32_t count = call.Integer(1);
    size_t total = CharacterCount(text);
    if (count <= 0) return call.ReturnText("", text.encoding);
    size_t skip = static_cast<size_t>(count) >= total ? 0 : total - static_cast<size_t>(count);
    ReturnSlice(call, text, CharacterOffset(text, skip), text.bytes.size());
}

// InStr([start,] text, find): the 1-based character position of find, or 0.
void InStrFrom(const Call& call, int32_t start, size_t first) {
    // `first` is the index of the text among the arguments, 1 when a start is given before it. The
    // search itself works on bytes, from the byte offset of the start character.
    TextView text = call.Text(first);
    TextView find = call.Text(first + 1);
    call.runtime.ChargeBytes(text.bytes.size() + find.bytes.size(), call.site.at);
    size_t from = CharacterOffset(text, static_cast<size_t>(std::max(1, start) - 1));
    // An empty text to find gives 0, even in an empty text.
    if (find.bytes.empty()) return call.ReturnInteger(0);
    const InEncodingOf needle(find, text);
    size_t found = FinderIn(text, needle.bytes).Find(text.bytes, from);
    if (found == TextFinder::npos) return call.ReturnInteger(0);
    // The byte offset found is turned into a position by counting the characters before it, from
    // the beginning of the text and not from start. In a UTF-8 "é=" the "=" is at byte 2 with one
    // character before it, so the result is 2.
    call.ReturnInteger(static_cast<int32_t>(CharacterCount({text.bytes.substr(0, found), text.encoding})) + 1);
}
void InStr(Call& call) { InStrFrom(call, 1, 0); }
void InStrStart(Call& call) { InStrFrom(call, call.Integer(0), 1); }

void Chr(Call& call) {
    int32_t code = call.Integer(0);
    // The codes 0xD800 to 0xDFFF are surrogates, which UTF-8 does not encode as characters.
    if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        call.RaiseAt(0, "OutOfBoundsException", "Chr(" + std::to_string(code) + ") is not a character");
    call.ReturnText(Utf8(static_cast<uint32_t>(code)));
}

void ChrB(Call& call) {
    int32_t code = call.Integer(0);
    if (code < 0 || code > 255) call.RaiseAt(0, "OutOfBoundsException", "ChrB(" + std::to_string(code) + ") is not a byte");
    // The byte is marked as having no encoding, so InEncodingOf passes it into other texts
    // unconverted.
    call.ReturnText(std::string(1, static_cast<char>(code)), kEncodingNone);
}

void Asc(Call& call) { call.ReturnInteger(static_cast<int32_t>(FirstCode(call.Text(0)))); }

// Goes through unsigned char so that the result is 0 to 255; an empty text gives 0.
void AscB(Call& call) {
    TextView text = call.Text(0);
    call.ReturnInteger(text.bytes.empty() ? 0 : static_cast<unsigned char>(text.bytes[0]));
}

// The cast to 32 unsigned bits comes before widening, so that a negative number shows its 32 bits:
// Hex(-1) is "FFFFFFFF" and not sixteen digits.
void Hex(Call& call) { call.ReturnText(Radix(static_cast<uint32_t>(call.Integer(0)), 4)); }
void Oct(Call& call) { call.ReturnText(Radix(static_cast<uint32_t>(call.Integer(0)), 3)); }
void Bin(Call& call) { call.ReturnText(Radix(static_cast<uint32_t>(call.Integer(0)), 1)); }
// The 64-bit integers, by their bits.
uint64_t Bits64(const Call& call) { return static_cast<uint64_t>(call.Arg(0).wide); }
// Serves Int64 and UInt64 alike, because only the bits are written: Hex of an Int64 -1 has sixteen
// F digits.
void HexWide(Call& call) { call.ReturnText(Radix(Bits64(call), 4)); }
void OctWide(Call& call) { call.ReturnText(Radix(Bits64(call), 3)); }
void BinWide(Call& call) { call.ReturnText(Radix(Bits64(call), 1)); }
void StrInt64(Call& call) { call.ReturnText(FormatNumber(call.Arg(0), Kind::Int64)); }
void StrUInt64(Call& call) { call.ReturnText(FormatNumber(call.Arg(0), Kind::UInt64)); }

// Only the specification is charged for, since it is the one argument whose length varies.
void Format(Call& call) {
    Charge(call, call.Text(1));
    call.ReturnText(FormatWithSpec(call.Number(0), call.Text(1).bytes));
}

void Microseconds(Call& call) { call.ReturnNumber(call.runtime.Microseconds()); }
// Sixty ticks to a second. The value goes through int64_t first, so that a count too large for an
// Integer wraps instead of being an undefined conversion from double.
void Ticks(Call& call) { call.ReturnInteger(static_cast<int32_t>(static_cast<int64_t>(call.runtime.Microseconds() * 60e-6))); }

// Negates in unsigned arithmetic, because -2147483648 has no positive counterpart in 32 bits: it
// comes back as itself instead of overflowing.
void AbsInteger(Call& call) {
    uint32_t value = static_cast<uint32_t>(call.Integer(0));
    call.ReturnInteger(static_cast<int32_t>(call.Integer(0) < 0 ? 0u - value : value));
}
void AbsDouble(Call& call) { call.ReturnNumber(std::fabs(call.Number(0))); }
// std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
void Round(Call& call) { call.ReturnNumber(std::round(call.Number(0))); }
void Floor(Call& call) { call.ReturnNumber(std::floor(call.Number(0))); }
void Ceil(Call& call) { call.ReturnNumber(std::ceil(call.Number(0))); }
// The root of a negative number is NaN; nothing is raised.
void Sqrt(Call& call) { call.ReturnNumber(std::sqrt(call.Number(0))); }

// Argument 0 is read without a test because the checker refuses calls of this shape with fewer
// than two arguments.
void MinInteger(Call& call) {
    int32_t best = call.Integer(0);
    for (size_t i = 1; i < call.size(); ++i) best = std::min(best, call.Integer(i));
    call.ReturnInteger(best);
}
void MaxInteger(Call& call) {
    int32_t best = call.Integer(0);
    for (size_t i = 1; i < call.size(); ++i) best = std::max(best, call.Integer(i));
    call.ReturnInteger(best);
}
// Comparisons with NaN are false, so a NaN as the first argument stays the result while a later
// one is passed over. MaxDouble does the same.
void MinDouble(Call& call) {
    double best = call.Number(0);
    for (size_t i = 1; i < call.size(); ++i)
        if (call.Number(i) < best) best = call.Number(i);
    call.ReturnNumber(best);
}
void MaxDouble(Call& call) {
    double best = call.Number(0);
    for (size_t i = 1; i < call.size(); ++i)
        if (call.Number(i) > best) best = call.Number(i);
    call.ReturnNumber(best);
}

// Four ASCII characters count as blank. They never occur inside a multi-byte UTF-8 character, so
// trimming byte by byte cannot split one.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The second loop stops at from, so a text of blanks alone ends with from equal to to and returns
// an empty text.
void TrimSides(const Call& call, bool left, bool right) {
    TextView text = call.Text(0);
    Charge(call, text);
    size_t from = 0, to = text.bytes.size();
    while (left && from < to && IsBlank(text.bytes[from])) ++from;
    while (right && to > from && IsBlank(text.bytes[to - 1])) --to;
    ReturnSlice(call, text, from, to);
}
void Trim(Call& call) { TrimSides(call, true, true); }
void LTrim(Call& call) { TrimSides(call, true, false); }
void RTrim(Call& call) { TrimSides(call, false, true); }

// Changes ASCII letters and leaves other bytes alone, so the length stays the same and multi-byte
// UTF-8 characters stay whole.
void ChangeCase(const Call& call, bool upper) {
    TextView text = call.Text(0);
    Charge(call, text);
    std::string bytes(text.bytes);
    for (char& c : bytes) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    call.ReturnText(std::move(bytes), text.encoding);
}
void Uppercase(Call& call) { ChangeCase(call, true); }
void Lowercase(Call& call) { ChangeCase(call, false); }

// Charges the text a built-in makes as it grows, so that the limit stops it before it is large.
class GrowingText {
public:
    explicit GrowingText(const Call& call) : call_(call) {}
    std::string text;
    // Charges once per 64 KiB of growth instead of at each piece, so small pieces stay cheap. What
    // is left below that size is charged by Settle, which the user of this class calls at the end.
    void Append(std::string_view bytes) {
        text.append(bytes);
        if (text.size() - charged_ >= kChargeEvery) Settle();
    }
    // Charges what is left.
    void Settle() {
        call_.runtime.ChargeBytes(text.size() - charged_, call_.site.at);
        charged_ = text.size();
    }

private:
    static constexpr size_t kChargeEvery = 1 << 16;
    // Held by reference, so the call must outlive this object.
    const Call& call_;
    // How many bytes of text have been charged; it is at most text.size().
    size_t charged_ = 0;
};

// Copies the stretches between matches and the replacement in their place. The search goes on
// after the match in the original text, so the replacement is not searched: "aaa" with "aa"
// replaced by "b" gives "ba".
void ReplaceSome(const Call& call, bool all) {
    TextView text = call.Text(0);
    TextView find = call.Text(1);
    TextView with = call.Text(2);
    call.runtime.ChargeBytes(text.bytes.size() + find.bytes.size() + with.bytes.size(), call.site.at);
    // Nothing to find means nothing to replace, and an empty needle would not move the loop
    // forward; the same text object is returned with one more reference.
    if (find.bytes.empty()) {
        Managed* same = call.Object(0);
        Retain(same);
        return call.ReturnManaged(same);
    }
    const InEncodingOf needle(find, text), replacement(with, text);
    const TextFinder finder = FinderIn(text, needle.bytes);
    GrowingText out(call);
    size_t from = 0;
    for (;;) {
        size_t found = finder.Find(text.bytes, from);
        if (found == TextFinder::npos) break;
        out.Append(text.bytes.substr(from, found - from));
        out.Append(replacement.bytes);
        // Skips the needle's length in the text's encoding, which may differ from the length of
        // the argument as it was given.
        from = found + finder.size();
        if (!all) break;
    }
    out.Append(text.bytes.substr(from));
    out.Settle();
    call.ReturnText(std::move(out.text), text.encoding);
}
void Replace(Call& call) { ReplaceSome(call, false); }
void ReplaceAll(Call& call) { ReplaceSome(call, true); }

// StrComp(a, b, mode): -1, 0 or 1; mode 0 compares bytes, 1 (the default) ignores case.
void StrComp(Call& call) {
    TextView a = call.Text(0), b = call.Text(1);
    // A comparison needs at most the bytes of the shorter text, so that is what is charged.
    call.runtime.ChargeBytes(std::min(a.bytes.size(), b.bytes.size()), call.site.at);
    int order = call.Integer(2) == 0 ? a.bytes.compare(b.bytes) : CompareText(a.bytes, b.bytes);
    // The comparisons may give any negative or positive number; programs are given -1, 0 or 1.
    call.ReturnInteger(order < 0 ? -1 : order > 0 ? 1 : 0);
}

// The fields of a text between its separators, as CountFields, NthField and Split see them.
template <typename Each>
void EachField(const Call& call, TextView text, TextView separator, Each each) {
    // `each` returns whether to go on, so a caller can stop early. `between` is a named local
    // because the finder is built on a view of its bytes and must not outlive them.
    call.runtime.ChargeBytes(text.bytes.size() + separator.bytes.size(), call.site.at);
    const InEncodingOf between(separator, text);
    ForEachField(text.bytes, FinderIn(text, between.bytes),
                 [&](size_t from, size_t to) { return each(text.bytes.substr(from, to - from)); });
}

void CountFields(Call& call) {
    TextView text = call.Text(0);
    // An empty text has no fields, here and in Split, whatever the separator.
    if (text.bytes.empty()) return call.ReturnInteger(0);
    int32_t count = 0;
    EachField(call, text, call.Text(1), [&](std::string_view) {
        ++count;
        return true;
    });
    call.ReturnInteger(count);
}

// Counts fields up to the index and then stops the walk. An index below 1 skips the walk, and one
// past the last field leaves `at` short of it; both give an empty text in the text's encoding.
void NthField(Call& call) {
    TextView text = call.Text(0);
    int32_t index = call.Integer(2), at = 0;
    std::string_view field;
    if (index >= 1)
        EachField(call, text, call.Text(1), [&](std::string_view bytes) {
            if (++at == index) field = bytes;
            return at < index;
        });
    call.ReturnText(at == index ? std::string(field) : std::string(), text.encoding);
}

void Split(Call& call) {
    TextView text = call.Text(0);
    // Owned by the unique_ptr until the end, because charging can stop the run in the middle of
    // the walk.
    auto array = std::make_unique<ArrayData>(Type::Of(Kind::String));
    if (!text.bytes.empty())
        EachField(call, text, call.Text(1), [&](std::string_view field) {
            call.runtime.Charge(1, call.site.at);
            // The slot is cleared before MakeText is called, so that a throw there leaves a null
            // in the array instead of an unset pointer.
            array->items.emplace_back().wide = 0;
            array->items.back().managed = MakeText(std::string(field), text.encoding);
            return true;
        });
    call.ReturnManaged(array.release());
}

// Parts of one encoding keep it; parts of several are joined in UTF-8, those without an
// encoding as their bytes, as joining two texts does.
void Join(Call& call) {
    const auto* array = static_cast<const ArrayData*>(call.Object(0));
    if (!array) call.runtime.RaiseNil("the array is Nil", call.Place(0));
    const TextView separator = call.Text(1);
    // The first pass finds the total size and whether the parts share an encoding. Empty parts
    // have no say, and neither has the separator when there is just one item, since it is not used
    // then.
    std::optional<uint32_t> encoding;
    bool mixed = false;
    size_t total = 0;
    auto count = [&](TextView part) {
        if (part.bytes.empty()) return;
        // Tested before the addition, so that the total itself cannot overflow.
        if (total > std::string().max_size() - part.bytes.size()) throw std::length_error("Join");
        total += part.bytes.size();
        if (!encoding) encoding = part.encoding;
        else mixed = mixed || *encoding != part.encoding;
    };
    for (size_t i = 0; i < array->items.size(); ++i) {
        if (i) count(separator);
        count(ViewOf(array->items[i].managed));
    }
    // One unit an item and one for each 64 bytes: 1000 items of 6400 bytes in all cost 1100.
    call.runtime.Charge(array->items.size() + total / 64, call.site.at);
    // With nothing but empty parts there is no encoding to keep, and the result is UTF-8.
    const uint32_t joined = !encoding || mixed ? kEncodingUTF8 : *encoding;
    const TextView target{{}, joined};
    const InEncodingOf between(separator, target);
    std::string out;
    // A first guess: parts that are converted may change length, and the string then grows as
    // usual.
    out.reserve(total);
    for (size_t i = 0; i < array->items.size(); ++i) {
        if (i) out.append(between.bytes);
        // The temporary holds the converted bytes until the end of the statement, by which time
        // append has copied them.
        out.append(InEncodingOf(ViewOf(array->items[i].managed), target).bytes);
    }
    call.ReturnText(std::move(out), joined);
}

// Serves both rows of the table; without a second argument the dimension is 1.
void Ubound(Call& call) {
    const auto* array = static_cast<const ArrayData*>(call.Object(0));
    if (!array) call.runtime.RaiseNil("the array is Nil", call.Place(0));
    call.ReturnInteger(UpperBound(call, *array, call.size() > 1 ? call.Integer(1) : 1));
}

// Array(a, b, ...): the arguments come converted to the element type the checker chose.
void MakeArray(Call& call) {
    // The element type comes from the call's checked result type and not from the row's
    // declaration, which says Integer() for all of them.
    auto* array = new ArrayData(call.site.result_type.Element());
    for (size_t i = 0; i < call.size(); ++i) {
        Slot item = call.Arg(i);
        // The arguments keep their references, so the array takes its own to each managed item.
        if (array->managed) Retain(item.managed);
        array->items.push_back(item);
    }
    call.runtime.Charge(call.size(), call.site.at);
    call.ReturnManaged(array);
}

void GetFolderItem(Call& call) { call.ReturnManaged(NewFolderItemFor(call.runtime, std::string(call.Text(0).bytes))); }

using Shape = Builtin::Shape;

// The order of rows with one name matters to the checker: for Min and Max it takes the first for
// integers and the second for Doubles, and for Ubound it picks by the number of arguments. For
// Shape::Elements and Shape::AnyArray the declared Integer() stands for arrays of other types too.
constexpr BuiltinRow kBuiltins[] = {
    {"Abs(value As Integer) As Integer", AbsInteger},
    {"Abs(value As Double) As Double", AbsDouble},
    {"Array(value As Integer) As Integer()", MakeArray, Shape::Elements},
    {"Asc(text As String) As Integer", Asc},
    {"AscB(text As String) As Integer", AscB},
    {"Bin(value As Integer) As String", Bin},
    {"Bin(value As Int64) As String", BinWide},
    {"Bin(value As UInt64) As String", BinWide},
    {"Ceil(value As Double) As Double", Ceil},
    {"Chr(code As Integer) As String", Chr},
    {"ChrB(code As Integer) As String", ChrB},
    {"CountFields(text As String, separator As String) As Integer", CountFields},
    {"Floor(value As Double) As Double", Floor},
    {"Format(value As Double, spec As String) As String", Format},
    {"GetFolderItem(path As String) As FolderItem", GetFolderItem},
    {"Hex(value As Integer) As String", Hex},
    {"Hex(value As Int64) As String", HexWide},
    {"Hex(value As UInt64) As String", HexWide},
    {"InStr(text As String, find As String) As Integer", InStr},
    {"InStr(start As Integer, text As String, find As String) As Integer", InStrStart},
    {"Join(items As String(), separator As String = \" \") As String", Join},
    {"Left(text As String, count As Integer) As String", Left},
    {"Len(text As String) As Integer", Len},
    {"LenB(text As String) As Integer", LenB},
    {"Lowercase(text As String) As String", Lowercase},
    {"LTrim(text As String) As String", LTrim},
    {"Max(a As Integer, b As Integer) As Integer", MaxInteger, Shape::Numbers},
    {"Max(a As Double, b As Double) As Double", MaxDouble, Shape::Numbers},
    {"Microseconds As Double", Microseconds},
    {"Mid(text As String, start As Integer) As String", Mid},
    {"Mid(text As String, start As Integer, length As Integer) As String", MidLength},
    {"Min(a As Integer, b As Integer) As Integer", MinInteger, Shape::Numbers},
    {"Min(a As Double, b As Double) As Double", MinDouble, Shape::Numbers},
    {"NthField(text As String, separator As String, index As Integer) As String", NthField},
    {"Oct(value As Integer) As String", Oct},
    {"Oct(value As Int64) As String", OctWide},
    {"Oct(value As UInt64) As String", OctWide},
    {"Replace(text As String, find As String, replacement As String) As String", Replace},
    {"ReplaceAll(text As String, find As String, replacement As String) As String", ReplaceAll},
    {"Right(text As String, count As Integer) As String", Right},
    {"Round(value As Double) As Double", Round},
    {"RTrim(text As String) As String", RTrim},
    {"Split(text As String, separator As String = \" \") As String()", Split},
    {"Sqrt(value As Double) As Double", Sqrt},
    {"Str(value As Integer) As String", StrInteger},
    {"Str(value As Double) As String", StrDouble},
    {"Str(value As Boolean) As String", StrBoolean},
    {"Str(value As String) As String", StrString},
    {"Str(value As Int64) As String", StrInt64},
    {"Str(value As UInt64) As String", StrUInt64},
    {"StrComp(a As String, b As String, mode As Integer = 1) As Integer", StrComp},
    {"Ticks As Integer", Ticks},
    {"Trim(text As String) As String", Trim},
    {"Ubound(items As Integer()) As Integer", Ubound, Shape::AnyArray},
    {"Ubound(items As Integer(), dimension As Integer) As Integer", Ubound, Shape::AnyArray},
    {"Uppercase(text As String) As String", Uppercase},
    {"Val(text As String) As Double", Val},
};

}  // namespace

// The span views a constant table, so it stays valid for the whole run of the host.
std::span<const BuiltinRow> BuiltinRows() { return kBuiltins; }

}  // namespace studio::language
