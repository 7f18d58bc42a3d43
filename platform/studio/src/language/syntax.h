// The tree a program parses to. The checker fills in the fields marked "checked": every
// expression's type and what every name, member and call refers to; the compiler reads them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "classes.h"
#include "studio/language.h"
#include "types.h"

namespace studio::language {

struct TypeName {
    std::string name;  // as written; empty when none was written
    bool array = false;
    Position at;
    int dimensions = 1;  // of an array
};

enum class Op {
    Add, Subtract, Multiply, Divide, IntegerDivide, Modulo, Power, Concatenate,
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Is,
    And, Or, Xor, Negate, Not,
};

const char* OpText(Op op);

enum class ExprKind {
    Integer, Double, String, Boolean, Nil,
    Wide,    // an integer literal of 64 bits: the bits in `wide`, Int64 or UInt64 by its type
    Color,   // a &c literal: `integer` holds the colour
    Name,    // a variable, constant, method, built-in or class
    Member,  // object.name
    Call,    // callee(arguments): a call, or an array element
    Unary,
    Binary,
    IsA,     // object IsA class
    New,     // New class[(arguments)]
    Convert, // checked: the value of `left` converted to `type`
};

// What the checker found a name, member or call to be.
enum class Meaning : uint8_t {
    None,
    Variable,     // a variable
    Method,       // the program's method `index`
    Builtin,      // built-in function `index`, the overload in `overload`
    Class,        // a class, before '.'
    Member,       // `member` of an object (or of `klass`, when shared), the overload in `overload`
    Element,      // an element of an array
    ArrayMember,  // Ubound, Append, Insert or Remove of an array (`index`: an ArrayOperation)
    Late,         // a member of an Object, found when it runs
};

enum class ArrayOperation { Ubound, Append, Insert, Remove, Sort, IndexOf, Pop };

// Where a variable lives: register `slot` of its method's frame or of the main program's.
struct VariableRef {
    int slot = -1;
    bool global = false;  // in the main program's frame, reached from a method
    bool by_ref = false;  // a ByRef parameter: the slot holds the caller's variable's address
    bool me = false;      // Me of a method of a class: never Nil, its reference the caller's
};

struct Expr {
    ExprKind kind = ExprKind::Nil;
    Position at;
    int height = 1;  // of the subtree; the parser refuses trees too tall to walk safely

    int32_t integer = 0;
    double number = 0;
    bool boolean = false;
    int64_t wide = 0;    // Wide; a Double literal written as a whole number: its exact value
    bool whole = false;  // a Double literal written as a whole number that fits 64 bits
    std::string text;  // string literal; Name, Member and New: the name; IsA: the class
    Op op = Op::Add;
    std::unique_ptr<Expr> left;   // Unary, Binary, IsA: the operand; Member: the object; Call: the callee
    std::unique_ptr<Expr> right;  // Binary
    std::vector<std::unique_ptr<Expr>> arguments;  // Call, New

