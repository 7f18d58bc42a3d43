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
};

struct Type {
    Kind kind = Kind::Void;
    bool array = false;
    const ClassType* klass = nullptr;  // Object: the class, or null for Object itself

    static Type Of(Kind kind) { return Type{kind, false, nullptr}; }
    static Type Class(const ClassType* klass) { return Type{Kind::Object, false, klass}; }
    static Type ArrayOf(Type element) {
        element.array = true;
        return element;
    }
    Type Element() const { return Type{kind, false, klass}; }

    bool Is(Kind k) const { return kind == k && !array; }
    bool IsNumber() const { return !array && (kind == Kind::Integer || kind == Kind::Double); }
    bool IsObject() const { return kind == Kind::Object && !array; }
    bool IsError() const { return kind == Kind::Error; }
    // Values the run counts references of: text, objects, arrays and late-bound values.
    bool IsManaged() const {
        return array || kind == Kind::String || kind == Kind::Object || kind == Kind::Dynamic || kind == Kind::Nil;
    }
    bool operator==(const Type&) const = default;
};

// "Integer", "GWorldWQZ", "String()", as a program writes the type.
std::string NameOf(const Type& type);
// With its article, as messages name it: "an Integer", "a GWorldWQZ", "an array of String".
std::string Described(const Type& type);
// "a" or "an" before a word.
std::string WithArticle(const std::string& word);

}  // namespace studio::language
