/*
 * Turns the declarations of classes and modules into ClassType entries with their members and
 * tables. DeclareClasses must run first: it makes a type for each declaration, links superclasses
 * by name and cuts circles of inheritance. BuildClasses then adds members, field slots,
 * constructors and the table of methods, each superclass before its subclasses because a subclass
 * starts from copies of its tables. Mistakes go to ClassChecks and the work goes on, so one run
 * can report several.
 */
#include "program_classes.h"

#include <functional>

#include "text.h"

namespace studio::language {

namespace {

// The result type plays no part, so two methods that differ only in what they give count as the
// same overload.
bool SameParameters(const Signature& a, const Signature& b) {
    if (a.params.size() != b.params.size() || a.param_array != b.param_array) return false;
    for (size_t i = 0; i < a.params.size(); ++i)
        if (!(a.params[i].type == b.params[i].type) || a.params[i].by_ref != b.params[i].by_ref) return false;
    return true;
}

Member* FindOwn(ClassType& type, std::string_view name) {
    for (Member& member : type.members)
        if (EqualNoCase(member.name, name)) return &member;
    return nullptr;
}

class Builder {
public:
    Builder(Syntax& syntax, ClassChecks& checks) : syntax_(syntax), checks_(checks) {}

    void Run() {
        std::vector<char> done(syntax_.classes.size(), 0);
        // Superclasses first: a class's fields and table of methods begin with its superclass's.
        std::function<void(size_t)> build = [&](size_t index) {
            // Each index is built once. If class 0 inherits from class 2, build(0) builds 2 and
            // then 0, and the loop later passes over 2.
            if (done[index]) return;
            done[index] = 1;
            const ClassType* super = syntax_.classes[index].type->super;
            if (super) build(static_cast<size_t>(super->declaration));
            Build(syntax_.classes[index]);
        };
        for (size_t i = 0; i < syntax_.classes.size(); ++i) build(i);
        checks_.Within(nullptr);
        MarkOverrides();
    }

private:
    // A member's name, unless the class or a superclass already has it.
    bool Fresh(const ClassType& type, const std::string& name, Position at) {
        // Superclasses are complete by now, but of the class itself only the members added so far
        // are seen, so of two with the same name the later one is reported and refused.
        for (const ClassType* klass = &type; klass; klass = klass->super)
            for (const Member& member : klass->members)
                if (EqualNoCase(member.name, name)) {
                    checks_.Mistake(at, klass == &type ? "'" + name + "' is already declared in " + type.name
                                                       : "'" + name + "' is already a member of " + klass->name + ", which " +
                                                             type.name + " inherits from");
                    return false;
                }
        return true;
    }

    void Build(ClassDecl& decl) {
        ClassType& type = *decl.type;
        checks_.Within(&type);
        if (const ClassType* super = type.super) {
            // Copying first keeps the superclass's numbers valid in this class: if it has fields 0
            // and 1, the first field added here gets slot 2, and inherited methods keep their
            // entries. The destructor is the superclass's until AddMethod finds one here.
            type.fields = super->fields;
            type.entries = super->entries;
            type.destructor = super->destructor;
        }
        for (ConstantDecl& constant : decl.constants) AddConstant(type, constant);
        for (PropertyDecl& property : decl.properties) AddProperty(decl, type, property);
        bool constructed = false;
        // The |= calls AddMethod for each method even after a Constructor was found; a || would
        // stop early.
        for (size_t index : decl.methods) constructed |= AddMethod(decl, type, index);
        if (decl.is_module) return;
        if (!constructed && type.super) {
            // A class without a Constructor is made by its superclass's.
            for (Overload overload : type.super->constructors) {
                // Only the result changes, to this class; the function is still the superclass's.
                overload.signature.result = Type::Class(&type);
                type.constructors.push_back(std::move(overload));
            }
        } else if (!constructed) {
            Overload made;
            made.reach = Reach::Program;
            made.signature.result = Type::Class(&type);
            type.constructors.push_back(std::move(made));
        }
    }

    void AddConstant(ClassType& type, ConstantDecl& declared) {
        ConstStmt& constant = *declared.statement;
        Type wanted = constant.type.name.empty() ? Type::Of(Kind::Void) : checks_.ResolveType(constant.type);
        // The value is worked out before Fresh is asked, so its mistakes are reported even when
        // the name is refused.
        std::optional<Constant> value =
            wanted.IsError() ? std::nullopt : checks_.KnownValue(constant.value, wanted, "the value of constant " + constant.name);
        if (!Fresh(type, constant.name, constant.at)) return;
        Member member;
        member.name = constant.name;
        member.kind = MemberKind::Constant;
        member.shared = true;
        // Without a known value the constant is still declared, with the Error type, so its name
        // stays taken.
        member.value = value ? *value : Constant{Type::Of(Kind::Error), 0, 0, {}, 0};
        member.type = member.value.type;
        member.access = declared.access;
        member.owner = &type;
        type.members.push_back(std::move(member));
    }

