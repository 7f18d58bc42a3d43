// Running the tree: statements in order, expressions by value, the program's own methods with
// a frame each. Every step counts against the step limit and every call against the depth
// limit, so no program can hang the studio or run it out of stack.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "binder.h"
#include "builtins.h"
#include "lexer.h"
#include "members.h"
#include "runtime.h"
#include "syntax.h"
#include "text.h"

namespace studio::language {

namespace {

// Stack a program may use below the point where it started, whatever the depth limit says:
// a frame of the interpreter is larger under the sanitizers than in a release build.
constexpr uintptr_t kStackBudget = 4u << 20;
// Arrays larger than this are refused with OutOfMemoryException instead of exhausting memory.
constexpr int64_t kMaxArrayElements = 1 << 24;

// What a statement tells the block around it once it has run. Normal lets the next statement run;
// any other kind unwinds through ExecBlock until a loop consumes it in Ends or CallMethod drops
// it. The field named what counts for Exit and Continue and says which kind of loop they address,
// with Leave::Loop standing for the nearest one.
struct Flow {
    enum Kind { Normal, Exit, Continue, Return } kind = Normal;
    Leave what = Leave::Loop;
};

// Whether a loop of this kind ends on the flow; consumes what belongs to it.
bool Ends(Flow& flow, Leave loop) {
    // False means that the loop goes on with its next round, true that the loop must return the
    // flow to its own caller, whether or not the flow has been consumed here.
    if (flow.kind == Flow::Normal) return false;
    // For an Exit For inside a While inside a For, the While finds it is not its own and returns
    // it unchanged; the For then consumes it and returns a Normal flow, so the statement after the
    // For runs. A Return belongs to no loop and passes through them all.
    bool mine = (flow.kind == Flow::Exit || flow.kind == Flow::Continue) && (flow.what == Leave::Loop || flow.what == loop);
    if (!mine) return true;
    bool exit = flow.kind == Flow::Exit;
    // Cleared before returning, or the blocks outside would take the Exit as theirs and stop too.
    // A Continue is cleared in the same way, but gives false, so the loop carries on.
    flow = Flow{};
    return exit;
}

// Rebuilds a readable form of an expression for error messages without evaluating anything. A
// call's arguments are left out: a.b(1).c reads as "a.b(...).c".
std::string Describe(const Expr& expr) {
    switch (expr.kind) {
    case ExprKind::Name: return expr.text;
    case ExprKind::Member: return Describe(*expr.left) + "." + expr.text;
    case ExprKind::Call: return Describe(*expr.left) + "(...)";
    default: return "the value";
    }
}

// Text comparison as the language does it: ignoring the case of ASCII letters.
int CompareText(std::string_view a, std::string_view b) {
    // Only the common length is compared byte by byte; when that part is equal the shorter text
    // comes first, so "abc" against "ABCD" gives -1.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Taken as unsigned, so that bytes above 127 order after ASCII on every platform, whether
        // or not its char is signed.
        unsigned char x = static_cast<unsigned char>(LowerAscii(a[i]));
        unsigned char y = static_cast<unsigned char>(LowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Turns a three-way order (negative, zero, positive) into the answer of a comparison operator, so
// numbers and text share one table. NaN has no such order and must be handled before coming here,
// as Compare does.
bool Holds(Op op, int order) {
    switch (op) {
    case Op::Equal: return order == 0;
    case Op::NotEqual: return order != 0;
    case Op::Less: return order < 0;
    case Op::Greater: return order > 0;
    case Op::LessEqual: return order <= 0;
    case Op::GreaterEqual: return order >= 0;
    default: return false;
    }
}

// The values that Is accepts. Nil is among them, so that "x Is Nil" works for an object, a native
// or an array; strings, numbers, Booleans and pointers are not.
bool IsReferenceKind(const Value& value) {
    return value.is_nil() || value.kind() == Value::Kind::Object || value.kind() == Value::Kind::Native ||
           value.kind() == Value::Kind::Array;
}

// Identity, not equal contents: two arrays with the same elements are different unless both values
// share one array. Values of different kinds are never the same, so Nil against an object is
// false.
bool SameReference(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Value::Kind::Nil: return true;
    case Value::Kind::Object: return a.object().get() == b.object().get();
    case Value::Kind::Native: return a.native() == b.native();
    case Value::Kind::Array: return a.array() == b.array();
    default: return false;
    }
}

// A For loop's bounds and step as whole numbers: NaN as 0, and beyond any Integer's reach
// kept just past it, so that the loop's arithmetic cannot overflow.
int64_t LoopNumber(double value) {
    // Tested first because clamp hands NaN back unchanged, and converting that to a whole number
    // is undefined. Infinities need no test of their own: clamp brings them to 2^32 or its
    // negative.
    if (std::isnan(value)) return 0;
    return static_cast<int64_t>(std::clamp(value, -4294967296.0, 4294967296.0));
}

// Bits and Wrap carry Integer arithmetic over to unsigned and back. Overflow is undefined for
// signed numbers in C++, while unsigned numbers wrap modulo 2^32: 2147483647 + 1 becomes
// 0x80000000, which Wrap reads as -2147483648.
uint32_t Bits(int32_t value) { return static_cast<uint32_t>(value); }
int32_t Wrap(uint32_t value) { return static_cast<int32_t>(value); }

// Walks the bound tree. Variables are reached by slot number, in globals_ or in the running
// method's frame; a Flow carries Exit, Continue and Return outwards, while a program's exceptions
// travel as C++ exceptions. It keeps a reference to the program's syntax, so the program must
// outlive it.
class Interpreter {
public:
    Interpreter(Studio& host, Program& program, const RunOptions& options)
        : runtime_(host, options, program.file()), syntax_(program.syntax()) {}

    // Must be called after Bind. The number of globals is read here and not in the constructor,
    // because the interpreter is constructed before the binder has run.
    void Run() {
        char marker = 0;
        // The address of a local of the outermost frame is the mark from which CallMethod measures
        // how much stack has been used.
        stack_base_ = reinterpret_cast<uintptr_t>(&marker);
        globals_.assign(syntax_.globals.size(), Value());
        auto arguments = std::make_shared<ArrayData>();
        arguments->element = ValueType{BaseType::String, "", false, false};
        // Element 0 is the program's own file and the arguments follow, so with two arguments the
        // array has three elements, 0 to 2.
        arguments->items.push_back(Value::String(runtime_.program_file()));
        for (const std::string& argument : runtime_.options().arguments) arguments->items.push_back(Value::String(argument));
        globals_[kArgumentsSlot] = Value::Array(std::move(arguments));
        // Clears the globals when Run is left, by an exception as well as normally, while the
        // interpreter and its runtime are still whole.
        struct Release {
            std::vector<Value>& globals;
            ~Release() { globals.clear(); }
        } release{globals_};
        // A flow that reaches the top has nothing left to leave: a Return in the main block just
        // ends the program.
        Flow flow = ExecBlock(syntax_.main);
        (void)flow;
    }

    Runtime& runtime() { return runtime_; }

private:
    // Variables.
    Value& SlotValue(bool global, int index) {
        // Follows a ByRef parameter to the variable behind it, so reads and writes need not know
        // the difference. One step is enough, since CallMethod makes its references through this
        // method and so never points one at another.
        Value& value = global ? globals_[static_cast<size_t>(index)] : (*locals_)[static_cast<size_t>(index)];
        return value.kind() == Value::Kind::Reference ? *value.reference() : value;
    }
    const ValueType& SlotType(bool global, int index) const {
        // A local's declared type comes from the frame description of the running method, which is
        // why local_types_ has to be switched together with locals_.
        return global ? syntax_.globals[static_cast<size_t>(index)] : (*local_types_)[static_cast<size_t>(index)];
    }
    void Store(bool global, int index, const Value& value, Position at, const std::string& name) {
        const ValueType& type = SlotType(global, index);
        // The value is converted to the declared type before anything is written; when the
        // conversion raises, the variable keeps its old value.
        SlotValue(global, index) = runtime_.Convert(value, type, at, What("the value for", name));
    }
    static bool IsVariable(const Expr& expr) {
        return expr.kind == ExprKind::Name && (expr.name_kind == NameKind::Local || expr.name_kind == NameKind::Global);
    }

    void Step(Position at) {
        // Counted before the test: with a limit of 1000, a thousand steps run and the next one
        // stops the program. What is thrown is a ProgramError, which ExecTry does not catch, so
        // neither a Catch nor a Finally of the program can hold up the stop.
        if (++steps_ > runtime_.options().step_limit)
            throw ProgramError{at,
                               "stopped: the program ran more than " + std::to_string(runtime_.options().step_limit) +
                                   " steps (statements and loop tests); --max-steps raises the limit",
                               ExitStatus::Failed};
    }

    // Statements.
    Flow ExecBlock(const Block& block) {
        for (const StmtPtr& statement : block) {
            Step(statement->at);
            Flow flow = Exec(*statement);
            // The rest of the block is skipped and the flow is passed outwards untouched; deciding
            // whose it is belongs to the loops and to CallMethod.
            if (flow.kind != Flow::Normal) return flow;
        }
        return Flow{};
    }

    Flow Exec(const Stmt& statement) {
        switch (statement.kind) {
        case StmtKind::Dim: ExecDim(static_cast<const DimStmt&>(statement)); return {};
        case StmtKind::Const: {
            const auto& constant = static_cast<const ConstStmt&>(statement);
            // Stored as evaluated, without Convert: a constant keeps the kind of its value instead
            // of taking on a declared type.
            SlotValue(constant.slot.global, constant.slot.index) = Eval(*constant.value);
            return {};
        }
        case StmtKind::Assign: {
            const auto& assign = static_cast<const AssignStmt&>(statement);
            // The right side is evaluated before Assign looks at the target, so in a(f()) = g()
            // the call of g comes first.
            Assign(*assign.target, Eval(*assign.value));
            return {};
        }
        case StmtKind::Call: ExecCall(*static_cast<const CallStmt&>(statement).call); return {};
        case StmtKind::Print: ExecPrint(static_cast<const PrintStmt&>(statement)); return {};
        case StmtKind::If: {
            const auto& branches = static_cast<const IfStmt&>(statement);
            // Conditions are evaluated in order and only up to the first true one; side effects in
            // the later conditions do not happen.
            for (const IfBranch& branch : branches.branches)
                if (runtime_.ToBoolean(Eval(*branch.condition), branch.condition->at, "the condition of If"))
                    return ExecBlock(branch.body);
            return ExecBlock(branches.otherwise);
        }
        case StmtKind::For: return ExecFor(static_cast<const ForStmt&>(statement));
        case StmtKind::ForEach: return ExecForEach(static_cast<const ForEachStmt&>(statement));
        case StmtKind::While: {
            const auto& loop = static_cast<const WhileStmt&>(statement);
            for (;;) {
                // Each test of the condition counts as a step. Without this a While with an empty
                // body would run no statement and could spin past the step limit forever.
                Step(loop.at);
                if (!runtime_.ToBoolean(Eval(*loop.condition), loop.condition->at, "the condition of While")) break;
                Flow flow = ExecBlock(loop.body);
                if (Ends(flow, Leave::While)) return flow;
            }
            return {};
        }
        case StmtKind::Do: return ExecDo(static_cast<const DoStmt&>(statement));
        case StmtKind::Select: return ExecSelect(static_cast<const SelectStmt&>(statement));
        case StmtKind::Exit: return Flow{Flow::Exit, static_cast<const ExitStmt&>(statement).what};
        case StmtKind::Continue: return Flow{Flow::Continue, static_cast<const ExitStmt&>(statement).what};
        case StmtKind::Return: {
            const auto& result = static_cast<const ReturnStmt&>(statement);
            // A Return without a value leaves return_value_ alone, so a function then gives the
            // default that CallMethod put there, or what an earlier Return stored before a Finally
            // took over.
            if (result.value) {
                return_value_ = runtime_.Convert(Eval(*result.value), method_->result_type, result.value->at,
                                                 What("the result of", method_->name));
            }
            return Flow{Flow::Return, Leave::Method};
        }
        case StmtKind::Try: return ExecTry(static_cast<const TryStmt&>(statement));
        case StmtKind::Raise: {
            const auto& raise = static_cast<const RaiseStmt&>(statement);
            // Nil is sorted out before the class is tested, so that it raises an exception the
            // program can catch, with the expression named in the message. The exception thrown in
            // the end carries the position of the Raise statement.
            Value exception = Eval(*raise.exception);
            if (exception.is_nil()) runtime_.RaiseNil(raise.exception->at, Describe(*raise.exception) + " is Nil: there is no exception to raise");
            if (!runtime_.IsA(exception, "RuntimeException"))
                runtime_.TypeError(raise.exception->at, "type mismatch: Raise takes an exception, not " + exception.TypeName());
            throw ProgramException{exception.object(), raise.at};
        }
        }
        return {};
    }

    // Runs each time control reaches the Dim, so a variable declared in a loop's body starts
    // afresh in every round.
    void ExecDim(const DimStmt& dim) {
        for (const DimVariable& variable : dim.variables) {
            const ValueType& type = SlotType(variable.slot.global, variable.slot.index);
            Value value;
            if (type.array) {
                value = DefaultValue(type);
                if (variable.size) {
                    // The size is an upper bound, not a count: Dim a(4) makes elements 0 to 4,
                    // five in all, and Dim a(-1) an empty array. Anything below -1 raises.
                    int32_t upper = runtime_.ToInteger(Eval(*variable.size), variable.size->at, "the array's upper bound");
                    if (upper < -1)
                        runtime_.Raise(variable.size->at, "OutOfBoundsException", "an array's upper bound cannot be " + std::to_string(upper));
                    // Added in 64 bits because an upper bound of 2147483647 plus one does not fit
                    // an int32_t. The largest bound let through is 16777215, after which the
                    // 32-bit sum below cannot overflow.
                    if (upper + int64_t{1} > kMaxArrayElements)
                        runtime_.Raise(variable.size->at, "OutOfMemoryException", "an array of " + std::to_string(upper + int64_t{1}) + " elements is too large");
                    value.array()->items.assign(static_cast<size_t>(upper + 1), DefaultValue(type.Element()));
                }
                // An initial value replaces the array made above, elements included; it has to
                // convert to the array type as a whole.
                if (variable.value) value = runtime_.Convert(Eval(*variable.value), type, variable.value->at, What("the value for", variable.name));
            } else if (variable.is_new) {
                Arguments arguments = EvalArguments(variable.new_arguments, variable.at);
                value = runtime_.NewObject(type.class_name, arguments, variable.at);
            } else if (variable.value) {
                value = runtime_.Convert(Eval(*variable.value), type, variable.value->at, What("the value for", variable.name));
            } else {
                value = DefaultValue(type);
            }
            // The slot itself is written, without following a Reference as SlotValue does. This
            // comes last, so while the initial value is evaluated the variable still holds what it
            // had before.
            Value& slot = variable.slot.global ? globals_[static_cast<size_t>(variable.slot.index)]
                                               : (*locals_)[static_cast<size_t>(variable.slot.index)];
            slot = std::move(value);
        }
    }

    // A Print without a value writes an empty line. Objects, arrays and other kinds not listed are
    // refused rather than shown in some form of their own.
    void ExecPrint(const PrintStmt& print) {
        std::string line;
        if (print.value) {
            Value value = Eval(*print.value);
            switch (value.kind()) {
            case Value::Kind::String: line = PrintableText(value.text()); break;
            case Value::Kind::Integer:
            case Value::Kind::Double: line = FormatNumber(value); break;
            case Value::Kind::Boolean: line = value.boolean() ? "True" : "False"; break;
            case Value::Kind::Nil: break;  // a nil string from the host prints as ""
            default: runtime_.TypeError(print.value->at, "type mismatch: Print takes a String or a number, not " + value.TypeName());
            }
        }
        line += '\n';
        // The run's own receiver gets the whole line in one call, newline included. Otherwise it
        // goes to stdout with its length given, so a zero byte in the text does not cut it short.
        if (runtime_.options().out) runtime_.options().out(line);
        else std::fwrite(line.data(), 1, line.size(), stdout);
    }

    Flow ExecFor(const ForStmt& loop) {
        bool global = loop.slot.global;
        int index = loop.slot.index;
        const ValueType& type = SlotType(global, index);
        const std::string& name = loop.variable->text;
        // First value, last value and step are evaluated once each, in that order, before the
        // first round. Changes the body makes to the variables they were read from do not move the
        // end of the loop.
        Value from = Eval(*loop.from);
        Value to = Eval(*loop.to);
        Value step = loop.step ? Eval(*loop.step) : Value::Integer(1);
        double limit = runtime_.ToDouble(to, loop.to->at, "the last value of For");
        double increment = runtime_.ToDouble(step, loop.step ? loop.step->at : loop.at, "the Step of For");
        (void)runtime_.ToDouble(from, loop.from->at, "the first value of For");
        // A loop counting down ignores the sign of its Step: 2 and -2 both go down by 2.
        if (loop.down) increment = -std::fabs(increment);
        if (type.base == BaseType::Integer) {
            // Counted in 64 bits so that a loop up to the largest Integer ends.
            int64_t last = LoopNumber(increment < 0 ? std::ceil(limit) : std::floor(limit));
            // The fraction of the step is dropped for an Integer counter, so Step 1.9 counts by 1.
            // A step that comes to 0 repeats the round until the body leaves the loop or the step
            // limit stops it.
            int64_t delta = LoopNumber(increment);
            int64_t counter = runtime_.ToInteger(from, loop.from->at, "the first value of For");
            for (;;) {
                Step(loop.at);
                // The direction comes from the sign of the step and the test comes before the
                // body: For i = 5 To 1 runs no round and leaves i at 5.
                if (delta >= 0 ? counter > last : counter < last) {
                    // The counter is left one step past the end, as the language leaves it.
                    SlotValue(global, index) = Value::Integer(static_cast<int32_t>(counter));
                    break;
                }
                SlotValue(global, index) = Value::Integer(static_cast<int32_t>(counter));
                Flow flow = ExecBlock(loop.body);
                if (Ends(flow, Leave::For)) return flow;
                // Read back from the variable, not kept aside, so an assignment in the body
                // counts: when it sets i to 10 with a step of 1, the next round has 11. A Continue
                // gets here as well.
                counter = SlotValue(global, index).integer() + delta;
                // The next value would not fit the variable. After a round with 2147483647 the
                // counter is 2147483648, so the loop ends here and the variable stays at
                // 2147483647. This also keeps the casts above in range.
                if (counter > INT32_MAX || counter < INT32_MIN) break;
            }
            return {};
        }
        // Loops over other number types count in Double by repeated addition, rounding included.
        // From 0 to 1 by 0.1, ten additions give 0.9999999999999999, which is still within the
        // limit, so the body runs eleven times.
        double counter = runtime_.ToDouble(from, loop.from->at, "the first value of For");
        for (;;) {
            Step(loop.at);
            // Stored before the test, so here too the variable ends one step past the limit. Store
            // converts the count to the variable's declared type, and the next round continues
            // from that converted value.
            Store(global, index, Value::Double(counter), loop.at, name);
            if (increment >= 0 ? counter > limit : counter < limit) break;
            Flow flow = ExecBlock(loop.body);
            if (Ends(flow, Leave::For)) return flow;
            counter = SlotValue(global, index).number() + increment;
        }
        return {};
    }

    Flow ExecForEach(const ForEachStmt& loop) {
        Value items = Eval(*loop.items);
        if (items.kind() != Value::Kind::Array)
            runtime_.TypeError(loop.items->at, "type mismatch: For Each goes over an array, not " + items.TypeName());
        // Holding the array itself keeps the loop on it even when the body assigns another array
        // to the variable it came from.
        std::shared_ptr<ArrayData> array = items.array();
        // The size is read again for each round: elements added behind the current one are
        // visited, and a shortened array ends the loop early instead of being read past its end.
        for (size_t i = 0; i < array->items.size(); ++i) {
            Step(loop.at);
            Store(loop.slot.global, loop.slot.index, array->items[i], loop.variable->at, loop.variable->text);
            Flow flow = ExecBlock(loop.body);
            // For Each answers to Exit For and Continue For, just as the counting loop does.
            if (Ends(flow, Leave::For)) return flow;
        }
        return {};
    }

    bool DoTest(LoopTest test, const ExprPtr& condition) {
        // Without a test there is no condition to look at, and the loop simply goes on.
        if (test == LoopTest::None) return true;
        bool value = runtime_.ToBoolean(Eval(*condition), condition->at, "the condition of Do");
        // Until is While with the answer turned round; true means that another round may run.
        return test == LoopTest::While ? value : !value;
    }

    Flow ExecDo(const DoStmt& loop) {
        for (;;) {
            // Counted for each round even when neither end has a test, so a bare Do with an empty
            // body still meets the step limit.
            Step(loop.at);
            if (!DoTest(loop.before, loop.before_condition)) break;
            Flow flow = ExecBlock(loop.body);
            if (Ends(flow, Leave::Do)) return flow;
            // A Continue arrives here too, since Ends gives false for it: the test at the bottom
            // is made before the next round begins.
            if (loop.after != LoopTest::None && !DoTest(loop.after, loop.after_condition)) break;
        }
        return {};
    }

    Flow ExecSelect(const SelectStmt& select) {
        // Evaluated once, however many cases are tried. The tests are evaluated in written order
        // until one matches, so the values of later cases may never be computed.
        Value subject = Eval(*select.subject);
        for (const CaseClause& clause : select.cases) {
            for (const CaseTest& test : clause.tests) {
                bool matches;
                // A range includes both ends: for Case 1 To 5 a subject of 5 passes 5 >= 1 and 5
                // <= 5. The upper value is not evaluated when the lower test has failed.
                if (test.upper) {
                    matches = Compare(subject, Eval(*test.value), Op::GreaterEqual, test.at) &&
                              Compare(subject, Eval(*test.upper), Op::LessEqual, test.at);
                } else {
                    matches = Compare(subject, Eval(*test.value), test.comparison, test.at);
                }
                // At most one body runs: the first match returns, and nothing falls through into
                // the next case.
                if (matches) return ExecBlock(clause.body);
            }
        }
        return ExecBlock(select.otherwise);
    }

    Flow ExecTry(const TryStmt& attempt) {
        Flow flow;
        // An exception that still has to leave the Try is kept here while the Finally block runs,
        // and thrown again afterwards.
        std::optional<ProgramException> pending;
        try {
            flow = ExecBlock(attempt.body);
        } catch (ProgramException& raised) {
            const CatchClause* handler = nullptr;
            for (const CatchClause& clause : attempt.catches) {
                // A clause without a variable or without a type takes any exception. The others
                // are tried in written order, so a base class placed first hides the subclasses
                // after it.
                if (clause.variable.empty() || clause.type.name.empty() ||
                    runtime_.IsA(Value::Object(raised.exception), SlotType(clause.slot.global, clause.slot.index).class_name)) {
                    handler = &clause;
                    break;
                }
            }
            if (handler) {
                // The handler has a try of its own because an exception raised inside it must also
                // wait for the Finally. The new exception then takes the place of the one being
                // handled.
                try {
                    if (!handler->variable.empty())
                        SlotValue(handler->slot.global, handler->slot.index) = Value::Object(raised.exception);
                    flow = ExecBlock(handler->body);
                } catch (ProgramException& again) {
                    pending = std::move(again);
                }
            } else {
                pending = std::move(raised);
            }
        }
        if (attempt.has_finally) {
            // Runs after success, after a handled exception, after an unhandled one and after a
            // Return or Exit in the body. If it raises an exception itself, that one leaves the
            // Try and the pending one is dropped.
            Flow after = ExecBlock(attempt.finally);
            // A Finally that leaves by its own Exit, Continue or Return wins over whatever was
            // under way. With Return 1 in the body and Return 2 in the Finally the method gives 2,
            // and a pending exception is forgotten.
            if (after.kind != Flow::Normal) {
                flow = after;
                pending.reset();
            }
        }
        if (pending) throw std::move(*pending);
        return flow;
    }

    // A call as a statement, its result thrown away. The parser may leave a plain name or a member
    // without parentheses here, and both are treated as calls with no arguments.
    void ExecCall(const Expr& call) {
        if (call.kind == ExprKind::Call) {
            (void)EvalCall(call);
            return;
        }
        if (call.kind == ExprKind::Name) {
            // A named list rather than a temporary, because EvalArguments keeps a pointer to the
            // list it was given and the call may still look at it.
            std::vector<ExprPtr> none;
            if (call.name_kind == NameKind::Method) (void)CallMethod(syntax_.methods[static_cast<size_t>(call.slot)], none, call.at);
            else if (call.name_kind == NameKind::Builtin) (void)CallBuiltin(call.slot, none, call.at);
            return;
        }
        // object.Method as a statement: a call without arguments.
        Arguments none;
        none.at = call.at;
        if (IsClass(*call.left)) {
            (void)CallShared(runtime_, call.left->text, call.text, none);
            return;
        }
        Value object = EvalObject(*call.left, call.text, call.at);
        (void)CallMember(runtime_, object, call.text, none);
    }

    // Assignment.
    void Assign(const Expr& target, const Value& value) {
        if (target.kind == ExprKind::Name) {
            Store(target.name_kind == NameKind::Global, target.slot, value, target.at, target.text);
            return;
        }
        if (target.kind == ExprKind::Member) {
            if (IsClass(*target.left)) runtime_.TypeError(target.at, target.left->text + "." + target.text + " cannot be assigned");
            Value object = EvalObject(*target.left, target.text, target.at);
            // No argument list is passed, which sets this apart from the accessor with arguments
            // further down.
            SetMember(runtime_, object, target.text, nullptr, value, target.at);
            return;
        }
        // target is a Call: an array element, or an accessor with arguments.
        const Expr& callee = *target.left;
        if (IsVariable(callee)) {
            // This copy shares the elements with the variable, so writing through it changes the
            // variable's array, and every other variable that holds the same array.
            Value array = Eval(callee);
            if (array.kind() != Value::Kind::Array)
                runtime_.TypeError(callee.at, "'" + callee.text + "' is " + array.TypeName() + ", not an array");
            ArrayData& data = *array.array();
            // The index is checked before the value is converted: when both are wrong, the program
            // sees the index error. If either raises, the array is unchanged.
            size_t index = Index(data, Eval(*target.arguments[0]), target.arguments[0]->at);
            data.items[index] = runtime_.Convert(value, data.element, target.at, What("an element of", callee.text));
            return;
        }
        if (callee.kind == ExprKind::Member && !IsClass(*callee.left)) {
            // The object is looked at before the arguments, so a Nil object raises before any of
            // their side effects take place.
            Value object = EvalObject(*callee.left, callee.text, callee.at);
            Arguments arguments = EvalArguments(target.arguments, target.at);
            SetMember(runtime_, object, callee.text, &arguments, value, target.at);
            return;
        }
        runtime_.TypeError(target.at, "this cannot be assigned");
    }

    // Every element access, read or write, gets its position from here. The negative case is
    // tested first, because cast to size_t a -1 would become a huge number.
    size_t Index(const ArrayData& array, const Value& index, Position at) {
        int32_t i = runtime_.ToInteger(index, at, "the index");
        if (i < 0 || static_cast<size_t>(i) >= array.items.size())
            runtime_.Raise(at, "OutOfBoundsException",
                           "index " + std::to_string(i) + " is outside the array (0 to " +
                               std::to_string(static_cast<int64_t>(array.items.size()) - 1) + ")");
        return static_cast<size_t>(i);
    }

    // Expressions.
    static bool IsClass(const Expr& expr) { return expr.kind == ExprKind::Name && expr.name_kind == NameKind::Class; }

    // Evaluates what stands before a dot. The position is the caller's, so the error points at the
    // member being reached, and the message names both: "a.b is Nil (reaching c)".
    Value EvalObject(const Expr& expr, const std::string& member, Position at) {
        Value object = Eval(expr);
        if (object.is_nil()) runtime_.RaiseNil(at, Describe(expr) + " is Nil (reaching " + member + ")");
        return object;
    }

    Arguments EvalArguments(const std::vector<ExprPtr>& expressions, Position at) {
        Arguments arguments;
        arguments.at = at;
        // Only a pointer to the written expressions is kept, so they must outlive the Arguments.
        // The values stand in the same order, one for each expression.
        arguments.written = &expressions;
        arguments.values.reserve(expressions.size());
        for (const ExprPtr& expression : expressions) arguments.values.push_back(Eval(*expression));
        return arguments;
    }

    // Host members give ByRef results back; they go into the variables that were passed.
    void WriteBack(const std::vector<ExprPtr>& expressions, const Arguments& arguments) {
        // The list of flags may be shorter than the arguments, or empty, so both lengths bound the
        // loop. A result for something that is not a plain variable, such as x + 1, is dropped;
        // the others go through Assign and are converted to the variable's type.
        for (size_t i = 0; i < arguments.updated.size() && i < expressions.size(); ++i)
            if (arguments.updated[i] && IsVariable(*expressions[i])) Assign(*expressions[i], arguments.values[i]);
    }

    Value EvalCall(const Expr& call) {
        const Expr& callee = *call.left;
        if (callee.kind == ExprKind::Name) {
            // A call and an array element are written alike, as name(...), so the binder's verdict
            // on the name decides. Variables leave the switch and are treated as arrays at the end
            // of the method.
            switch (callee.name_kind) {
            case NameKind::Method: return CallMethod(syntax_.methods[static_cast<size_t>(callee.slot)], call.arguments, call.at);
            case NameKind::Builtin: return CallBuiltin(callee.slot, call.arguments, call.at);
            case NameKind::Local:
            case NameKind::Global: break;
            default: runtime_.TypeError(call.at, "'" + callee.text + "' cannot be called");
            }
        }
        if (callee.kind == ExprKind::Member) {
            Arguments arguments;
            if (IsClass(*callee.left)) {
                arguments = EvalArguments(call.arguments, call.at);
                Value result = CallShared(runtime_, callee.left->text, callee.text, arguments);
                WriteBack(call.arguments, arguments);
                return result;
            }
            // The order is object, arguments, call, write back. A Nil object therefore raises
            // before the arguments are evaluated, and the variables change only once the member
            // has returned.
            Value object = EvalObject(*callee.left, callee.text, callee.at);
            arguments = EvalArguments(call.arguments, call.at);
            Value result = CallMember(runtime_, object, callee.text, arguments);
            WriteBack(call.arguments, arguments);
            return result;
        }
        // Reached for variables and for any other expression that gives an array, as in f(1)(2),
        // where element 2 of the result of f is read. Holding the value keeps the array alive even
        // if evaluating the index assigns something else to the variable.
        Value array = Eval(callee);
        if (array.kind() != Value::Kind::Array)
            runtime_.TypeError(call.at, Describe(callee) + " is " + array.TypeName() + ", not an array or a method");
        if (call.arguments.size() != 1) runtime_.TypeError(call.at, "an array element takes one index");
        const ArrayData& data = *array.array();
        return data.items[Index(data, Eval(*call.arguments[0]), call.arguments[0]->at)];
    }

    Value CallBuiltin(int index, const std::vector<ExprPtr>& expressions, Position at) {
        Arguments arguments = EvalArguments(expressions, at);
        // The binder has turned the name into an index into this table, so no lookup by name takes
        // place while running.
        return Builtins()[static_cast<size_t>(index)].call(runtime_, arguments);
    }

    // Runs one of the program's methods: checks the limits, fills a new frame while the caller's
    // is still current, switches to it, runs the body and takes the result. There may be fewer
    // expressions than parameters, the rest then coming from their defaults, but there must not be
    // more.
    Value CallMethod(const Method& method, const std::vector<ExprPtr>& expressions, Position at) {
        if (depth_ >= runtime_.options().depth_limit)
            throw ProgramError{at,
                               "stopped: methods were nested more than " + std::to_string(runtime_.options().depth_limit) +
                                   " calls deep (a recursion that does not end?); --max-depth raises the limit",
                               ExitStatus::Failed};
        // The distance between this local and the one marked in Run is the stack used so far, on a
        // stack that grows towards lower addresses. It also covers deep expressions and blocks
        // between the calls, which the depth count does not see.
        char marker = 0;
        if (stack_base_ - reinterpret_cast<uintptr_t>(&marker) > kStackBudget)
            throw ProgramError{at,
                               "stopped: methods were nested " + std::to_string(depth_) +
                                   " calls deep, more than the stack holds (a recursion that does not end?)",
                               ExitStatus::Failed};

        // Parameters take the first slots and the other locals follow, so argument i goes to slot
        // i. The vector is never resized afterwards, which keeps pointers to its elements good for
        // ByRef parameters further down.
        std::vector<Value> frame(method.frame.size());
        for (size_t i = 0; i < expressions.size(); ++i) {
            const Parameter& parameter = method.parameters[i];
            const Expr& argument = *expressions[i];
            const ValueType& type = method.frame[i];
            if (parameter.by_ref) {
                // An array element, a member or a computed value has no slot to point at, so it is
                // refused instead of being passed as a copy whose changes would be lost.
                if (!IsVariable(argument))
                    runtime_.TypeError(argument.at, "ByRef parameter " + parameter.name + " of " + method.name + " needs a variable");
                const ValueType& given = SlotType(argument.name_kind == NameKind::Global, argument.slot);
                // The types must agree exactly, since the method writes through the reference with
                // its own type: an Integer variable given to a Double parameter would end up
                // holding a Double. Class names are compared without regard to case.
                if (given.base != type.base || given.array != type.array || !EqualNoCase(given.class_name, type.class_name))
                    runtime_.TypeError(argument.at, "type mismatch: ByRef parameter " + parameter.name + " of " + method.name +
                                                        " is " + type.Name() + ", the variable is " + given.Name());
                // When the argument is itself a ByRef parameter, SlotValue has already followed
                // it, so the new reference goes straight to the original variable.
                frame[i] = Value::Reference(&SlotValue(argument.name_kind == NameKind::Global, argument.slot));
            } else {
                // Evaluated while locals_ still points to the caller's frame, because the names in
                // the argument are the caller's.
                frame[i] = runtime_.Convert(Eval(argument), type, argument.at,
                                            What::Parameter(parameter.name, method.name));
            }
        }

        // Keeps the caller's state and puts it back however the method is left. An exception that
        // passes through must do this too, or a Catch in the caller would run with the slots of a
        // frame that is gone.
        struct Enter {
            Interpreter& self;
            std::vector<Value>* locals;
            const std::vector<ValueType>* types;
            const Method* method;
            // The caller's own result may be waiting: after Return 1 in a Try, a call made in the
            // Finally would otherwise overwrite the 1.
            Value result;
            ~Enter() {
                self.locals_ = locals;
                self.local_types_ = types;
                self.method_ = method;
                self.return_value_ = std::move(result);
                --self.depth_;
            }
        } enter{*this, locals_, local_types_, method_, std::move(return_value_)};
        locals_ = &frame;
        local_types_ = &method.frame;
        method_ = &method;
        ++depth_;
        // A function that ends without a Return gives the default of its result type, and a method
        // that is no function gives Nil.
        return_value_ = method.is_function ? DefaultValue(method.result_type) : Value();
        // Defaults are evaluated for each call that leaves them out, with the new frame in place.
        // The depth is already raised by then, so a default that calls its own method runs into
        // the depth limit like any other recursion.
        for (size_t i = expressions.size(); i < method.parameters.size(); ++i) {
            const Parameter& parameter = method.parameters[i];
            frame[i] = runtime_.Convert(Eval(*parameter.default_value), method.frame[i], parameter.default_value->at,
                                        What("the default of", parameter.name));
        }
        (void)ExecBlock(method.body);
        // Taken out here because Enter, on leaving, puts the caller's waiting result back into
        // return_value_.
        Value result = std::move(return_value_);
        return result;
    }

    // Gives the value of an expression, running whatever calls it contains. The binder has already
    // settled what each name stands for, so names are not looked up here.
    Value Eval(const Expr& expr) {
        switch (expr.kind) {
        case ExprKind::Integer: return Value::Integer(expr.integer);
        case ExprKind::Double: return Value::Double(expr.number);
        case ExprKind::String: return Value::String(expr.text);
        case ExprKind::Boolean: return Value::Boolean(expr.boolean);
        case ExprKind::Nil: return Value();
        case ExprKind::Name:
            switch (expr.name_kind) {
            case NameKind::Local: return SlotValue(false, expr.slot);
            case NameKind::Global: return SlotValue(true, expr.slot);
            // A method's name without parentheses is a call with no arguments; the same goes for
            // builtins.
            case NameKind::Method: {
                std::vector<ExprPtr> none;
                return CallMethod(syntax_.methods[static_cast<size_t>(expr.slot)], none, expr.at);
            }
            case NameKind::Builtin: {
                std::vector<ExprPtr> none;
                return CallBuiltin(expr.slot, none, expr.at);
            }
            default: runtime_.TypeError(expr.at, expr.text + " is a class, not a value");
            }
        case ExprKind::Member:
            // A class name on the left is not a value and cannot be evaluated, so shared members
            // are told apart before Eval touches the left side.
            if (IsClass(*expr.left)) return GetShared(runtime_, expr.left->text, expr.text, expr.at);
            return GetMember(runtime_, EvalObject(*expr.left, expr.text, expr.at), expr.text, expr.at);
        case ExprKind::Call: return EvalCall(expr);
        case ExprKind::Unary: return EvalUnary(expr);
        case ExprKind::Binary: return EvalBinary(expr);
        case ExprKind::IsA: return Value::Boolean(runtime_.IsA(Eval(*expr.left), expr.text));
        case ExprKind::New: {
            Arguments arguments = EvalArguments(expr.arguments, expr.at);
            return runtime_.NewObject(expr.text, arguments, expr.at);
        }
        }
        return Value();
    }

    Value EvalUnary(const Expr& expr) {
        Value operand = Eval(*expr.left);
        if (expr.op == Op::Negate) {
            // Negating -2147483648 gives the same number again, as its positive counterpart does
            // not fit 32 bits.
            if (operand.kind() == Value::Kind::Integer) return Value::Integer(Wrap(0u - Bits(operand.integer())));
            if (operand.kind() == Value::Kind::Double) return Value::Double(-operand.number());
            runtime_.TypeError(expr.at, "type mismatch: '-' takes a number, not " + operand.TypeName());
        }
        // Not works on truth values and on bits, depending on the operand: Not True is False,
        // while Not 5 is -6.
        if (operand.kind() == Value::Kind::Boolean) return Value::Boolean(!operand.boolean());
        if (operand.kind() == Value::Kind::Integer) return Value::Integer(Wrap(~Bits(operand.integer())));
        runtime_.TypeError(expr.at, "type mismatch: Not takes a Boolean or an Integer, not " + operand.TypeName());
    }

    // Never returns, which is what lets the callers go on as if the operands fit.
    [[noreturn]] void OperandError(const Expr& expr, const Value& left, const Value& right) {
        runtime_.TypeError(expr.at, std::string("type mismatch: '") + OpText(expr.op) + "' cannot take " + left.TypeName() +
                                        " and " + right.TypeName());
    }

    Value EvalBinary(const Expr& expr) {
        Value left = Eval(*expr.left);
        // And and Or on Booleans look at their right side only when they must.
        if ((expr.op == Op::And || expr.op == Op::Or) && left.kind() == Value::Kind::Boolean) {
            // The right side is then neither evaluated nor checked: False And 3 gives False, while
            // True And 3 is a type mismatch. Code such as "x <> Nil And x.Ready" relies on this.
            if (expr.op == Op::And && !left.boolean()) return left;
            if (expr.op == Op::Or && left.boolean()) return left;
            Value right = Eval(*expr.right);
            if (right.kind() != Value::Kind::Boolean) OperandError(expr, left, right);
            // The left side no longer matters here: True And x is x, and so is False Or x.
            return right;
        }
        Value right = Eval(*expr.right);
        switch (expr.op) {
        case Op::Add:
            // One String is enough to make + a joining of text, and the other side must then be a
            // String or Nil. "a" + 1 is refused; the & operator is the one that writes numbers
            // out.
            if (left.kind() == Value::Kind::String || right.kind() == Value::Kind::String) {
                // A nil string from the host joins as "".
                bool texts = (left.kind() == Value::Kind::String || left.is_nil()) &&
                             (right.kind() == Value::Kind::String || right.is_nil());
                if (!texts) OperandError(expr, left, right);
                return Concatenate(left.text(), right.text());
            }
            [[fallthrough]];
        case Op::Subtract:
        case Op::Multiply: {
            if (!left.is_number() || !right.is_number()) OperandError(expr, left, right);
            // Two Integers stay Integer. As soon as one side is a Double, both are taken as Double
            // and nothing wraps.
            if (left.kind() == Value::Kind::Integer && right.kind() == Value::Kind::Integer) {
                uint32_t a = Bits(left.integer()), b = Bits(right.integer());
                // Integers wrap around at 32 bits, as the host's do.
                if (expr.op == Op::Add) return Value::Integer(Wrap(a + b));
                if (expr.op == Op::Subtract) return Value::Integer(Wrap(a - b));
                // The low 32 bits of a product are the same for signed and unsigned factors, so
                // negative numbers come out right: -3 * 2 gives -6. 65536 * 65536 gives 0.
                return Value::Integer(Wrap(a * b));
            }
            double a = left.number(), b = right.number();
            if (expr.op == Op::Add) return Value::Double(a + b);
            if (expr.op == Op::Subtract) return Value::Double(a - b);
            return Value::Double(a * b);
        }
        case Op::Divide:
            if (!left.is_number() || !right.is_number()) OperandError(expr, left, right);
            // A Double even for two Integers: 7 / 2 is 3.5. Division by zero raises nothing here
            // and gives an infinity or NaN.
            return Value::Double(left.number() / right.number());
        case Op::IntegerDivide:
        case Op::Modulo: {
            if (!left.is_number() || !right.is_number()) OperandError(expr, left, right);
            // One Double is enough for a remainder with a fraction: 5.5 Mod 2 is 1.5, and a zero
            // divisor gives NaN instead of an exception. Integer division has no such branch and
            // turns both sides into Integers first.
            if (expr.op == Op::Modulo && (left.kind() == Value::Kind::Double || right.kind() == Value::Kind::Double))
                return Value::Double(std::fmod(left.number(), right.number()));
            int32_t a = runtime_.ToInteger(left, expr.left->at, "the left side");
            int32_t b = runtime_.ToInteger(right, expr.right->at, "the right side");
            if (b == 0) runtime_.Raise(expr.at, "RuntimeException", "division by zero");
            // The quotient 2147483648 does not fit, and C++ leaves both / and % undefined for this
            // pair, which stops the process on some processors. The quotient wraps to -2147483648
            // and the remainder is 0.
            if (a == INT32_MIN && b == -1) return Value::Integer(expr.op == Op::Modulo ? 0 : INT32_MIN);
            return Value::Integer(expr.op == Op::Modulo ? a % b : a / b);
        }
        case Op::Power:
            if (!left.is_number() || !right.is_number()) OperandError(expr, left, right);
            return Value::Double(std::pow(left.number(), right.number()));
        // AsText gives shared pointers because a number's text is made on the spot; the two live
        // until the joined copy is finished.
        case Op::Concatenate: return Concatenate(*AsText(left, expr), *AsText(right, expr));
        case Op::Equal:
        case Op::NotEqual:
        case Op::Less:
        case Op::Greater:
        case Op::LessEqual:
        case Op::GreaterEqual: return Value::Boolean(Compare(left, right, expr.op, expr.at));
        case Op::Is:
            // Strings and numbers have no identity to compare, so Is refuses them instead of
            // giving False.
            if (!IsReferenceKind(left) || !IsReferenceKind(right)) OperandError(expr, left, right);
            return Value::Boolean(SameReference(left, right));
        case Op::And:
        case Op::Or:
        case Op::Xor:
            // Of the Booleans only Xor comes this far with two of them, as And and Or have
            // returned above. For Xor, being different is the answer.
            if (left.kind() == Value::Kind::Boolean && right.kind() == Value::Kind::Boolean)
                return Value::Boolean(left.boolean() != right.boolean());
            if (left.kind() == Value::Kind::Integer && right.kind() == Value::Kind::Integer) {
                uint32_t a = Bits(left.integer()), b = Bits(right.integer());
                // On Integers the three work bit by bit, and both sides have been evaluated: 6 And
                // 3 is 2, 6 Or 3 is 7 and 6 Xor 3 is 5.
                return Value::Integer(Wrap(expr.op == Op::And ? a & b : expr.op == Op::Or ? a | b : a ^ b));
            }
            OperandError(expr, left, right);
        // These take one operand and belong to EvalUnary; they stand here to complete the switch.
        case Op::Negate:
        case Op::Not: break;
        }
        return Value();
    }

    // & joins text, and writes numbers and Booleans as Str does.
    std::shared_ptr<const Text> AsText(const Value& value, const Expr& expr) {
        switch (value.kind()) {
        case Value::Kind::String: return value.text_pointer();
        // Nil joins as an empty text, so that a nil string from the host does not break a chain of
        // &. Objects and arrays are refused.
        case Value::Kind::Nil: return std::make_shared<const Text>();
        case Value::Kind::Integer:
        case Value::Kind::Double: return Value::String(FormatNumber(value)).text_pointer();
        case Value::Kind::Boolean: return Value::String(value.boolean() ? "True" : "False").text_pointer();
        default: runtime_.TypeError(expr.at, "type mismatch: '&' joins text and numbers, not " + value.TypeName());
        }
    }

    static Value Concatenate(const Text& a, const Text& b) {
        // An empty side has no bytes to convert, so the other side's encoding is kept as it is.
        // When both are empty the left one's encoding stays.
        if (a.encoding == b.encoding || b.bytes.empty()) return Value::String(a.bytes + b.bytes, a.encoding);
        if (a.bytes.empty()) return Value::String(b.bytes, b.encoding);
        // Text in two encodings is joined in UTF-8; bytes without an encoding stay bytes.
        if (a.encoding == kEncodingNone || b.encoding == kEncodingNone) return Value::String(a.bytes + b.bytes, kEncodingNone);
        std::optional<std::string> left = ConvertText(a.bytes, a.encoding, kEncodingUTF8);
        std::optional<std::string> right = ConvertText(b.bytes, b.encoding, kEncodingUTF8);
        // A side that cannot be converted is joined with the bytes it has, so no text is lost,
        // though the result is still labelled UTF-8.
        return Value::String((left ? *left : a.bytes) + (right ? *right : b.bytes), kEncodingUTF8);
    }

    // The one place where values are ordered, used by the operators and by Select Case. It tries
    // numbers, then text, then the kinds that know only equal and unequal; a pair that fits none
    // of these is a type mismatch.
    bool Compare(const Value& left, const Value& right, Op op, Position at) {
        if (left.is_number() && right.is_number()) {
            if (left.kind() == Value::Kind::Integer && right.kind() == Value::Kind::Integer) {
                // Compared directly, since subtracting one from the other to get an order could
                // overflow.
                int32_t a = left.integer(), b = right.integer();
                return Holds(op, a == b ? 0 : a < b ? -1 : 1);
            }
            double a = left.number(), b = right.number();
            // NaN is unequal to every number, itself included: only <> holds, and each of the
            // other comparisons is False.
            if (std::isnan(a) || std::isnan(b)) return op == Op::NotEqual;
            return Holds(op, a == b ? 0 : a < b ? -1 : 1);
        }
        bool text_left = left.kind() == Value::Kind::String, text_right = right.kind() == Value::Kind::String;
        // At least one side must be a String, and Nil then counts as "", so "" = Nil is True. Two
        // Nils do not come in here; they are compared as references below.
        if ((text_left || text_right) && (text_left || left.is_nil()) && (text_right || right.is_nil()))
            return Holds(op, CompareText(left.text().bytes, right.text().bytes));
        if (op == Op::Equal || op == Op::NotEqual) {
            // Whether the two are the same is compared with whether sameness was asked for, which
            // answers = and <> in one expression. An ordering such as True < False goes on to the
            // error at the end.
            if (left.kind() == Value::Kind::Boolean && right.kind() == Value::Kind::Boolean)
                return (left.boolean() == right.boolean()) == (op == Op::Equal);
            if (IsReferenceKind(left) && IsReferenceKind(right)) return SameReference(left, right) == (op == Op::Equal);
            if (left.kind() == Value::Kind::Ptr && right.kind() == Value::Kind::Ptr)
                return (left.pointer() == right.pointer()) == (op == Op::Equal);
            // A null pointer equals Nil, whichever side it stands on.
            if ((left.kind() == Value::Kind::Ptr && right.is_nil()) || (left.is_nil() && right.kind() == Value::Kind::Ptr))
                return ((left.is_nil() ? right.pointer() : left.pointer()) == nullptr) == (op == Op::Equal);
        }
        runtime_.TypeError(at, std::string("type mismatch: '") + OpText(op) + "' cannot compare " + left.TypeName() +
                                   " with " + right.TypeName());
    }

    // Declared first and so destroyed last: values still held by the members below are released
    // while the runtime exists.
    Runtime runtime_;
    Syntax& syntax_;
    std::vector<Value> globals_;
    // The frame of the method being run, owned by its CallMethod on the C++ stack. Null while the
    // main block runs, where variables are globals.
    std::vector<Value>* locals_ = nullptr;
    const std::vector<ValueType>* local_types_ = nullptr;
    const Method* method_ = nullptr;
    // The result of the method being run, set by Return and collected by CallMethod. It is not
    // carried in the Flow, so a Return can pass through loops and Finally blocks without taking
    // its value along.
    Value return_value_;
    // Counts over the whole run and is not set back when a method returns, unlike depth_, which
    // goes down again with each one.
    uint64_t steps_ = 0;
    int depth_ = 0;
    uintptr_t stack_base_ = 0;
};

// Adds the file and the text of the source line to a bare position, so the diagnostic can be shown
// later without the program at hand.
Diagnostic Locate(const Program& program, Position at, std::string message) {
    Diagnostic diagnostic;
    diagnostic.file = program.file();
    diagnostic.at = at;
    diagnostic.message = std::move(message);
    diagnostic.source_line = SourceLine(program.text(), at.line);
    return diagnostic;
}

// Goes to the run's own receiver when there is one, and to stderr otherwise, apart from what the
// program prints.
void Report(const RunOptions& options, const Diagnostic& diagnostic) {
    std::string text = diagnostic.ToString();
    if (options.err) options.err(text);
    else std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

Program::Program(std::unique_ptr<Syntax> syntax, std::string file, std::string text)
    : syntax_(std::move(syntax)), file_(std::move(file)), text_(std::move(text)) {}

// Defaulted here, where Syntax is a complete type, as destroying a unique_ptr to it requires.
Program::~Program() = default;

// Writes "file:line:column: message", then the source line with a caret under the column. Of a
// message with several lines only the first stands at the top; the others follow the caret, so the
// source stays next to the position.
std::string Diagnostic::ToString() const {
    std::string first = message, rest;
    if (size_t line_end = message.find('\n'); line_end != std::string::npos) {
        first = message.substr(0, line_end);
        // Keeps its leading newline, which is cut off where the rest is written out.
        rest = message.substr(line_end);
    }
    std::string out = file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + first + "\n";
    if (!source_line.empty()) {
        out += "    " + source_line + "\n    ";
        // The caret lines up under the column, tabs kept as tabs.
        for (int i = 0; i + 1 < at.column && static_cast<size_t>(i) < source_line.size(); ++i)
            out += source_line[static_cast<size_t>(i)] == '\t' ? '\t' : ' ';
        out += "^\n";
    }
    if (!rest.empty()) out += rest.substr(1) + "\n";
    return out;
}

// Binds the program, runs it and turns whatever stops it into a diagnostic. The interpreter is
// made before binding because the binder asks its runtime which class names exist.
RunOutcome Run(Studio& host, Program& program, const RunOptions& options) {
    RunOutcome outcome;
    Interpreter interpreter(host, program, options);
    Runtime& runtime = interpreter.runtime();
    std::optional<Diagnostic> unbound = Bind(program.syntax(), [&](std::string_view name) { return runtime.ClassName(name); });
    if (unbound) {
        // Refused means that nothing of the program has run: a binding error is found before the
        // first statement.
        outcome.status = ExitStatus::Refused;
        outcome.error = Locate(program, unbound->at, "error: " + unbound->message);
        Report(options, *outcome.error);
        return outcome;
    }
    try {
        interpreter.Run();
    } catch (const ProgramError& error) {
        outcome.status = error.status;
        // Only a refusal gets the prefix. The messages for the step, depth and stack limits carry
        // the status Failed and already begin with "stopped:".
        std::string message = error.status == ExitStatus::Refused ? "error: " + error.message : error.message;
        outcome.error = Locate(program, error.at, std::move(message));
    } catch (const ProgramException& raised) {
        outcome.status = ExitStatus::Failed;
        std::string message = "uncaught exception";
        // The host may fail to describe the exception, in which case the plain "uncaught
        // exception" stands. Otherwise the class comes first, then the message if it has one, then
        // the error number unless it is 0.
        if (Result<HostException> described = host.DescribeException(raised.exception)) {
            message = "uncaught " + described->class_name;
            if (described->message && !described->message->empty()) message += ": " + *described->message;
            if (described->error_number) message += " (ErrorNumber " + std::to_string(described->error_number) + ")";
        }
        outcome.error = Locate(program, raised.at, std::move(message));
    }
    // Both kinds of failure are reported here, once; a run that ended by itself has no error and
    // reports nothing.
    if (outcome.error) Report(options, *outcome.error);
    return outcome;
}

// Parses and runs in one go. A text that does not parse is refused and reported like a binding
// error. The parsed program stays in this frame for the whole run, as the interpreter only refers
// to it.
RunOutcome RunText(Studio& host, std::string file, std::string text, const RunOptions& options) {
    Parsed parsed = Parse(std::move(file), std::move(text));
    if (!parsed.program) {
        RunOutcome outcome;
        outcome.status = ExitStatus::Refused;
        outcome.error = std::move(parsed.error);
        Report(options, *outcome.error);
        return outcome;
    }
    return Run(host, *parsed.program, options);
}

}  // namespace studio::language
