// The program's own classes and modules, as the checker makes them before it checks any
// method: each a ClassType beside the library's, with its members, the fields of its objects,
// its table of methods (an override takes its superclass's entry), its constructors and its
// destructor. The checker then checks the methods' bodies as it checks every other method.
#pragma once

#include <optional>
#include <string>

#include "syntax.h"

namespace studio::language {

// What making the classes asks of the checker.
class ClassChecks {
public:
    virtual Type ResolveType(const TypeName& name) = 0;
    virtual void Mistake(Position at, std::string message) = 0;
    // The value of an expression that must be known before the program runs, as the type.
    virtual std::optional<Constant> KnownValue(ExprPtr& value, const Type& type, const std::string& what) = 0;
    // The upper bounds of an array declared where the program does not run: known, and of an
    // array that can be made.
    virtual std::vector<int32_t> KnownBounds(std::vector<ExprPtr>& bounds, const std::string& what) = 0;
    // A register of the main program's frame of its own.
    virtual int DeclareGlobal(const Type& type) = 0;
    virtual void CheckSignature(Method& method) = 0;
    // The class whose members the names in what is checked next may be (null: none).
    virtual void Within(const ClassType* type) = 0;

protected:
    ~ClassChecks() = default;
};

// The classes' and modules' names, each a ClassType of the program, and each class's
// superclass; before any type is resolved, so that every declaration can name them.
void DeclareClasses(Syntax& syntax, const Library& library, ClassChecks& checks);

// Their members, superclasses first: constants, properties (fields of the objects, or registers
// of the main frame for shared ones and those of modules, with their first values in
// Syntax::starts or ClassDecl::fields), methods and their signatures.
void BuildClasses(Syntax& syntax, ClassChecks& checks);

// The program's class or module of that name (case-insensitive), or null.
const ClassType* FindProgramClass(const Syntax& syntax, std::string_view name);

}  // namespace studio::language
