// The library's built-in functions: conversions, maths, colours, the bytes of text and its
// encodings. Rows of the one table of built-ins, as builtins.cpp has them.
#include <algorithm>
#include <cmath>

#include "colors.h"
#include "library.h"
#include "members.h"
#include "numbers.h"
#include "text.h"

namespace studio::language {

namespace {

// Native bodies for the language's conversion, maths, colour, byte and encoding functions. A body
// reads its arguments by position from the Call, works out a value and hands it back through one
// of the Call's Return functions; the table at the end ties a declaration in the language's own
// syntax to its body, and LibraryBuiltinRows hands that table out. Several bodies that go through
// a whole text first charge the run for its bytes, at the place of the call. What lasts between
// calls belongs to the run: the generator behind Rnd and the TextEncoding objects.
void Charge(const Call& call, TextView text) { call.runtime.ChargeBytes(text.bytes.size(), call.site.at); }

// Conversions.

void CStrInteger(Call& call) { call.ReturnText(FormatInteger(call.Integer(0))); }
void CStrDouble(Call& call) { call.ReturnText(FormatDouble(call.Number(0))); }
void CStrBoolean(Call& call) { call.ReturnText(call.Boolean(0) ? "True" : "False"); }
void CStrColor(Call& call) { call.ReturnText(ColorText(call.Integer(0))); }
// The 64-bit versions pass the raw argument slot along with its kind, because signed and unsigned
// values share the same bits and the kind alone tells FormatNumber how to read them.
void CStrInt64(Call& call) { call.ReturnText(FormatNumber(call.Arg(0), Kind::Int64)); }
void CStrUInt64(Call& call) { call.ReturnText(FormatNumber(call.Arg(0), Kind::UInt64)); }
// The text is returned as the same object, not a copy. ReturnManaged takes over a reference, so
// one is added first; the argument's own reference is left as it was.
void CStrString(Call& call) {
    Managed* text = call.Object(0);
    Retain(text);
    call.ReturnManaged(text);
}

// The number a text holds, as Val reads it, thousands separators allowed.
double NumberOf(TextView text) {
    // The commas are removed from a copy, wherever they stand: "1,234.5" reaches ParseNumber as
    // "1234.5", and so does "12,34.5".
    std::string digits(text.bytes);
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    return ParseNumber(digits);
}

void CDblText(Call& call) {
    Charge(call, call.Text(0));
    call.ReturnNumber(NumberOf(call.Text(0)));
}
void CDblNumber(Call& call) { call.ReturnNumber(call.Number(0)); }
void CLongText(Call& call) {
    Charge(call, call.Text(0));
    call.ReturnInteger(TruncateToInteger(NumberOf(call.Text(0))));
}
void CLongNumber(Call& call) { call.ReturnInteger(TruncateToInteger(call.Number(0))); }

// Int and Fix of an Integer have nothing to round. Their own overload keeps the result an Integer
// instead of sending it through a Double.
void Same(Call& call) { call.ReturnInteger(call.Integer(0)); }
// Rounds towards minus infinity, where FixDouble rounds towards zero: Int(-2.5) is -3 and
// Fix(-2.5) is -2.
void IntDouble(Call& call) { call.ReturnNumber(std::floor(call.Number(0))); }
void FixDouble(Call& call) { call.ReturnNumber(std::trunc(call.Number(0))); }

// The whole text, blanks around it aside, is one number: decimal with a sign, a fraction and
// an exponent, or &h, &o or &b digits.
bool IsNumber(std::string_view text) {
    size_t from = 0, to = text.size();
    // Only spaces and tabs count as blanks; an end of line inside or around the text makes it no
    // number.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    text = text.substr(from, to - from);
    // Anything that is not a hexadecimal digit becomes 99, which no radix accepts. Setting bit
    // 0x20 folds capitals to small letters, so 'F' gives 15; '8' gives 8 and fails for radix 8.
    auto digit = [](char c, int radix) {
        int value = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : 99;
        return value < radix;
    };
    size_t i = 0;
    // More than two characters are required, so a bare "&h" does not pass as a number without
    // digits. It falls through to the decimal rules, which refuse the '&'.
    if (text.size() > 2 && text[0] == '&') {
        char r = static_cast<char>(text[1] | 0x20);
        int radix = r == 'h' ? 16 : r == 'o' ? 8 : r == 'b' ? 2 : 0;
        if (!radix) return false;
        for (i = 2; i < text.size(); ++i)
            if (!digit(text[i], radix)) return false;
        return true;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" are numbers while "."
    // and "-" are not.
    size_t digits = 0;
    while (i < text.size() && digit(text[i], 10)) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && digit(text[i], 10)) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] | 0x20) == 'e') {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < text.size() && digit(text[i], 10)) ++i, ++exponent;
        // An exponent mark needs at least one digit after it: "1e5" and "1e-5" pass, "1e" and
        // "1e+" do not.
        if (exponent == 0) return false;
    }
    // Characters left over after the number, as in "12abc" or "1 2", make the whole text not
    // numeric.
    return i == text.size();
}

