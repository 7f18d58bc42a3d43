// The classes a program can use, as the checker sees them: the plug-in's classes as their
// records declare them (read through the Studio), the studio's own classes (Picture, graphics,
// MemoryBlock, the exceptions) and the classes the language adds (FolderItem, BinaryStream,
// the Bitwise module). Each member says how the run reaches it, so the compiler resolves a
// member once and the run does no look-up by name.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio/studio.h"
#include "types.h"

namespace studio::language {

struct Call;
// A member or built-in function of the language: its arguments and result in registers.
using NativeFunction = void (*)(Call& call);

// A value known before the program runs: literals, constants and default values.
struct Constant {
    Type type = Type::Of(Kind::Nil);  // a number, a Boolean, a String or Nil
    int32_t integer = 0;              // integers of up to 32 bits (their bits); Boolean as 0 or 1
    double number = 0;
    std::string text;
    int64_t wide = 0;                 // Int64 and UInt64
};

struct Param {
    std::string name;
    Type type;
    bool by_ref = false;
    std::optional<Constant> default_value;
};

struct Signature {
    std::vector<Param> params;
    Type result = Type::Of(Kind::Void);
    bool param_array = false;  // the last parameter, an array, takes the rest of the arguments

    size_t Required() const;
    // "(width as Integer, ...) as Boolean", for messages.
    std::string Text(std::string_view name) const;
};

// Who may reach a member of the program's classes and modules.
enum class Access : uint8_t { Public, Protected, Private };

// How the run reaches a member.
enum class Reach : uint8_t {
    HostProperty,       // a property of a host class, through the Studio by name
    HostMethod,         // one declaration of a plug-in's class, through the Studio
    HostNew,            // a new instance of a host class, through the Studio
    Native,             // a function of the language
    BlockSize,          // a memory block's size, kept in its record
    BlockLittleEndian,  // and its byte order
    BlockAccessor,      // m.Byte(i) and the others: loads and stores on the block's bytes
    Field,              // a property of an object of the program's class: its field `slot`
    Global,             // a shared property, or a module's: register `slot` of the main frame
    Program,            // a method of the program's class or module: its `function`
};

// The accessors of a memory block, each a width and a way to read the bytes.
enum class Number : uint8_t { Unsigned, Signed, Float };
struct Accessor {
    const char* name;
    int width;
    Number number;
};
extern const Accessor kAccessors[14];

struct Overload {
    Signature signature;
    Reach reach = Reach::Native;
    const MethodInfo* host = nullptr;  // HostMethod
    NativeFunction native = nullptr;   // Native: the call, or the reading of an indexed property
    NativeFunction assign = nullptr;   // Native: obj.Name(arguments) = value
    bool assignable = false;           // obj.Name = value (host methods with an assignment function)
    int accessor = -1;                 // BlockAccessor: index into kAccessors
    int function = -1;                 // Program: the method (an index into the program's methods)
    int entry = -1;                    // Program, not shared: its entry in the class's table of methods
};

enum class MemberKind : uint8_t { Property, Method, Constant };

struct Member {
    std::string name;
    MemberKind kind = MemberKind::Method;
    bool shared = false;
    // Properties.
    Type type;
    bool read_only = false;
    Reach reach = Reach::Native;
    NativeFunction get = nullptr;
    NativeFunction set = nullptr;
    // Methods, and indexed properties such as a memory block's accessors.
    std::vector<Overload> overloads;
    // Constants.
    Constant value;
    // Members of the program's classes and modules: who may reach them, and where they live.
    Access access = Access::Public;
    const ClassType* owner = nullptr;
    int slot = -1;  // Field and Global
};

enum class ClassKind : uint8_t {
    Plugin, Graphics, Picture, MemoryBlock, Exception, Application,  // the host's
    RGBSurface,
    FolderItem, BinaryStream, Module,                                // the language's own
    // The library: its classes, its modules, and the members of the Color value.
    TextEncoding, TextInputStream, TextOutputStream, Dictionary, Date, Random,
    Encodings, SpecialFolder, EndOfLine, Color,
    ProgramClass, ProgramModule,                                     // the program's own
};

class ClassType {
public:
    std::string name;  // as the host spells it
    ClassKind kind = ClassKind::Plugin;
    const ClassType* super = nullptr;
    const ClassInfo* info = nullptr;  // the host's classes
    std::vector<Member> members;
    std::vector<Overload> constructors;  // empty when New cannot make one
    std::string no_new;                  // why, then
    // The program's classes: an object's fields (the superclasses' first), the method each
    // entry of the table of methods runs, whether a subclass runs another in that entry, and
    // the destructor (-1 for none). Methods are indexes into the program's methods.
    int declaration = -1;  // an index into the program's classes
    std::vector<Type> fields;
    std::vector<int> entries;
    std::vector<char> overridden;
    int destructor = -1;

    bool IsHost() const { return kind < ClassKind::FolderItem; }
    bool IsProgram() const { return kind == ClassKind::ProgramClass || kind == ClassKind::ProgramModule; }
    // The member of that name (case-insensitive), looked for up the superclasses.
    const Member* Find(std::string_view member, bool shared) const;
    bool IsA(const ClassType* other) const;
    std::vector<std::string> MemberNames() const;
};

// A built-in function: its overloads, or a shape the checker types by hand.
struct Builtin {
    enum class Shape : uint8_t {
        Fixed,     // the overloads say it all
        AnyArray,  // Ubound(array): of any element type, an Integer
        Numbers,   // Min, Max: two or more numbers; overloads[0] for Integers, [1] for Doubles
        Elements,  // Array(values...): an array of the values' common type
        Cast,      // CType(value, Type): the value converted to the type its second argument names
    };
    std::string name;
    Shape shape = Shape::Fixed;
    std::vector<Overload> overloads;
};

// Everything a program can name besides its own: the classes and the built-in functions.
class Library {
public:
    explicit Library(Studio& host);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Case-insensitive; null when no class has that name.
    const ClassType* Find(std::string_view name) const;
    // The index of the built-in function in builtins(), or -1.
    int FindBuiltin(std::string_view name) const;
    const std::vector<Builtin>& builtins() const { return builtins_; }
    const ClassType* runtime_exception() const { return runtime_exception_; }
    const ClassType* folder_item() const { return folder_item_; }
    const ClassType* binary_stream() const { return binary_stream_; }
    // The language's class of that kind (the first, for the exceptions).
    const ClassType* Of(ClassKind kind) const;
    // The members of a value that is not an object (a Color's Red and the others), or null.
    const ClassType* MembersOf(const Type& type) const;

    // "Name(p As T, ...) As R" with the language's types and the classes known so far.
    Signature ParseSignature(std::string_view text, std::string* name) const;

private:
    ClassType& Add(std::string name, ClassKind kind, const ClassType* super);
    void AddHostMembers(ClassType& klass, const ClassInfo& info);
    void AddStudioMembers(ClassType& klass);
    void AddLanguageClasses();
    void AddBuiltins();

    Studio& host_;
    std::deque<ClassType> classes_;
    std::vector<Builtin> builtins_;
    const ClassType* runtime_exception_ = nullptr;
    const ClassType* folder_item_ = nullptr;
    const ClassType* binary_stream_ = nullptr;
    const ClassType* color_ = nullptr;
};

}  // namespace studio::language
