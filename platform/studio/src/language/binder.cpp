/*
 * Resolves the names in a parsed program and writes the results into the syntax tree: what each
 * name refers to, its slot, and the proper spelling of class names. Method names are collected
 * first, then the main program is bound, then each method, which can see the main program's
 * outermost variables. Statements open and close scopes while their expressions are bound, and
 * each declaration adds a slot to the current frame. The first error is stored and thrown out of
 * the whole walk, so a tree with an error may be only partly bound.
 */
#include "binder.h"

#include <algorithm>
#include <unordered_map>

#include "builtins.h"

namespace studio::language {

namespace {

// Makes the key under which names are stored and looked up. Only A to Z are folded; other bytes
// stay as they are, so accented letters keep their case.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Edit distance by insertions, deletions and substitutions, using a single row of the table. Two
// swapped letters cost two: "form" and "from" are 2 apart.
size_t Distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is saved before it is overwritten, because the next column needs it
            // as its diagonal.
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Thrown by Fail to leave the recursive walk at once and caught in Run. It carries nothing, since
// the diagnostic is already in the error member.
struct Stop {};

struct Variable {
    Slot slot;
    ValueType type;
    bool constant = false;
    // The spelling used in the declaration, kept for suggestions because the scope's key is in
    // lower case.
    std::string name;
};

using Scope = std::unordered_map<std::string, Variable>;

class Binder {
public:
    Binder(Syntax& syntax, const ClassLookup& classes) : syntax_(syntax), classes_(classes) {}

    std::optional<Diagnostic> error;

    void Run() {
        try {
            for (size_t i = 0; i < syntax_.methods.size(); ++i) {
                const Method& method = syntax_.methods[i];
                std::string key = Lower(method.name);
                // Every method is registered before any body is bound, so a call can stand before
                // the method it names, and methods can call each other.
                if (methods_.count(key)) Fail(method.at, "a method named " + method.name + " is already declared");
                if (FindBuiltin(method.name) >= 0)
                    Fail(method.at, method.name + " is a built-in function; give the method another name");
                methods_[key] = static_cast<int>(i);
            }
            // The main program first, so that methods see every variable it declares at its
            // outermost level, wherever the declaration stands.
            frame_ = &syntax_.globals;
            global_ = true;
            scopes_.emplace_back();
            ValueType arguments{BaseType::String, "", true, false};
            // Declared ahead of the main program in the same scope, so a Dim of Args at the
            // outermost level fails as a duplicate.
            Declare(Position{1, 1}, "Args", arguments, false);
            BindBlock(syntax_.main);
            // The copy holds the names of the outermost scope only. Variables from inner blocks of
            // the main program have slots among the globals too, but methods cannot name them.
            globals_scope_ = scopes_.front();
            scopes_.clear();
            for (Method& method : syntax_.methods) BindMethod(method);
        } catch (const Stop&) {
        }
    }

private:
    [[noreturn]] void Fail(Position at, std::string message) {
        if (!error) {
            error.emplace();
            error->at = at;
            error->message = std::move(message);
        }
        throw Stop{};
    }

    // Tries the built-in scalars, then Object, then the integer types that are refused, and asks
    // for a class last. A class with one of the earlier names is therefore not reached from here.
    ValueType ResolveType(const TypeName& name) {
        ValueType type;
        type.array = name.array;
        static const std::pair<const char*, BaseType> kScalars[] = {
            {"integer", BaseType::Integer}, {"int32", BaseType::Integer}, {"double", BaseType::Double},
            {"single", BaseType::Double},   {"boolean", BaseType::Boolean}, {"string", BaseType::String},
            {"ptr", BaseType::Ptr}};
        std::string key = Lower(name.name);
        for (const auto& [scalar, base] : kScalars)
            if (key == scalar) {
                type.base = base;
                return type;
            }
        if (key == "object") {
            // The class name stays empty, which is how the Dim statement tells plain Object from a
            // class and refuses New on it.
            type.base = BaseType::Object;
            return type;
        }
        static const char* const kWider[] = {"int8", "int16", "int64", "uint8", "uint16", "uint32", "uint64", "byte"};
        for (const char* wider : kWider)
            if (key == wider) Fail(name.at, "type " + name.name + " is not offered here; use Integer (32 bits) or Double");
        // The lookup gives the class's own spelling, or an empty string when there is no such
        // class.
        std::string found = classes_(name.name);
        if (found.empty()) Fail(name.at, "unknown type '" + name.name + "'");
        type.base = BaseType::Object;
        type.class_name = found;
        return type;
    }