void IsNumericText(Call& call) {
    Charge(call, call.Text(0));
    call.ReturnBoolean(IsNumber(call.Text(0).bytes));
}
void IsNumericNumber(Call& call) { call.ReturnBoolean(true); }

// CType's conversion is the checker's; the call never runs.
void CType(Call&) {}

// Maths.

template <double (*function)(double)>
void Math(Call& call) {
    // The function is a template argument, so each instance is a plain function that fits a table
    // row, and its type picks the double overload of names such as std::cos.
    call.ReturnNumber(function(call.Number(0)));
}
void ATan2(Call& call) { call.ReturnNumber(std::atan2(call.Number(0), call.Number(1))); }
void Pow(Call& call) { call.ReturnNumber(std::pow(call.Number(0), call.Number(1))); }
// The difference of two comparisons gives 1, 0 or -1 without branching: for -7 it is 0 - 1. In
// SignDouble a NaN fails both comparisons and gives 0.
void SignInteger(Call& call) { call.ReturnInteger((call.Integer(0) > 0) - (call.Integer(0) < 0)); }
void SignDouble(Call& call) { call.ReturnInteger((call.Number(0) > 0) - (call.Number(0) < 0)); }
// Draws from the run's one shared generator, which is separate from the generators inside Random
// objects.
void Rnd(Call& call) { call.ReturnNumber(call.runtime.library().rnd.Number()); }

// Colours: each part 0 to 255, a value outside it taken to the nearer end.
void RGB(Call& call) {
    auto part = [&](size_t i) { return static_cast<uint32_t>(std::clamp(call.Integer(i), 0, 255)); };
    call.ReturnInteger(ColorValue(part(0), part(1), part(2), part(3)));
}

// The bytes of text: positions and lengths in bytes, whatever the encoding; the result keeps it.
void ReturnBytes(const Call& call, TextView text, int64_t from, int64_t count) {
    // Works in 64 bits so that callers may pass starts and counts beyond the text. The start is
    // clamped first, which keeps size - from at zero or more, as the second clamp needs. For 5
    // bytes, from 3 and count 10 give the last 2 bytes; from 9 gives an empty text.
    const auto size = static_cast<int64_t>(text.bytes.size());
    from = std::clamp<int64_t>(from, 0, size);
    count = std::clamp<int64_t>(count, 0, size - from);
    call.ReturnText(std::string(text.bytes.substr(static_cast<size_t>(from), static_cast<size_t>(count))), text.encoding);
}
// Positions count from 1 in the language and from 0 here; a start below 1 is taken as 1. The huge
// count means "to the end", since ReturnBytes cuts it to what is left.
void MidB(Call& call) { ReturnBytes(call, call.Text(0), int64_t{std::max(1, call.Integer(1))} - 1, INT64_MAX / 2); }
void MidBLength(Call& call) { ReturnBytes(call, call.Text(0), int64_t{std::max(1, call.Integer(1))} - 1, call.Integer(2)); }
void LeftB(Call& call) { ReturnBytes(call, call.Text(0), 0, call.Integer(1)); }
void RightB(Call& call) {
    TextView text = call.Text(0);
    // The count is held between 0 and the size before the start is worked out from it: for 5
    // bytes, a count of 2 starts at 3, and a count of 9 starts at 0 and gives the whole text.
    const int64_t count = std::clamp<int64_t>(call.Integer(1), 0, static_cast<int64_t>(text.bytes.size()));
    ReturnBytes(call, text, static_cast<int64_t>(text.bytes.size()) - count, count);
}

// InStrB([start,] text, find): the 1-based byte position of find, bytes compared as they are.
void InStrBFrom(const Call& call, int32_t start, size_t first) {
    // The text sits at argument first and the sought text right after it, which lets both
    // overloads share this body although one has a start before them.
    std::string_view text = call.Text(first).bytes, find = call.Text(first + 1).bytes;
    call.runtime.ChargeBytes(text.size(), call.site.at);
    const size_t from = static_cast<size_t>(std::max(1, start) - 1);
    // 0 means not found. An empty find also gives 0, though string_view::find would report a match
    // at once, and so does a start more than one byte past the end.
    if (find.empty() || from > text.size()) return call.ReturnInteger(0);
    const size_t found = text.find(find, from);
    // The position found is counted from the start of the text, not from where the search began:
    // "b" in "abab" from 3 is found at offset 3 and returned as 4.
    call.ReturnInteger(found == std::string_view::npos ? 0 : static_cast<int32_t>(found) + 1);
}
void InStrB(Call& call) { InStrBFrom(call, 1, 0); }
void InStrBStart(Call& call) { InStrBFrom(call, call.Integer(0), 1); }

// Encodings.

void EndOfLine(Call& call) { call.ReturnText(PlatformEndOfLine()); }

