// The language's part of the classes and its built-in functions, as tables of rows: each row a
// declaration written as a program would write it and the function that does it. The library
// reads them once into the classes and built-ins that the checker and the run share.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "classes.h"
#include "values.h"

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
        Constant,      // "Name As Type = value", shared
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
// The library's built-in functions (conversions, maths, bytes of text, colours): more rows of
// the same table.
std::span<const BuiltinRow> LibraryBuiltinRows();

// The library's classes and modules, in the order the library adds them.
struct LibraryClass {
    const char* name;
    ClassKind kind;
};
std::span<const LibraryClass> LibraryClasses();
// The rows of the library's classes, the drawing members of the studio's (graphics,
// RGBSurface, the Color value) and the dates'.
std::span<const MemberRow> LibraryRows(ClassKind kind);
std::span<const MemberRow> DrawingRows(ClassKind kind);
std::span<const MemberRow> DateRows();
const char* LibraryWhyNoNew(ClassKind kind);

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
// The path of a FolderItem; for an argument, NilObjectException when it is Nil.
std::string FolderItemPath(const Managed* item);
std::string FolderItemPath(const Call& call, size_t argument);

// A file a stream of the language reads or writes; closed when the stream goes.
struct FileStreamData : NativeData {
    FileStreamData(const ClassType* klass_, std::FILE* file_, std::string path_)
        : NativeData(klass_), file(file_), path(std::move(path_)) {}
    ~FileStreamData() override { Close(); }
    bool Close();
    std::FILE* file;
    std::string path;
};
// The call's stream, or IOException when it is closed.
FileStreamData& OpenFileStream(const Call& call);
// Close, the member of every stream.
void CloseFileStream(Call& call);
// Why the last call of the system failed.
std::string SystemReason();

// Members of the studio's classes that live beside the drawing members.
void PictureOpen(Call& call);
void PictureSave(Call& call);
void FolderItemOpenAsPicture(Call& call);

}  // namespace studio::language