    // Checked.
    Type type;
    Meaning meaning = Meaning::None;
    VariableRef variable;
    int index = -1;
    const Member* member = nullptr;
    const Overload* overload = nullptr;
    const Signature* signature = nullptr;  // of the call: its parameters say which are ByRef
    const ClassType* klass = nullptr;      // Class, New, IsA, shared members
    Type operand;                          // Unary, Binary: the type the operation works on
    bool constant = false;                 // a literal that stands for a constant's name
    bool direct = false;                   // Super.Name: the superclass's method, not the object's
};

using ExprPtr = std::unique_ptr<Expr>;

enum class StmtKind {
    Dim, Const, Assign, Call, Print, If, For, ForEach, While, Do, Select, Exit, Continue, Return, Try, Raise, Redim,
};

struct Stmt {
    explicit Stmt(StmtKind kind_, Position at_) : kind(kind_), at(at_) {}
    virtual ~Stmt() = default;
    StmtKind kind;
    Position at;
};

using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct DimVariable {
    std::string name;
    Position at;
    TypeName type;
    std::vector<ExprPtr> bounds;  // Dim a(9, 4) As T: the array's upper bounds
    bool is_new = false;
    std::vector<ExprPtr> new_arguments;
    ExprPtr value;
    VariableRef slot;  // checked
};

struct DimStmt : Stmt {
    explicit DimStmt(Position at_) : Stmt(StmtKind::Dim, at_) {}
    std::vector<DimVariable> variables;
    bool is_static = false;  // Static: the variables keep their values from one call to the next
};

// Redim a(bounds): the array's new upper bounds, its elements kept where they still fit.
struct RedimStmt : Stmt {
    explicit RedimStmt(Position at_) : Stmt(StmtKind::Redim, at_) {}
    ExprPtr array;
    std::vector<ExprPtr> bounds;
};

struct ConstStmt : Stmt {
    explicit ConstStmt(Position at_) : Stmt(StmtKind::Const, at_) {}
    std::string name;
    TypeName type;  // empty when none was written
    ExprPtr value;
    VariableRef slot;  // checked
};

struct AssignStmt : Stmt {
    explicit AssignStmt(Position at_) : Stmt(StmtKind::Assign, at_) {}
    ExprPtr target;  // Name, Member or Call
    ExprPtr value;
};

// A method called as a statement: the callee and its arguments, written with or without
// parentheses.
struct CallStmt : Stmt {
    explicit CallStmt(Position at_) : Stmt(StmtKind::Call, at_) {}
    ExprPtr call;  // a Call, or a Name or Member called without arguments
};

struct PrintStmt : Stmt {
    explicit PrintStmt(Position at_) : Stmt(StmtKind::Print, at_) {}
    ExprPtr value;  // may be null: an empty line
};

struct IfBranch {
    ExprPtr condition;
    Block body;
};

struct IfStmt : Stmt {
    explicit IfStmt(Position at_) : Stmt(StmtKind::If, at_) {}
    std::vector<IfBranch> branches;
    Block otherwise;
};

struct ForStmt : Stmt {
    explicit ForStmt(Position at_) : Stmt(StmtKind::For, at_) {}
    ExprPtr variable;  // a Name
    bool declares = false;
    TypeName type;     // when it declares the variable
    ExprPtr from, to, step;
    bool down = false;
    Block body;
    VariableRef slot;  // checked: the counter
};

struct ForEachStmt : Stmt {
    explicit ForEachStmt(Position at_) : Stmt(StmtKind::ForEach, at_) {}
    ExprPtr variable;
    bool declares = false;
    TypeName type;
    ExprPtr items;
    Block body;
    VariableRef slot;  // checked
};

struct WhileStmt : Stmt {
    explicit WhileStmt(Position at_) : Stmt(StmtKind::While, at_) {}
    ExprPtr condition;
    Block body;
};

enum class LoopTest { None, While, Until };

struct DoStmt : Stmt {
    explicit DoStmt(Position at_) : Stmt(StmtKind::Do, at_) {}
    LoopTest before = LoopTest::None, after = LoopTest::None;
    ExprPtr before_condition, after_condition;
    Block body;
};

struct CaseTest {
    Position at;
    Op comparison = Op::Equal;  // Case Is < x: the operator; plain values compare equal
    ExprPtr value;
    ExprPtr upper;  // Case a To b
};

struct CaseClause {
    std::vector<CaseTest> tests;
    Block body;
    ExprPtr condition;  // checked: the tests as one Boolean over the subject's variable
};

struct SelectStmt : Stmt {
    explicit SelectStmt(Position at_) : Stmt(StmtKind::Select, at_) {}
    ExprPtr subject;
    std::vector<CaseClause> cases;
    bool has_else = false;
    Block otherwise;
    VariableRef subject_slot;  // checked: where the subject is kept while the cases test it
};

// What Exit and Continue leave: the innermost loop of a kind, or the method.
enum class Leave { Loop, For, While, Do, Method };

struct ExitStmt : Stmt {
    explicit ExitStmt(Position at_, StmtKind kind_ = StmtKind::Exit) : Stmt(kind_, at_) {}
    Leave what = Leave::Loop;
};

struct ReturnStmt : Stmt {
    explicit ReturnStmt(Position at_) : Stmt(StmtKind::Return, at_) {}
    ExprPtr value;
};

struct CatchClause {
    Position at;
    std::string variable;  // empty for a bare Catch
    TypeName type;         // empty name: any exception
    Block body;
    VariableRef slot;  // checked
};

struct TryStmt : Stmt {
    explicit TryStmt(Position at_) : Stmt(StmtKind::Try, at_) {}
    Block body;
    std::vector<CatchClause> catches;
    bool has_finally = false;
    Block finally;
};

struct RaiseStmt : Stmt {
    explicit RaiseStmt(Position at_) : Stmt(StmtKind::Raise, at_) {}
    ExprPtr exception;
};

struct Parameter {
    std::string name;
    Position at;
    TypeName type;
    bool by_ref = false;
    bool optional = false;     // Optional: the type's empty value when left out
    bool param_array = false;  // ParamArray: the rest of the arguments, as an array
    ExprPtr default_value;
};

struct Method {
    std::string name;
    Position at;
    bool is_function = false;
    std::vector<Parameter> parameters;
    TypeName result;  // functions
    Block body;
    int owner = -1;   // the class or module it belongs to (an index into Syntax::classes)
    bool shared = false;
    Access access = Access::Public;
    // Checked: the signature, and the types of the variables in the method's frame, Me
    // (for methods of a class that are not shared) and the parameters first.
    Signature signature;
    std::vector<Type> frame;
    bool has_me = false;
};

// A property of a class or a module.
struct PropertyDecl {
    DimVariable variable;
    bool shared = false;
    Access access = Access::Public;
};

struct ConstantDecl {
    std::unique_ptr<ConstStmt> statement;
    Access access = Access::Public;
};

// A value a register of the main program's frame holds before the program starts (a shared
// property, a property of a module, a Static variable), or a field of a new object.
struct GlobalStart {
    int slot = -1;
    Type type;
    Constant value;               // unless an array
    std::vector<int32_t> bounds;  // an array: its upper bounds (none: empty)
};

struct ClassDecl {
    std::string name;
    Position at;
    bool is_module = false;
    TypeName super;  // Inherits; no name when none
    std::vector<PropertyDecl> properties;
    std::vector<ConstantDecl> constants;
    std::vector<size_t> methods;  // indices into Syntax::methods
    // Checked: its ClassType, and the first values of the fields it adds (slot: the field).
    ClassType* type = nullptr;
    std::vector<GlobalStart> fields;
};

struct Syntax {
    std::vector<Method> methods;
    std::vector<ClassDecl> classes;
    Block main;
    std::vector<Type> globals;  // checked: the main program's frame
    // Checked: the classes and modules of the program, and the registers set before it runs.
    std::deque<ClassType> types;
    std::vector<GlobalStart> starts;
};

}  // namespace studio::language
