/*
 * Builds the library the checker resolves names against: classes with their members and
 * constructors, and the built-in functions. The Library constructor first adds every class by
 * name, then fills in members, then functions, because a signature may mention any class and is
 * resolved to a pointer while it is read. Members come from the host's own descriptions through
 * FromDeclaration and from rows of declaration text through SignatureReader, and both end up as
 * the same Signature, Member and Overload values. The lookups ignore case and return pointers or
 * indexes into the library's own lists. The functions before the library turn types, constants and
 * signatures into the words used in messages.
 */
#include "classes.h"

#include <cstdlib>

#include "colors.h"
#include "members.h"
#include "text.h"
#include "values.h"

namespace studio::language {

// Each row gives a method name, a width in bytes and how the bytes are read as a number. Several
// names share one reading: Byte and UInt8Value are both one unsigned byte. An overload keeps its
// row's index in this table, so whoever follows that index depends on the order of the rows.
const Accessor kAccessors[14] = {
    {"Byte", 1, Number::Unsigned},        {"UInt8Value", 1, Number::Unsigned}, {"Int8Value", 1, Number::Signed},
    {"UShort", 2, Number::Unsigned},      {"UInt16Value", 2, Number::Unsigned}, {"Short", 2, Number::Signed},
    {"Int16Value", 2, Number::Signed},    {"UInt32Value", 4, Number::Unsigned}, {"Long", 4, Number::Signed},
    {"Int32Value", 4, Number::Signed},    {"SingleValue", 4, Number::Float},    {"DoubleValue", 8, Number::Float},
    {"Int64Value", 8, Number::Signed},    {"UInt64Value", 8, Number::Unsigned},
};

// The array suffix carries one comma fewer than there are dimensions, so a one-dimensional array
// of Integer gives "Integer()" and a two-dimensional one "Integer(,)".
std::string NameOf(const Type& type) {
    std::string name;
    switch (type.kind) {
    case Kind::Error: name = "?"; break;
    case Kind::Void: name = "nothing"; break;
    case Kind::Nil: name = "Nil"; break;
    case Kind::Integer: name = "Integer"; break;
    case Kind::Double: name = "Double"; break;
    case Kind::Boolean: name = "Boolean"; break;
    case Kind::String: name = "String"; break;
    case Kind::Ptr: name = "Ptr"; break;
    // An object type without a class is the general Object, which accepts no particular class
    // name.
    case Kind::Object: name = type.klass ? type.klass->name : "Object"; break;
    case Kind::Dynamic: name = "late-bound value"; break;
    case Kind::Int8: name = "Int8"; break;
    case Kind::Int16: name = "Int16"; break;
    case Kind::Int64: name = "Int64"; break;
    case Kind::UInt8: name = "UInt8"; break;
    case Kind::UInt16: name = "UInt16"; break;
    case Kind::UInt32: name = "UInt32"; break;
    case Kind::UInt64: name = "UInt64"; break;
    case Kind::Color: name = "Color"; break;
    }
    if (!type.array) return name;
    return name + "(" + std::string(static_cast<size_t>(type.Dimensions() - 1), ',') + ")";
}

// The article goes by the first letter alone, in either case: "Integer" becomes "an Integer" and
// "Ptr" becomes "a Ptr". The empty word returns early because word[0] is read next.
std::string WithArticle(const std::string& word) {
    if (word.empty()) return word;
    char first = LowerAscii(word[0]);
    bool vowel = first == 'a' || first == 'e' || first == 'i' || first == 'o' || first == 'u';
    return (vowel ? "an " : "a ") + word;
}

// Words a type for use inside a sentence: "an Integer", "an array of String", "an array of 2
// dimensions of Double".
std::string Described(const Type& type) {
    // This test must come before the plain array test, which would match these arrays too and lose
    // the number of dimensions.
    if (type.array && type.Dimensions() > 1)
        return "an array of " + std::to_string(type.Dimensions()) + " dimensions of " + NameOf(type.Element());
    if (type.array) return "an array of " + NameOf(type.Element());
    // "Nil" and "nothing" read as values, not as kinds of thing, so they take no article.
    if (type.kind == Kind::Nil || type.kind == Kind::Void) return NameOf(type);
    return WithArticle(NameOf(type));
}

// The fewest arguments a call may pass.
size_t Signature::Required() const {
    size_t count = 0;
    for (const Param& param : params)
        if (!param.default_value) ++count;
    // A ParamArray may receive no arguments at all, yet the loop has counted it because it has no
    // default. With (a, b = 1, ParamArray rest) the count is 2 and the answer 1. This relies on
    // the last parameter being without a default; otherwise the subtraction would drop a real one,
    // or wrap below zero.
    return param_array ? count - 1 : count;
}

namespace {

// Writes a default value as it would be typed in source, for Signature::Text.
std::string ConstantText(const Constant& value) {
    switch (value.type.kind) {
    case Kind::Integer: return std::to_string(value.integer);
    case Kind::Boolean: return value.integer ? "True" : "False";
    case Kind::Double: return FormatDouble(value.number);
    case Kind::Color: return ColorLiteralText(value.integer);
    case Kind::String: {
        std::string out = "\"";
        // A quote inside the text is doubled, as in a literal: a"b is shown as "a""b".
        for (char c : value.text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    }
    default: return "Nil";
    }
}

}  // namespace

// Rebuilds the declaration for display, in the form SignatureReader reads, plus ParamArray. No
// parentheses appear when there are no parameters, and no "As" when nothing is returned.
std::string Signature::Text(std::string_view name) const {
    std::string out(name);
    if (!params.empty()) {
        out += "(";
        for (size_t i = 0; i < params.size(); ++i) {
            const Param& param = params[i];
            if (i) out += ", ";
            if (param.by_ref) out += "ByRef ";
            // The ParamArray parameter is stored with its array type, but the declaration names
            // the element: a stored Integer() is shown as "ParamArray name As Integer".
            bool rest = param_array && i + 1 == params.size();
            if (rest) out += "ParamArray ";
            out += param.name + " As " + NameOf(rest ? param.type.Element() : param.type);
            if (param.default_value) out += " = " + ConstantText(*param.default_value);
        }
        out += ")";
    }
    if (result.kind != Kind::Void) out += " As " + NameOf(result);
    return out;
}

// Searches the class itself first and then each superclass, so the nearest match hides a member of
// the same name further up, along with all of that member's overloads. A shared and an unshared
// member of one name are separate, and the caller must say which is wanted.
const Member* ClassType::Find(std::string_view member, bool shared) const {
    for (const ClassType* klass = this; klass; klass = klass->super)
        for (const Member& candidate : klass->members)
            if (candidate.shared == shared && EqualNoCase(candidate.name, member)) return &candidate;
    return nullptr;
}

// A class counts as its own descendant. Passing null gives false, since the walk stops before
// comparing a null class.
bool ClassType::IsA(const ClassType* other) const {
    for (const ClassType* klass = this; klass; klass = klass->super)
        if (klass == other) return true;
    return false;
}

// The nearest class comes first. A name appears once for each member that bears it, so a redefined
// member or a shared and unshared pair is listed twice.
std::vector<std::string> ClassType::MemberNames() const {
    std::vector<std::string> names;
    for (const ClassType* klass = this; klass; klass = klass->super)
        for (const Member& member : klass->members) names.push_back(member.name);
    return names;
}

// Library.

namespace {

// The studio's own classes, by the names it gives them.
struct StudioClass {
    const char* name;
    ClassKind kind;
    // Null for a class that has no superclass.
    const char* super;
};

// A superclass must stand above the classes that name it: the constructor looks it up while adding
// each row, and one not yet added would be found as null.
constexpr StudioClass kStudioClasses[] = {
    {"graphics", ClassKind::Graphics, nullptr},
    {"Picture", ClassKind::Picture, nullptr},
    {"MemoryBlock", ClassKind::MemoryBlock, nullptr},
    {"RuntimeException", ClassKind::Exception, nullptr},
    {"NilObjectException", ClassKind::Exception, "RuntimeException"},
    {"OutOfMemoryException", ClassKind::Exception, "RuntimeException"},
    {"OutOfBoundsException", ClassKind::Exception, "RuntimeException"},
    {"IOException", ClassKind::Exception, "RuntimeException"},
    {"Application", ClassKind::Application, nullptr},
    {"ConsoleApplication", ClassKind::Application, nullptr},
    {"WebApplication", ClassKind::Application, nullptr},
    {"RGBSurface", ClassKind::RGBSurface, nullptr},
    {"KeyNotFoundException", ClassKind::Exception, "RuntimeException"},
    {"UnsupportedFormatException", ClassKind::Exception, "RuntimeException"},
};

// Nil sets neither type nor value and leaves the Constant as it was constructed.
Constant FromLiteral(const studio::Literal& literal) {
    Constant value;
    switch (literal.kind) {
    case studio::Literal::Kind::Nil: break;
    case studio::Literal::Kind::Integer: value.type = Type::Of(Kind::Integer); value.integer = literal.integer; break;
    case studio::Literal::Kind::Boolean: value.type = Type::Of(Kind::Boolean); value.integer = literal.boolean; break;
    case studio::Literal::Kind::String: value.type = Type::Of(Kind::String); value.text = literal.text; break;
    }
    return value;
}

// A small reader for the declarations of the language's own rows.
class SignatureReader {
public:
    // Both the text and the library are only referred to, so they must outlive the reader. Classes
    // named in the text must already be in the library.
    SignatureReader(std::string_view text, const Library& library) : text_(text), library_(library) {}

