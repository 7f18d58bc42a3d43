// Values of a running program. Strings and numbers live here; objects of the host's classes
// are the Studio's reference-counted objects, so whatever a program keeps is what the Studio
// counts as live.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "studio/encoding.h"
#include "studio/studio.h"
#include "syntax.h"

namespace studio::language {

struct Text {
    std::string bytes;
    uint32_t encoding = kEncodingUTF8;
};

class Value;

// Objects of the classes the language itself provides (FolderItem, BinaryStream); the plug-in
// never sees them.
class NativeObject {
public:
    virtual ~NativeObject() = default;
    virtual const char* ClassName() const = 0;
};

struct ArrayData;

// An object of the host as the program holds it: one reference of the Studio's, shared by
// every copy of the value, with what members look up on every access kept at hand.
struct HostObject {
    studio::Object object;
    std::string class_name;
    bool memory_block = false;
    std::span<uint8_t> bytes;             // a memory block's bytes; blocks keep their size
    std::optional<bool> little_endian;    // a memory block's LittleEndian, once read
};

struct Pointer {
    void* address = nullptr;
};

class Value {
public:
    enum class Kind { Nil, Integer, Double, Boolean, String, Ptr, Object, Native, Array, Reference };

    Value() = default;
    static Value Integer(int32_t value) { return Value(value); }
    static Value Double(double value) { return Value(value); }
    static Value Boolean(bool value) { return Value(value); }
    static Value String(std::string bytes, uint32_t encoding = kEncodingUTF8);
    static Value String(std::shared_ptr<const Text> text);
    static Value Ptr(void* address) { return Value(Pointer{address}); }
    static Value Object(studio::Object object);
    static Value Native(std::shared_ptr<NativeObject> object);
    static Value Array(std::shared_ptr<ArrayData> array);
    // A ByRef parameter's slot: the caller's variable.
    static Value Reference(Value* target) { return Value(target); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool is_nil() const { return kind() == Kind::Nil; }
    bool is_number() const { return kind() == Kind::Integer || kind() == Kind::Double; }

    int32_t integer() const { return std::get<int32_t>(value_); }
    double number() const { return kind() == Kind::Integer ? integer() : std::get<double>(value_); }
    bool boolean() const { return std::get<bool>(value_); }
    const Text& text() const;  // nil reads as the empty string
    const std::shared_ptr<const Text>& text_pointer() const { return std::get<std::shared_ptr<const Text>>(value_); }
    void* pointer() const { return std::get<Pointer>(value_).address; }
    const studio::Object& object() const { return host_object().object; }
    HostObject& host_object() const { return *std::get<std::shared_ptr<HostObject>>(value_); }
    const std::shared_ptr<NativeObject>& native() const { return std::get<std::shared_ptr<NativeObject>>(value_); }
    const std::shared_ptr<ArrayData>& array() const { return std::get<std::shared_ptr<ArrayData>>(value_); }
    Value* reference() const { return std::get<Value*>(value_); }

    // The type a program would name for this value: "Integer", "GWorldWQZ", "String()", "Nil".
    std::string TypeName() const;

private:
    template <typename T>
    explicit Value(T value) : value_(std::move(value)) {}

    std::variant<std::monostate, int32_t, double, bool, std::shared_ptr<const Text>, Pointer, std::shared_ptr<HostObject>,
                 std::shared_ptr<NativeObject>, std::shared_ptr<ArrayData>, Value*>
        value_;
};

struct ArrayData {
    ValueType element;
    std::vector<Value> items;
};

// The value a variable of the type holds before anything is assigned.
Value DefaultValue(const ValueType& type);

// Numbers as Str writes them: integers in full, doubles with up to seven significant digits.
std::string FormatNumber(const Value& number);
std::string FormatDouble(double value);
// Format(number, spec) of the language: # 0 . , % + - e, sections for positive;negative;zero.
std::string FormatWithSpec(double value, std::string_view spec);
// Val: the number at the start of the text (leading blanks skipped, &h/&b/&o allowed), else 0.
double ParseNumber(std::string_view text);

// Text as UTF-8 for printing: UTF-8 and ASCII as they are, other encodings converted,
// bytes without an encoding as they are.
std::string PrintableText(const Text& text);

// Characters (UTF-8 sequences for text in UTF-8, bytes otherwise).
size_t CharacterCount(const Text& text);
// Byte offset of character `index` (0-based) in the text, or the text's size.
size_t CharacterOffset(const Text& text, size_t index);

int32_t TruncateToInteger(double value);

}  // namespace studio::language