    void AddProperty(ClassDecl& decl, ClassType& type, PropertyDecl& property) {
        DimVariable& variable = property.variable;
        Type value_type = checks_.ResolveType(variable.type);
        GlobalStart start;
        start.type = value_type;
        start.value.type = value_type;
        if (value_type.array) {
            start.bounds = checks_.KnownBounds(variable.bounds, variable.name);
            if (variable.value) checks_.Mistake(variable.value->at, "an array property takes no '=' value");
        } else if (variable.value && !value_type.IsError()) {
            if (std::optional<Constant> first = checks_.KnownValue(variable.value, value_type, "the first value of " + variable.name))
                start.value = *first;
        }
        // Asked before a slot is given out, so a refused property uses up neither a field nor a
        // global.
        if (!Fresh(type, variable.name, variable.at)) return;
        Member member;
        member.name = variable.name;
        member.kind = MemberKind::Property;
        member.type = value_type;
        member.access = property.access;
        member.owner = &type;
        member.shared = property.shared;
        // A shared property has one slot among the program's globals, so its start goes to
        // syntax_.starts. The others start from decl.fields, which gets only the fields declared
        // in this class, while type.fields holds the inherited ones too.
        if (property.shared) {
            member.reach = Reach::Global;
            member.slot = checks_.DeclareGlobal(value_type);
            start.slot = member.slot;
            syntax_.starts.push_back(std::move(start));
        } else {
            member.reach = Reach::Field;
            member.slot = static_cast<int>(type.fields.size());
            type.fields.push_back(value_type);
            start.slot = member.slot;
            decl.fields.push_back(std::move(start));
        }
        type.members.push_back(std::move(member));
    }

    // Whether it was a Constructor.
    bool AddMethod(ClassDecl& decl, ClassType& type, size_t index) {
        Method& method = syntax_.methods[index];
        checks_.CheckSignature(method);
        Overload overload;
        overload.signature = method.signature;
        overload.reach = Reach::Program;
        overload.function = static_cast<int>(index);
        // Constructors go to type.constructors and never become members, so Fresh and FindOwn do
        // not see them. Returning true keeps Build from adding the superclass's constructors; a
        // refused one returns false.
        if (EqualNoCase(method.name, "Constructor")) {
            if (decl.is_module || method.shared || method.is_function) {
                checks_.Mistake(method.at, decl.is_module ? "a module has no Constructor; it is never made"
                                                          : "a Constructor is a Sub of each object, not shared");
                return false;
            }
            overload.signature.result = Type::Class(&type);
            for (const Overload& made : type.constructors)
                if (SameParameters(made.signature, overload.signature))
                    checks_.Mistake(method.at, type.name + " already has a Constructor with these parameters");
            type.constructors.push_back(std::move(overload));
            return true;
        }
        if (EqualNoCase(method.name, "Destructor")) {
            if (decl.is_module || method.shared || method.is_function || !method.parameters.empty())
                checks_.Mistake(method.at, decl.is_module ? "a module has no Destructor; it is never destroyed"
                                                          : "a Destructor is a Sub of each object and takes no arguments");
            else type.destructor = static_cast<int>(index);
            return false;
        }
        Member* member = FindOwn(type, method.name);
        if (member && (member->kind != MemberKind::Method || member->shared != method.shared)) {
            checks_.Mistake(method.at, "'" + method.name + "' is already declared in " + type.name);
            return false;
        }
        if (!member) {
            // A method may reuse an inherited name only when that is a method too and is shared in
            // the same way; `other` catches one that differs in being shared.
            const Member* inherited = type.super ? type.super->Find(method.name, method.shared) : nullptr;
            const Member* other = type.super ? type.super->Find(method.name, !method.shared) : nullptr;
            if ((inherited && inherited->kind != MemberKind::Method) || other) {
                checks_.Mistake(method.at, "'" + method.name + "' is already a member of " + (inherited ? inherited : other)->owner->name +
                                               ", which " + type.name + " inherits from");
                return false;
            }
            Member made;
            made.name = method.name;
            made.kind = MemberKind::Method;
            made.shared = method.shared;
            made.access = method.access;
            made.owner = &type;
            // The superclass's overloads are this class's too, until it overrides them.
            if (inherited) made.overloads = inherited->overloads;
            type.members.push_back(std::move(made));
            member = &type.members.back();
        }
        // An overload with the same parameters is either this class's own, which makes the new one
        // a duplicate, or one copied from a superclass, which is overridden in place. The owner of
        // its method tells the two apart.
        for (Overload& existing : member->overloads) {
            if (!SameParameters(existing.signature, overload.signature)) continue;
            if (syntax_.methods[static_cast<size_t>(existing.function)].owner == method.owner) {
                checks_.Mistake(method.at, type.name + "." + method.name + " is already declared with these parameters");
                return false;
            }
            if (!(existing.signature.result == overload.signature.result)) {
                checks_.Mistake(method.at, type.name + "." + method.name + " overrides the method of " +
                                               syntax_.classes[static_cast<size_t>(syntax_.methods[static_cast<size_t>(existing.function)].owner)].name +
                                               ", which gives " + Described(existing.signature.result) + "; it must give the same");
                return false;
            }
            // The entry number is kept, so the same place in the table now leads to the new
            // method. With inherited entries {4, 7}, overriding entry 1 by method 9 gives {4, 9}
            // here, while the superclass keeps {4, 7} because this table is a copy.
            overload.entry = existing.entry;
            if (overload.entry >= 0) type.entries[static_cast<size_t>(overload.entry)] = static_cast<int>(index);
            existing = std::move(overload);
            return false;
        }
        if (!method.shared) {
            // New entries go after the inherited ones, so a subclass's table is never shorter than
            // its superclass's, which MarkOverrides relies on when it indexes both.
            overload.entry = static_cast<int>(type.entries.size());
            type.entries.push_back(static_cast<int>(index));
        }
        member->overloads.push_back(std::move(overload));
        return false;
    }

