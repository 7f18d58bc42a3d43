/*
 * Walks a parsed program before it runs, gives its expressions types and meanings, rewrites the
 * tree where a conversion, a literal or a call is needed, and collects mistakes. Check makes one
 * Checker, whose Run declares classes and methods, then takes the main program, then the method
 * bodies, which see the main program's outermost names. Values go through Expect, Coerce and
 * Convert; calls with arguments to match go through Choose. scopes_ holds the names in sight and
 * frame_ the registers being handed out. The Error type marks what was already reported and keeps
 * further mistakes from following.
 */
#include "checker.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "arrays.h"
#include "numbers.h"
#include "program_classes.h"
#include "refusals.h"
#include "text.h"
#include "values.h"

namespace studio::language {

namespace {

// Mistake throws it from any depth and Run catches it, so the tree may be left partly checked when
// it was thrown.
struct Stop {};  // thrown once enough mistakes are recorded

// Edits from one name to the other: letters added, dropped, changed or two swapped.
size_t Distance(std::string_view a, std::string_view b) {
    // d[i][j] is the number of edits between the first i letters of a and the first j of b, so the
    // last cell is the answer. Row 0 and column 0 are the cases where one side is empty and the
    // other's letters are all added.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The three ways to reach the cell: drop a letter of a, add one of b, or change one
            // into the other, which is free when they are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two neighbours swapped count as one edit, not two. For "pirnt" and "print" the cell
            // for three letters on both sides sees "ir" against "ri" and takes d[1][1] + 1 = 1. It
            // looks two letters back, hence the tests for i and j above 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "; did you mean 'x'?" for the nearest of the names, or nothing when none is near.
std::string Suggestion(std::string_view name, const std::vector<std::string>& names) {
    // Both names are compared in lower case, since names in the language differ by more than case.
    std::string key = LowerCopy(name);
    std::string best;
    // Names of up to five letters may be one edit away and longer ones two; more would suggest
    // unrelated names.
    size_t best_distance = key.size() <= 5 ? 1 : 2;
    for (const std::string& candidate : names) {
        size_t distance = Distance(key, LowerCopy(candidate));
        // The same letters are the refused name itself, or the name in a place where it cannot be
        // used, and would be no help.
        if (distance == 0) continue;
        // The distance must be below the name's length, or a one-letter name would match every
        // other one: "x" is one edit from "y". Of equally near names the first stays.
        if (distance <= best_distance && distance < key.size()) {
            if (distance < best_distance || best.empty()) best = candidate;
            best_distance = distance;
        }
    }
    return best.empty() ? "" : "; did you mean '" + best + "'?";
}

// What a name in a scope stands for. A variable uses ref and a constant uses value; type is set
// for both and is Error for a constant whose value was refused.
struct Symbol {
    enum class What { Variable, Constant } what = What::Variable;
    std::string name;
    Type type;
    VariableRef ref;
    Constant value;
};

using Scope = std::unordered_map<std::string, Symbol>;

// How an expression is used decides what is allowed. A Statement may be a call without a value, a
// Callee stands before parentheses and may be a method's name, and an Object stands before a dot
// and may be a class, a module or Super.
enum class Use { Value, Statement, Callee, Object };

// How a call's mistakes are told.
enum class Callee { Program, Builtin, Host };

// Nil counts as a literal, so callers that need a number, a text or a Boolean test for it
// separately.
bool IsLiteral(const Expr& expr) {
    switch (expr.kind) {
    case ExprKind::Integer:
    case ExprKind::Double:
    case ExprKind::Wide:
    case ExprKind::String:
    case ExprKind::Boolean:
    case ExprKind::Color:
    case ExprKind::Nil: return true;
    default: return false;
    }
}

// A Color is left out although it is held as an Integer: it does not take part in number
// conversions.
bool IsNumberLiteral(const Expr& expr) {
    return expr.kind == ExprKind::Integer || expr.kind == ExprKind::Double || expr.kind == ExprKind::Wide;
}

// The value of a literal number in a slot of its kind.
Slot NumberOf(const Expr& literal) {
    // The whole slot is cleared before the member that fits is set, so no unset bits are left
    // beside a smaller one.
    Slot value;
    value.wide = 0;
    if (literal.kind == ExprKind::Double) value.number = literal.number;
    else if (literal.kind == ExprKind::Wide) value.wide = literal.wide;
    else value.integer = literal.integer;
    return value;
}

// The inverse of NumberOf: the value is read from the slot member its kind uses. Integers of 8, 16
// and 32 bits share `integer`, 64-bit ones use `wide`. Double is tested first so that RangeOf is
// asked about integers only.
Constant NumberConstant(const Slot& value, Kind kind) {
    Constant constant;
    constant.type = Type::Of(kind);
    if (kind == Kind::Double) constant.number = value.number;
    else if (RangeOf(kind).bits == 64) constant.wide = value.wide;
    else constant.integer = value.integer;
    return constant;
}

// Expects an expression for which IsLiteral holds. The literal's own type is kept, so a sized
// integer stays one, while Nil gets the plain Nil type even if the expression had been given an
// object type.
Constant ConstantOf(const Expr& literal) {
    Constant value;
    value.type = literal.type;
    switch (literal.kind) {
    case ExprKind::Integer:
    case ExprKind::Color: value.integer = literal.integer; break;
    case ExprKind::Double: value.number = literal.number; break;
    case ExprKind::Wide: value.wide = literal.wide; break;
    case ExprKind::Boolean: value.integer = literal.boolean; break;
    case ExprKind::String: value.text = literal.text; break;
    default: value.type = Type::Of(Kind::Nil); break;
    }
    return value;
}

// Makes the expression the literal of a constant value.
void BecomeLiteral(Expr& expr, const Constant& value) {
    // The children are dropped first, so `value` must not lie inside them. Callers pass a copy or
    // a value kept in a symbol or class member.
    expr.left.reset();
    expr.right.reset();
    expr.arguments.clear();
    expr.meaning = Meaning::None;
    expr.type = value.type;
    // `whole` says that a Double also carries its exact whole number in `wide`. The value written
    // here has no such companion, so the mark must go.
    expr.whole = false;
    switch (value.type.kind) {
    case Kind::Color: expr.kind = ExprKind::Color; expr.integer = value.integer; break;
    case Kind::Double: expr.kind = ExprKind::Double; expr.number = value.number; break;
    case Kind::Boolean: expr.kind = ExprKind::Boolean; expr.boolean = value.integer != 0; break;
    case Kind::String: expr.kind = ExprKind::String; expr.text = value.text; break;
    case Kind::Int64:
    case Kind::UInt64: expr.kind = ExprKind::Wide; expr.wide = value.wide; break;
    // Integers of up to 32 bits share one form. What remains, Nil and the Error of a refused
    // constant, becomes a Nil literal; with the Error type kept in expr.type, the places that use
    // it stay quiet.
    default:
        if (value.type.IsInteger()) {
            expr.kind = ExprKind::Integer;
            expr.integer = value.integer;
        } else {
            expr.kind = ExprKind::Nil;
        }
        break;
    }
}

// Used for defaults, which have no place of their own in the call; they take the position given,
// so messages point at the call.
ExprPtr LiteralExpr(const Constant& value, Position at) {
    auto expr = std::make_unique<Expr>();
    expr->at = at;
    BecomeLiteral(*expr, value);
    return expr;
}

// Stands for the value of a constant that was refused. The name is still declared with it, so
// later uses do not report an unknown name.
Constant ErrorConstant() { return Constant{Type::Of(Kind::Error), 0, 0, {}}; }

// Plural(1, "argument") is "1 argument" and Plural(2, "argument") is "2 arguments".
std::string Plural(size_t count, const char* word) { return std::to_string(count) + " " + word + (count == 1 ? "" : "s"); }

// Also the set of callbacks through which DeclareClasses and BuildClasses resolve types, evaluate
// constants, take registers and report mistakes. That way the members of classes obey the same
// rules as the rest of the program.
class Checker final : public ClassChecks {
public:
    Checker(Syntax& syntax, const Library& library) : syntax_(syntax), library_(library) {}

    // In the order found, which is not the order of the source: the main program is checked before
    // the methods.
    std::vector<Diagnostic> mistakes;

    void Run() {
        try {
            // Class names must be known before anything else, because method names are tested
            // against them and signatures name them as types.
            DeclareClasses(syntax_, library_, *this);
            for (size_t i = 0; i < syntax_.methods.size(); ++i) {
                const Method& method = syntax_.methods[i];
                // Methods of classes and modules are found through their class and not through
                // methods_, so their names may repeat.
                if (method.owner >= 0) continue;
                std::string key = LowerCopy(method.name);
                // The first method of a name keeps it. A refused one is not entered in methods_
                // and cannot be called, but its signature and body are still checked below.
                if (methods_.count(key)) Mistake(method.at, "a method named " + method.name + " is already declared");
                else if (library_.FindBuiltin(method.name) >= 0)
                    Mistake(method.at, method.name + " is a built-in function; give the method another name");
                else if (FindClass(method.name)) Mistake(method.at, method.name + " is the name of a class; give the method another name");
                else methods_[key] = static_cast<int>(i);
            }
            // Signatures are made for every free method before any body is checked, so a call may
            // stand before the declaration of what it calls.
            for (Method& method : syntax_.methods)
                if (method.owner < 0) CheckSignature(method);
            // The main program first, so that methods see every variable it declares at its
            // outermost level, wherever the declaration stands.
            frame_ = &syntax_.globals;
            in_main_ = true;
            scopes_.emplace_back();
            // Args is declared before the classes and the main program take registers, since the
            // run expects the arguments in the first slot of this frame.
            Declare(Position{1, 1}, "Args", Type::ArrayOf(Type::Of(Kind::String)));
            // The classes' members next: they live in the main program's frame when shared.
            BuildClasses(syntax_, *this);
            // BuildClasses moves class_ through Within while it works on a class; the main program
            // belongs to none.
            class_ = nullptr;
            CheckBlock(syntax_.main);
            // The scopes of inner blocks are gone by now, so what is kept for the methods is the
            // outermost level, with the registers it refers to in syntax_.globals.
            globals_ = std::move(scopes_.front());
            scopes_.clear();
            for (Method& method : syntax_.methods) CheckMethod(method);
        } catch (const Stop&) {
        }
    }

    // What making the program's classes asks.

    void Mistake(Position at, std::string message) override {
        Diagnostic mistake;
        mistake.at = at;
        mistake.message = std::move(message);
        mistakes.push_back(std::move(mistake));
        // The mistake that reaches the limit is recorded and then the whole check stops, so code
        // after a call of Mistake may not run.
        if (mistakes.size() >= kMaxMistakes) throw Stop{};
    }

    // Checks the expression, folds it where its operands are literals and gives its value; nullopt
    // means that a mistake was already reported. `value` is a reference to the pointer because a
    // conversion may put another node in its place.
    std::optional<Constant> KnownValue(ExprPtr& value, const Type& type, const std::string& what) override {
        Check(*value);
        if (value->type.IsError()) return std::nullopt;
        // A type of kind Void means that none was declared, and the value keeps its own. Nil is
        // then refused, since it says nothing about a type; with a declared type that takes Nil it
        // passes.
        if (type.kind != Kind::Void && !Coerce(value, type, what)) return std::nullopt;
        if (!IsLiteral(*value) || (value->kind == ExprKind::Nil && type.kind == Kind::Void)) {
            Mistake(value->at, what + " must be known before the program runs: a number, a text or a Boolean");
            return std::nullopt;
        }
        return ConstantOf(*value);
    }

    // The upper bounds of an array whose size must be known early. -1 is an empty dimension and
    // also stands in for a bound that was refused, so the result has one entry for each bound.
    std::vector<int32_t> KnownBounds(std::vector<ExprPtr>& bounds, const std::string& what) override {
        std::vector<int32_t> uppers;
        int64_t elements = 1;
        for (ExprPtr& bound : bounds) {
            std::optional<Constant> upper = KnownValue(bound, Type::Of(Kind::Integer), "an upper bound of " + what);
            int32_t value = upper ? upper->integer : -1;
            if (value < -1) {
                Mistake(bound->at, "an upper bound of " + what + " cannot be " + std::to_string(value));
                value = -1;
            }
            // Bounds are the last index, so a dimension has one element more. Bounds 9 and 4 make
            // 10 * 5 = 50 elements. The product is made in 64 bits because a bound of 2147483647
            // plus one does not fit an Integer.
            elements *= value + int64_t{1};
            if (elements > kMaxArrayElements) {
                Mistake(bound->at, what + " would have more than " + std::to_string(kMaxArrayElements) + " elements");
                // With the product at 0 the dimensions that follow cannot report the same excess
                // again or make the product grow further.
                elements = 0;
            }
            uppers.push_back(value);
        }
        return uppers;
    }

    // Registers are appended and not taken back, so the index returned stays right while more are
    // added.
    int DeclareGlobal(const Type& type) override {
        syntax_.globals.push_back(type);
        return static_cast<int>(syntax_.globals.size() - 1);
    }

    // Names and access are judged from inside this class or module until the next call; null means
    // outside of them.
    void Within(const ClassType* type) override { class_ = type; }

private:
    void Mismatch(Position at, const std::string& what, const Type& wanted, const Type& given) {
        Mistake(at, "type mismatch: " + what + " must be " + Described(wanted) + ", not " + Described(given));
    }

    // Types.

public:
    // Turns a written type into a Type, comparing names without regard to case. Single is a Double
    // here and Byte a UInt8. After an unknown or refused name the result is Error, on purpose
    // without the array part, so that values of it stay quiet.
    Type ResolveType(const TypeName& name) override {
        static const std::pair<const char*, Kind> kScalars[] = {
            {"integer", Kind::Integer}, {"int32", Kind::Integer}, {"double", Kind::Double}, {"single", Kind::Double},
            {"boolean", Kind::Boolean}, {"string", Kind::String}, {"ptr", Kind::Ptr},       {"object", Kind::Object},
            {"int8", Kind::Int8},       {"int16", Kind::Int16},   {"int64", Kind::Int64},   {"uint8", Kind::UInt8},
            {"byte", Kind::UInt8},      {"uint16", Kind::UInt16}, {"uint32", Kind::UInt32}, {"uint64", Kind::UInt64},
            {"color", Kind::Color},     {"variant", Kind::Dynamic}};
        std::string key = LowerCopy(name.name);
        Type type = Type::Of(Kind::Error);
        bool found = false;
        for (const auto& [scalar, kind] : kScalars)
            if (key == scalar) {
                type = Type::Of(kind);
                found = true;
            }
        if (!found) {
            // Names refused with a reason of their own are tested before classes, so that the
            // reason is told and not just "unknown type".
            if (std::optional<std::string> why = RefusedType(name.name)) {
                Mistake(name.at, *why);
                return Type::Of(Kind::Error);
            }
            const ClassType* klass = FindClass(name.name);
            if (!klass) {
                Mistake(name.at, "unknown type '" + name.name + "'");
                return Type::Of(Kind::Error);
            }
            type = Type::Class(klass);
        }
        // The element type is settled first and then wrapped, with the number of dimensions as
        // part of the type.
        if (name.array) type = Type::ArrayOf(type, name.dimensions);
        return type;
    }

private:
    // A class of the program or of the library.
    const ClassType* FindClass(std::string_view name) const {
        // The program's classes come first, so one of them hides a library class with its name.
        if (const ClassType* klass = FindProgramClass(syntax_, name)) return klass;
        return library_.Find(name);
    }

    // The cost of putting a value of one type where another is wanted; -1 when it cannot go.
    static int Fit(const Type& from, const Type& to, bool nil_string = false) {
        // 0 is an exact fit and larger costs are less wanted; Choose adds them up to rank
        // overloads. An Error on either side fits at no cost, because it was reported before.
        if (from.IsError() || to.IsError()) return 0;
        if (from == to) return 0;
        // Equal types were accepted above, so arrays go nowhere else: an Integer() is no Double(),
        // and neither Nil nor a Variant goes into an array.
        if (from.array || to.array) return -1;
        // A late-bound value goes anywhere, checked when it runs; as text most readily, since
        // every value it can hold is written as Str writes it.
        if (from.kind == Kind::Dynamic) return to.kind == Kind::Void ? -1 : to.Is(Kind::String) ? 3 : 4;
        // Reached after arrays and Variants have been dealt with, so both kinds are plain numbers.
        if (to.IsNumber() && from.IsNumber()) return NumberFit(from.kind, to.kind);
        switch (to.kind) {
        case Kind::Integer: return from.kind == Kind::Color ? 2 : -1;
        // A colour and its Integer are the same 32 bits, as the host converts them.
        case Kind::Color: return from.kind == Kind::Integer ? 2 : -1;
        // A Variant takes any value, last of all overloads.
        case Kind::Dynamic: return from.kind == Kind::Nil ? 1 : 5;
        // Nil goes into a String only where the caller allows it, as for members of the host.
        case Kind::String: return from.kind == Kind::Nil && nil_string ? 1 : -1;
        // A Ptr takes Nil or a MemoryBlock; no other class goes into it.
        case Kind::Ptr:
            if (from.kind == Kind::Nil) return 1;
            return from.kind == Kind::Object && from.klass && from.klass->kind == ClassKind::MemoryBlock ? 1 : -1;
        // Going into a named superclass costs 1 and into plain Object 2, so the overload that
        // names a class wins. The distance between the classes does not count: for an object whose
        // class inherits B, which inherits A, overloads taking A and B cost the same and the call
        // is ambiguous.
        case Kind::Object:
            if (from.kind == Kind::Nil) return 1;
            if (from.kind != Kind::Object) return -1;
            if (!to.klass) return 2;
            if (!from.klass) return 3;  // an Object: its class is checked when it runs
            return from.klass->IsA(to.klass) ? 1 : -1;
        default: return -1;
        }
    }

    // The cost of a number of one kind where another is wanted: the nearest kind that holds
    // every value costs least, one that may cut the value most. Integer to Double and back
    // cost what they always did.
    static int NumberFit(Kind from, Kind to) {
        // Examples: an Int8 costs 1 into Integer, 2 into Int64 and 3 into Double; an Integer costs
        // 5 into Int8, which cannot hold all its values; an Int64 costs 4 into Double, worse than
        // a 32-bit kind, because large ones lose digits.
        if (from == to) return 0;
        if (to == Kind::Double) return from == Kind::Integer ? 1 : RangeOf(from).bits <= 32 ? 3 : 4;
        if (from == Kind::Double) return to == Kind::Integer ? 2 : 5;
        if (!HoldsAll(to, from)) return 5;
        return to == Kind::Integer ? 1 : to == Kind::Int64 ? 2 : 3;
    }

    // Puts the checked expression where a value of the type goes, converting it.
    void Convert(ExprPtr& expr, const Type& to) {
        // Makes no judgement of its own: Coerce, Choose or a cast has decided that the value may
        // go there. Where the value is already right the node stays, where it is a literal it is
        // rewritten in place, and otherwise a Convert node is put around it for the run. `expr`
        // may therefore point to another node afterwards.
        const Type& from = expr->type;
        if (from.IsError() || to.IsError() || from == to) return;
        if (expr->kind == ExprKind::Nil) {
            // Into a host member's String, Nil stays Nil: the member is handed a nil string.
            if (!to.Is(Kind::String)) expr->type = to;
            return;
        }
        // A literal number converted now: a whole number written as a Double keeps its exact
        // value in a 64-bit integer.
        if (IsNumberLiteral(*expr) && to.IsNumber()) {
            Slot value = NumberOf(*expr);
            Kind kind = from.kind;
            // Some whole numbers have no exact Double: 9007199254740993 would be read back as
            // 9007199254740992. The exact value in `wide` is converted instead, as an Int64.
            if (expr->kind == ExprKind::Double && expr->whole && to.IsInteger()) {
                value.wide = expr->wide;
                kind = Kind::Int64;
            }
            BecomeLiteral(*expr, NumberConstant(ConvertNumber(value, kind, to.kind), to.kind));
            return;
        }
        // Both literals keep their 32 bits in `integer`, so changing the kind is enough.
        if ((expr->kind == ExprKind::Integer && to.Is(Kind::Color)) || (expr->kind == ExprKind::Color && to.Is(Kind::Integer))) {
            expr->kind = to.Is(Kind::Color) ? ExprKind::Color : ExprKind::Integer;
            expr->type = to;
            return;
        }
        // A class into its superclass or into Object is the same reference.
        if (from.IsObject() && to.IsObject() && from.klass && (!to.klass || from.klass->IsA(to.klass))) return;
        // The new node takes the old one as its left child and is one level higher. expr is moved
        // from before it is assigned again, so the order of these lines matters.
        auto converted = std::make_unique<Expr>();
        converted->kind = ExprKind::Convert;
        converted->at = expr->at;
        converted->type = to;
        converted->height = expr->height + 1;
        converted->left = std::move(expr);
        expr = std::move(converted);
    }

    // Checks a value for a place of the type; `what` names the place in a message.
    bool Expect(ExprPtr& expr, const Type& to, const std::string& what, bool nil_string = false) {
        // For an expression not yet checked. Where the arguments were checked earlier, callers use
        // Coerce directly.
        Check(*expr);
        return Coerce(expr, to, what, nil_string);
    }

    // Reports why a value cannot go to a place, or converts it. Returns true for an Error type
    // too, since Fit lets it pass, so callers that need a real value look at the type themselves.
    // After false the expression is unchanged.
    bool Coerce(ExprPtr& expr, const Type& to, const std::string& what, bool nil_string = false) {
        // A call without a value is told apart first, because a message about its type would name
        // a type the programmer did not write.
        if (expr->type.kind == Kind::Void) {
            Mistake(expr->at, what + " must be " + Described(to) + ", but this call gives no value");
            return false;
        }
        if (Fit(expr->type, to, nil_string) < 0) {
            // Nil gets messages of its own: into a number or Boolean it cannot go, and for a
            // String the message points to the empty text.
            if (expr->type.kind == Kind::Nil && !to.IsManaged())
                Mistake(expr->at, "type mismatch: " + what + " must be " + Described(to) + "; Nil goes only into objects");
            else if (expr->type.kind == Kind::Nil && to.Is(Kind::String))
                Mistake(expr->at, "type mismatch: " + what + " must be a String; Nil goes only into objects, use \"\"");
            else Mismatch(expr->at, what, to, expr->type);
            return false;
        }
        Convert(expr, to);
        return true;
    }

    // Names.

    // A variable of the block, in a new register of the frame unless `where` says where it is.
    VariableRef Declare(Position at, const std::string& name, const Type& type, bool by_ref = false,
                        std::optional<VariableRef> where = std::nullopt) {
        // Only the innermost scope is searched for a duplicate, so a block may reuse the name of
        // an outer variable. The name of a free method is refused at any level.
        std::string key = LowerCopy(name);
        Scope& scope = scopes_.back();
        if (scope.count(key)) Mistake(at, "'" + name + "' is already declared here");
        else if (methods_.count(key)) Mistake(at, "'" + name + "' is the name of a method");
        // The register's number is the frame's size before it grows, so it has to be read before
        // the type is pushed.
        VariableRef ref{static_cast<int>(frame_->size()), false, by_ref};
        // A variable that lives elsewhere, as a Static does, takes no register of the current
        // frame.
        if (where) ref = *where;
        else frame_->push_back(type);
        Symbol symbol;
        symbol.name = name;
        symbol.type = type;
        symbol.ref = ref;
        // emplace keeps an entry that is there already, so after a duplicate the name still means
        // its first declaration.
        scope.emplace(key, std::move(symbol));
        return ref;
    }

    // A register without a name: the program cannot refer to it, and it cannot clash with a
    // variable.
    VariableRef DeclareHidden(const Type& type) {
        VariableRef ref{static_cast<int>(frame_->size()), false, false};
        frame_->push_back(type);
        return ref;
    }

    // Takes no register: CheckName puts a copy of the value into the tree wherever the name is
    // used.
    void DeclareConstant(Position at, const std::string& name, const Constant& value) {
        std::string key = LowerCopy(name);
        Scope& scope = scopes_.back();
        if (scope.count(key)) Mistake(at, "'" + name + "' is already declared here");
        else if (methods_.count(key)) Mistake(at, "'" + name + "' is the name of a method");
        Symbol symbol;
        symbol.what = Symbol::What::Constant;
        symbol.name = name;
        symbol.type = value.type;
        symbol.value = value;
        scope.emplace(key, std::move(symbol));
    }

    // The symbol of that name, a variable of the main program's reached from a method marked
    // global.
    std::optional<Symbol> FindSymbol(std::string_view name) const {
        // Looks from the innermost scope outwards, so inner names win. Nothing is returned for a
        // member of the current class, which leaves the name to OwnMember.
        std::string key = LowerCopy(name);
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
            auto found = scope->find(key);
            if (found != scope->end()) return found->second;
        }
        // A class's members hide the main program's variables from its methods.
        if (class_ && (class_->Find(name, false) || class_->Find(name, true))) return std::nullopt;
        if (!in_main_) {
            auto found = globals_.find(key);
            if (found != globals_.end()) {
                Symbol symbol = found->second;
                // The mark goes on the copy that is returned. globals_ keeps its entries as the
                // main program made them.
                symbol.ref.global = true;
                return symbol;
            }
        }
        return std::nullopt;
    }

    // Candidates for a suggestion, so order and repeats do no harm. The main program's variables
    // are added only inside methods, since in the main program they are in scopes_ already.
    std::vector<std::string> VisibleNames() const {
        std::vector<std::string> names;
        for (const Scope& scope : scopes_)
            for (const auto& [key, symbol] : scope) names.push_back(symbol.name);
        if (!in_main_)
            for (const auto& [key, symbol] : globals_) names.push_back(symbol.name);
        for (const Method& method : syntax_.methods) names.push_back(method.name);
        for (const Builtin& builtin : library_.builtins()) names.push_back(builtin.name);
        return names;
    }

    // The pointer goes into syntax_.methods, and CheckCall works out the method's index from it,
    // so that vector must not grow while bodies are checked.
    const Method* MethodNamed(std::string_view name) const {
        auto found = methods_.find(LowerCopy(name));
        return found == methods_.end() ? nullptr : &syntax_.methods[static_cast<size_t>(found->second)];
    }

    // Methods.

public:
    // Builds the signature calls are matched against. Exactly one Param is added for each declared
    // parameter, even after a mistake, because CheckMethod pairs the two lists by index.
    void CheckSignature(Method& method) override {
        Signature& signature = method.signature;
        bool seen_default = false;
        for (size_t i = 0; i < method.parameters.size(); ++i) {
            Parameter& parameter = method.parameters[i];
            Param param;
            param.name = parameter.name;
            param.type = ResolveType(parameter.type);
            param.by_ref = parameter.by_ref;
            if (parameter.param_array) {
                // A ParamArray takes whatever arguments are left, so nothing can follow it. It is
                // declared with the element type, and the parameter the method sees is an array of
                // that type.
                if (i + 1 != method.parameters.size() || parameter.by_ref || parameter.optional || parameter.default_value ||
                    parameter.type.array)
                    Mistake(parameter.at, "a ParamArray parameter comes last, of the elements' type, without ByRef or a default");
                else if (!param.type.IsError()) param.type = Type::ArrayOf(param.type);
                signature.param_array = true;
                signature.params.push_back(std::move(param));
                continue;
            }
            if (parameter.optional && !parameter.default_value && !parameter.by_ref) {
                // Left out, an Optional parameter is the empty value of its type.
                seen_default = true;
                // Nil is the default for objects and other managed types, while a String gets an
                // empty text on the next line, as a String is not Nil. Numbers and Booleans get 0.
                param.default_value = Constant{param.type.IsManaged() ? Type::Of(Kind::Nil) : param.type, 0, 0, {}, 0};
                if (param.type.Is(Kind::String)) param.default_value = Constant{param.type, 0, 0, {}, 0};
            } else if (parameter.by_ref && (parameter.default_value || parameter.optional)) {
                // A ByRef parameter needs a variable of the caller's to refer to, and a value
                // filled in by the checker is none.
                Mistake(parameter.at, "a ByRef parameter cannot have a default value");
            } else if (parameter.default_value) {
                seen_default = true;
                std::string what = "the default of " + parameter.name;
                // The default is converted to the parameter's type first, which also folds an
                // expression of literals, and only then tested for being a literal.
                if (Expect(parameter.default_value, param.type, what)) {
                    if (IsLiteral(*parameter.default_value)) param.default_value = ConstantOf(*parameter.default_value);
                    else Mistake(parameter.default_value->at, what + " must be a value known before the program runs");
                }
            } else if (seen_default) {
                // Arguments are matched by position, so a parameter without a default after one
                // with a default could not be reached when the earlier one is left out.
                Mistake(parameter.at, "a parameter without a default value cannot follow one with a default");
            }
            if (seen_default && !param.default_value && !parameter.by_ref && parameter.default_value) {
                // A default that was refused still counts as one, so no second mistake follows.
                param.default_value = Constant{param.type, 0, 0, {}, 0};
            }
            signature.params.push_back(std::move(param));
        }
        if (method.is_function) signature.result = ResolveType(method.result);
    }

private:

    void CheckMethod(Method& method) {
        // Points the checker's state at this method: its own frame, its class if it has one, and a
        // fresh scope. Register 0 is Me when there is an object, then come the parameters in
        // order, then the locals as they are declared.
        frame_ = &method.frame;
        in_main_ = false;
        method_ = &method;
        class_ = method.owner >= 0 ? syntax_.classes[static_cast<size_t>(method.owner)].type : nullptr;
        // A method of each object has the object as Me, in the register before its parameters.
        method.has_me = class_ && !method.shared;
        // Has to be the first register of the frame, because BecomeMe refers to it by the number
        // 0.
        if (method.has_me) frame_->push_back(Type::Class(class_));
        scopes_.emplace_back();
        // The types come from the signature, where a ParamArray is already an array, and not from
        // the parameters as written.
        for (size_t i = 0; i < method.parameters.size(); ++i) {
            const Param& param = method.signature.params[i];
            Declare(method.parameters[i].at, param.name, param.type, param.by_ref);
        }
        CheckBlock(method.body);
        // The next method starts without names, and the main program's variables are reached
        // through globals_.
        scopes_.clear();
        method_ = nullptr;
        class_ = nullptr;
    }

    // Statements.

    void CheckBlock(Block& block) {
        // Opens no scope, so a method's body shares one with its parameters, and a Catch body with
        // its variable: declaring the same name again there is a duplicate.
        for (StmtPtr& statement : block) CheckStatement(*statement);
    }

    // The names of the block end with it, but its registers stay part of the frame and are not
    // used again.
    void CheckScopedBlock(Block& block) {
        scopes_.emplace_back();
        CheckBlock(block);
        scopes_.pop_back();
    }

    // Looks at all the enclosing loops and not only the nearest, so Exit While inside a For that
    // stands in a While is accepted.
    bool InLoop(Leave what) const {
        for (Leave loop : loops_)
            if (what == Leave::Loop || loop == what) return true;
        return false;
    }

    // The loop counts as open only while its body is checked, so its condition and bounds are
    // outside it.
    void CheckLoopBody(Block& body, Leave kind) {
        loops_.push_back(kind);
        CheckScopedBlock(body);
        loops_.pop_back();
    }

    // Numbers do not go into a Boolean, so While 1 is a mistake. A Variant passes and is converted
    // when it runs.
    void CheckCondition(ExprPtr& condition, const char* of) {
        Expect(condition, Type::Of(Kind::Boolean), std::string("the condition of ") + of);
    }

    // Most cases report a mistake and go on with the next statement, so one run finds as many as
    // it can. Declarations add their name even when refused, which keeps later lines from
    // reporting it as unknown.
    void CheckStatement(Stmt& statement) {
        switch (statement.kind) {
        case StmtKind::Dim: return CheckDim(static_cast<DimStmt&>(statement));
        case StmtKind::Const: {
            auto& constant = static_cast<ConstStmt&>(statement);
            Check(*constant.value);
            // Without a declared type the constant takes the type of its value.
            if (!constant.type.name.empty() && !constant.value->type.IsError()) {
                Type type = ResolveType(constant.type);
                if (type.IsError() || !Coerce(constant.value, type, "the value of constant " + constant.name))
                    return DeclareConstant(constant.at, constant.name, ErrorConstant());
            }
            if (constant.value->type.IsError()) return DeclareConstant(constant.at, constant.name, ErrorConstant());
            // The test comes after Coerce and folding, so 2 * 3 is accepted as the literal 6. Nil
            // is a literal but no value for a constant.
            if (!IsLiteral(*constant.value) || constant.value->kind == ExprKind::Nil) {
                Mistake(constant.value->at, "the value of constant " + constant.name +
                                                " must be known before the program runs: a number, a text or a Boolean");
                return DeclareConstant(constant.at, constant.name, ErrorConstant());
            }
            return DeclareConstant(constant.at, constant.name, ConstantOf(*constant.value));
        }
        case StmtKind::Assign: {
            auto& assign = static_cast<AssignStmt&>(statement);
            return CheckAssignment(assign);
        }
        case StmtKind::Call: {
            auto& call = static_cast<CallStmt&>(statement);
            // The name that is called, with or without parentheses.
            Expr& callee = call.call->kind == ExprKind::Call ? *call.call->left : *call.call;
            if (callee.kind == ExprKind::Name) {
                std::optional<Symbol> symbol = FindSymbol(callee.text);
                // Caught before the general check so that the message can speak of a statement. An
                // array with an index is let through here and refused below, once it is known to
                // be an element.
                if (symbol && symbol->what == Symbol::What::Variable && !symbol->type.array) {
                    if (call.call->kind == ExprKind::Call)
                        return Mistake(callee.at, "'" + callee.text + "' is a variable, not a method: assign an element with '='");
                    return Mistake(callee.at, "'" + callee.text + "' is a variable, not a method; a statement cannot be just a value");
                }
                if (symbol && call.call->kind != ExprKind::Call)
                    return Mistake(callee.at, "'" + callee.text + "' is a value, not a method; a statement cannot be just a value");
            }
            // Use::Statement allows a Sub, which has no value, and lets a Function's result be
            // ignored.
            Check(*call.call, Use::Statement);
            if (call.call->kind == ExprKind::Call && call.call->meaning == Meaning::Element)
                Mistake(call.call->at, "an array element is a value; a statement cannot be just a value");
            return;
        }
        case StmtKind::Print: {
            auto& print = static_cast<PrintStmt&>(statement);
            if (!print.value) return;
            Type type = Check(*print.value);
            if (type.IsError()) return;
            // Variants, sized integers and colours are turned into text here, so the run has to
            // print only a String, an Integer, a Double or a Boolean.
            if (type.Is(Kind::Dynamic) || type.IsSized() || type.Is(Kind::Color)) return Convert(print.value, Type::Of(Kind::String));
            if (type.array || !(type.kind == Kind::String || type.IsNumber() || type.kind == Kind::Boolean))
                Mistake(print.value->at, "type mismatch: Print takes a String, a number or a Boolean, not " + Described(type));
            return;
        }
        case StmtKind::If: {
            auto& branches = static_cast<IfStmt&>(statement);
            // Each branch has its own scope, so a name declared in one is unknown in the next
            // condition and in Else.
            for (IfBranch& branch : branches.branches) {
                CheckCondition(branch.condition, "If");
                CheckScopedBlock(branch.body);
            }
            return CheckScopedBlock(branches.otherwise);
        }
        case StmtKind::For: return CheckFor(static_cast<ForStmt&>(statement));
        case StmtKind::ForEach: return CheckForEach(static_cast<ForEachStmt&>(statement));
        case StmtKind::While: {
            auto& loop = static_cast<WhileStmt&>(statement);
            CheckCondition(loop.condition, "While");
            return CheckLoopBody(loop.body, Leave::While);
        }
        case StmtKind::Do: {
            auto& loop = static_cast<DoStmt&>(statement);
            if (loop.before_condition) CheckCondition(loop.before_condition, "Do");
            CheckLoopBody(loop.body, Leave::Do);
            // Checked after the body's scope has closed, so the condition after Loop cannot name
            // variables declared inside the loop.
            if (loop.after_condition) CheckCondition(loop.after_condition, "Loop");
            return;
        }
        case StmtKind::Select: return CheckSelect(static_cast<SelectStmt&>(statement));
        case StmtKind::Exit:
        case StmtKind::Continue: {
            auto& leave = static_cast<ExitStmt&>(statement);
            const char* word = statement.kind == StmtKind::Exit ? "Exit" : "Continue";
            // Leaving a method needs a method around the statement; loops do not matter for it.
            if (leave.what == Leave::Method) {
                if (!method_) Mistake(statement.at, "Exit Sub and Exit Function belong inside a method");
                return;
            }
            // A bare Exit outside loops means leaving the method, and the statement is rewritten
            // to say so. Continue has no such reading, and in the main program both are mistakes.
            if (leave.what == Leave::Loop && loops_.empty()) {
                if (statement.kind == StmtKind::Exit && method_) {
                    leave.what = Leave::Method;
                    return;
                }
                return Mistake(statement.at, std::string(word) + " outside a loop");
            }
            // Here the statement names a kind of loop, or is a bare one inside some loop, which
            // InLoop accepts.
            if (!InLoop(leave.what)) {
                const char* kind = leave.what == Leave::For ? "For" : leave.what == Leave::While ? "While" : "Do";
                Mistake(statement.at, std::string(word) + " " + kind + " outside a " + kind + " loop");
            }
            return;
        }
        case StmtKind::Return: {
            auto& result = static_cast<ReturnStmt&>(statement);
            // A value is allowed in a Function and required there. A bare Return is accepted in a
            // Sub and in the main program.
            if (result.value) {
                if (!method_) return Mistake(statement.at, "Return with a value belongs inside a Function");
                if (!method_->is_function) return Mistake(result.value->at, "Sub " + method_->name + " returns no value");
                // Converts the value to the declared result, so callers can rely on the
                // signature's type.
                Expect(result.value, method_->signature.result, "the result of " + method_->name);
            } else if (method_ && method_->is_function) {
                Mistake(statement.at, "Function " + method_->name + " must return a value");
            }
            return;
        }
        case StmtKind::Try: return CheckTry(static_cast<TryStmt&>(statement));
        case StmtKind::Redim: {
            auto& redim = static_cast<RedimStmt&>(statement);
            Type array = Check(*redim.array);
            // The bounds are checked even when the array is in error, so mistakes inside them are
            // told in the same pass.
            for (ExprPtr& bound : redim.bounds) Expect(bound, Type::Of(Kind::Integer), "the array's upper bound");
            if (array.IsError()) return;
            if (!array.array) return Mistake(redim.array->at, "type mismatch: Redim takes an array, not " + Described(array));
            // The number of dimensions is part of the array's type, so Redim can change the sizes
            // but not how many there are.
            if (redim.bounds.size() != static_cast<size_t>(array.Dimensions()))
                Mistake(redim.at, "Redim of " + Described(array) + " takes " + Plural(static_cast<size_t>(array.Dimensions()), "upper bound") +
                                      ", not " + std::to_string(redim.bounds.size()));
            return;
        }
        case StmtKind::Raise: {
            auto& raise = static_cast<RaiseStmt&>(statement);
            Type type = Check(*raise.exception);
            if (type.IsError()) return;
            // An Object whose class is not known passes, as its class can be told only when it
            // runs. Otherwise the class must be the runtime exception or inherit from it.
            if (type.IsObject() && (!type.klass || type.klass->IsA(library_.runtime_exception()))) return;
            Mistake(raise.exception->at, "type mismatch: Raise takes an exception, not " + Described(type));
            return;
        }
        }
    }

    // Static: a register of the main program's frame that only this block names, given its
    // first value before the program starts.
    void CheckStatic(DimVariable& variable) {
        Type type = ResolveType(variable.type);
        GlobalStart start;
        start.type = type;
        // The value starts as the empty one of its type and is replaced only if a first value is
        // written and accepted.
        start.value.type = type;
        std::string what = "Static " + variable.name;
        if (variable.is_new) Mistake(variable.at, "a Static variable cannot be made with New where it is declared");
        start.bounds = KnownBounds(variable.bounds, what);
        if (variable.value && !type.IsError()) {
            // The first value is stored before the program starts, so it must be a literal by now;
            // KnownValue has reported it otherwise.
            if (type.array) Mistake(variable.value->at, "an array takes no '=' value where it is declared");
            else if (std::optional<Constant> first = KnownValue(variable.value, type, "the first value of " + what)) start.value = *first;
        }
        // The register belongs to the main program's frame even inside a method, so the value
        // survives from one call to the next. The name is declared in the current scope and marked
        // global when the code is a method's.
        start.slot = DeclareGlobal(type);
        variable.slot = Declare(variable.at, variable.name, type, false, VariableRef{start.slot, !in_main_, false, false});
        // The list the run goes through at its start to give Static variables their first values
        // and sizes.
        syntax_.starts.push_back(std::move(start));
    }

    void CheckDim(DimStmt& dim) {
        // The variables are taken one by one, so a later one in the same Dim may use an earlier
        // one in its value.
        for (DimVariable& variable : dim.variables) {
            if (dim.is_static) {
                CheckStatic(variable);
                continue;
            }
            // The value is checked before the name exists: Dim x As Integer = x is a mistake.
            Type type = ResolveType(variable.type);
            for (ExprPtr& bound : variable.bounds) Expect(bound, Type::Of(Kind::Integer), "the array's upper bound");
            if (variable.is_new) {
                // After a mistake the type becomes Error and the variable is still declared, so
                // its uses are not reported as unknown names.
                if (!type.IsError() && type.kind != Kind::Object) {
                    Mistake(variable.type.at, "New makes objects; " + NameOf(type) + " is not a class");
                    type = Type::Of(Kind::Error);
                } else if (!type.IsError() && !type.klass) {
                    Mistake(variable.type.at, "New needs a class, not Object");
                    type = Type::Of(Kind::Error);
                }
                if (!type.IsError()) {
                    // Dim x As New C(1) is rewritten into Dim x As C = New C(1). The arguments are
                    // moved, not copied, so new_arguments is used up here.
                    auto made = std::make_unique<Expr>();
                    made->kind = ExprKind::New;
                    made->at = variable.at;
                    made->text = type.klass->name;
                    made->arguments = std::move(variable.new_arguments);
                    variable.value = std::move(made);
                    Check(*variable.value);
                }
            } else if (variable.value) {
                // With an unknown type there is nothing to convert to, but the value may hold
                // mistakes of its own.
                if (type.IsError()) Check(*variable.value);
                else Expect(variable.value, type, "the value for " + variable.name);
            }
            variable.slot = Declare(variable.at, variable.name, type);
        }
    }

    // The target's shape decides the path: a name, a member after a dot, or something with
    // parentheses. Wherever a target is refused the value is still checked, so its mistakes are
    // told too.
    void CheckAssignment(AssignStmt& assign) {
        Expr& target = *assign.target;
        switch (target.kind) {
        case ExprKind::Name: {
            std::optional<Symbol> symbol = FindSymbol(target.text);
            if (symbol && symbol->what == Symbol::What::Constant) {
                Check(*assign.value);
                return Mistake(target.at, "'" + target.text + "' is a constant and cannot be assigned");
            }
            // A name that is no variable may be a member of the current class, or one a module
            // offers when no method or built-in has the name. OwnMember and ModuleMember turn the
            // target into a member node, so the rest is a member assignment.
            if (!symbol && !IsSelfWord(target.text) &&
                (OwnMember(target) || (!MethodNamed(target.text) && library_.FindBuiltin(target.text) < 0 && ModuleMember(target))))
                return CheckMemberAssignment(assign);
            if (!symbol) {
                Check(*assign.value);
                // The refusals run from the most exact message to the least: a word for the
                // object, then a known name that is no variable, then an unknown name with a
                // suggestion.
                if (IsSelfWord(target.text)) return Mistake(target.at, target.text + " cannot be assigned");
                if (MethodNamed(target.text) || library_.FindBuiltin(target.text) >= 0 || FindClass(target.text))
                    return Mistake(target.at, "'" + target.text + "' is not a variable and cannot be assigned");
                return Mistake(target.at, "unknown name '" + target.text + "'" + Suggestion(target.text, VisibleNames()));
            }
            Check(target);
            if (!target.type.IsError()) Expect(assign.value, target.type, "the value for " + target.text);
            else Check(*assign.value);
            return;
        }
        case ExprKind::Member: return CheckMemberAssignment(assign);
        case ExprKind::Call: return CheckIndexedAssignment(assign);
        default:
            Check(*assign.value);
            Mistake(target.at, "only a variable, a property or an array element can be assigned");
        }
    }

    // Finds out what may be stored at object.member: a property, a member the run resolves, or an
    // assignable method. Use::Object lets the part before the dot be a class or module.
    void CheckMemberAssignment(AssignStmt& assign) {
        Expr& target = *assign.target;
        Type object = Check(*target.left, Use::Object);
        if (object.IsError()) {
            Check(*assign.value);
            return;
        }
        if (target.left->meaning == Meaning::Class) {
            const ClassType* klass = target.left->klass;
            // With a class before the dot only shared members count, and of those only properties
            // kept in the main program's frame can be assigned.
            const Member* member = klass->Find(target.text, true);
            if (member && member->kind == MemberKind::Property && member->reach == Reach::Global) {
                if (!Reachable(*member, target.at)) return;
                // The target becomes a plain global variable and loses its left child. klass and
                // member are still good afterwards, because they point into the class and not into
                // the tree.
                BecomeGlobal(target, member->slot, member->type);
                Expect(assign.value, member->type, "the value for " + klass->name + "." + member->name);
                return;
            }
            Check(*assign.value);
            if (member && member->kind == MemberKind::Constant)
                return Mistake(target.at, klass->name + "." + member->name + " is a constant and cannot be assigned");
            // Distinguishes a member that exists but needs an object from one that does not exist.
            if (!member && klass->Find(target.text, false))
                return Mistake(target.at, klass->name + "." + target.text + " belongs to each object of the class, not to the class");
            return Mistake(target.at, klass->name + "." + target.text + " cannot be assigned");
        }
        // The class is not known before the run, so the name is not looked up. The value keeps its
        // own type, and it is only required to be a value.
        if (IsLate(object)) {
            target.meaning = Meaning::Late;
            target.type = Type::Of(Kind::Dynamic);
            Check(*assign.value);
            if (assign.value->type.kind == Kind::Void) Mistake(assign.value->at, "this call gives no value to assign");
            return;
        }
        const ClassType* klass = ClassOf(object, target);
        if (!klass) {
            Check(*assign.value);
            return;
        }
        const Member* member = klass->Find(target.text, false);
        std::string what = klass->name + "." + target.text;
        if (!member) {
            Check(*assign.value);
            return NoMember(target, klass);
        }
        if (!Reachable(*member, target.at)) return;
        target.meaning = Meaning::Member;
        target.member = member;
        if (member->kind == MemberKind::Property) {
            // Tested before the value is matched against the property's type, so a read-only
            // property is reported once and not also as a mismatch.
            if (member->read_only) {
                Check(*assign.value);
                return Mistake(target.at, what + " is read-only");
            }
            target.type = member->type;
            // Nil is accepted for a String property only when the class is the host's.
            Expect(assign.value, member->type, "the value for " + what, klass->IsHost());
            return;
        }
        // A method can stand as a target when one of its overloads is marked assignable; the first
        // such overload is used, and the value must fit what it returns.
        if (member->kind == MemberKind::Method) {
            for (const Overload& overload : member->overloads)
                if (overload.assignable) {
                    target.overload = &overload;
                    target.type = overload.signature.result;
                    Expect(assign.value, overload.signature.result, "the value for " + what, true);
                    return;
                }
        }
        Check(*assign.value);
        Mistake(target.at, what + " cannot be assigned");
    }

    // Handles a(i) = v, where a is an array, and object.member(i) = v, where the member is an
    // array property or a method that takes an assignment.
    void CheckIndexedAssignment(AssignStmt& assign) {
        Expr& target = *assign.target;
        Expr& callee = *target.left;
        if (callee.kind == ExprKind::Member) {
            Type object = Check(*callee.left, Use::Object);
            // The arguments are checked here once. CheckElement is therefore called with checked
            // set, and Choose expects them checked.
            for (ExprPtr& argument : target.arguments) Check(*argument);
            if (object.IsError()) {
                Check(*assign.value);
                return;
            }
            bool shared = callee.left->meaning == Meaning::Class;
            const Member* member = shared ? callee.left->klass->Find(callee.text, true) : nullptr;
            // Neither a late-bound object, nor a shared member that is not a property, nor a
            // member of an array can be assigned with arguments.
            if (IsLate(object) || (shared && !(member && member->kind == MemberKind::Property)) || object.array) {
                Check(*assign.value);
                return Mistake(target.at, "this cannot be assigned");
            }
            const ClassType* klass = shared ? callee.left->klass : ClassOf(object, callee);
            if (!klass) {
                Check(*assign.value);
                return;
            }
            if (!shared) member = klass->Find(callee.text, false);
            if (!member) {
                Check(*assign.value);
                return NoMember(callee, klass);
            }
            std::string what = klass->name + "." + callee.text;
            if (member->kind == MemberKind::Property && member->type.array) {
                // An element of an array property.
                if (!Reachable(*member, callee.at)) return;
                // A shared property becomes a global variable and a property of an object stays a
                // member node. Either way callee.type is the array type, which CheckElement reads.
                if (member->reach == Reach::Global) {
                    BecomeGlobal(callee, member->slot, member->type);
                } else {
                    callee.meaning = Meaning::Member;
                    callee.member = member;
                    callee.type = member->type;
                }
                target.type = CheckElement(target, true);
                if (target.type.IsError()) return (void)Check(*assign.value);
                Expect(assign.value, target.type, "an element of " + what);
                return;
            }
            // Copied only to learn whether any overload can be assigned. The choice below is made
            // from the member's own list, because the overload's address is kept in the tree and
            // must outlive this function.
            std::vector<Overload> settable;
            for (const Overload& overload : member->overloads)
                if (overload.assign || overload.reach == Reach::BlockAccessor) settable.push_back(overload);
            if (member->kind != MemberKind::Method || settable.empty()) {
                Check(*assign.value);
                return Mistake(target.at, what + " cannot be assigned with arguments");
            }
            const Overload* chosen = Choose(target, target.arguments, member->overloads, what, Callee::Builtin, true);
            if (!chosen) {
                Check(*assign.value);
                return;
            }
            callee.meaning = Meaning::Member;
            callee.member = member;
            target.meaning = Meaning::Member;
            target.member = member;
            target.overload = chosen;
            // The type an assignment stores is the one the overload would return when read, so the
            // value is converted to that.
            target.type = chosen->signature.result;
            Expect(assign.value, chosen->signature.result, "the value for " + what);
            return;
        }
        // An element of an array.
        Check(target);
        if (target.type.IsError()) {
            Check(*assign.value);
            return;
        }
        // A call can also be a method or built-in, whose result is a value and not a place to
        // store into.
        if (target.meaning != Meaning::Element) {
            Check(*assign.value);
            return Mistake(target.at, "only a variable, a property or an array element can be assigned");
        }
        Expect(assign.value, target.type, "an element of " + DescribeExpr(*target.left));
    }

    void CheckFor(ForStmt& loop) {
        auto number = [&](ExprPtr& expr, const char* what) {
            Type type = Check(*expr);
            if (!type.IsError() && !type.IsNumber()) Mismatch(expr->at, what, Type::Of(Kind::Integer), type);
            if (type.kind == Kind::Dynamic) Convert(expr, Type::Of(Kind::Double));
        };
        // The bounds and the step are checked before the loop's scope opens, so a counter declared
        // by the loop is not visible in them.
        number(loop.from, "the first value of For");
        number(loop.to, "the last value of For");
        if (loop.step) number(loop.step, "the Step of For");
        // This scope holds the counter and the body gets one inside it, so a Dim of the same name
        // in the body hides the counter and is no duplicate.
        scopes_.emplace_back();
        Type counter = Type::Of(Kind::Error);
        if (loop.declares) {
            counter = ResolveType(loop.type);
            if (!counter.IsError() && !counter.IsNumber()) {
                Mistake(loop.type.at, "a For loop counts with an Integer or a Double, not " + Described(counter));
                counter = Type::Of(Kind::Error);
            }
            loop.slot = Declare(loop.variable->at, loop.variable->text, counter);
            // The variable's node is filled in by hand, since it was declared here and needs no
            // search.
            loop.variable->meaning = Meaning::Variable;
            loop.variable->variable = loop.slot;
            loop.variable->type = counter;
        } else {
            std::optional<Symbol> symbol = FindSymbol(loop.variable->text);
            if (!symbol) {
                Mistake(loop.variable->at, "unknown name '" + loop.variable->text + "'" +
                                                Suggestion(loop.variable->text, VisibleNames()));
            } else if (symbol->what == Symbol::What::Constant) {
                Mistake(loop.variable->at, "'" + loop.variable->text + "' is a constant and cannot be assigned");
            } else {
                // Checked like any use of the name, which also gives the node its meaning and
                // register.
                Check(*loop.variable);
                counter = symbol->type;
                loop.slot = symbol->ref;
                if (!counter.IsError() && !counter.IsNumber()) {
                    Mistake(loop.variable->at, "a For loop counts with an Integer or a Double; '" + loop.variable->text +
                                                   "' is " + Described(counter));
                    counter = Type::Of(Kind::Error);
                }
            }
        }
        if (counter.Is(Kind::UInt64)) {
            Mistake(loop.variable->at, "a For loop does not count with a UInt64; count with an Int64");
            // An Error counter switches off the conversions below, while the body is still
            // checked.
            counter = Type::Of(Kind::Error);
        }
        // The first value is stored in the counter, so it takes the counter's kind. For an Integer
        // or Double counter the last value and the step keep their own kinds: in For i = 1 To 2.5
        // the limit stays 2.5.
        if (!counter.IsError() && !loop.from->type.IsError() && loop.from->type.IsNumber()) Convert(loop.from, counter);
        // A sized counter's bounds and step are of its kind; the loop counts them in 64 bits.
        if (counter.IsSized()) {
            if (loop.to->type.IsNumber()) Convert(loop.to, counter);
            if (loop.step && loop.step->type.IsNumber()) Convert(loop.step, counter);
        }
        CheckLoopBody(loop.body, Leave::For);
        scopes_.pop_back();
    }

    void CheckForEach(ForEachStmt& loop) {
        Type items = Check(*loop.items);
        if (!items.IsError() && !items.array) {
            Mistake(loop.items->at, "type mismatch: For Each goes over an array, not " + Described(items));
            items = Type::Of(Kind::Error);
        } else if (items.Dimensions() > 1) {
            // An array of several dimensions has no single order of elements that the program
            // could name, so the message points to For with indexes.
            Mistake(loop.items->at, "For Each goes over an array of one dimension, not " + Described(items) + "; count its indexes with For");
            items = Type::Of(Kind::Error);
        }
        scopes_.emplace_back();
        // An Error stays an Error as the element type, so the comparison with the variable below
        // is quiet.
        Type element = items.IsError() ? items : items.Element();
        Type variable = Type::Of(Kind::Error);
        if (loop.declares) {
            variable = ResolveType(loop.type);
            loop.slot = Declare(loop.variable->at, loop.variable->text, variable);
        } else {
            std::optional<Symbol> symbol = FindSymbol(loop.variable->text);
            if (!symbol) Mistake(loop.variable->at, "unknown name '" + loop.variable->text + "'");
            else if (symbol->what == Symbol::What::Constant)
                Mistake(loop.variable->at, "'" + loop.variable->text + "' is a constant and cannot be assigned");
            else {
                variable = symbol->type;
                loop.slot = symbol->ref;
            }
        }
        loop.variable->meaning = Meaning::Variable;
        loop.variable->variable = loop.slot;
        loop.variable->type = variable;
        // The element goes into the variable, so the fit is asked in that direction: an Integer()
        // may be walked with a Double variable. No Convert node is made, as there is no expression
        // to put it around.
        if (Fit(element, variable) < 0)
            Mismatch(loop.variable->at, "the variable of For Each", element, variable);
        // Counts as a For loop, so Exit For and Continue For work in it.
        CheckLoopBody(loop.body, Leave::For);
        scopes_.pop_back();
    }

    // Makes a new node for each comparison, since a node belongs to one parent. It reads the
    // hidden register, so the subject is worked out once however many cases there are. The meaning
    // is already set, and CheckName returns such a node as it is; the text is for messages.
    ExprPtr SubjectName(const SelectStmt& select, const Type& type) const {
        auto name = std::make_unique<Expr>();
        name->kind = ExprKind::Name;
        name->at = select.subject->at;
        name->text = "the subject of Select Case";
        name->meaning = Meaning::Variable;
        name->variable = select.subject_slot;
        name->type = type;
        return name;
    }

    // The operator and its operands are joined but not checked; CheckSelect checks the finished
    // condition as a whole.
    ExprPtr Comparison(Op op, ExprPtr left, ExprPtr right, Position at) {
        auto expr = std::make_unique<Expr>();
        expr->kind = ExprKind::Binary;
        expr->op = op;
        expr->at = at;
        expr->left = std::move(left);
        expr->right = std::move(right);
        expr->height = std::max(expr->left->height, expr->right->height) + 1;
        return expr;
    }

    // Rewrites each Case into an ordinary condition on the stored subject. Case 1, 5 To 9 becomes
    // (s = 1) Or ((s >= 5) And (s <= 9)). The comparisons then follow the same type rules and
    // conversions as those written in an If.
    void CheckSelect(SelectStmt& select) {
        Type subject = Check(*select.subject);
        select.subject_slot = DeclareHidden(subject);
        for (CaseClause& clause : select.cases) {
            ExprPtr condition;
            for (CaseTest& test : clause.tests) {
                ExprPtr one;
                if (test.upper) {
                    ExprPtr low = Comparison(Op::GreaterEqual, SubjectName(select, subject), std::move(test.value), test.at);
                    ExprPtr high = Comparison(Op::LessEqual, SubjectName(select, subject), std::move(test.upper), test.at);
                    one = Comparison(Op::And, std::move(low), std::move(high), test.at);
                } else {
                    one = Comparison(test.comparison, SubjectName(select, subject), std::move(test.value), test.at);
                }
                // Joined from left to right, so the tests keep the order in which they were
                // written.
                condition = condition ? Comparison(Op::Or, std::move(condition), std::move(one), test.at) : std::move(one);
            }
            if (subject.IsError()) {
                // The cases are still checked for what they name.
                CheckCaseValues(*condition);
            } else {
                Check(*condition);
            }
            clause.condition = std::move(condition);
            CheckScopedBlock(clause.body);
        }
        CheckScopedBlock(select.otherwise);
    }

    // Used when the subject's type is unknown. It goes down through the And and Or nodes made by
    // CheckSelect to the comparisons, and checks only their right sides, since the left ones are
    // the subject.
    void CheckCaseValues(Expr& condition) {
        if (condition.kind == ExprKind::Binary && (condition.op == Op::And || condition.op == Op::Or)) {
            CheckCaseValues(*condition.left);
            CheckCaseValues(*condition.right);
        } else if (condition.right) {
            Check(*condition.right);
        }
        // Marks the nodes as in error without reporting anything.
        condition.type = Type::Of(Kind::Error);
    }

    void CheckTry(TryStmt& attempt) {
        CheckScopedBlock(attempt.body);
        for (CatchClause& clause : attempt.catches) {
            // One scope holds the exception variable and the clause's body, so the variable is
            // gone after the clause.
            scopes_.emplace_back();
            if (!clause.variable.empty()) {
                // Without a class the clause catches the base of all exceptions, and its variable
                // has that type.
                Type type = Type::Class(library_.runtime_exception());
                if (!clause.type.name.empty()) {
                    type = ResolveType(clause.type);
                    // Object without a class is refused here, unlike in Raise, because a Catch has
                    // to name which exceptions it takes.
                    if (!type.IsError() && (!type.IsObject() || !type.klass || !type.klass->IsA(library_.runtime_exception()))) {
                        Mistake(clause.type.at, "Catch takes an exception class, not " + NameOf(type));
                        type = Type::Of(Kind::Error);
                    }
                }
                clause.slot = Declare(clause.at, clause.variable, type);
            }
            CheckBlock(clause.body);
            scopes_.pop_back();
        }
        CheckScopedBlock(attempt.finally);
    }

    // Expressions.

    static bool IsLate(const Type& type) {
        // Values whose members are found only when the program runs: a Variant, or an Object
        // without a class.
        return !type.array && ((type.kind == Kind::Object && !type.klass) || type.kind == Kind::Dynamic);
    }

    // The class whose members an object of the type has, or null after a mistake.
    const ClassType* ClassOf(const Type& type, const Expr& member) {
        // Objects carry their class; other types may have members through the library. Null means
        // that the mistake was reported, so callers only have to stop.
        if (type.IsObject() && type.klass) return type.klass;
        if (const ClassType* members = library_.MembersOf(type)) return members;
        if (type.kind == Kind::Nil) {
            Mistake(member.at, "Nil has no members");
            return nullptr;
        }
        Mistake(member.at, Described(type) + " has no member named '" + member.text + "'");
        return nullptr;
    }

    void NoMember(const Expr& member, const ClassType* klass) {
        Mistake(member.at, klass->name + " has no member named '" + member.text + "'" + Suggestion(member.text, klass->MemberNames()));
    }

    static std::string DescribeExpr(const Expr& expr) {
        // Gives the source form for messages, without arguments: a.b(3) reads "a.b(...)".
        switch (expr.kind) {
        case ExprKind::Name: return expr.text;
        case ExprKind::Member: return DescribeExpr(*expr.left) + "." + expr.text;
        case ExprKind::Call: return DescribeExpr(*expr.left) + "(...)";
        default: return "the value";
        }
    }

    // CheckKind may turn the node into another kind, so the type it returns is stored afterwards
    // and callers should look at the node again rather than rely on what it was.
    Type Check(Expr& expr, Use use = Use::Value) {
        Type type = CheckKind(expr, use);
        expr.type = type;
        return type;
    }

    Type CheckKind(Expr& expr, Use use) {
        switch (expr.kind) {
        // A literal converted earlier keeps its sized type, so checking it a second time does not
        // turn an Int8 back into an Integer.
        case ExprKind::Integer: return expr.type.IsInteger() ? expr.type : Type::Of(Kind::Integer);
        case ExprKind::Wide: return expr.type.Is(Kind::UInt64) ? expr.type : Type::Of(Kind::Int64);
        case ExprKind::Double: return Type::Of(Kind::Double);
        case ExprKind::String: return Type::Of(Kind::String);
        case ExprKind::Boolean: return Type::Of(Kind::Boolean);
        case ExprKind::Color: return Type::Of(Kind::Color);
        case ExprKind::Nil: return Type::Of(Kind::Nil);
        case ExprKind::Name: return CheckName(expr, use);
        case ExprKind::Member: return CheckMember(expr, use);
        case ExprKind::Call: return CheckCall(expr, use);
        case ExprKind::Unary: return CheckUnary(expr);
        case ExprKind::Binary: return CheckBinary(expr);
        // Both sides are looked at before giving up, so an unknown class and a mistake in the
        // object are both found. Nil is accepted as the object, while a Variant is refused.
        case ExprKind::IsA: {
            Type object = Check(*expr.left);
            const ClassType* klass = FindClass(expr.text);
            if (!klass) {
                Mistake(expr.at, "unknown class '" + expr.text + "' after IsA");
                return Type::Of(Kind::Error);
            }
            expr.klass = klass;
            if (!object.IsError() && !(object.IsObject() || object.kind == Kind::Nil)) {
                Mistake(expr.left->at, "type mismatch: IsA tests an object, not " + Described(object));
                return Type::Of(Kind::Error);
            }
            return Type::Of(Kind::Boolean);
        }
        case ExprKind::New: return CheckNew(expr);
        // Made by Convert with its type already set, around a value that was checked.
        case ExprKind::Convert: return expr.type;
        }
        return Type::Of(Kind::Error);
    }

    // Me: register 0 of a method of each object.
    static void BecomeMe(Expr& expr, const ClassType* klass) {
        expr.kind = ExprKind::Name;
        expr.meaning = Meaning::Variable;
        // The last flag marks the register as Me; CheckMemberCall uses it to recognise
        // Me.Constructor and Super.Constructor.
        expr.variable = VariableRef{0, false, false, true};
        expr.type = Type::Class(klass);
    }

    // A register of the main program's frame, reached as a variable: a shared property, or a
    // module's.
    void BecomeGlobal(Expr& expr, int slot, const Type& type) {
        // Clears the object before the dot and the arguments, so nothing that was written there is
        // evaluated. The register counts as global only when seen from a method; the main program
        // finds it in its own frame.
        expr.kind = ExprKind::Name;
        expr.left.reset();
        expr.arguments.clear();
        expr.meaning = Meaning::Variable;
        expr.variable = VariableRef{slot, !in_main_, false, false};
        expr.type = type;
    }

    // These words are tested before variables, so a variable with such a name could not be
    // reached.
    static bool IsSelfWord(std::string_view name) {
        return EqualNoCase(name, "Me") || EqualNoCase(name, "Self") || EqualNoCase(name, "Super");
    }

    // Me, Self and Super: the object a method of a class runs for, Super as its superclass.
    Type CheckSelf(Expr& expr, Use use) {
        bool super = EqualNoCase(expr.text, "Super");
        // In the main program there is no method, and in a shared method there is no object; the
        // message tells which.
        if (!method_ || !method_->has_me) {
            std::string why = method_ && method_->shared ? "a shared method has no object" : "it belongs inside a method of a class";
            Mistake(expr.at, "there is no " + expr.text + " here: " + why);
            return Type::Of(Kind::Error);
        }
        if (!super) {
            BecomeMe(expr, class_);
            return expr.type;
        }
        if (!class_->super) {
            Mistake(expr.at, class_->name + " inherits from no class, so it has no Super");
            return Type::Of(Kind::Error);
        }
        // Super is no value that could be stored or passed; it exists only to pick the
        // superclass's member.
        if (use != Use::Object) {
            Mistake(expr.at, "Super stands before a member of the superclass, as in Super.Constructor");
            return Type::Of(Kind::Error);
        }
        // The same register as Me, seen as the superclass, so members are looked up from there.
        // `direct` is copied to the call by CheckMemberCall and sets a call through Super apart
        // from one through Me.
        BecomeMe(expr, class_->super);
        expr.direct = true;
        return expr.type;
    }

    // A name that is a member of the class or module the method belongs to: made that member of
    // Me, or of the class or module when shared.
    bool OwnMember(Expr& name) {
        if (!class_) return false;
        bool instance = class_->Find(name.text, false) != nullptr;
        if (!instance && !class_->Find(name.text, true)) return false;
        // Reported here, but the name is still made a member, so that it is not reported a second
        // time as unknown.
        if (instance && !(method_ && method_->has_me))
            Mistake(name.at, "'" + name.text + "' belongs to each object of " + class_->name + "; " +
                                 (method_ ? "a shared method has no object" : "write the value itself"));
        MakeMemberOf(name, class_, instance);
        return true;
    }

    // A name that one module has as a member other modules reach without its name.
    bool ModuleMember(Expr& name) {
        const ClassType* found = nullptr;
        for (const ClassType& type : syntax_.types) {
            if (type.kind != ClassKind::ProgramModule || &type == class_) continue;
            const Member* member = type.Find(name.text, true);
            if (!member || member->access != Access::Public) continue;
            // Two modules offer the name, so it must be written with one of theirs. The first one
            // found is used from here on, to let the check go on.
            if (found) {
                Mistake(name.at, "'" + name.text + "' is a member of the modules " + found->name + " and " + type.name + "; write " +
                                     found->name + "." + name.text + " or " + type.name + "." + name.text);
                break;
            }
            found = &type;
        }
        if (!found) return false;
        MakeMemberOf(name, found, false);
        return true;
    }

    // name becomes object.name in place: the text stays as the member's name, and a new node for
    // Me or for the class goes before it. The tree is one level higher afterwards.
    void MakeMemberOf(Expr& name, const ClassType* klass, bool of_me) {
        auto object = std::make_unique<Expr>();
        object->at = name.at;
        object->kind = ExprKind::Name;
        if (of_me) {
            BecomeMe(*object, klass);
        } else {
            object->meaning = Meaning::Class;
            object->klass = klass;
            object->text = klass->name;
        }
        name.left = std::move(object);
        name.kind = ExprKind::Member;
        name.height += 1;
    }

    // Whether the code checked now may reach the member of a class or module of the program.
    bool Reachable(const Member& member, Position at) {
        // Members without an owner come from the library and may be reached from anywhere.
        return !member.owner || Reachable(member.access, member.owner, member.owner->name + "." + member.name, at);
    }
    bool Reachable(Access access, const ClassType* owner, const std::string& what, Position at) {
        if (access == Access::Public) return true;
        bool is_module = owner->kind == ClassKind::ProgramModule;
        if (access == Access::Protected && is_module) return true;  // written with the module's name
        // A private member, or one of a module, needs the very class or module that declares it. A
        // protected member of a class may also be reached from subclasses: with B inheriting A,
        // code in B reaches A's protected members but not its private ones.
        bool inside = class_ && (access == Access::Private || is_module ? class_ == owner : class_->IsA(owner));
        if (inside) return true;
        Mistake(at, what + " is " + (access == Access::Private ? "private to " + owner->name
                                                               : "protected: only " + owner->name + " and its subclasses reach it"));
        return false;
    }

    // Tries the meanings of a name in a fixed order: the object words, variables and constants,
    // members of the current class, free methods and built-ins, members of other modules, classes.
    // The first that fits wins, so moving one of these tests changes what existing programs mean.
    Type CheckName(Expr& expr, Use use) {
        if (expr.meaning == Meaning::Variable) return expr.type;  // made by the checker itself
        if (expr.meaning == Meaning::Class) return Type::Of(Kind::Void);
        if (IsSelfWord(expr.text)) return CheckSelf(expr, use);
        if (std::optional<Symbol> symbol = FindSymbol(expr.text)) {
            if (symbol->what == Symbol::What::Constant) {
                // The use of a constant becomes its literal, so folding works through constants.
                // The mark is kept so that CheckByRef can say that a constant was given.
                BecomeLiteral(expr, symbol->value);
                expr.constant = true;
                return expr.type;
            }
            expr.meaning = Meaning::Variable;
            expr.variable = symbol->ref;
            return symbol->type;
        }
        // For a callee CheckCall has already tried the class's members, before it asked for this
        // check.
        if (use != Use::Callee && OwnMember(expr)) return CheckMember(expr, use);
        // Before a '.', a name that is both a built-in and a module (EndOfLine) is the module.
        const bool module_first = use == Use::Object && !MethodNamed(expr.text) && library_.Find(expr.text);
        if (!module_first && (MethodNamed(expr.text) || library_.FindBuiltin(expr.text) >= 0)) {
            // Only says that the name can be called: the meaning stays unset, and CheckCall looks
            // the method or built-in up itself.
            if (use == Use::Callee) return Type::Of(Kind::Void);
            // A method named without arguments is called without them.
            MakeCall(expr);
            return CheckCall(expr, use);
        }
        if (use != Use::Callee && !FindClass(expr.text) && ModuleMember(expr)) return CheckMember(expr, use);
        // A class is no value, so its name is allowed only before a dot. The result is Void, and
        // callers recognise the case by Meaning::Class.
        if (const ClassType* klass = FindClass(expr.text)) {
            if (use != Use::Object) {
                Mistake(expr.at, klass->name + " is a class; use New " + klass->name + " or one of its members");
                return Type::Of(Kind::Error);
            }
            expr.meaning = Meaning::Class;
            expr.klass = klass;
            expr.text = klass->name;
            return Type::Of(Kind::Void);
        }
        Mistake(expr.at, "unknown name '" + expr.text + "'" + Suggestion(expr.text, VisibleNames()));
        return Type::Of(Kind::Error);
    }

    // Turns a name or member into a call of it without arguments.
    static void MakeCall(Expr& expr) {
        auto callee = std::make_unique<Expr>();
        callee->kind = expr.kind;
        callee->at = expr.at;
        callee->text = expr.text;
        callee->left = std::move(expr.left);
        callee->height = expr.height;
        expr.kind = ExprKind::Call;
        expr.left = std::move(callee);
        expr.height += 1;
    }

    // Reads or calls what stands after a dot. Properties and constants are settled here; methods
    // are turned into calls without arguments and go on in CheckCall, which checks the object a
    // second time.
    Type CheckMember(Expr& expr, Use use) {
        Type object = Check(*expr.left, Use::Object);
        if (object.IsError()) return object;
        if (expr.left->meaning == Meaning::Class) {
            const ClassType* klass = expr.left->klass;
            // Before the dot stands a class or module, so only shared members are looked for.
            const Member* member = klass->Find(expr.text, true);
            if (!member) {
                if (klass->Find(expr.text, false))
                    Mistake(expr.at, klass->name + "." + expr.text + " belongs to each object of the class, not to the class");
                else
                    Mistake(expr.at, klass->name + " has no shared member named '" + expr.text + "'" +
                                         Suggestion(expr.text, klass->MemberNames()));
                return Type::Of(Kind::Error);
            }
            if (!Reachable(*member, expr.at)) return Type::Of(Kind::Error);
            if (member->kind == MemberKind::Constant) {
                BecomeLiteral(expr, member->value);
                expr.constant = true;
                return expr.type;
            }
            if (member->kind == MemberKind::Property && member->reach == Reach::Global) {
                BecomeGlobal(expr, member->slot, member->type);
                return expr.type;
            }
            MakeCall(expr);
            return CheckCall(expr, use);
        }
        if (object.array) {
            // Ubound without parentheses is answered here. Other array members are made into
            // calls, so that CheckArrayCall tests their arguments and names.
            if (EqualNoCase(expr.text, "Ubound")) {
                expr.meaning = Meaning::ArrayMember;
                expr.index = static_cast<int>(ArrayOperation::Ubound);
                return Type::Of(Kind::Integer);
            }
            MakeCall(expr);
            return CheckCall(expr, use);
        }
        // As a statement the member must be a call; elsewhere it is a read whose result is a
        // Variant, and the run decides what it finds.
        if (IsLate(object)) {
            if (use == Use::Statement) {
                MakeCall(expr);
                return CheckCall(expr, use);
            }
            expr.meaning = Meaning::Late;
            return Type::Of(Kind::Dynamic);
        }
        const ClassType* klass = ClassOf(object, expr);
        if (!klass) return Type::Of(Kind::Error);
        const Member* member = klass->Find(expr.text, false);
        if (!member) {
            // Through an object a shared constant may be read, since its value is known. Other
            // shared members must be written with the class's name.
            if (const Member* shared = klass->Find(expr.text, true)) {
                if (shared->kind == MemberKind::Constant) {
                    BecomeLiteral(expr, shared->value);
                    expr.constant = true;
                    return expr.type;
                }
                Mistake(expr.at, expr.text + " is a shared member of " + klass->name + "; write " + klass->name + "." + expr.text);
                return Type::Of(Kind::Error);
            }
            NoMember(expr, klass);
            return Type::Of(Kind::Error);
        }
        if (!Reachable(*member, expr.at)) return Type::Of(Kind::Error);
        if (member->kind == MemberKind::Property) {
            expr.meaning = Meaning::Member;
            expr.member = member;
            return member->type;
        }
        MakeCall(expr);
        return CheckCall(expr, use);
    }

    // Parentheses can mean a method, a built-in, a conversion to a class, a member, or an array
    // element. Which one it is follows from what stands before them.
    Type CheckCall(Expr& call, Use use) {
        Expr& callee = *call.left;
        // Names that are no variable and were not resolved yet: members of the current class
        // first, then a class used as a conversion, then a module's member. A method or built-in
        // of the same name goes before the class and the module.
        if (callee.kind == ExprKind::Name && callee.meaning == Meaning::None && !IsSelfWord(callee.text) &&
            !FindSymbol(callee.text)) {
            if (OwnMember(callee)) return CheckMemberCall(call, use);
            bool named = MethodNamed(callee.text) || library_.FindBuiltin(callee.text) >= 0;
            if (const ClassType* klass = named ? nullptr : FindClass(callee.text)) return CheckClassCast(call, klass);
            if (!named && ModuleMember(callee)) return CheckMemberCall(call, use);
        }
        if (callee.kind == ExprKind::Name) {
            Check(callee, Use::Callee);
            if (callee.type.IsError()) return CheckArgumentsOnly(call);
            // The name turned out to be a value, either a variable or a constant that is now a
            // literal. Parentheses after it can only be an index.
            if (callee.meaning == Meaning::Variable || callee.kind != ExprKind::Name) {
                if (callee.type.array) return CheckElement(call);
                Mistake(callee.at, "'" + callee.text + "' is " + Described(callee.type) + ", not an array or a method");
                return CheckArgumentsOnly(call);
            }
            if (const Method* method = MethodNamed(callee.text)) {
                call.meaning = Meaning::Method;
                // The position in syntax_.methods, worked out from the pointer, is what the tree
                // keeps to name the method.
                call.index = static_cast<int>(method - syntax_.methods.data());
                for (ExprPtr& argument : call.arguments) Check(*argument);
                call.signature = &method->signature;
                if (!ChooseSignature(call, method->signature, method->name)) return Type::Of(Kind::Error);
                // A Sub is allowed as a statement; where a value is needed it is refused here and
                // not as a type mismatch.
                if (use == Use::Value && !method->is_function) {
                    Mistake(callee.at, "Sub " + method->name + " has no value; call it as a statement");
                    return Type::Of(Kind::Error);
                }
                return method->signature.result;
            }
            int builtin = library_.FindBuiltin(callee.text);
            if (builtin >= 0) return CheckBuiltin(call, library_.builtins()[static_cast<size_t>(builtin)], builtin, use);
            Mistake(callee.at, "'" + callee.text + "' cannot be called");
            return CheckArgumentsOnly(call);
        }
        if (callee.kind == ExprKind::Member) return CheckMemberCall(call, use);
        // What stands before the parentheses is itself a call or another expression, as in f()(2),
        // where f returns an array.
        Type type = Check(callee);
        if (type.IsError()) return CheckArgumentsOnly(call);
        if (type.array) return CheckElement(call);
        Mistake(callee.at, "this value cannot be called");
        return CheckArgumentsOnly(call);
    }

    // Class(object): the object as one of that class, checked when it runs unless it is one.
    Type CheckClassCast(Expr& call, const ClassType* klass) {
        if (call.arguments.size() != 1) {
            Mistake(call.at, klass->name + "(…) makes an object of another class into one of " + klass->name + "; it takes one object");
            return CheckArgumentsOnly(call);
        }
        Type object = Check(*call.arguments[0]);
        if (object.IsError()) return object;
        Type to = Type::Class(klass);
        // Two classes of which neither inherits from the other can have no object in common, so
        // that is refused now. Up and down the same line of classes is allowed.
        if (!(object.IsObject() || object.kind == Kind::Nil || object.kind == Kind::Dynamic) ||
            (object.IsObject() && object.klass && !object.klass->IsA(klass) && !klass->IsA(object.klass))) {
            Mistake(call.arguments[0]->at, "type mismatch: " + Described(object) + " cannot be " + WithArticle(klass->name));
            return Type::Of(Kind::Error);
        }
        // The argument is owned by the call, so it is moved out before the call is overwritten
        // with it. The call's own position is put back for messages.
        ExprPtr value = std::move(call.arguments[0]);
        Convert(value, to);
        Position at = call.at;
        call = std::move(*value);
        call.at = at;
        return to;
    }

    // Used when the callee was refused: mistakes inside the arguments are still found, and the
    // Error result keeps the surroundings quiet.
    Type CheckArgumentsOnly(Expr& call) {
        for (ExprPtr& argument : call.arguments) Check(*argument);
        return Type::Of(Kind::Error);
    }

    // `checked`: the indexes were checked already.
    Type CheckElement(Expr& call, bool checked = false) {
        Type array = call.left->type;
        call.meaning = Meaning::Element;
        size_t dimensions = static_cast<size_t>(array.Dimensions());
        if (call.arguments.size() != dimensions) {
            Mistake(call.at, dimensions == 1 ? "an array element takes one index, not " + std::to_string(call.arguments.size())
                                             : "an element of " + Described(array) + " takes " + std::to_string(dimensions) +
                                                   " indexes, not " + std::to_string(call.arguments.size()));
            return checked ? Type::Of(Kind::Error) : CheckArgumentsOnly(call);
        }
        for (ExprPtr& index : call.arguments) {
            if (checked) Coerce(index, Type::Of(Kind::Integer), "the index");
            else Expect(index, Type::Of(Kind::Integer), "the index");
        }
        return array.Element();
    }

    // Matches a built-in by its shape, because not all of them can be described by declared
    // parameter types. The shapes other than Fixed leave Choose out and set call.overload
    // themselves, except Cast, which leaves no call behind.
    Type CheckBuiltin(Expr& call, const Builtin& builtin, int index, Use use) {
        call.meaning = Meaning::Builtin;
        call.index = index;
        // The second argument of a cast names a type. Checked as a value it would be reported as a
        // misused class or an unknown name, so this comes before the arguments are checked.
        if (builtin.shape == Builtin::Shape::Cast) return CheckCast(call, builtin);
        for (ExprPtr& argument : call.arguments) Check(*argument);
        switch (builtin.shape) {
        case Builtin::Shape::Fixed: {
            const Overload* chosen = Choose(call, call.arguments, builtin.overloads, builtin.name, Callee::Builtin);
            if (!chosen) return Type::Of(Kind::Error);
            // Only a use as a value needs a result; as a statement such a call is fine.
            if (use == Use::Value && chosen->signature.result.kind == Kind::Void) {
                Mistake(call.left->at, builtin.name + " has no value");
                return Type::Of(Kind::Error);
            }
            return chosen->signature.result;
        }
        case Builtin::Shape::AnyArray: {
            // Ubound(array [, dimension]): the overloads by their count of arguments.
            size_t most = builtin.overloads.back().signature.params.size();
            if (call.arguments.empty() || call.arguments.size() > most) {
                Mistake(call.at, builtin.name + " takes " + (most == 1 ? "1 argument" : "1 or 2 arguments") + ", not " +
                                     std::to_string(call.arguments.size()));
                return Type::Of(Kind::Error);
            }
            Type items = call.arguments[0]->type;
            // The declared parameter says Integer(), but an array of any element type is accepted.
            if (!items.IsError() && !items.array) {
                Mismatch(call.arguments[0]->at, "argument 1 of " + builtin.name, Type::ArrayOf(Type::Of(Kind::Integer)), items);
                return Type::Of(Kind::Error);
            }
            // One argument takes the first overload and two the second, so the table must list
            // them by their number of parameters.
            const Overload& chosen = builtin.overloads[call.arguments.size() - 1];
            for (size_t i = 1; i < call.arguments.size(); ++i)
                if (!Coerce(call.arguments[i], chosen.signature.params[i].type, "argument " + std::to_string(i + 1) + " of " + builtin.name))
                    return Type::Of(Kind::Error);
            call.overload = &chosen;
            return chosen.signature.result;
        }
        case Builtin::Shape::Numbers: {
            if (call.arguments.size() < 2) {
                Mistake(call.at, builtin.name + " takes 2 or more arguments, not " + std::to_string(call.arguments.size()));
                return Type::Of(Kind::Error);
            }
            bool integers = true, fine = true;
            for (size_t i = 0; i < call.arguments.size(); ++i) {
                const Type& type = call.arguments[i]->type;
                if (type.IsError()) fine = false;
                else if (!type.IsNumber()) {
                    Mismatch(call.arguments[i]->at, "argument " + std::to_string(i + 1) + " of " + builtin.name,
                             Type::Of(Kind::Double), type);
                    fine = false;
                } else if (!HoldsAll(Kind::Integer, type.kind)) integers = false;
            }
            if (!fine) return Type::Of(Kind::Error);
            const Overload& chosen = builtin.overloads[integers ? 0 : 1];
            for (ExprPtr& argument : call.arguments) Convert(argument, chosen.signature.result);
            call.overload = &chosen;
            return chosen.signature.result;
        }
        case Builtin::Shape::Elements: {
            if (call.arguments.empty()) {
                Mistake(call.at, builtin.name + " takes 1 or more arguments, not 0");
                return Type::Of(Kind::Error);
            }
            // The element type starts as the first argument's and is widened by each of the
            // others. Array(1, 2.5) becomes a Double(), and two objects take the nearest class
            // they share. Other types have to be the same throughout.
            Type element = call.arguments[0]->type;
            for (size_t i = 1; i < call.arguments.size() && !element.IsError(); ++i) {
                const Type& type = call.arguments[i]->type;
                if (type.IsError()) element = type;
                else if (element.IsNumber() && type.IsNumber()) {
                    if (element.kind != type.kind)
                        element = Type::Of(element.kind == Kind::Double || type.kind == Kind::Double ? Kind::Double
                                                                                                  : CommonInteger(element.kind, type.kind));
                } else if ((element.IsObject() || element.kind == Kind::Nil) && (type.IsObject() || type.kind == Kind::Nil)) {
                    element = CommonClass(element, type);
                } else if (!(element == type)) {
                    Mistake(call.arguments[i]->at, "type mismatch: the values of Array must be of one type; argument " +
                                                       std::to_string(i + 1) + " is " + Described(type) + ", not " +
                                                       Described(element));
                    return Type::Of(Kind::Error);
                }
            }
            if (element.IsError()) return element;
            // Array(Nil) alone gives no class to go by, so it holds Objects.
            if (element.kind == Kind::Nil) element = Type::Of(Kind::Object);
            if (element.array || element.kind == Kind::Void || element.kind == Kind::Dynamic) {
                Mistake(call.arguments[0]->at, "Array cannot hold " + Described(element));
                return Type::Of(Kind::Error);
            }
            // Done after the common type is final, since an earlier argument may have to be
            // converted because of a later one.
            for (ExprPtr& argument : call.arguments) Convert(argument, element);
            call.overload = &builtin.overloads[0];
            // The result follows the arguments and not the overload's declared Integer(); the
            // built-in reads the element type from here.
            return Type::ArrayOf(element);
        }
        case Builtin::Shape::Cast: break;  // checked before its arguments
        }
        return Type::Of(Kind::Error);
    }

    // CType(value, Type): the call becomes its value converted to the type, as an assignment
    // would convert it; also a number or a Boolean into text, and an object into a subclass of
    // its class, checked when it runs.
    Type CheckCast(Expr& call, const Builtin& builtin) {
        if (call.arguments.size() != 2) {
            Mistake(call.at, builtin.name + " takes 2 arguments, not " + std::to_string(call.arguments.size()));
            return CheckArgumentsOnly(call);
        }
        const Expr& named = *call.arguments[1];
        Type from = Check(*call.arguments[0]);
        // Only a single name can be a type here, which leaves out arrays.
        if (named.kind != ExprKind::Name) {
            Mistake(named.at, "the second argument of " + builtin.name + " names a type, such as Integer or a class");
            return Type::Of(Kind::Error);
        }
        Type to = ResolveType(TypeName{named.text, false, named.at});
        if (from.IsError() || to.IsError()) return Type::Of(Kind::Error);
        ExprPtr& value = call.arguments[0];
        // Two cases go beyond what an assignment allows, since Fit refuses both: an object into a
        // subclass, tested by the run, and a number or Boolean into text.
        const bool downcast = from.IsObject() && to.IsObject() && from.klass && to.klass && to.klass->IsA(from.klass);
        const bool text = to.Is(Kind::String) && (from.IsNumber() || from.Is(Kind::Boolean));
        if (downcast || text) Convert(value, to);
        else if (!Coerce(value, to, "the value of " + builtin.name)) return Type::Of(Kind::Error);
        // The value is moved out before the call that owns it is overwritten. Its type is already
        // the target, or a subclass of it where no conversion was needed.
        ExprPtr converted = std::move(value);
        call = std::move(*converted);
        return call.type;
    }

    // Walks up from a's class until it meets one that b's class is or inherits from. With B and C
    // both inheriting A, the answer for B and C is A. Without a common class, or when a class is
    // unknown, the answer is Object.
    static Type CommonClass(const Type& a, const Type& b) {
        if (a.kind == Kind::Nil) return b;
        if (b.kind == Kind::Nil) return a;
        if (!a.klass || !b.klass) return Type::Of(Kind::Object);
        for (const ClassType* klass = a.klass; klass; klass = klass->super)
            if (b.klass->IsA(klass)) return Type::Class(klass);
        return Type::Of(Kind::Object);
    }

    // Sorts out what stands before the dot, a class, an array, a late-bound value or an object,
    // finds the member there, and then treats it as a property or picks an overload.
    Type CheckMemberCall(Expr& call, Use use) {
        Expr& callee = *call.left;
        Type object = Check(*callee.left, Use::Object);
        if (object.IsError()) return CheckArgumentsOnly(call);
        // The arguments are checked once here, so CheckElement is told so and CheckArrayCall and
        // Choose work with their types.
        for (ExprPtr& argument : call.arguments) Check(*argument);
        const ClassType* klass = nullptr;
        const Member* member = nullptr;
        std::string what;
        if (callee.left->meaning == Meaning::Class) {
            klass = callee.left->klass;
            member = klass->Find(callee.text, true);
            what = klass->name + "." + callee.text;
            if (!member) {
                if (klass->Find(callee.text, false))
                    Mistake(callee.at, what + " belongs to each object of the class, not to the class");
                else
                    Mistake(callee.at, klass->name + " has no shared member named '" + callee.text + "'" +
                                           Suggestion(callee.text, klass->MemberNames()));
                return Type::Of(Kind::Error);
            }
            call.klass = klass;
        } else if (object.array) {
            return CheckArrayCall(call, object, use);
        } else if (IsLate(object)) {
            // Nothing about the name or the number of arguments can be tested before the run; only
            // an argument without a value is refused. As a statement the call has no result.
            call.meaning = Meaning::Late;
            for (ExprPtr& argument : call.arguments)
                if (argument->type.kind == Kind::Void) Mistake(argument->at, "this call gives no value to pass");
            return use == Use::Statement ? Type::Of(Kind::Void) : Type::Of(Kind::Dynamic);
        } else {
            klass = ClassOf(object, callee);
            if (!klass) return Type::Of(Kind::Error);
            // Constructor is looked up apart from other members, and only through Me or Super, as
            // the me flag of the register shows. Through another variable it goes on as an
            // ordinary member name.
            if (EqualNoCase(callee.text, "Constructor") && klass->IsProgram() && callee.left->variable.me)
                return CheckConstructorCall(call, klass);
            member = klass->Find(callee.text, false);
            what = klass->name + "." + callee.text;
            if (!member) {
                if (klass->Find(callee.text, true))
                    Mistake(callee.at, callee.text + " is a shared member of " + klass->name + "; write " + what);
                else
                    NoMember(callee, klass);
                return Type::Of(Kind::Error);
            }
            call.klass = klass;
        }
        if (!Reachable(*member, callee.at)) return Type::Of(Kind::Error);
        callee.meaning = Meaning::Member;
        callee.member = member;
        call.meaning = Meaning::Member;
        call.member = member;
        // Parentheses after a property are an index when it is an array. For a shared property the
        // callee has to become a global variable first, since the element is read from it.
        if (member->kind == MemberKind::Property) {
            if (member->reach == Reach::Global) BecomeGlobal(callee, member->slot, member->type);
            else callee.type = member->type;
            // An element of an array property.
            if (member->type.array && !call.arguments.empty()) return CheckElement(call, true);
            if (!call.arguments.empty()) {
                Mistake(callee.at, what + " is a property; it takes no arguments");
                return Type::Of(Kind::Error);
            }
            // Written with empty parentheses: the property itself.
            if (member->reach == Reach::Global) BecomeGlobal(call, member->slot, member->type);
            return member->type;
        }
        if (member->kind == MemberKind::Constant) {
            Mistake(callee.at, what + " is a constant; it takes no arguments");
            return Type::Of(Kind::Error);
        }
        // The first overload speaks for the whole member. The answer decides how messages name the
        // arguments and, for a host method, that Nil may go into a String and that the host fills
        // in its own defaults.
        bool host = !member->overloads.empty() && member->overloads[0].reach == Reach::HostMethod;
        bool program = !member->overloads.empty() && member->overloads[0].reach == Reach::Program;
        const Overload* chosen =
            Choose(call, call.arguments, member->overloads, what, host ? Callee::Host : program ? Callee::Program : Callee::Builtin);
        if (!chosen) return Type::Of(Kind::Error);
        // A call through Super carries its mark over from the object node, so that it is told
        // apart when it runs.
        call.direct = callee.left->direct;
        if (use == Use::Value && chosen->signature.result.kind == Kind::Void) {
            Mistake(callee.at, what + " has no value; call it as a statement");
            return Type::Of(Kind::Error);
        }
        return chosen->signature.result;
    }

    // Me.Constructor(…) and Super.Constructor(…) in a Constructor: another Constructor of the
    // class or of its superclass, for the same object.
    Type CheckConstructorCall(Expr& call, const ClassType* klass) {
        Expr& callee = *call.left;
        // A Constructor works on the object being made, so calling one from elsewhere would run it
        // on an object already finished.
        if (!method_ || !EqualNoCase(method_->name, "Constructor")) {
            Mistake(callee.at, "a Constructor is called only from another Constructor, for the object it makes");
            return Type::Of(Kind::Error);
        }
        // The list is that of the class given, so through Me it is the class's own Constructors
        // and through Super the superclass's.
        const Overload* chosen = Choose(call, call.arguments, klass->constructors, klass->name + ".Constructor", Callee::Program);
        if (!chosen) return Type::Of(Kind::Error);
        // The position of the chosen function is compared with that of the method being checked:
        // the same one would call itself.
        if (chosen->function == static_cast<int>(method_ - syntax_.methods.data())) {
            Mistake(callee.at, "a Constructor that calls itself never ends");
            return Type::Of(Kind::Error);
        }
        callee.meaning = Meaning::Member;
        call.meaning = Meaning::Member;
        call.klass = klass;
        // Set even for Me, because the Constructor was chosen here by its class.
        call.direct = true;
        return Type::Of(Kind::Void);
    }

    // The arguments are checked already, so each branch only counts and coerces them. call.index
    // receives the ArrayOperation the run carries out.
    Type CheckArrayCall(Expr& call, const Type& array, Use use) {
        Expr& callee = *call.left;
        call.meaning = Meaning::ArrayMember;
        Type element = array.Element();
        std::string what = "the array's " + callee.text;
        // Reports a wrong number of arguments and returns false, so callers do not touch arguments
        // that are missing.
        auto count = [&](size_t wanted) {
            if (call.arguments.size() == wanted) return true;
            Mistake(call.at, callee.text + " takes " + Plural(wanted, "argument") + ", not " + std::to_string(call.arguments.size()));
            return false;
        };
        // Comes before the test of dimensions, because it is the one member arrays of several
        // dimensions have.
        if (EqualNoCase(callee.text, "Ubound")) {
            call.index = static_cast<int>(ArrayOperation::Ubound);
            if (!count(0)) return Type::Of(Kind::Error);
            return Type::Of(Kind::Integer);
        }
        if (array.Dimensions() > 1) {
            Mistake(callee.at, Described(array) + " has only Ubound; Redim changes its size");
            return Type::Of(Kind::Error);
        }
        if (EqualNoCase(callee.text, "Sort")) {
            call.index = static_cast<int>(ArrayOperation::Sort);
            if (!count(0)) return Type::Of(Kind::Error);
            // Only numbers and text have an order to sort by here.
            if (!element.IsNumber() && !element.Is(Kind::String)) {
                Mistake(callee.at, "sorting " + Described(array) + " is not offered by this host; arrays of numbers and of text sort");
                return Type::Of(Kind::Error);
            }
            return Type::Of(Kind::Void);
        }
        if (EqualNoCase(callee.text, "IndexOf")) {
            call.index = static_cast<int>(ArrayOperation::IndexOf);
            if (call.arguments.empty() || call.arguments.size() > 2) {
                Mistake(call.at, "IndexOf takes 1 or 2 arguments, not " + std::to_string(call.arguments.size()));
                return Type::Of(Kind::Error);
            }
            // The value looked for is converted to the element type, so an Integer can be looked
            // for in a Double().
            Coerce(call.arguments[0], element, "the value looked for");
            if (call.arguments.size() == 2) Coerce(call.arguments[1], Type::Of(Kind::Integer), "the index to start from");
            return Type::Of(Kind::Integer);
        }
        if (EqualNoCase(callee.text, "Pop")) {
            call.index = static_cast<int>(ArrayOperation::Pop);
            if (!count(0)) return Type::Of(Kind::Error);
            // As a statement the element is dropped and the call has no value, so Pop serves both
            // uses.
            return use == Use::Statement ? Type::Of(Kind::Void) : element;
        }
        if (EqualNoCase(callee.text, "Append")) {
            call.index = static_cast<int>(ArrayOperation::Append);
            // A wrong number of arguments was reported by count, and the result stays Void so that
            // nothing more is said.
            if (count(1)) Coerce(call.arguments[0], element, "the new element");
            return Type::Of(Kind::Void);
        }
        if (EqualNoCase(callee.text, "Insert")) {
            call.index = static_cast<int>(ArrayOperation::Insert);
            if (count(2)) {
                Coerce(call.arguments[0], Type::Of(Kind::Integer), "the index");
                Coerce(call.arguments[1], element, "the new element");
            }
            return Type::Of(Kind::Void);
        }
        if (EqualNoCase(callee.text, "Remove")) {
            call.index = static_cast<int>(ArrayOperation::Remove);
            if (count(1)) Coerce(call.arguments[0], Type::Of(Kind::Integer), "the index");
            return Type::Of(Kind::Void);
        }
        Mistake(callee.at, Described(array) + " has no member named '" + callee.text +
                               "'; arrays have Ubound, Append, Insert, Remove, IndexOf, Pop and Sort");
        return Type::Of(Kind::Error);
    }

    Type CheckNew(Expr& expr) {
        const ClassType* klass = FindClass(expr.text);
        // Checked before the class is looked at, so mistakes in the arguments are told even for an
        // unknown class.
        for (ExprPtr& argument : expr.arguments) Check(*argument);
        if (!klass) {
            Mistake(expr.at, "unknown class '" + expr.text + "' after New");
            return Type::Of(Kind::Error);
        }
        expr.klass = klass;
        expr.text = klass->name;
        // A class without constructors may bring its own reason in no_new, which is told instead
        // of the general message.
        if (klass->constructors.empty()) {
            Mistake(expr.at, klass->no_new.empty() ? "New cannot make " + WithArticle(klass->name) : klass->no_new);
            return Type::Of(Kind::Error);
        }
        const Overload* chosen = Choose(expr, expr.arguments, klass->constructors, "New " + klass->name,
                                        klass->IsProgram() ? Callee::Program : Callee::Builtin);
        if (!chosen) return Type::Of(Kind::Error);
        // A function index means that the Constructor is a method of the program, with an access
        // of its own. Its owner is taken from the method, as it need not be the class named after
        // New.
        if (chosen->function >= 0) {
            const Method& made_by = syntax_.methods[static_cast<size_t>(chosen->function)];
            const ClassType* owner = syntax_.classes[static_cast<size_t>(made_by.owner)].type;
            if (!Reachable(made_by.access, owner, owner->name + ".Constructor", expr.at)) return Type::Of(Kind::Error);
        }
        // Pictures are made 32 bits deep; a depth written out is known now.
        if (klass->kind == ClassKind::Picture && expr.arguments.size() > 2 && expr.arguments[2]->kind == ExprKind::Integer &&
            expr.arguments[2]->integer != 32)
            Mistake(expr.arguments[2]->at, "this host makes pictures 32 bits deep, not " + std::to_string(expr.arguments[2]->integer));
        return Type::Class(klass);
    }

    // Overloads.

    bool ChooseSignature(Expr& call, const Signature& signature, const std::string& name) {
        // Wraps a lone signature so that free methods go through the same matching as overloads.
        // Choose leaves pointers into this local list in the call, so they have to be replaced
        // before returning: overload becomes null and signature the method's own.
        Overload only;
        only.signature = signature;
        std::vector<Overload> overloads{only};
        const Overload* chosen = Choose(call, call.arguments, overloads, name, Callee::Program);
        call.overload = nullptr;
        call.signature = &signature;
        return chosen != nullptr;
    }

    static std::string ArgumentKinds(const std::vector<ExprPtr>& arguments) {
        // The types as a message shows them, such as "(Integer, String)".
        std::string out = "(";
        for (size_t i = 0; i < arguments.size(); ++i) out += (i ? ", " : "") + NameOf(arguments[i]->type);
        return out + ")";
    }

    // Lists the candidates for a message, one to a line. The text after the last dot is the
    // member's own name, which a signature is written with; host members are written from their
    // own declaration.
    std::string Declarations(const std::vector<Overload>& overloads, const std::string& name) const {
        std::string list;
        std::string_view member = name;
        if (size_t dot = member.rfind('.'); dot != std::string_view::npos) member = member.substr(dot + 1);
        for (const Overload& overload : overloads)
            list += "\n  " + (overload.host ? FormatDeclaration(overload.host->declaration) : overload.signature.Text(member));
        return list;
    }

    // The overload the arguments fit best, the arguments converted to its parameters and its
    // defaults added (the host's members add their own); null after a mistake. `assigning`:
    // the call is the target of an assignment, so only overloads that can be assigned count.
    const Overload* Choose(Expr& call, std::vector<ExprPtr>& arguments, const std::vector<Overload>& overloads,
                           const std::string& name, Callee kind, bool assigning = false) {
        // An argument in error was reported, and matching with it would only guess.
        for (const ExprPtr& argument : arguments)
            if (argument->type.IsError()) return nullptr;
        for (const ExprPtr& argument : arguments)
            if (argument->type.kind == Kind::Void) {
                Mistake(argument->at, "this call gives no value to pass");
                return nullptr;
            }
        bool host = kind == Callee::Host;
        // The smallest and largest number of arguments over the candidates, for the message when
        // no count fits. open_ended means that a ParamArray takes more.
        size_t least = SIZE_MAX, most = 0;
        bool open_ended = false;
        const Overload* best = nullptr;
        int best_cost = INT32_MAX;
        bool tie = false;
        std::vector<const Overload*> counted;
        for (const Overload& overload : overloads) {
            // For an assignment the overloads that only read are passed over and do not count
            // towards the message either.
            if (assigning && !overload.assign && overload.reach != Reach::BlockAccessor) continue;
            const Signature& signature = overload.signature;
            least = std::min(least, signature.Required());
            most = std::max(most, signature.params.size());
            open_ended = open_ended || signature.param_array;
            if (arguments.size() < signature.Required() || (arguments.size() > signature.params.size() && !signature.param_array))
                continue;
            // Right by the number of arguments, whatever their types. Whether this list is empty
            // decides between a message about the count and one about types.
            counted.push_back(&overload);
            int cost = 0;
            for (size_t i = 0; i < arguments.size() && cost >= 0; ++i) {
                const Type wanted = ParameterType(signature, arguments, i);
                // An index past the last parameter means that parameter, a ParamArray. The
                // subtraction cannot wrap where it matters, because with no parameters there are
                // no arguments to loop over.
                const Param& param = signature.params[std::min(i, signature.params.size() - 1)];
                // A ByRef parameter needs the very same type, since the method writes back into
                // the caller's variable.
                int fit = param.by_ref ? (arguments[i]->type == param.type ? 0 : -1) : Fit(arguments[i]->type, wanted, host);
                cost = fit < 0 ? -1 : cost + fit;
            }
            if (cost < 0) continue;
            // Strictly cheaper wins and clears an earlier tie; equal cost marks one. For Abs(3)
            // the Integer overload costs 0 and the Double one 1, so the Integer one is taken.
            if (cost < best_cost) {
                best = &overload;
                best_cost = cost;
                tie = false;
            } else if (cost == best_cost) {
                tie = true;
            }
        }
        // A host member skips this message and gets the one below, which lists its declarations.
        if (counted.empty() && !host) {
            std::string wanted = open_ended       ? "at least " + std::to_string(least)
                                 : least == most ? std::to_string(least)
                                                 : std::to_string(least) + " to " + std::to_string(most);
            Mistake(call.at, name + " takes " + wanted + " argument" + (most == 1 && least == most ? "" : "s") + ", not " +
                                 std::to_string(arguments.size()));
            return nullptr;
        }
        if (!best) {
            // With a single candidate the fault lies in particular arguments, so each is reported
            // in its own place. With several, the list of declarations says more.
            if (counted.size() == 1 && overloads.size() == 1 && !host && !assigning) {
                const Signature& signature = counted[0]->signature;
                for (size_t i = 0; i < arguments.size(); ++i) {
                    const Param& param = signature.params[std::min(i, signature.params.size() - 1)];
                    Type wanted = ParameterType(signature, arguments, i);
                    if (param.by_ref) CheckByRef(*arguments[i], param, name);
                    else if (Fit(arguments[i]->type, wanted) < 0) Coerce(arguments[i], wanted, ArgumentWhat(kind, name, i, param));
                }
                return nullptr;
            }
            Mistake(call.at, "no overload of " + name + " takes " + ArgumentKinds(arguments) + "; declared:" + Declarations(overloads, name));
            return nullptr;
        }
        // Two overloads of equal cost are refused instead of taking the first, so the order of
        // declarations does not decide what runs.
        if (tie) {
            Mistake(call.at, "ambiguous call of " + name + " with " + ArgumentKinds(arguments) + "; declared:" + Declarations(overloads, name));
            return nullptr;
        }
        // Arguments are converted only now that the overload is settled; doing it while comparing
        // would change them for overloads that lose.
        const Signature& signature = best->signature;
        for (size_t i = 0; i < arguments.size(); ++i) {
            const Param& param = signature.params[std::min(i, signature.params.size() - 1)];
            if (param.by_ref) {
                CheckByRef(*arguments[i], param, name);
                continue;
            }
            Convert(arguments[i], ParameterType(signature, arguments, i));
        }
        // Comes before the defaults are added, and leaves as many arguments as parameters, so the
        // loop below has nothing to add after a ParamArray.
        if (signature.param_array) GatherRest(call, arguments, signature);
        if (!host)
            for (size_t i = arguments.size(); i < signature.params.size(); ++i) {
                // Only parameters with a default can be missing here, because Required was tested
                // above. The default goes in as a literal at the call's position and is converted
                // like a written argument, which gives Nil its object type.
                arguments.push_back(LiteralExpr(*signature.params[i].default_value, call.at));
                Convert(arguments.back(), signature.params[i].type);
            }
        // The tree keeps this address, so the list of overloads must live as long as the tree
        // does; ChooseSignature takes care of its own local one.
        call.overload = best;
        call.signature = &best->signature;
        return best;
    }

    // The type argument i goes into: past the last parameter of a ParamArray, and in it
    // unless an array of its type is passed for it, the array's element.
    static Type ParameterType(const Signature& signature, const std::vector<ExprPtr>& arguments, size_t i) {
        // For a method with ParamArray n As Integer, the call F(1, 2, 3) wants Integer three
        // times. F(a) with an Integer() passes that array as it is. Needs at least one parameter.
        size_t last = signature.params.size() - 1;
        const Type& type = signature.params[std::min(i, last)].type;
        if (!signature.param_array || i < last) return type;
        if (arguments.size() == signature.params.size() && arguments[last]->type == type) return type;
        return type.Element();
    }

    // The arguments a ParamArray takes, as one array made as Array(…) makes it.
    void GatherRest(const Expr& call, std::vector<ExprPtr>& arguments, const Signature& signature) {
        size_t last = signature.params.size() - 1;
        const Type& type = signature.params[last].type;
        // An array was passed for the parameter itself, so there is nothing to gather.
        if (arguments.size() == signature.params.size() && arguments[last]->type == type) return;
        // The call of Array is built complete, with meaning, index, overload and type, so it needs
        // no check of its own. The element type comes from rest->type, which is what the built-in
        // reads.
        auto rest = std::make_unique<Expr>();
        rest->kind = ExprKind::Call;
        rest->at = arguments.size() > last ? arguments[last]->at : call.at;
        rest->left = std::make_unique<Expr>();
        rest->left->kind = ExprKind::Name;
        rest->left->text = "Array";
        rest->left->at = rest->at;
        rest->meaning = Meaning::Builtin;
        rest->index = library_.FindBuiltin("Array");
        rest->overload = &library_.builtins()[static_cast<size_t>(rest->index)].overloads[0];
        rest->type = type;
        // With no arguments left the loop does not run, and the method receives an empty array.
        for (size_t i = last; i < arguments.size(); ++i) {
            rest->height = std::max(rest->height, arguments[i]->height + 1);
            rest->arguments.push_back(std::move(arguments[i]));
        }
        // The moved arguments are empty pointers by now; they are cut off before the array takes
        // their place.
        arguments.resize(last);
        arguments.push_back(std::move(rest));
    }

    static std::string ArgumentWhat(Callee kind, const std::string& name, size_t i, const Param& param) {
        // The programmer knows the parameter names of the program's own methods; for others the
        // position is clearer.
        if (kind == Callee::Program) return "parameter " + param.name + " of " + name;
        return "argument " + std::to_string(i + 1) + " of " + name;
    }

    void CheckByRef(const Expr& argument, const Param& param, const std::string& name) {
        // A ByRef argument must be a register the method can write to, so elements and properties
        // of objects are refused. A shared property passes, because BecomeGlobal has made it a
        // variable.
        std::string what = "ByRef parameter " + param.name + " of " + name;
        if (argument.constant) return Mistake(argument.at, what + " needs a variable, not a constant");
        if (argument.kind != ExprKind::Name || argument.meaning != Meaning::Variable)
            return Mistake(argument.at, what + " needs a variable");
        // Exact types only: a converted copy would take the method's changes and lose them.
        if (!(argument.type == param.type))
            Mistake(argument.at, "type mismatch: " + what + " is " + Described(param.type) + ", the variable is " +
                                     Described(argument.type));
    }

    // Operators.

    Type CheckUnary(Expr& expr) {
        Type operand = Check(*expr.left);
        if (operand.IsError()) return operand;
        // Beside a Variant there is no second operand to take a type from, as CheckBinary does, so
        // it is refused.
        if (operand.kind == Kind::Dynamic) {
            Mistake(expr.at, "type mismatch: '" + std::string(OpText(expr.op)) +
                                 "' cannot take a late-bound value; put it into a variable of its type first");
            return Type::Of(Kind::Error);
        }
        if (expr.op == Op::Negate) {
            if (!operand.IsNumber()) {
                Mistake(expr.at, "type mismatch: '-' takes a number, not " + Described(operand));
                return Type::Of(Kind::Error);
            }
        } else if (!(operand.Is(Kind::Boolean) || operand.IsInteger())) {
            Mistake(expr.at, "type mismatch: Not takes a Boolean or an Integer, not " + Described(operand));
            return Type::Of(Kind::Error);
        }
        // Integers of 8 and 16 bits are computed as Integers.
        if (operand.IsInteger()) {
            operand = Type::Of(CommonInteger(operand.kind, operand.kind));
            Convert(expr.left, operand);
        }
        expr.operand = operand;
        Fold(expr);
        // Fold sets the type when it makes a literal. A node it left alone still has the Void it
        // started with and takes the operand's type.
        return expr.type.kind == Kind::Void ? operand : expr.type;
    }

    // A literal whole number: its sign and magnitude, exactly as written.
    static bool WholeLiteral(const Expr& expr, bool& negative, uint64_t& magnitude) {
        int64_t value;
        if (expr.kind == ExprKind::Integer && expr.type.Is(Kind::Integer)) value = expr.integer;
        else if (expr.kind == ExprKind::Wide && expr.type.Is(Kind::Int64)) value = expr.wide;
        else if (expr.kind == ExprKind::Double && expr.whole) value = expr.wide;
        else return false;
        negative = value < 0;
        magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        return true;
    }

    // The kind two numbers are computed in. A literal beside a sized integer takes its kind
    // when it holds the literal, so that u + 1 stays a UInt32.
    static Kind NumberKind(const Expr& left, const Expr& right) {
        // Without the rule for literals, a UInt32 beside an Integer literal would be computed in
        // the kind CommonInteger gives for the two. The literal is tested against the sized side's
        // range, so a value that does not fit keeps its own kind. A Double on either side wins
        // after that.
        Kind a = left.type.kind, b = right.type.kind;
        bool negative;
        uint64_t magnitude;
        if (left.type.IsSized() && WholeLiteral(right, negative, magnitude) && Fits(a, negative, magnitude)) b = a;
        else if (right.type.IsSized() && WholeLiteral(left, negative, magnitude) && Fits(b, negative, magnitude)) a = b;
        if (a == Kind::Double || b == Kind::Double) return Kind::Double;
        return CommonInteger(a, b);
    }

    // A Variant is not counted here, though it may hold an object when it runs.
    static bool IsReference(const Type& type) { return type.array || type.kind == Kind::Object || type.kind == Kind::Nil; }

    // Classes that two objects may both be: one of them is the other's class or a subclass.
    static bool Comparable(const Type& a, const Type& b) {
        if (a.array || b.array) return a == b || a.kind == Kind::Nil || b.kind == Kind::Nil;
        if (a.kind == Kind::Nil || b.kind == Kind::Nil) return true;
        // For an Object without a class nothing is known, so the comparison is allowed.
        if (!a.klass || !b.klass) return true;
        return a.klass->IsA(b.klass) || b.klass->IsA(a.klass);
    }

    // The type a Variant takes beside a value of `other` in an operation: the other's, numbers
    // as Doubles; none beside what is not a plain value.
    static std::optional<Type> VariantAs(const Type& other) {
        if (other.array) return std::nullopt;
        if (other.IsNumber()) return Type::Of(Kind::Double);
        if (other.Is(Kind::String) || other.Is(Kind::Boolean) || other.Is(Kind::Color)) return other;
        return std::nullopt;
    }

    // Finds the type both operands are computed in, converts them to it, records it in
    // expr.operand for the run, and gives the result's type, which differs for comparisons. An
    // operation of two literals is folded at the end.
    Type CheckBinary(Expr& expr) {
        Type left = Check(*expr.left);
        Type right = Check(*expr.right);
        if (left.IsError() || right.IsError()) return Type::Of(Kind::Error);
        // A Variant beside a plain value is converted to its type when it runs.
        if (expr.op != Op::Is && expr.op != Op::Concatenate) {
            if (std::optional<Type> as = left.Is(Kind::Dynamic) ? VariantAs(right) : std::nullopt) {
                Convert(expr.left, *as);
                left = *as;
            } else if (std::optional<Type> as = right.Is(Kind::Dynamic) ? VariantAs(left) : std::nullopt) {
                Convert(expr.right, *as);
                right = *as;
            }
        }
        // Picks the message by what is wrong: a late-bound value that found no type, a call
        // without a value, or two types that do not go together.
        auto refuse = [&]() {
            if (left.kind == Kind::Dynamic || right.kind == Kind::Dynamic)
                Mistake(expr.at, "type mismatch: '" + std::string(OpText(expr.op)) +
                                     "' cannot take a late-bound value; put it into a variable of its type first");
            else if (left.kind == Kind::Void || right.kind == Kind::Void)
                Mistake(expr.at, "type mismatch: '" + std::string(OpText(expr.op)) + "' needs values; this call gives none");
            else
                Mistake(expr.at, "type mismatch: '" + std::string(OpText(expr.op)) + "' cannot take " + Described(left) + " and " +
                                     Described(right));
            return Type::Of(Kind::Error);
        };
        // One type for both sides, so the run needs a single operation for it. The literals among
        // them are converted here, which is what lets Fold compare like with like.
        auto both = [&](const Type& type) {
            Convert(expr.left, type);
            Convert(expr.right, type);
            expr.operand = type;
        };
        auto numbers = [&]() {
            // The kind is read from the operands before they are converted, because the rule for
            // literals needs them as written.
            Type type = Type::Of(NumberKind(*expr.left, *expr.right));
            both(type);
            return type;
        };
        Type result;
        switch (expr.op) {
        case Op::Add:
            if (left.Is(Kind::String) && right.Is(Kind::String)) {
                both(left);
                result = left;
                break;
            }
            [[fallthrough]];
        case Op::Subtract:
        case Op::Multiply:
            if (!left.IsNumber() || !right.IsNumber()) return refuse();
            result = numbers();
            break;
        // Divided as Doubles even when both sides are whole: 7 / 2 is 3.5.
        case Op::Divide:
        case Op::Power:
            if (!left.IsNumber() || !right.IsNumber()) return refuse();
            both(Type::Of(Kind::Double));
            result = Type::Of(Kind::Double);
            break;
        case Op::IntegerDivide: {
            if (!left.IsNumber() || !right.IsNumber()) return refuse();
            // Doubles are cut to Integers first; integers keep their kind.
            Kind kind = NumberKind(*expr.left, *expr.right);
            // With a Double involved, each side is cut to a whole number before dividing: 7.9 and
            // 2 are divided as 7 and 2 and give 3. Int64 is used when one side's kind has 64 bits.
            if (kind == Kind::Double) kind = RangeOf(left.kind).bits == 64 || RangeOf(right.kind).bits == 64 ? Kind::Int64 : Kind::Integer;
            both(Type::Of(kind));
            result = Type::Of(kind);
            break;
        }
        case Op::Modulo:
            if (!left.IsNumber() || !right.IsNumber()) return refuse();
            result = numbers();
            break;
        case Op::Concatenate: {
            // Converts the side as it tests it and returns false for what cannot be written as
            // text: arrays, objects, Nil and calls without a value.
            auto text = [&](ExprPtr& side, const Type& type) {
                if (type.array || !(type.Is(Kind::String) || type.IsNumber() || type.Is(Kind::Boolean) || type.Is(Kind::Dynamic) ||
                                    type.Is(Kind::Color)))
                    return false;
                Convert(side, Type::Of(Kind::String));
                return true;
            };
            if (!text(expr.left, left) || !text(expr.right, right)) {
                // Testing the left side again finds which one was at fault. It uses the types
                // saved before the conversion, and converting a String to String changes nothing.
                Mistake(expr.at, "type mismatch: '&' joins text, numbers and Booleans, not " +
                                     Described(text(expr.left, left) ? right : left));
                return Type::Of(Kind::Error);
            }
            expr.operand = Type::Of(Kind::String);
            result = Type::Of(Kind::String);
            break;
        }
        case Op::Equal:
        case Op::NotEqual:
        case Op::Less:
        case Op::Greater:
        case Op::LessEqual:
        case Op::GreaterEqual: {
            // Order is defined for numbers and text; Booleans, colours, pointers and references
            // can only be equal or not.
            bool equality = expr.op == Op::Equal || expr.op == Op::NotEqual;
            result = Type::Of(Kind::Boolean);
            // Only the conversions and the operand type matter here; the result of a comparison
            // stays a Boolean.
            if (left.IsNumber() && right.IsNumber()) numbers();
            else if (left.Is(Kind::String) && right.Is(Kind::String)) expr.operand = left;
            else if (equality && left.Is(Kind::Boolean) && right.Is(Kind::Boolean)) expr.operand = left;
            // Colours are equal when their 32 bits are.
            else if (equality && left.Is(Kind::Color) && right.Is(Kind::Color)) expr.operand = Type::Of(Kind::Integer);
            else if (equality && (left.Is(Kind::Ptr) || right.Is(Kind::Ptr)) &&
                     (left.Is(Kind::Ptr) || left.kind == Kind::Nil) && (right.Is(Kind::Ptr) || right.kind == Kind::Nil))
                both(Type::Of(Kind::Ptr));
            else if (equality && IsReference(left) && IsReference(right) && Comparable(left, right))
                expr.operand = Type::Of(Kind::Object);
            else {
                if (left.kind == Kind::Dynamic || right.kind == Kind::Dynamic || left.kind == Kind::Void ||
                    right.kind == Kind::Void)
                    return refuse();
                // Gets its own message because comparing a text with Nil is a likely mistake and
                // has a plain remedy.
                if ((left.Is(Kind::String) && right.kind == Kind::Nil) || (left.kind == Kind::Nil && right.Is(Kind::String))) {
                    Mistake(expr.at, "type mismatch: a String is never Nil; compare it with \"\"");
                    return Type::Of(Kind::Error);
                }
                Mistake(expr.at, "type mismatch: '" + std::string(OpText(expr.op)) + "' cannot compare " + Described(left) +
                                     " with " + Described(right));
                return Type::Of(Kind::Error);
            }
            break;
        }
        case Op::Is:
            if (!IsReference(left) || !IsReference(right)) return refuse();
            expr.operand = Type::Of(Kind::Object);
            result = Type::Of(Kind::Boolean);
            break;
        case Op::And:
        case Op::Or:
        case Op::Xor:
            // Logical on two Booleans and bit by bit on two integers. A Boolean with an integer is
            // refused.
            if (left.Is(Kind::Boolean) && right.Is(Kind::Boolean)) {
                expr.operand = left;
                result = left;
            } else if (left.IsInteger() && right.IsInteger()) {
                result = numbers();
            } else {
                return refuse();
            }
            break;
        case Op::Negate:
        case Op::Not: return refuse();
        }
        // Set before Fold, which replaces it with the literal's type when it folds. Both are the
        // same kind of value, but the node is then a literal.
        expr.type = result;
        Fold(expr);
        return expr.type;
    }

    // Constant folding: an operation of literals becomes the literal of its value, computed as
    // the run would. Integer division by zero is left to raise when it runs.
    static void Fold(Expr& expr) {
        // Reached after the operands were converted, so the literals have the operand's kind. A
        // pair for which no branch below applies, such as two Nils, stays an operation.
        if (!IsLiteral(*expr.left) || (expr.right && !IsLiteral(*expr.right))) return;
        // These refer to the children, which BecomeLiteral frees. The result is therefore built in
        // `value` first, and nothing reads a or b afterwards.
        const Expr& a = *expr.left;
        const Expr* b = expr.right.get();
        Constant value;
        auto number = [&](double x) {
            value.type = Type::Of(Kind::Double);
            value.number = x;
        };
        auto boolean = [&](bool x) {
            value.type = Type::Of(Kind::Boolean);
            value.integer = x;
        };
        if (expr.kind == ExprKind::Unary) {
            if (expr.operand.IsInteger() && (a.kind == ExprKind::Integer || a.kind == ExprKind::Wide)) {
                Kind kind = expr.operand.kind;
                Slot slot;
                uint64_t x = static_cast<uint64_t>(WideOf(NumberOf(a), kind));
                // Computed on unsigned 64 bits, where negating wraps instead of overflowing, and
                // then cut to the kind.
                slot.wide = static_cast<int64_t>(expr.op == Op::Negate ? 0 - x : ~x);
                value = NumberConstant(ConvertNumber(slot, Kind::Int64, kind), kind);
            } else if (expr.op == Op::Negate && a.kind == ExprKind::Double) {
                number(-a.number);
            } else if (expr.op == Op::Not && a.kind == ExprKind::Boolean) {
                boolean(!a.boolean);
            } else {
                return;
            }
            return BecomeLiteral(expr, value);
        }
        const Type& operand = expr.operand;
        if (operand.IsInteger() && (a.kind == ExprKind::Integer || a.kind == ExprKind::Wide) &&
            (b->kind == ExprKind::Integer || b->kind == ExprKind::Wide)) {
            // In 64 bits, then cut to the operand's kind: the run's arithmetic wraps the same way.
            Kind kind = operand.kind;
            bool is_signed = RangeOf(kind).is_signed;
            // WideOf reads the value in its kind, and the same 64 bits are then seen both signed
            // and unsigned. Addition, subtraction and multiplication give the same low bits either
            // way, so they need no distinction.
            uint64_t x = static_cast<uint64_t>(WideOf(NumberOf(a), kind)), y = static_cast<uint64_t>(WideOf(NumberOf(*b), kind));
            int64_t sx = static_cast<int64_t>(x), sy = static_cast<int64_t>(y);
            // Cuts the 64-bit result to the operand's kind. For Integers, 2147483647 + 1 is
            // 2147483648 in 64 bits and becomes -2147483648.
            auto integer_of = [&](uint64_t bits) {
                Slot slot;
                slot.wide = static_cast<int64_t>(bits);
                value = NumberConstant(ConvertNumber(slot, Kind::Int64, kind), kind);
            };
            // Order depends on the sign: a UInt64 with its top bit set is larger than 1, while the
            // same bits as an Int64 are negative.
            auto order = [&](auto relation) { boolean(is_signed ? relation(sx, sy) : relation(x, y)); };
            switch (expr.op) {
            case Op::Add: integer_of(x + y); break;
            case Op::Subtract: integer_of(x - y); break;
            case Op::Multiply: integer_of(x * y); break;
            case Op::IntegerDivide:
                // The node stays as it is, so the error is raised in the place and at the time the
                // program gets there.
                if (y == 0) return;
                if (!is_signed) integer_of(x / y);
                else integer_of(sx == INT64_MIN && sy == -1 ? x : static_cast<uint64_t>(sx / sy));
                break;
            case Op::Modulo:
                if (y == 0) return;
                if (!is_signed) integer_of(x % y);
                else integer_of(sy == -1 ? 0 : static_cast<uint64_t>(sx % sy));
                break;
            case Op::And: integer_of(x & y); break;
            case Op::Or: integer_of(x | y); break;
            case Op::Xor: integer_of(x ^ y); break;
            case Op::Equal: boolean(x == y); break;
            case Op::NotEqual: boolean(x != y); break;
            case Op::Less: order([](auto p, auto q) { return p < q; }); break;
            case Op::Greater: order([](auto p, auto q) { return p > q; }); break;
            case Op::LessEqual: order([](auto p, auto q) { return p <= q; }); break;
            case Op::GreaterEqual: order([](auto p, auto q) { return p >= q; }); break;
            default: return;
            }
            return BecomeLiteral(expr, value);
        }
        // Follows the rules of floating point: dividing by zero folds into an infinity or NaN and
        // is not left for the run as the integer case is.
        if (operand.Is(Kind::Double) && a.kind == ExprKind::Double && b->kind == ExprKind::Double) {
            double x = a.number, y = b->number;
            switch (expr.op) {
            case Op::Add: number(x + y); break;
            case Op::Subtract: number(x - y); break;
            case Op::Multiply: number(x * y); break;
            case Op::Divide: number(x / y); break;
            case Op::Power: number(std::pow(x, y)); break;
            // fmod gives the result the sign of the first operand: -7.5 with 2 gives -1.5.
            case Op::Modulo: number(std::fmod(x, y)); break;
            case Op::Equal: boolean(x == y); break;
            case Op::NotEqual: boolean(x != y); break;
            case Op::Less: boolean(x < y); break;
            case Op::Greater: boolean(x > y); break;
            case Op::LessEqual: boolean(x <= y); break;
            case Op::GreaterEqual: boolean(x >= y); break;
            default: return;
            }
            return BecomeLiteral(expr, value);
        }
        if (operand.Is(Kind::Boolean) && a.kind == ExprKind::Boolean && b->kind == ExprKind::Boolean) {
            bool x = a.boolean, y = b->boolean;
            switch (expr.op) {
            case Op::And: boolean(x && y); break;
            case Op::Or: boolean(x || y); break;
            // For Booleans, Xor and "not equal" are the same question.
            case Op::Xor:
            case Op::NotEqual: boolean(x != y); break;
            case Op::Equal: boolean(x == y); break;
            default: return;
            }
            return BecomeLiteral(expr, value);
        }
        // Two texts are folded for Add; a Concatenate of literals stays an operation for the run.
        if (expr.op == Op::Add && operand.Is(Kind::String) && a.kind == ExprKind::String && b->kind == ExprKind::String) {
            value.type = Type::Of(Kind::String);
            value.text = a.text + b->text;
            return BecomeLiteral(expr, value);
        }
    }

    // Changed in place: nodes are given types and meanings, replaced or rewritten, and registers
    // are added to the frames.
    Syntax& syntax_;
    // The tree keeps pointers to the library's classes and overloads, so the library must outlive
    // it.
    const Library& library_;
    // Lower-case names of the free methods, each with its index in syntax_.methods. Methods of
    // classes and refused duplicates are not in it.
    std::unordered_map<std::string, int> methods_;
    // The scopes open now, the innermost last. Empty between methods.
    std::vector<Scope> scopes_;
    // The main program's outermost names. Filled after the main program is checked and before the
    // methods are, and searched only from methods.
    Scope globals_;
    // Where Declare and DeclareHidden take registers: the main program's frame first, then that of
    // the method being checked.
    std::vector<Type>* frame_ = nullptr;
    // Decides whether a register of the main program is marked global. Turned off by the first
    // method and not turned on again, as the main program is done by then.
    bool in_main_ = true;
    // Null while the main program is checked, which is how Return, Exit and Me know they are
    // outside a method.
    Method* method_ = nullptr;
    const ClassType* class_ = nullptr;  // the class or module of the method checked
    // The kinds of the loops around the current statement, the innermost last.
    std::vector<Leave> loops_;
};

}  // namespace

std::vector<Diagnostic> Check(Syntax& syntax, const Library& library) {
    // The returned list is empty when no mistake was found. The syntax is changed either way, and
    // after enough mistakes it may be only partly checked.
    Checker checker(syntax, library);
    checker.Run();
    // Mistakes are found in the order of checking and shown in the order of the source. The sort
    // is stable, so that several at one place keep the order in which they were found.
    std::stable_sort(checker.mistakes.begin(), checker.mistakes.end(), [](const Diagnostic& a, const Diagnostic& b) {
        return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
    });
    // A member of a local object is not moved by itself on return, so without std::move the list
    // would be copied.
    return std::move(checker.mistakes);
}

}  // namespace studio::language