void EncodingOfText(Call& call) {
    uint32_t encoding = call.Text(0).encoding;
    // A text without an encoding gives Nil; otherwise EncodingObject supplies the reference that
    // ReturnManaged takes over.
    call.ReturnManaged(encoding == kEncodingNone ? nullptr : EncodingObject(call.runtime, encoding));
}

// The same bytes, said to be in the encoding (Nil: bytes with none).
void DefineEncoding(Call& call) {
    TextView text = call.Text(0);
    Charge(call, text);
    // Copies the bytes unchanged under another label, where ConvertEncoding may rewrite them.
    call.ReturnText(std::string(text.bytes), EncodingOf(call.Object(1)));
}

// The same characters in the encoding's bytes. Text without an encoding is only said to be in it.
void ConvertEncoding(Call& call) {
    TextView text = call.Text(0);
    const uint32_t to = EncodingOf(call.Object(1));
    Charge(call, text);
    // With an encoding missing on either side, or the same one on both, there is nothing to
    // convert, so the bytes are copied as they are and labelled with the target.
    if (text.encoding == kEncodingNone || to == kEncodingNone || text.encoding == to)
        return call.ReturnText(std::string(text.bytes), to);
    std::optional<std::string> converted = ConvertText(text.bytes, text.encoding, to);
    // Raised at the text argument when a character has no form in the target, so no partly
    // converted text is returned.
    if (!converted)
        call.RaiseAt(0, "RuntimeException", "the text has characters that encoding " + std::to_string(to) + " cannot hold");
    call.ReturnText(std::move(*converted), to);
}

using Shape = Builtin::Shape;

// Overloads of a name are separate rows, and the parameter order in a declaration must match the
// argument numbers its body reads: InStrB with a start finds its text at 1, not 0. RGB always
// reads four parts, so it relies on the default declared for alpha.
constexpr BuiltinRow kLibraryBuiltins[] = {
    {"ACos(value As Double) As Double", Math<std::acos>},
    {"ASin(value As Double) As Double", Math<std::asin>},
    {"ATan(value As Double) As Double", Math<std::atan>},
    {"ATan2(y As Double, x As Double) As Double", ATan2},
    {"CDbl(text As String) As Double", CDblText},
    {"CDbl(value As Double) As Double", CDblNumber},
    {"CLong(text As String) As Integer", CLongText},
    {"CLong(value As Double) As Integer", CLongNumber},
    {"ConvertEncoding(text As String, encoding As TextEncoding) As String", ConvertEncoding},
    {"Cos(value As Double) As Double", Math<std::cos>},
    {"CStr(value As Integer) As String", CStrInteger},
    {"CStr(value As Double) As String", CStrDouble},
    {"CStr(value As Boolean) As String", CStrBoolean},
    {"CStr(value As Color) As String", CStrColor},
    {"CStr(value As String) As String", CStrString},
    {"CStr(value As Int64) As String", CStrInt64},
    {"CStr(value As UInt64) As String", CStrUInt64},
    {"CType(value As Integer, type As Integer) As Integer", CType, Shape::Cast},
    {"DefineEncoding(text As String, encoding As TextEncoding) As String", DefineEncoding},
    {"Encoding(text As String) As TextEncoding", EncodingOfText},
    {"EndOfLine As String", EndOfLine},
    {"Exp(value As Double) As Double", Math<std::exp>},
    {"Fix(value As Integer) As Integer", Same},
    {"Fix(value As Double) As Double", FixDouble},
    {"InStrB(text As String, find As String) As Integer", InStrB},
    {"InStrB(start As Integer, text As String, find As String) As Integer", InStrBStart},
    {"Int(value As Integer) As Integer", Same},
    {"Int(value As Double) As Double", IntDouble},
    {"IsNumeric(text As String) As Boolean", IsNumericText},
    {"IsNumeric(value As Double) As Boolean", IsNumericNumber},
    {"LeftB(text As String, count As Integer) As String", LeftB},
    {"Log(value As Double) As Double", Math<std::log>},
    {"MidB(text As String, start As Integer) As String", MidB},
    {"MidB(text As String, start As Integer, length As Integer) As String", MidBLength},
    {"Pow(value As Double, power As Double) As Double", Pow},
    {"RGB(red As Integer, green As Integer, blue As Integer, alpha As Integer = 0) As Color", RGB},
    {"RightB(text As String, count As Integer) As String", RightB},
    {"Rnd As Double", Rnd},
    {"Sign(value As Integer) As Integer", SignInteger},
    {"Sign(value As Double) As Integer", SignDouble},
    {"Sin(value As Double) As Double", Math<std::sin>},
    {"Str(value As Color) As String", CStrColor},
    {"Tan(value As Double) As Double", Math<std::tan>},
};

}  // namespace

std::span<const BuiltinRow> LibraryBuiltinRows() { return kLibraryBuiltins; }

}  // namespace studio::language