    // An entry is overridden below a class when one of its subclasses runs another method there.
    void MarkOverrides() {
        // The lists are all sized before any is marked: a superclass can come after its subclass
        // in syntax_.classes, and clearing it then would lose its marks.
        for (ClassDecl& decl : syntax_.classes) decl.type->overridden.assign(decl.type->entries.size(), 0);
        for (ClassDecl& decl : syntax_.classes) {
            const ClassType& below = *decl.type;
            // Each class is compared with all its superclasses, not just the nearest. With entries
            // {4} in A, {5} in B under A and {5} in C under B, A's entry 0 is marked and B's is
            // not.
            for (const ClassType* above = below.super; above; above = above->super) {
                auto* type = const_cast<ClassType*>(above);
                for (size_t entry = 0; entry < type->entries.size(); ++entry)
                    if (below.entries[entry] != type->entries[entry]) type->overridden[entry] = 1;
            }
        }
    }

    Syntax& syntax_;
    ClassChecks& checks_;
};

}  // namespace

// Gives the first match in the order of declaration, modules included, so when a name is declared
// twice the earlier type is found.
const ClassType* FindProgramClass(const Syntax& syntax, std::string_view name) {
    for (const ClassType& type : syntax.types)
        if (EqualNoCase(type.name, name)) return &type;
    return nullptr;
}

void DeclareClasses(Syntax& syntax, const Library& library, ClassChecks& checks) {
    for (size_t i = 0; i < syntax.classes.size(); ++i) {
        ClassDecl& decl = syntax.classes[i];
        // The name is looked up before this declaration's own type is added, or it would find
        // itself. A refused name still gets a type, since later steps use decl.type without a
        // test.
        if (library.Find(decl.name))
            checks.Mistake(decl.at, "the host has a class named " + decl.name + "; give yours another name");
        else if (FindProgramClass(syntax, decl.name))
            checks.Mistake(decl.at, "a class or a module named " + decl.name + " is already declared");
        syntax.types.emplace_back();
        ClassType& type = syntax.types.back();
        type.name = decl.name;
        type.kind = decl.is_module ? ClassKind::ProgramModule : ClassKind::ProgramClass;
        type.declaration = static_cast<int>(i);
        if (decl.is_module) type.no_new = decl.name + " is a module: it is never made, its members are reached as " + decl.name + ".Name";
        // Pointers into syntax.types are kept here and in super, so that container must not move
        // its elements as it grows.
        decl.type = &type;
    }
    // A second pass, so that a class can inherit from one declared further down. A refused name
    // leaves super unset, and the class is built as one without a superclass.
    for (ClassDecl& decl : syntax.classes) {
        if (decl.super.name.empty()) continue;
        const ClassType* super = FindProgramClass(syntax, decl.super.name);
        if (!super && library.Find(decl.super.name))
            checks.Mistake(decl.super.at, "inheriting from the host's class " + library.Find(decl.super.name)->name +
                                              " is not offered by this host; a class of the program inherits from another of the program");
        else if (!super)
            checks.Mistake(decl.super.at, "unknown class '" + decl.super.name + "' after Inherits");
        else if (super->kind == ClassKind::ProgramModule)
            checks.Mistake(decl.super.at, super->name + " is a module; a class inherits only from a class");
        else
            decl.type->super = super;
    }
    // A class that inherits from itself, through others or not, inherits from nothing.
    for (ClassDecl& decl : syntax.classes) {
        // Among n classes a chain without a circle has at most n - 1 superclasses, so counting
        // past n proves a circle. With just A and B inheriting from each other, A counts to 3, is
        // reported and cut; B then counts 1 and keeps A. Without the cut, the walks up super in
        // Fresh and MarkOverrides might not end.
        size_t steps = 0;
        for (const ClassType* klass = decl.type->super; klass && steps <= syntax.classes.size(); klass = klass->super) ++steps;
        if (steps > syntax.classes.size()) {
            checks.Mistake(decl.super.at, decl.name + " inherits from itself");
            decl.type->super = nullptr;
        }
    }
}

void BuildClasses(Syntax& syntax, ClassChecks& checks) { Builder(syntax, checks).Run(); }

}  // namespace studio::language
