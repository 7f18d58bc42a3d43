// The static types of the language, as the checker gives them to every expression and the
// compiler reads them to choose its instructions.
#pragma once

#include <cstdint>
#include <string>

namespace studio::language {

class ClassType;

enum class Kind : uint8_t {
    Error,    // an expression that was refused; it refuses nothing more
    Void,     // what a Sub gives
    Nil,      // the literal Nil, before it goes anywhere
    Integer,  // 32 bits, wrapping around
    Double,
    Boolean,
    String,
    Ptr,
    Object,   // an object of `klass`, or of any class when klass is null (late bound)
    Dynamic,  // what a late-bound member gives, and a Variant: its type is known when it runs
    // Values the host keeps in 32 bits beside Integer: their own kinds, so overloads tell them apart.
    Color,    // &hTTRRGGBB as the host converts it to an Integer: TT transparency, 0 opaque

    // The sized integers beside Integer (which is Int32): those of 8, 16 and 32 bits live in
    // `integer` of a slot (sign- or zero-extended), those of 64 bits in `wide`.
    Int8,
    Int16,
    Int64,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
};

struct Type {
    Kind kind = Kind::Void;
    bool array = false;
    const ClassType* klass = nullptr;  // Object: the class, or null for Object itself
    uint8_t dimensions = 0;            // arrays of more than one dimension: how many; 0 for one

    static Type Of(Kind kind) { return Type{kind, false, nullptr, 0}; }
    static Type Class(const ClassType* klass) { return Type{Kind::Object, false, klass, 0}; }
    static Type ArrayOf(Type element) {
        element.array = true;
        return element;
    }
    static Type ArrayOf(Type element, int dimensions) {
        element.array = true;
        element.dimensions = dimensions > 1 ? static_cast<uint8_t>(dimensions) : 0;
        return element;
    }
    Type Element() const { return Type{kind, false, klass, 0}; }
    int Dimensions() const { return array ? (dimensions > 1 ? dimensions : 1) : 0; }

    bool Is(Kind k) const { return kind == k && !array; }
    bool IsNumber() const { return !array && (kind == Kind::Double || IsIntegerKind(kind)); }
    // Integer or one of the sized integers.
    bool IsInteger() const { return !array && IsIntegerKind(kind); }
    // Integer, Int64 and the other sized integers, but not Integer itself.
    bool IsSized() const { return IsInteger() && kind != Kind::Integer; }
    static bool IsIntegerKind(Kind k) { return k == Kind::Integer || (k >= Kind::Int8 && k <= Kind::UInt64); }
    bool IsObject() const { return kind == Kind::Object && !array; }
    bool IsError() const { return kind == Kind::Error; }
    // Values the run counts references of: text, objects, arrays and late-bound values.
    bool IsManaged() const {
        return array || kind == Kind::String || kind == Kind::Object || kind == Kind::Dynamic || kind == Kind::Nil;
    }
    bool operator==(const Type&) const = default;
};

// What an integer kind holds: its bits, whether it is signed, and its range.
struct IntegerRange {
    int bits;
    bool is_signed;
};
IntegerRange RangeOf(Kind kind);

// "Integer", "GWorldWQZ", "String()", as a program writes the type.
std::string NameOf(const Type& type);
// With its article, as messages name it: "an Integer", "a GWorldWQZ", "an array of String".
std::string Described(const Type& type);
// "a" or "an" before a word.
std::string WithArticle(const std::string& word);

}  // namespace studio::language