    // Adds a name to the innermost scope and a slot to the current frame. Only that scope is
    // searched for duplicates, so an inner block may hide an outer variable, but a method's name
    // is refused at every depth.
    Slot Declare(Position at, const std::string& name, const ValueType& type, bool constant) {
        std::string key = Lower(name);
        Scope& scope = scopes_.back();
        if (scope.count(key)) Fail(at, "'" + name + "' is already declared here");
        if (methods_.count(key)) Fail(at, "'" + name + "' is the name of a method");
        // The slot is the frame's size before it grows. Slots are not reused when a scope closes:
        // if two If branches each declare x, the second might get slot 4 after the first got 3.
        Slot slot{global_, static_cast<int>(frame_->size())};
        frame_->push_back(type);
        scope[key] = Variable{slot, type, constant, name};
        return slot;
    }

    // Searches from the innermost scope outwards, so the nearest declaration wins. Inside a method
    // the main program's outermost names come last, which lets parameters and locals hide them.
    const Variable* FindVariable(std::string_view name) const {
        std::string key = Lower(name);
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
            auto found = scope->find(key);
            if (found != scope->end()) return &found->second;
        }
        if (!global_) {
            auto found = globals_scope_.find(key);
            if (found != globals_scope_.end()) return &found->second;
        }
        return nullptr;
    }

    std::string Suggestion(std::string_view name) const {
        std::string key = Lower(name);
        std::string best;
        // Names of up to five letters may differ by one edit, longer ones by two. "cout" thus
        // leads to "count", one insertion away.
        size_t best_distance = key.size() <= 5 ? 1 : 2;
        auto consider = [&](const std::string& candidate) {
            size_t distance = Distance(key, Lower(candidate));
            // The distance must also be less than the name's length; otherwise a name of one
            // letter would match every other such name.
            if (distance <= best_distance && distance < key.size()) {
                // A later candidate must be strictly closer to replace the best one, so on a tie
                // the first found stays.
                if (distance < best_distance || best.empty()) best = candidate;
                best_distance = distance;
            }
        };
        for (const Scope& scope : scopes_)
            for (const auto& [lower, variable] : scope) consider(variable.name);
        if (!global_)
            for (const auto& [lower, variable] : globals_scope_) consider(variable.name);
        for (const Method& method : syntax_.methods) consider(method.name);
        for (const Builtin& builtin : Builtins()) consider(builtin.name);
        return best.empty() ? "" : "; did you mean '" + best + "'?";
    }

    void BindMethod(Method& method) {
        frame_ = &method.frame;
        global_ = false;
        method_ = &method;
        scopes_.emplace_back();
        // All parameters are declared before any default value is bound, and they take the
        // method's first slots in their written order.
        for (Parameter& parameter : method.parameters) {
            ValueType type = ResolveType(parameter.type);
            type.by_ref = parameter.by_ref;
            if (parameter.by_ref && parameter.default_value)
                Fail(parameter.at, "a ByRef parameter cannot have a default value");
            Declare(parameter.at, parameter.name, type, false);
        }
        bool seen_default = false;
        for (Parameter& parameter : method.parameters) {
            // Defaults must form the tail of the list, because a call leaves out arguments from
            // the end and RequiredCount relies on that.
            if (parameter.default_value) {
                seen_default = true;
                BindExpr(*parameter.default_value);
            } else if (seen_default) {
                Fail(parameter.at, "a parameter without a default value cannot follow one with a default");
            }
        }
        if (method.is_function) method.result_type = ResolveType(method.result);
        // The body shares the scope of the parameters, so a Dim at its outermost level that
        // repeats a parameter's name is a duplicate.
        BindBlock(method.body);
        scopes_.clear();
        method_ = nullptr;
    }

    void BindBlock(Block& block) {
        for (StmtPtr& statement : block) BindStatement(*statement);
    }

    // Names declared in the block disappear when it ends, while their slots remain in the frame.
    void BindScopedBlock(Block& block) {
        scopes_.emplace_back();
        BindBlock(block);
        scopes_.pop_back();
    }

    // Looks through all enclosing loops, not just the innermost, so Exit For is accepted in a
    // While loop that stands inside a For loop. Leave::Loop matches a loop of whatever kind.
    bool InLoop(Leave what) const {
        for (Leave loop : loops_)
            if (what == Leave::Loop || loop == what) return true;
        return false;
    }

