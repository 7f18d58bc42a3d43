#include "builtins.h"

#include <algorithm>
#include <cmath>

#include "members.h"
#include "text.h"

namespace studio::language {

namespace {

using Call = Arguments;

std::shared_ptr<const Text> TextAt(Runtime& runtime, Call& call, size_t i) {
    return runtime.ToText(call[i], call.Place(i), What::Argument(static_cast<int>(i + 1)));
}
int32_t IntegerAt(Runtime& runtime, Call& call, size_t i) {
    return runtime.ToInteger(call[i], call.Place(i), What::Argument(static_cast<int>(i + 1)));
}
double NumberAt(Runtime& runtime, Call& call, size_t i) {
    return runtime.ToDouble(call[i], call.Place(i), What::Argument(static_cast<int>(i + 1)));
}

// A text of the same encoding made from part of another.
Value Slice(const Text& text, size_t from, size_t to) {
    from = std::min(from, text.bytes.size());
    to = std::clamp(to, from, text.bytes.size());
    return Value::String(text.bytes.substr(from, to - from), text.encoding);
}

std::string Folded(std::string_view text) { return LowerCopy(text); }

// Byte offset of `needle` in `haystack` from byte `from`, ignoring ASCII case as the
// language's text comparisons do; npos when absent.
size_t FindNoCase(std::string_view haystack, std::string_view needle, size_t from) {
    return Folded(haystack).find(Folded(needle), from);
}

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

uint32_t FirstCode(const Text& text) {
    const std::string& bytes = text.bytes;
    if (bytes.empty()) return 0;
    auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) : 0u; };
    uint32_t first = byte(0);
    if (text.encoding != kEncodingUTF8 || first < 0x80) return first;
    if ((first & 0xE0) == 0xC0) return ((first & 0x1F) << 6) | (byte(1) & 0x3F);
    if ((first & 0xF0) == 0xE0) return ((first & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    return ((first & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

std::string Radix(uint32_t value, int bits_per_digit) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    uint32_t mask = (1u << bits_per_digit) - 1;
    do {
        out.insert(out.begin(), kDigits[value & mask]);
        value >>= bits_per_digit;
    } while (value);
    return out;
}

Value Str(Runtime& runtime, Call& call) {
    const Value& value = call[0];
    if (value.kind() == Value::Kind::Boolean) return Value::String(value.boolean() ? "True" : "False");
    if (value.kind() == Value::Kind::String) return value;
    (void)NumberAt(runtime, call, 0);
    return Value::String(FormatNumber(value));
}

Value Val(Runtime& runtime, Call& call) { return Value::Double(ParseNumber(TextAt(runtime, call, 0)->bytes)); }

Value Len(Runtime& runtime, Call& call) {
    return Value::Integer(static_cast<int32_t>(CharacterCount(*TextAt(runtime, call, 0))));
}

Value LenB(Runtime& runtime, Call& call) { return Value::Integer(static_cast<int32_t>(TextAt(runtime, call, 0)->bytes.size())); }

Value Mid(Runtime& runtime, Call& call) {
    auto text = TextAt(runtime, call, 0);
    int32_t start = std::max(1, IntegerAt(runtime, call, 1));
    size_t from = CharacterOffset(*text, static_cast<size_t>(start - 1));
    if (call.size() < 3) return Slice(*text, from, text->bytes.size());
    int32_t length = IntegerAt(runtime, call, 2);
    if (length <= 0) return Value::String("", text->encoding);
    size_t to = CharacterOffset(*text, static_cast<size_t>(start - 1) + static_cast<size_t>(length));
    return Slice(*text, from, to);
}

Value Left(Runtime& runtime, Call& call) {
    auto text = TextAt(runtime, call, 0);
    int32_t count = IntegerAt(runtime, call, 1);
    if (count <= 0) return Value::String("", text->encoding);
    return Slice(*text, 0, CharacterOffset(*text, static_cast<size_t>(count)));
}

Value Right(Runtime& runtime, Call& call) {
    auto text = TextAt(runtime, call, 0);
    int32_t count = IntegerAt(runtime, call, 1);
    size_t total = CharacterCount(*text);
    if (count <= 0) return Value::String("", text->encoding);
    size_t skip = static_cast<size_t>(count) >= total ? 0 : total - static_cast<size_t>(count);
    return Slice(*text, CharacterOffset(*text, skip), text->bytes.size());
}

// InStr([start,] text, find): the 1-based character position of find, or 0.
Value InStr(Runtime& runtime, Call& call) {
    size_t first = call.size() == 3 ? 1 : 0;
    int32_t start = call.size() == 3 ? std::max(1, IntegerAt(runtime, call, 0)) : 1;
    auto text = TextAt(runtime, call, first);
    auto find = TextAt(runtime, call, first + 1);
    size_t from = CharacterOffset(*text, static_cast<size_t>(start - 1));
    if (find->bytes.empty()) return Value::Integer(0);
    size_t found = FindNoCase(text->bytes, find->bytes, from);
    if (found == std::string::npos) return Value::Integer(0);
    Text before{text->bytes.substr(0, found), text->encoding};
    return Value::Integer(static_cast<int32_t>(CharacterCount(before)) + 1);
}

Value Chr(Runtime& runtime, Call& call) {
    int32_t code = IntegerAt(runtime, call, 0);
    if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        runtime.Raise(call.Place(0), "OutOfBoundsException", "Chr(" + std::to_string(code) + ") is not a character");
    return Value::String(Utf8(static_cast<uint32_t>(code)));
}

Value ChrB(Runtime& runtime, Call& call) {
    int32_t code = IntegerAt(runtime, call, 0);
    if (code < 0 || code > 255) runtime.Raise(call.Place(0), "OutOfBoundsException", "ChrB(" + std::to_string(code) + ") is not a byte");
    return Value::String(std::string(1, static_cast<char>(code)), kEncodingNone);
}

Value Asc(Runtime& runtime, Call& call) { return Value::Integer(static_cast<int32_t>(FirstCode(*TextAt(runtime, call, 0)))); }

Value AscB(Runtime& runtime, Call& call) {
    auto text = TextAt(runtime, call, 0);
    return Value::Integer(text->bytes.empty() ? 0 : static_cast<unsigned char>(text->bytes[0]));
}

Value Hex(Runtime& runtime, Call& call) { return Value::String(Radix(static_cast<uint32_t>(IntegerAt(runtime, call, 0)), 4)); }
Value Oct(Runtime& runtime, Call& call) {
    uint32_t value = static_cast<uint32_t>(IntegerAt(runtime, call, 0));
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + (value & 7)));
        value >>= 3;
    } while (value);
    return Value::String(out);
}
Value Bin(Runtime& runtime, Call& call) { return Value::String(Radix(static_cast<uint32_t>(IntegerAt(runtime, call, 0)), 1)); }

Value Format(Runtime& runtime, Call& call) {
    return Value::String(FormatWithSpec(NumberAt(runtime, call, 0), TextAt(runtime, call, 1)->bytes));
}

Value Microseconds(Runtime& runtime, Call&) { return Value::Double(runtime.Microseconds()); }
Value Ticks(Runtime& runtime, Call&) { return Value::Integer(static_cast<int32_t>(static_cast<int64_t>(runtime.Microseconds() * 60e-6))); }

Value Abs(Runtime& runtime, Call& call) {
    if (call[0].kind() == Value::Kind::Integer && call[0].integer() != INT32_MIN)
        return Value::Integer(std::abs(call[0].integer()));
    return Value::Double(std::fabs(NumberAt(runtime, call, 0)));
}

Value Round(Runtime& runtime, Call& call) { return Value::Double(std::round(NumberAt(runtime, call, 0))); }
Value Floor(Runtime& runtime, Call& call) { return Value::Double(std::floor(NumberAt(runtime, call, 0))); }
Value Ceil(Runtime& runtime, Call& call) { return Value::Double(std::ceil(NumberAt(runtime, call, 0))); }
Value Sqrt(Runtime& runtime, Call& call) { return Value::Double(std::sqrt(NumberAt(runtime, call, 0))); }

Value Extreme(Runtime& runtime, Call& call, bool smallest) {
    bool integers = true;
    for (size_t i = 0; i < call.size(); ++i) {
        (void)NumberAt(runtime, call, i);
        integers = integers && call[i].kind() == Value::Kind::Integer;
    }
    size_t best = 0;
    for (size_t i = 1; i < call.size(); ++i)
        if (smallest ? call[i].number() < call[best].number() : call[i].number() > call[best].number()) best = i;
    return integers ? call[best] : Value::Double(call[best].number());
}
Value Min(Runtime& runtime, Call& call) { return Extreme(runtime, call, true); }
Value Max(Runtime& runtime, Call& call) { return Extreme(runtime, call, false); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Value TrimSides(Runtime& runtime, Call& call, bool left, bool right) {
    auto text = TextAt(runtime, call, 0);
    size_t from = 0, to = text->bytes.size();
    while (left && from < to && IsBlank(text->bytes[from])) ++from;
    while (right && to > from && IsBlank(text->bytes[to - 1])) --to;
    return Slice(*text, from, to);
}
Value Trim(Runtime& runtime, Call& call) { return TrimSides(runtime, call, true, true); }
Value LTrim(Runtime& runtime, Call& call) { return TrimSides(runtime, call, true, false); }
Value RTrim(Runtime& runtime, Call& call) { return TrimSides(runtime, call, false, true); }

Value ChangeCase(Runtime& runtime, Call& call, bool upper) {
    auto text = TextAt(runtime, call, 0);
    std::string bytes = text->bytes;
    for (char& c : bytes) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return Value::String(std::move(bytes), text->encoding);
}
Value Uppercase(Runtime& runtime, Call& call) { return ChangeCase(runtime, call, true); }
Value Lowercase(Runtime& runtime, Call& call) { return ChangeCase(runtime, call, false); }

Value ReplaceSome(Runtime& runtime, Call& call, bool all) {
    auto text = TextAt(runtime, call, 0);
    auto find = TextAt(runtime, call, 1);
    auto with = TextAt(runtime, call, 2);
    if (find->bytes.empty()) return call[0];
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t found = FindNoCase(text->bytes, find->bytes, from);
        if (found == std::string::npos) break;
        out += text->bytes.substr(from, found - from) + with->bytes;
        from = found + find->bytes.size();
        if (!all) break;
    }
    out += text->bytes.substr(from);
    return Value::String(std::move(out), text->encoding);
}
Value Replace(Runtime& runtime, Call& call) { return ReplaceSome(runtime, call, false); }
Value ReplaceAll(Runtime& runtime, Call& call) { return ReplaceSome(runtime, call, true); }

std::vector<std::string> Fields(const std::string& text, const std::string& separator) {
    std::vector<std::string> fields;
    if (separator.empty()) return {text};
    size_t from = 0;
    for (;;) {
        size_t found = FindNoCase(text, separator, from);
        if (found == std::string::npos) break;
        fields.push_back(text.substr(from, found - from));
        from = found + separator.size();
    }
    fields.push_back(text.substr(from));
    return fields;
}

// StrComp(a, b, mode): -1, 0 or 1; mode 0 compares bytes, 1 (the default) ignores case.
Value StrComp(Runtime& runtime, Call& call) {
    auto a = TextAt(runtime, call, 0);
    auto b = TextAt(runtime, call, 1);
    bool binary = call.size() > 2 && IntegerAt(runtime, call, 2) == 0;
    int order = binary ? a->bytes.compare(b->bytes) : Folded(a->bytes).compare(Folded(b->bytes));
    return Value::Integer(order < 0 ? -1 : order > 0 ? 1 : 0);
}

Value CountFields(Runtime& runtime, Call& call) {
    auto text = TextAt(runtime, call, 0);
    if (text->bytes.empty()) return Value::Integer(0);
    return Value::Integer(static_cast<int32_t>(Fields(text->bytes, TextAt(runtime, call, 1)->bytes).size()));
}

Value NthField(Runtime& runtime, Call& call) {
    auto text = TextAt(runtime, call, 0);
    std::vector<std::string> fields = Fields(text->bytes, TextAt(runtime, call, 1)->bytes);
    int32_t index = IntegerAt(runtime, call, 2);
    if (index < 1 || static_cast<size_t>(index) > fields.size()) return Value::String("", text->encoding);
    return Value::String(fields[static_cast<size_t>(index - 1)], text->encoding);
}

std::shared_ptr<ArrayData> NewArray(ValueType element) {
    auto array = std::make_shared<ArrayData>();
    array->element = std::move(element);
    return array;
}

Value Split(Runtime& runtime, Call& call) {
    auto text = TextAt(runtime, call, 0);
    std::string separator = call.size() > 1 ? TextAt(runtime, call, 1)->bytes : " ";
    auto array = NewArray({BaseType::String, "", false, false});
    if (!text->bytes.empty())
        for (std::string& field : Fields(text->bytes, separator)) array->items.push_back(Value::String(std::move(field), text->encoding));
    return Value::Array(std::move(array));
}

const ArrayData& ArrayAt(Runtime& runtime, Call& call, size_t i) {
    if (call[i].kind() != Value::Kind::Array)
        runtime.TypeError(call.Place(i), "type mismatch: argument " + std::to_string(i + 1) + " must be an array, not " + call[i].TypeName());
    return *call[i].array();
}

Value Join(Runtime& runtime, Call& call) {
    const ArrayData& array = ArrayAt(runtime, call, 0);
    std::string separator = call.size() > 1 ? TextAt(runtime, call, 1)->bytes : " ";
    std::string out;
    for (size_t i = 0; i < array.items.size(); ++i) {
        if (i) out += separator;
        out += runtime.ToText(array.items[i], call.Place(0), "an element")->bytes;
    }
    return Value::String(std::move(out));
}

Value Ubound(Runtime& runtime, Call& call) {
    return Value::Integer(static_cast<int32_t>(ArrayAt(runtime, call, 0).items.size()) - 1);
}

// Array(a, b, ...): the element type is the first value's, widened to Double for mixed numbers.
Value MakeArray(Runtime& runtime, Call& call) {
    ValueType element;
    const Value& first = call[0];
    switch (first.kind()) {
    case Value::Kind::Integer: element.base = BaseType::Integer; break;
    case Value::Kind::Double: element.base = BaseType::Double; break;
    case Value::Kind::Boolean: element.base = BaseType::Boolean; break;
    case Value::Kind::String: element.base = BaseType::String; break;
    case Value::Kind::Ptr: element.base = BaseType::Ptr; break;
    case Value::Kind::Object:
    case Value::Kind::Native: element.base = BaseType::Object; element.class_name = first.TypeName(); break;
    default: runtime.TypeError(call.Place(0), "Array cannot hold " + first.TypeName());
    }
    for (size_t i = 1; i < call.size(); ++i) {
        if (element.base == BaseType::Integer && call[i].kind() == Value::Kind::Double) element.base = BaseType::Double;
        if (element.base == BaseType::Object && !runtime.IsA(call[i], element.class_name)) element.class_name.clear();
    }
    auto array = NewArray(element);
    for (size_t i = 0; i < call.size(); ++i)
        array->items.push_back(runtime.Convert(call[i], element, call.Place(i), What::Argument(static_cast<int>(i + 1), "Array")));
    return Value::Array(std::move(array));
}

Value GetFolderItem(Runtime& runtime, Call& call) { return NewFolderItem(TextAt(runtime, call, 0)->bytes); }

constexpr int kMany = 1 << 20;

constexpr Builtin kBuiltins[] = {
    {"Abs", 1, 1, Abs},
    {"Array", 1, kMany, MakeArray},
    {"Asc", 1, 1, Asc},
    {"AscB", 1, 1, AscB},
    {"Bin", 1, 1, Bin},
    {"Ceil", 1, 1, Ceil},
    {"Chr", 1, 1, Chr},
    {"ChrB", 1, 1, ChrB},
    {"CountFields", 2, 2, CountFields},
    {"Floor", 1, 1, Floor},
    {"Format", 2, 2, Format},
    {"GetFolderItem", 1, 1, GetFolderItem},
    {"Hex", 1, 1, Hex},
    {"InStr", 2, 3, InStr},
    {"Join", 1, 2, Join},
    {"Left", 2, 2, Left},
    {"Len", 1, 1, Len},
    {"LenB", 1, 1, LenB},
    {"Lowercase", 1, 1, Lowercase},
    {"LTrim", 1, 1, LTrim},
    {"Max", 2, kMany, Max},
    {"Microseconds", 0, 0, Microseconds},
    {"Mid", 2, 3, Mid},
    {"Min", 2, kMany, Min},
    {"NthField", 3, 3, NthField},
    {"Oct", 1, 1, Oct},
    {"Replace", 3, 3, Replace},
    {"ReplaceAll", 3, 3, ReplaceAll},
    {"Right", 2, 2, Right},
    {"Round", 1, 1, Round},
    {"RTrim", 1, 1, RTrim},
    {"Split", 1, 2, Split},
    {"Sqrt", 1, 1, Sqrt},
    {"Str", 1, 1, Str},
    {"StrComp", 2, 3, StrComp},
    {"Ticks", 0, 0, Ticks},
    {"Trim", 1, 1, Trim},
    {"Ubound", 1, 1, Ubound},
    {"Uppercase", 1, 1, Uppercase},
    {"Val", 1, 1, Val},
};

}  // namespace

std::span<const Builtin> Builtins() { return kBuiltins; }

int FindBuiltin(std::string_view name) {
    for (size_t i = 0; i < std::size(kBuiltins); ++i)
        if (EqualNoCase(kBuiltins[i].name, name)) return static_cast<int>(i);
    return -1;
}

}  // namespace studio::language
