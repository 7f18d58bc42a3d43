// The language's part of the classes and its built-in functions, as tables of rows: each row a
// declaration written as a program would write it and the function that does it. The library
// reads them once into the classes and built-ins that the checker and the run share.
#pragma once

#include <span>
#include <string>

#include "classes.h"

namespace studio::language {

struct MemberRow {
    enum class What : uint8_t {
        Property,      // read and written by the functions
        ReadOnly,      // read by the function
        HostProperty,  // a property the studio keeps, read and written through it
        HostReadOnly,
        Method,
        Shared,
        Constructor,   // the declaration's name is ignored
    };
    What what;
    const char* declaration;
    NativeFunction function = nullptr;
    NativeFunction assign = nullptr;  // properties: the setter; methods: obj.Name(arguments) = value
};

// The rows of a class's members that the language provides (none for the plug-in's classes).
std::span<const MemberRow> MemberRows(ClassKind kind);

struct BuiltinRow {
    const char* declaration;  // overloads of one function are consecutive rows
    NativeFunction function;
    Builtin::Shape shape = Builtin::Shape::Fixed;
};

std::span<const BuiltinRow> BuiltinRows();

// Why New cannot make an object of the class, or null when it can.
const char* WhyNoNew(ClassKind kind);

// Members of arrays: the array is the call's object.
void ArrayUbound(Call& call);
void ArrayAppend(Call& call);
void ArrayInsert(Call& call);
void ArrayRemove(Call& call);

class Runtime;
struct Managed;
// GetFolderItem(path): a FolderItem for the path, relative to the working folder.
Managed* NewFolderItemFor(const Runtime& runtime, const std::string& path);

}  // namespace studio::language