    void BindLoopBody(Block& body, Leave kind) {
        loops_.push_back(kind);
        BindScopedBlock(body);
        loops_.pop_back();
    }

    // Binds the left side of an assignment, or the existing variable of a loop. The name is bound
    // as a value first, so an unknown name or a Sub fails there with its own message.
    void BindTarget(Expr& target) {
        if (target.kind == ExprKind::Name) {
            BindExpr(target);
            if (target.name_kind != NameKind::Local && target.name_kind != NameKind::Global)
                Fail(target.at, "'" + target.text + "' is not a variable and cannot be assigned");
            // Looked up again because the expression keeps only the slot, not whether the variable
            // is a constant.
            const Variable* variable = FindVariable(target.text);
            if (variable && variable->constant) Fail(target.at, "'" + target.text + "' is a constant and cannot be assigned");
            return;
        }
        if (target.kind == ExprKind::Member || target.kind == ExprKind::Call) {
            BindExpr(target);
            return;
        }
        Fail(target.at, "only a variable, a property or an array element can be assigned");
    }

    void BindStatement(Stmt& statement) {
        switch (statement.kind) {
        case StmtKind::Dim: {
            auto& dim = static_cast<DimStmt&>(statement);
            // Variables are finished one at a time, so in Dim a As Integer = 1, b As Integer = a
            // the second value can use the first name.
            for (DimVariable& variable : dim.variables) {
                // The value is bound before the name exists: Dim x As Integer = x is an error.
                if (variable.size) BindExpr(*variable.size);
                for (ExprPtr& argument : variable.new_arguments) BindExpr(*argument);
                if (variable.value) BindExpr(*variable.value);
                ValueType type = ResolveType(variable.type);
                if (variable.is_new && type.base != BaseType::Object)
                    Fail(variable.type.at, "New makes objects; " + type.Name() + " is not a class");
                if (variable.is_new && type.class_name.empty())
                    Fail(variable.type.at, "New needs a class, not Object");
                variable.slot = Declare(variable.at, variable.name, type, false);
            }
            break;
        }
        case StmtKind::Const: {
            auto& constant = static_cast<ConstStmt&>(statement);
            BindExpr(*constant.value);
            // A constant is given the type Any, since the statement states none. It is declared
            // after its value is bound, so the value cannot refer to it.
            constant.slot = Declare(constant.at, constant.name, ValueType{BaseType::Any, "", false, false}, true);
            break;
        }
        case StmtKind::Assign: {
            auto& assign = static_cast<AssignStmt&>(statement);
            BindTarget(*assign.target);
            BindExpr(*assign.value);
            break;
        }
        case StmtKind::Call: {
            auto& call = static_cast<CallStmt&>(statement);
            BindExpr(*call.call, Use::Statement);
            // For a call with parentheses the callee is the left part, otherwise the expression
            // itself. Reading an array element such as a(1) binds without error as an expression,
            // so it has to be refused here as a statement.
            Expr& callee = call.call->kind == ExprKind::Call ? *call.call->left : *call.call;
            if (callee.kind == ExprKind::Name && (callee.name_kind == NameKind::Local || callee.name_kind == NameKind::Global)) {
                if (call.call->kind == ExprKind::Call) Fail(callee.at, "'" + callee.text + "' is a variable, not a method: assign an element with '='");
                Fail(callee.at, "'" + callee.text + "' is a variable, not a method; a statement cannot be just a value");
            }
            break;
        }
        case StmtKind::Print: {
            auto& print = static_cast<PrintStmt&>(statement);
            if (print.value) BindExpr(*print.value);
            break;
        }
        case StmtKind::If: {
            auto& branches = static_cast<IfStmt&>(statement);
            for (IfBranch& branch : branches.branches) {
                BindExpr(*branch.condition);
                // Each branch has its own scope, while the conditions are bound in the surrounding
                // one and cannot see names from a branch.
                BindScopedBlock(branch.body);
            }
            BindScopedBlock(branches.otherwise);
            break;
        }
        case StmtKind::For: {
            auto& loop = static_cast<ForStmt&>(statement);
            // The bounds and the step are bound before the loop variable exists, so they see an
            // outer variable of the same name.
            BindExpr(*loop.from);
            BindExpr(*loop.to);
            if (loop.step) BindExpr(*loop.step);
            // This scope holds the loop variable for the length of the loop. The body opens
            // another inside it, so a Dim there may hide the loop variable.
            scopes_.emplace_back();
            loop.slot = LoopVariable(*loop.variable, loop.declares, loop.type, true);
            BindLoopBody(loop.body, Leave::For);
            scopes_.pop_back();
            break;
        }
        case StmtKind::ForEach: {
            auto& loop = static_cast<ForEachStmt&>(statement);
            BindExpr(*loop.items);
            scopes_.emplace_back();
            loop.slot = LoopVariable(*loop.variable, loop.declares, loop.type, false);
            BindLoopBody(loop.body, Leave::For);
            scopes_.pop_back();
            break;
        }
        case StmtKind::While: {
            auto& loop = static_cast<WhileStmt&>(statement);
            BindExpr(*loop.condition);
            BindLoopBody(loop.body, Leave::While);
            break;
        }
        case StmtKind::Do: {
            auto& loop = static_cast<DoStmt&>(statement);
            if (loop.before_condition) BindExpr(*loop.before_condition);
            BindLoopBody(loop.body, Leave::Do);
            // Bound after the body's scope has closed, so the condition after the loop cannot use
            // variables declared in the body.
            if (loop.after_condition) BindExpr(*loop.after_condition);
            break;
        }
        case StmtKind::Select: {
            auto& select = static_cast<SelectStmt&>(statement);
            BindExpr(*select.subject);
            for (CaseClause& clause : select.cases) {
                for (CaseTest& test : clause.tests) {
                    // The tests are bound outside the clause's scope, so they see only names
                    // declared before the Select or around it.
                    BindExpr(*test.value);
                    if (test.upper) BindExpr(*test.upper);
                }
                BindScopedBlock(clause.body);
            }
            BindScopedBlock(select.otherwise);
            break;
        }
        case StmtKind::Exit:
        case StmtKind::Continue: {
            auto& leave = static_cast<ExitStmt&>(statement);
            const char* word = statement.kind == StmtKind::Exit ? "Exit" : "Continue";
            if (leave.what == Leave::Method) {
                if (!method_) Fail(statement.at, "Exit Sub and Exit Function belong inside a method");
                break;
            }
            if (leave.what == Leave::Loop && loops_.empty()) {
                // A plain Exit outside a loop leaves the method, and the tree is changed to say
                // so. A plain Continue, or an Exit in the main program, has nothing to leave and
                // is an error.
                if (statement.kind == StmtKind::Exit && method_) {
                    leave.what = Leave::Method;
                    break;
                }
                Fail(statement.at, std::string(word) + " outside a loop");
            }
            if (!InLoop(leave.what)) {
                const char* kind = leave.what == Leave::For ? "For" : leave.what == Leave::While ? "While" : "Do";
                Fail(statement.at, std::string(word) + " " + kind + " outside a " + kind + " loop");
            }
            break;
        }
        case StmtKind::Return: {
            auto& result = static_cast<ReturnStmt&>(statement);
            // A value is allowed only inside a Function, and there it is required. Return without
            // a value is accepted in a Sub and in the main program.
            if (result.value) {
                if (!method_) Fail(statement.at, "Return with a value belongs inside a Function");
                if (!method_->is_function) Fail(result.value->at, "Sub " + method_->name + " returns no value");
                BindExpr(*result.value);
            } else if (method_ && method_->is_function) {
                Fail(statement.at, "Function " + method_->name + " must return a value");
            }
            break;
        }
        case StmtKind::Try: {
            auto& attempt = static_cast<TryStmt&>(statement);
            BindScopedBlock(attempt.body);
            for (CatchClause& clause : attempt.catches) {
                // Each clause has a scope of its own for the exception variable, and the clause's
                // body shares it.
                scopes_.emplace_back();
                if (!clause.variable.empty()) {
                    // The type of a caught exception when the clause names a variable but no
                    // class.
                    ValueType type{BaseType::Object, "RuntimeException", false, false};
                    if (!clause.type.name.empty()) {
                        type = ResolveType(clause.type);
                        if (type.base != BaseType::Object || type.array)
                            Fail(clause.type.at, "Catch takes an exception class, not " + type.Name());
                    }
                    clause.slot = Declare(clause.at, clause.variable, type, false);
                }
                BindBlock(clause.body);
                scopes_.pop_back();
            }
            BindScopedBlock(attempt.finally);
            break;
        }
        case StmtKind::Raise:
            BindExpr(*static_cast<RaiseStmt&>(statement).exception);
            break;
        }
    }

