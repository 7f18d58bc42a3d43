// The tree a program parses to. The binder fills in the fields marked "bound", the
// interpreter only reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "studio/language.h"

namespace studio::language {

struct TypeName {
    std::string name;  // as written; empty when none was written
    bool array = false;
    Position at;
};

// A type resolved by the binder: what a variable holds and how values convert into it.
// Any: a constant, which keeps the type of its value.
enum class BaseType { Integer, Double, Boolean, String, Ptr, Object, Any };

struct ValueType {
    BaseType base = BaseType::Integer;
    std::string class_name;  // Object: the class as the host spells it; empty for any object
    bool array = false;
    bool by_ref = false;     // a parameter that refers to the caller's variable

    ValueType Element() const { return {base, class_name, false, false}; }
    std::string Name() const;  // as a program writes it
};

enum class Op {
    Add, Subtract, Multiply, Divide, IntegerDivide, Modulo, Power, Concatenate,
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Is,
    And, Or, Xor, Negate, Not,
};

const char* OpText(Op op);

enum class ExprKind {
    Integer, Double, String, Boolean, Nil,
    Name,    // a variable, constant, method, built-in or class
    Member,  // object.name
    Call,    // callee(arguments): a call, or an array element
    Unary,
    Binary,
    IsA,     // object IsA class
    New,     // New class[(arguments)]
};

// What a name refers to; filled in by the binder.
enum class NameKind { Unbound, Local, Global, Method, Builtin, Class };

struct Expr {
    ExprKind kind = ExprKind::Nil;
    Position at;
    int height = 1;  // of the subtree; the parser refuses trees too tall to walk safely

    int32_t integer = 0;
    double number = 0;
    bool boolean = false;
    std::string text;  // string literal; Name, Member and New: the name; IsA: the class
    Op op = Op::Add;
    std::unique_ptr<Expr> left;   // Unary, Binary, IsA: the operand; Member: the object; Call: the callee
    std::unique_ptr<Expr> right;  // Binary
    std::vector<std::unique_ptr<Expr>> arguments;  // Call, New

    // Bound (Name).
    NameKind name_kind = NameKind::Unbound;
    int slot = -1;  // Local, Global: the variable; Method: the method; Builtin: the function
};

using ExprPtr = std::unique_ptr<Expr>;

enum class StmtKind {
    Dim, Const, Assign, Call, Print, If, For, ForEach, While, Do, Select, Exit, Continue, Return, Try, Raise,
};

struct Stmt {
    explicit Stmt(StmtKind kind_, Position at_) : kind(kind_), at(at_) {}
    virtual ~Stmt() = default;
    StmtKind kind;
    Position at;
};

using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

// Where a variable lives, filled in by the binder.
struct Slot {
    bool global = false;
    int index = -1;
};

struct DimVariable {
    std::string name;
    Position at;
    TypeName type;
    ExprPtr size;  // Dim a(size) As T: the array's upper bound
    bool is_new = false;
    std::vector<ExprPtr> new_arguments;
    ExprPtr value;
    Slot slot;  // bound
};

struct DimStmt : Stmt {
    explicit DimStmt(Position at_) : Stmt(StmtKind::Dim, at_) {}
    std::vector<DimVariable> variables;
};

struct ConstStmt : Stmt {
    explicit ConstStmt(Position at_) : Stmt(StmtKind::Const, at_) {}
    std::string name;
    ExprPtr value;
    Slot slot;  // bound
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
    Slot slot;  // bound: the counter
};

struct ForEachStmt : Stmt {
    explicit ForEachStmt(Position at_) : Stmt(StmtKind::ForEach, at_) {}
    ExprPtr variable;
    bool declares = false;
    TypeName type;
    ExprPtr items;
    Block body;
    Slot slot;  // bound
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
};

struct SelectStmt : Stmt {
    explicit SelectStmt(Position at_) : Stmt(StmtKind::Select, at_) {}
    ExprPtr subject;
    std::vector<CaseClause> cases;
    bool has_else = false;
    Block otherwise;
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
    Slot slot;  // bound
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
    ExprPtr default_value;
};

struct Method {
    std::string name;
    Position at;
    bool is_function = false;
    std::vector<Parameter> parameters;
    TypeName result;  // functions
    Block body;
    // Bound: the types of the variables in the method's frame, parameters first.
    std::vector<ValueType> frame;
    ValueType result_type;
};

struct Syntax {
    std::vector<Method> methods;
    Block main;
    std::vector<ValueType> globals;  // bound: the main program's frame
};

}  // namespace studio::language
