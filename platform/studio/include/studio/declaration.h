// Declarations of members as the host language writes them, and their parser.
//
//   Name
//   Name as Type
//   Name(p as T, q as T = default, byref r as T) as R
//   Name = "abcd"                  (constants; integers too)
//
// Keywords and type names are matched without regard to case. A parameter without a default
// may not follow one with a default, since only trailing arguments can be left out. Defaults
// are literals of the parameter's type (true/false, integers, "strings" with "" for a quote,
// nil for strings, pointers and objects); byref parameters take no default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/result.h"

namespace studio {

enum class TypeKind { Integer, Boolean, String, Ptr, Object };

struct Type {
    TypeKind kind = TypeKind::Integer;
    std::string name;  // canonical spelling: "Integer", "Boolean", "String", "Ptr" or the class name
    bool operator==(const Type&) const = default;
};

struct Literal {
    enum class Kind { Nil, Integer, Boolean, String };
    Kind kind = Kind::Nil;
    int32_t integer = 0;
    bool boolean = false;
    std::string text;
    bool operator==(const Literal&) const = default;
};

struct Parameter {
    std::string name;
    Type type;
    bool by_ref = false;
    std::optional<Literal> default_value;
};

struct Declaration {
    std::string name;
    std::vector<Parameter> parameters;
    std::optional<Type> result;

    // Parameters that must be given; the rest have defaults.
    size_t RequiredCount() const;
};

struct ConstantDeclaration {
    std::string name;
    Literal value;
};

// The names a declaration may use as types besides Integer, Boolean, String and Ptr.
struct TypeNames {
    std::vector<std::string> classes;
    bool any_class = false;  // every identifier is taken as a class name: a syntax check only

    // Picture, graphics, MemoryBlock and the host's exception classes.
    static TypeNames Builtin();
    static TypeNames Any();
    std::optional<Type> Find(std::string_view name) const;
};

Result<Declaration> ParseDeclaration(std::string_view text, const TypeNames& types = TypeNames::Builtin());
// The class names of a declaration read with TypeNames::Any() resolved against `types`, as
// ParseDeclaration with them would resolve them: their canonical spelling, or the same error.
Result<void> ResolveTypes(Declaration& declaration, const TypeNames& types);
Result<ConstantDeclaration> ParseConstant(std::string_view text);
// A property's type name, resolved as a declaration's would be.
Result<Type> ParseTypeName(std::string_view text, const TypeNames& types = TypeNames::Builtin());

// The declaration written back in one canonical form (for messages and the describe command).
std::string FormatDeclaration(const Declaration& declaration);
std::string FormatLiteral(const Literal& literal);

}  // namespace studio