    // Gives the slot of a For or For Each variable, either newly declared by the loop or already
    // existing. With numeric set, as For does, the variable must be a single Integer or Double.
    Slot LoopVariable(Expr& variable, bool declares, const TypeName& type_name, bool numeric) {
        if (declares) {
            ValueType type = ResolveType(type_name);
            if (numeric && (type.array || (type.base != BaseType::Integer && type.base != BaseType::Double)))
                Fail(type_name.at, "a For loop counts with an Integer or a Double, not " + type.Name());
            Slot slot = Declare(variable.at, variable.text, type, false);
            // Declare does not touch the expression, so its kind and slot are filled in here, as
            // BindName does for other names.
            variable.name_kind = slot.global ? NameKind::Global : NameKind::Local;
            variable.slot = slot.index;
            return slot;
        }
        // Fails for constants, methods and unknown names, so the lookup after it finds the
        // variable that a name stands for.
        BindTarget(variable);
        const Variable* found = FindVariable(variable.text);
        if (numeric && (found->type.array || (found->type.base != BaseType::Integer && found->type.base != BaseType::Double)))
            Fail(variable.at, "a For loop counts with an Integer or a Double; '" + variable.text + "' is " + found->type.Name());
        return found->slot;
    }

    // How the surrounding code uses a name. Value needs a result, Statement also admits a Sub,
    // Callee leaves the argument count to the call around it, and Object is the one place where a
    // class name may stand.
    enum class Use { Value, Statement, Callee, Object };