    // "Name As Type = value", a constant's row.
    Constant ReadConstantRow(std::string* name) {
        *name = Word();
        // Any departure from the expected form aborts, here and in the other reading steps.
        ExpectWord("As");
        Type type = ReadType();
        if (!Skip('=')) std::abort();
        Constant value = ReadConstant();
        // The value's own type must be exactly the declared one, with no conversion. "As Integer =
        // 3" passes, while "As Double = 3" aborts because 3 is read as an Integer.
        if (!(value.type == type)) std::abort();
        return value;
    }

    // Reads "Name(a As Integer, ByRef b As String = "x") As Boolean", where the parentheses, the
    // defaults and the result are each optional. Pass null for name when it isn't needed.
    Signature Read(std::string* name) {
        Signature signature;
        std::string_view first = Word();
        if (name) *name = first;
        Blanks();
        if (Skip('(')) {
            while (!Skip(')')) {
                Param param;
                param.name = Word();
                // ByRef is recognised only as the first word of a parameter, so the real name is
                // the word after it. This also means no parameter can itself be called ByRef.
                if (EqualNoCase(param.name, "ByRef")) {
                    param.by_ref = true;
                    param.name = Word();
                }
                ExpectWord("As");
                param.type = ReadType();
                Blanks();
                // The default is not checked against the parameter's type, unlike the value of a
                // constant's row.
                if (Skip('=')) param.default_value = ReadConstant();
                signature.params.push_back(std::move(param));
                Blanks();
                // The comma's presence isn't checked: the loop ends at the closing parenthesis,
                // and the comma is merely stepped over.
                Skip(',');
            }
        }
        Blanks();
        // Whatever follows the parameters must be a result type. With nothing left, the result
        // stays as Signature constructs it.
        if (at_ < text_.size()) {
            ExpectWord("As");
            signature.result = ReadType();
        }
        return signature;
    }

private:
    void Blanks() {
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    }
    // Steps over blanks even when the character isn't there, so a failed Skip can still move the
    // position, though never past anything but blanks.
    bool Skip(char c) {
        Blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // A view of the row's text: the rows are read at every start, so no word is copied that is
    // not kept.
    std::string_view Word() {
        // At a character that can't be in a word the result is empty and the position stays put,
        // which makes a following ExpectWord abort.
        Blanks();
        size_t start = at_;
        while (at_ < text_.size() && IsWordCharacter(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
    }
    static bool IsWordCharacter(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    void ExpectWord(std::string_view word) {
        if (!EqualNoCase(Word(), word)) std::abort();  // the rows are ours: a slip is a build mistake
    }
    Type ReadType() {
        std::string_view word = Word();
        Type type;
        // The built-in names are tried before the classes, so "Object" means the general object
        // type here, and "Variant" the late-bound kind. A type name outside this table, such as
        // Int8, is taken for a class and aborts if there is none.
        static constexpr std::pair<std::string_view, Kind> kScalars[] = {
            {"Integer", Kind::Integer}, {"Double", Kind::Double}, {"Boolean", Kind::Boolean},
            {"String", Kind::String},   {"Ptr", Kind::Ptr},       {"Object", Kind::Object},
            {"Int64", Kind::Int64},     {"UInt64", Kind::UInt64}, {"Color", Kind::Color},
            {"Variant", Kind::Dynamic}};
        bool found = false;
        for (const auto& [scalar, kind] : kScalars)
            if (EqualNoCase(word, scalar)) {
                type = Type::Of(kind);
                found = true;
            }
        if (!found) {
            // The pointer is stored in the type, so the class must stay at its address for as long
            // as the signature is in use.
            type = Type::Class(library_.Find(word));
            if (!type.klass) std::abort();
        }
        // The parentheses must follow the type name directly, without a blank: "Integer()" is an
        // array. Only the one-dimensional form is read.
        if (at_ + 1 < text_.size() && text_[at_] == '(' && text_[at_ + 1] == ')') {
            at_ += 2;
            type.array = true;
        }
        return type;
    }
    // Reads a quoted string, True, False, Nil or a whole number; the kind of value decides the
    // type.
    Constant ReadConstant() {
        Blanks();
        Constant value;
        if (Skip('"')) {
            // The string runs to the next quote. Doubled quotes aren't understood here, so a row's
            // string can't contain one.
            size_t end = text_.find('"', at_);
            value.type = Type::Of(Kind::String);
            value.text = std::string(text_.substr(at_, end - at_));
            at_ = end + 1;
            return value;
        }
        // The sign is taken off first because a word holds only letters, digits and underscores:
        // "-5" is read as 5 and then negated.
        bool negative = Skip('-');
        size_t start = at_;
        std::string_view word = Word();
        if (EqualNoCase(word, "True") || EqualNoCase(word, "False")) {
            value.type = Type::Of(Kind::Boolean);
            value.integer = EqualNoCase(word, "True");
        } else if (!EqualNoCase(word, "Nil")) {
            // Reached by any word other than True, False and Nil, so a misspelt one is converted
            // like a number instead of aborting.
            value.type = Type::Of(Kind::Integer);
            value.integer = std::atoi(std::string(text_.substr(start, at_ - start)).c_str());
            if (negative) value.integer = -value.integer;
        }
        return value;
    }

    std::string_view text_;
    size_t at_ = 0;
    const Library& library_;
};

// A host declaration in the language's types; false when it names a class the host lacks.
bool FromDeclaration(const studio::Declaration& declaration, const Library& library, Signature& out) {
    // Gives false for a class the library doesn't have, which makes the whole declaration
    // unusable.
    auto type_of = [&](const studio::Type& type, Type& into) {
        switch (type.kind) {
        case studio::TypeKind::Integer: into = Type::Of(Kind::Integer); return true;
        case studio::TypeKind::Boolean: into = Type::Of(Kind::Boolean); return true;
        case studio::TypeKind::String: into = Type::Of(Kind::String); return true;
        case studio::TypeKind::Ptr: into = Type::Of(Kind::Ptr); return true;
        case studio::TypeKind::Object:
            // The general object type has no class entry to look up, so it is handled before the
            // search.
            if (EqualNoCase(type.name, "Object")) {
                into = Type::Of(Kind::Object);
                return true;
            }
            into = Type::Class(library.Find(type.name));
            return into.klass != nullptr;
        }
        return false;
    };
    for (const studio::Parameter& parameter : declaration.parameters) {
        Param param;
        param.name = parameter.name;
        param.by_ref = parameter.by_ref;
        // On failure the signature already holds the earlier parameters, so callers must discard
        // it, as they do by skipping that member.
        if (!type_of(parameter.type, param.type)) return false;
        if (parameter.default_value) param.default_value = FromLiteral(*parameter.default_value);
        out.params.push_back(std::move(param));
    }
    if (declaration.result && !type_of(*declaration.result, out.result)) return false;
    return true;
}

// Looks in this class alone, without its superclasses, unlike ClassType::Find. Members are added
// through it, and an inherited match must not be changed on behalf of a subclass.
Member* FindOwn(ClassType& klass, std::string_view name, bool shared) {
    for (Member& member : klass.members)
        if (member.shared == shared && EqualNoCase(member.name, name)) return &member;
    return nullptr;
}

// Finds or creates the member that collects the overloads of one name. Callers append to the
// result at once, before adding another member, since the list may move its elements when it
// grows. A property or constant of the same name and sharing would be returned as it is.
Member& MethodNamed(ClassType& klass, const std::string& name, bool shared) {
    if (Member* found = FindOwn(klass, name, shared)) return *found;
    Member member;
    member.name = name;
    member.kind = MemberKind::Method;
    member.shared = shared;
    klass.members.push_back(std::move(member));
    return klass.members.back();
}

}  // namespace

// The order of steps matters: studio classes, then plugin classes that may descend from them, then
// the language's classes, and only then members and functions.
Library::Library(Studio& host) : host_(host) {
    for (const StudioClass& studio_class : kStudioClasses) {
        const ClassInfo* info = host_.FindClass(studio_class.name);
        // A class the host doesn't offer is left out, and a search for its name then gives null.
        if (!info) continue;
        ClassType& klass = Add(info->name, studio_class.kind, studio_class.super ? Find(studio_class.super) : nullptr);
        klass.info = info;
    }
    for (const ClassInfo* info : host_.PluginClasses()) {
        // The superclass is found only if it was added earlier, as a studio class or as a
        // preceding plugin class; otherwise the link is null.
        const ClassType* super = info->superclass ? Find(*info->superclass) : nullptr;
        Add(info->name, ClassKind::Plugin, super).info = info;
    }
    AddLanguageClasses();
    // Members last: they may name any class.
    for (ClassType& klass : classes_) {
        // Host members go in first, so the rows' overloads of a method are appended after the
        // host's own.
        if (klass.IsHost()) AddHostMembers(klass, *klass.info);
        AddStudioMembers(klass);
    }
    runtime_exception_ = Find("RuntimeException");
    folder_item_ = Find("FolderItem");
    binary_stream_ = Find("BinaryStream");
    // Built-in signatures are parsed here, and a class they name must exist by now or the parse
    // aborts.
    AddBuiltins();
}

// Superclass links and types hold pointers to these entries, so adding a class must not move those
// already there.
ClassType& Library::Add(std::string name, ClassKind kind, const ClassType* super) {
    classes_.emplace_back();
    ClassType& klass = classes_.back();
    klass.name = std::move(name);
    klass.kind = kind;
    klass.super = super;
    // When the kind can't be created with New, WhyNoNew supplies the reason, which is kept with
    // the class.
    if (const char* why = WhyNoNew(kind)) klass.no_new = why;
    return klass;
}

// On equal names the class added first wins, so a studio class takes precedence over a plugin
// class.
const ClassType* Library::Find(std::string_view name) const {
    for (const ClassType& klass : classes_)
        if (EqualNoCase(klass.name, name)) return &klass;
    return nullptr;
}

// Gives an index, or -1 when there is no such function.
int Library::FindBuiltin(std::string_view name) const {
    for (size_t i = 0; i < builtins_.size(); ++i)
        if (EqualNoCase(builtins_[i].name, name)) return static_cast<int>(i);
    return -1;
}

// Meant for declarations known to be well formed: a malformed one or an unknown class aborts
// instead of reporting a mistake.
Signature Library::ParseSignature(std::string_view text, std::string* name) const {
    return SignatureReader(text, *this).Read(name);
}

// Kinds can be shared by several classes, in which case the first one added is returned. It suits
// kinds with a single class, such as Color.
const ClassType* Library::Of(ClassKind kind) const {
    for (const ClassType& klass : classes_)
        if (klass.kind == kind) return &klass;
    return nullptr;
}

// A color is a plain value without a class of its own in its type, so its members are kept in a
// separate class and reached through here.
const ClassType* Library::MembersOf(const Type& type) const {
    return type.Is(Kind::Color) ? color_ : nullptr;
}

void Library::AddHostMembers(ClassType& klass, const ClassInfo& info) {
    for (const PropertyInfo& property : info.properties) {
        Member member;
        member.name = property.name;
        member.kind = MemberKind::Property;
        member.reach = Reach::HostProperty;
        member.read_only = property.kind == PropertyKind::ComputedReadOnly;
        Signature typed;
        // The property is presented as a declaration without parameters whose result is the
        // property's type, so that FromDeclaration can translate it; the type comes back in
        // typed.result.
        studio::Declaration as_result{property.name, {}, property.type};
        // A property whose class the library lacks is skipped, and programs simply don't see it.
        if (!FromDeclaration(as_result, *this, typed)) continue;
        member.type = typed.result;
        klass.members.push_back(std::move(member));
    }
    auto add_methods = [&](const std::vector<MethodInfo>& methods, bool shared) {
        for (const MethodInfo& method : methods) {
            Overload overload;
            // Only this overload is dropped; others of the same name stay. As the member is
            // created further down, a method with no usable overload leaves no empty member
            // behind.
            if (!FromDeclaration(method.declaration, *this, overload.signature)) continue;
            overload.reach = Reach::HostMethod;
            // Points into the host's description, which must therefore outlive the library and
            // stay in place.
            overload.host = &method;
            overload.assignable = method.assign != 0;
            MethodNamed(klass, method.declaration.name, shared).overloads.push_back(std::move(overload));
        }
    };
    add_methods(info.methods, false);
    add_methods(info.shared_methods, true);
    for (const ConstantInfo& constant : info.constants) {
        Member member;
        member.name = constant.declaration.name;
        member.kind = MemberKind::Constant;
        // Constants belong to the class and not to an object, so Find sees them only when asked
        // for shared members.
        member.shared = true;
        member.value = FromLiteral(constant.declaration.value);
        member.type = member.value.type;
        klass.members.push_back(std::move(member));
    }
    // These kinds get a constructor without parameters that the host carries out. It comes before
    // any constructors from the rows.
    if (klass.kind == ClassKind::Plugin || klass.kind == ClassKind::Application) {
        Overload make;
        make.reach = Reach::HostNew;
        klass.constructors.push_back(std::move(make));
    }
}

void Library::AddStudioMembers(ClassType& klass) {
    for (const MemberRow& row : MemberRows(klass.kind)) {
        std::string name;
        Signature signature;
        // A constant's row ends in "= value", which Read doesn't handle, so ReadConstantRow reads
        // it in its own case below.
        if (row.what != MemberRow::What::Constant) signature = ParseSignature(row.declaration, &name);
        switch (row.what) {
        case MemberRow::What::Property:
        case MemberRow::What::ReadOnly:
        case MemberRow::What::HostProperty:
        case MemberRow::What::HostReadOnly: {
            Member member;
            member.name = name;
            member.kind = MemberKind::Property;
            member.type = signature.result;
            bool host = row.what == MemberRow::What::HostProperty || row.what == MemberRow::What::HostReadOnly;
            // The row's kind decides who serves the property, the host or the row's own functions;
            // the functions are copied in both cases.
            member.reach = host ? Reach::HostProperty : Reach::Native;
            member.read_only = row.what == MemberRow::What::ReadOnly || row.what == MemberRow::What::HostReadOnly;
            member.get = row.function;
            member.set = row.assign;
            klass.members.push_back(std::move(member));
            break;
        }
        case MemberRow::What::Method:
        case MemberRow::What::Shared: {
            Overload overload;
            overload.signature = std::move(signature);
            overload.native = row.function;
            overload.assign = row.assign;
            MethodNamed(klass, name, row.what == MemberRow::What::Shared).overloads.push_back(std::move(overload));
            break;
        }
        case MemberRow::What::Constructor: {
            Overload overload;
            overload.signature = std::move(signature);
            // Constructor rows state no result, so the class itself is filled in as the type that
            // New yields.
            overload.signature.result = Type::Class(&klass);
            overload.native = row.function;
            klass.constructors.push_back(std::move(overload));
            break;
        }
        case MemberRow::What::Constant: {
            Member member;
            member.kind = MemberKind::Constant;
            member.shared = true;
            member.value = SignatureReader(row.declaration, *this).ReadConstantRow(&member.name);
            member.type = member.value.type;
            klass.members.push_back(std::move(member));
            break;
        }
        }
    }
    // What follows applies to memory blocks only, and after the loop, because it changes members
    // that the rows have just created.
    if (klass.kind != ClassKind::MemoryBlock) return;
    // Size and LittleEndian live in the block's record; the accessors are loads and stores.
    for (Member& member : klass.members) {
        if (EqualNoCase(member.name, "Size")) member.reach = Reach::BlockSize;
        if (EqualNoCase(member.name, "LittleEndian")) member.reach = Reach::BlockLittleEndian;
    }
    for (size_t i = 0; i < std::size(kAccessors); ++i) {
        const Accessor& accessor = kAccessors[i];
        Overload overload;
        overload.signature.params.push_back(Param{"offset", Type::Of(Kind::Integer), false, std::nullopt});
        // The result is widened to a type of the language: SingleValue gives Double, UInt32Value
        // with its 4 bytes gives Integer, and only the 8-byte whole numbers keep their own types,
        // Int64 and UInt64. The float test comes first, or DoubleValue would end up among the
        // 8-byte integers.
        overload.signature.result = Type::Of(accessor.number == Number::Float ? Kind::Double
                                             : accessor.width < 8             ? Kind::Integer
                                             : accessor.number == Number::Signed ? Kind::Int64
                                                                                 : Kind::UInt64);
        overload.reach = Reach::BlockAccessor;
        // The index into kAccessors, from which the width and the reading of the bytes can be
        // found again.
        overload.accessor = static_cast<int>(i);
        MethodNamed(klass, accessor.name, false).overloads.push_back(std::move(overload));
    }
}

void Library::AddLanguageClasses() {
    Add("FolderItem", ClassKind::FolderItem, nullptr);
    Add("BinaryStream", ClassKind::BinaryStream, nullptr);
    Add("Bitwise", ClassKind::Module, nullptr);
    for (const LibraryClass& library_class : LibraryClasses()) Add(library_class.name, library_class.kind, nullptr);
    // Must follow the loop, since of the classes added here the one for colors can only come from
    // LibraryClasses.
    color_ = Of(ClassKind::Color);
}

// Merges both tables into one list with a single entry per name, in the order the names first
// appear.
void Library::AddBuiltins() {
    for (std::span<const BuiltinRow> rows : {BuiltinRows(), LibraryBuiltinRows()})
        for (const BuiltinRow& row : rows) {
            std::string name;
            Overload overload;
            overload.signature = ParseSignature(row.declaration, &name);
            overload.native = row.function;
            // Overloads of one function join it wherever their rows stand.
            int found = FindBuiltin(name);
            // The first row of a name creates the entry and sets its shape; the shape of later
            // rows with that name is not looked at.
            if (found < 0) {
                builtins_.emplace_back();
                builtins_.back().name = name;
                builtins_.back().shape = row.shape;
                found = static_cast<int>(builtins_.size() - 1);
            }
            // The entry is reached by index, which stays valid when the list grows, as a kept
            // reference might not.
            builtins_[static_cast<size_t>(found)].overloads.push_back(std::move(overload));
        }
}

}  // namespace studio::language