    void CheckCount(const Expr& call, size_t given, int min, int max, const std::string& what) {
        if (static_cast<int>(given) < min || static_cast<int>(given) > max) {
            // The message gives one number for a fixed count and a range otherwise: "takes 1
            // argument, not 2" or "takes 1 to 3 arguments, not 4".
            std::string wanted = min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
            Fail(call.at, what + " takes " + wanted + " argument" + (max == 1 && min == max ? "" : "s") + ", not " +
                              std::to_string(given));
        }
    }

    void BindName(Expr& expr, Use use) {
        // The order of the lookups sets which meaning wins: variables, then methods, built-in
        // functions and classes. A variable may therefore hide a built-in function of the same
        // name.
        if (const Variable* variable = FindVariable(expr.text)) {
            expr.name_kind = variable->slot.global ? NameKind::Global : NameKind::Local;
            expr.slot = variable->slot.index;
            return;
        }
        std::string key = Lower(expr.text);
        if (auto method = methods_.find(key); method != methods_.end()) {
            expr.name_kind = NameKind::Method;
            expr.slot = method->second;
            const Method& target = syntax_.methods[static_cast<size_t>(method->second)];
            if (use == Use::Value && !target.is_function)
                Fail(expr.at, "Sub " + target.name + " has no value; call it as a statement");
            // A method's name without parentheses is a call without arguments, so it fails when a
            // parameter needs one. As a callee the name is left to the Call case, which knows the
            // real count.
            if (use != Use::Callee) CheckCount(expr, 0, RequiredCount(target), static_cast<int>(target.parameters.size()), target.name);
            return;
        }
        if (int builtin = FindBuiltin(expr.text); builtin >= 0) {
            expr.name_kind = NameKind::Builtin;
            expr.slot = builtin;
            const Builtin& function = Builtins()[static_cast<size_t>(builtin)];
            if (use != Use::Callee) CheckCount(expr, 0, function.min_arguments, function.max_arguments, function.name);
            return;
        }
        std::string found = classes_(expr.text);
        if (!found.empty()) {
            // A class has no value of its own; its name is accepted before a member, and the text
            // is then replaced by the class's own spelling.
            if (use != Use::Object) Fail(expr.at, found + " is a class; use New " + found + " or one of its members");
            expr.name_kind = NameKind::Class;
            expr.text = found;
            return;
        }
        Fail(expr.at, "unknown name '" + expr.text + "'" + Suggestion(expr.text));
    }

    // The fewest arguments a call may give. For parameters a, b = 2 and c = 3 this is 1, and
    // CheckCount accepts one to three.
    static int RequiredCount(const Method& method) {
        int count = 0;
        for (const Parameter& parameter : method.parameters)
            if (!parameter.default_value) ++count;
        return count;
    }

    void BindExpr(Expr& expr, Use use = Use::Value) {
        switch (expr.kind) {
        case ExprKind::Integer:
        case ExprKind::Double:
        case ExprKind::String:
        case ExprKind::Boolean:
        case ExprKind::Nil: return;
        case ExprKind::Name: return BindName(expr, use);
        // Only the object is bound; the member's name is not checked here.
        case ExprKind::Member: return BindExpr(*expr.left, Use::Object);
        case ExprKind::Call: {
            // The callee goes first because its kind decides the checks below, which run after the
            // arguments are bound.
            BindExpr(*expr.left, Use::Callee);
            for (ExprPtr& argument : expr.arguments) BindExpr(*argument);
            const Expr& callee = *expr.left;
            if (callee.kind != ExprKind::Name) {
                // What a member or another call gives back is not known here, so neither its type
                // nor the number of arguments is checked. Literals and other values are refused.
                if (callee.kind != ExprKind::Member && callee.kind != ExprKind::Call)
                    Fail(callee.at, "this value cannot be called");
                return;
            }
            if (callee.name_kind == NameKind::Method) {
                const Method& target = syntax_.methods[static_cast<size_t>(callee.slot)];
                // BindName skips this test for a callee, so a Sub called with parentheses inside
                // an expression is caught here.
                if (use == Use::Value && !target.is_function)
                    Fail(callee.at, "Sub " + target.name + " has no value; call it as a statement");
                CheckCount(expr, expr.arguments.size(), RequiredCount(target), static_cast<int>(target.parameters.size()), target.name);
            } else if (callee.name_kind == NameKind::Builtin) {
                const Builtin& function = Builtins()[static_cast<size_t>(callee.slot)];
                CheckCount(expr, expr.arguments.size(), function.min_arguments, function.max_arguments, function.name);
            } else if (callee.name_kind == NameKind::Local || callee.name_kind == NameKind::Global) {
                const Variable* variable = FindVariable(callee.text);
                // Parentheses after a variable mean an element, so the variable must be an array
                // and exactly one index is expected.
                if (variable && !variable->type.array)
                    Fail(callee.at, "'" + callee.text + "' is " + variable->type.Name() + ", not an array or a method");
                CheckCount(expr, expr.arguments.size(), 1, 1, "an array element");
            }
            return;
        }
        case ExprKind::Unary: return BindExpr(*expr.left);
        case ExprKind::Binary:
            BindExpr(*expr.left);
            BindExpr(*expr.right);
            return;
        case ExprKind::IsA: {
            BindExpr(*expr.left);
            std::string found = classes_(expr.text);
            if (found.empty()) Fail(expr.at, "unknown class '" + expr.text + "' after IsA");
            // Later stages find the class's own spelling here, whatever case the program used.
            expr.text = found;
            return;
        }
        case ExprKind::New: {
            std::string found = classes_(expr.text);
            if (found.empty()) Fail(expr.at, "unknown class '" + expr.text + "' after New");
            expr.text = found;
            // The arguments are bound as values, but their number is not compared with a
            // constructor here.
            for (ExprPtr& argument : expr.arguments) BindExpr(*argument);
            return;
        }
        }
    }

    Syntax& syntax_;
    // Held by reference, so the lookup must outlive the binder; Bind keeps the binder for a single
    // run.
    const ClassLookup& classes_;
    // From the method's name in lower case to its index in syntax_.methods, which is also the slot
    // given to names of methods.
    std::unordered_map<std::string, int> methods_;
    std::vector<Scope> scopes_;
    Scope globals_scope_;
    // The frame that Declare extends: the globals during the main program, then the frame of the
    // method being bound. It must change together with global_, which marks the slots as global or
    // local.
    std::vector<ValueType>* frame_ = nullptr;
    bool global_ = true;
    // Null while the main program is bound, which is how Return and Exit tell that they stand
    // outside a method.
    Method* method_ = nullptr;
    // The loops around the current statement, outermost first. For and For Each both count as
    // Leave::For.
    std::vector<Leave> loops_;
};

}  // namespace

// Gives nothing on success and the first error otherwise. The error is a member of the binder, not
// a local variable, so it has to be moved out explicitly to avoid a copy.
std::optional<Diagnostic> Bind(Syntax& syntax, const ClassLookup& classes) {
    Binder binder(syntax, classes);
    binder.Run();
    return std::move(binder.error);
}

}  // namespace studio::language
