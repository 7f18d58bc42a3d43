/*
 * Turns the checked syntax tree into a Unit that the run loop can execute. Compile gives the main
 * program and then each method a FunctionCompiler of its own, which walks the statements, appends
 * typed instructions and notes where each was written, and at the end adds the layouts of the
 * program's classes. Inside it, Value puts an expression in a register and hands back an Operand;
 * whoever receives one emits the instruction that uses it and then gives it up through Free or
 * Forget, so that registers are reused and references stay balanced. Jumps are emitted before
 * their targets are known and patched once the code they skip exists. Loops, Trys and protected
 * regions are kept on stacks, so that a jump or Return leaving a Try can lay down its Finally on
 * the way. Main is function 0 of the unit, which is why a method's index has one added wherever it
 * is called.
 */
#include "compiler.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "arrays.h"
#include "checker.h"
#include "members.h"
#include "numbers.h"
#include "text.h"

namespace studio::language {

namespace {

// Registers beyond this would not fit the argument lists' register field.
constexpr size_t kMaxRegisters = kArgumentRegister;

// Where an expression's value ended up. The default, kNoRegister and not a temporary, stands for
// no value at all: Free and Forget ignore it, and instructions and call sites read 0xFFFF as
// "none".
struct Operand {
    uint16_t reg = kNoRegister;
    // True when the register came from Temp and must be given back; false for a variable's own
    // register or one the caller chose, which Free must leave alone.
    bool temp = false;
};

// Writes an expression back in short form for Nil messages, following the left side down:
// w.Child(2) gives "w.Child(...)". A conversion the checker put in is looked through, and what has
// no name of its own, such as New or an operator, becomes "the value".
std::string Describe(const Expr& expr) {
    switch (expr.kind) {
    case ExprKind::Name: return expr.text;
    case ExprKind::Member: return Describe(*expr.left) + "." + expr.text;
    case ExprKind::Call: return Describe(*expr.left) + "(...)";
    case ExprKind::Convert: return Describe(*expr.left);
    default: return "the value";
    }
}

// Holds just for literals that sit in 32 bits and so fit an instruction's immediate. A Wide
// literal is another kind of expression and goes through a constant instead.
bool IsIntegerLiteral(const Expr& expr) { return expr.kind == ExprKind::Integer; }

// Registers of one kind for the whole function: a register always holds references or never.
class FunctionCompiler {
public:
    // `has_me`: register 0 is Me, the object the method runs for, and its parameters follow.
    // Me's reference is the caller's: the frame neither takes nor gives one back.
    FunctionCompiler(Unit& unit, Function& function, const std::vector<Type>& frame, const Signature* signature, bool has_me)
        : unit_(unit), function_(function), frame_(frame) {
        size_t first = has_me ? 1 : 0;
        // The frame's first registers are the parameters and variables, in order. A ByRef
        // parameter holds an address and Me a reference borrowed from the caller, so neither
        // counts as managed whatever its type. For a method with Me and parameters (s As String,
        // ByRef t As String), registers 0 and 2 are unmanaged and register 1 is managed.
        for (size_t i = 0; i < frame.size(); ++i) {
            bool by_ref = signature && i >= first && i - first < signature->params.size() && signature->params[i - first].by_ref;
            managed_.push_back(!by_ref && i >= first && frame[i].IsManaged());
        }
        // Me is counted with the parameters, because the caller fills its register too. Finish
        // relies on this number to know which registers arrive already holding values.
        function_.parameters = static_cast<uint16_t>((signature ? signature->params.size() : 0) + first);
        function_.result_managed = signature && signature->result.IsManaged();
        main_ = signature == nullptr;
    }

    // The registers of the main program's frame that hold values before it starts.
    void CompileStarts(const std::vector<GlobalStart>& starts) {
        // Has to run before CompileBody, which closes the function with its return and its
        // register lists; the starts then form the first instructions of the main program.
        for (const GlobalStart& start : starts) {
            uint16_t slot = static_cast<uint16_t>(start.slot);
            // An array variable needs an object of its own even when it is empty, so it gets an
            // instruction in any case, while a plain zero value costs none.
            if (start.type.array) NewArray(slot, start.type, start.bounds);
            else LoadConstant(start.value, slot);
        }
    }

    void CompileBody(const Block& body, Position end) {
        CompileBlock(body);
        place_ = end;
        // Emitted even when the body ends in a Return: a jump patched to the end of the last
        // statement needs an instruction to land on, and control must not run past the code.
        Emit(OpCode::RET0);
        Finish();
    }

private:
    // Instructions.

    struct At {
        FunctionCompiler& compiler;
        // The place to put back at the end of the scope. Expressions nest, so after a
        // subexpression's instructions the enclosing expression's place applies again to the ones
        // that follow.
        Position saved;
        At(FunctionCompiler& c, Position at) : compiler(c), saved(c.place_) { compiler.place_ = at; }
        ~At() { compiler.place_ = saved; }
    };

    // Appends one instruction and returns its index, which a jump's caller keeps for Patch. `code`
    // and `places` grow together, so that the place of instruction i is places[i].
    size_t Emit(OpCode op, uint16_t a = 0, uint16_t b = 0, uint16_t c = 0, int32_t k = 0) {
        function_.code.push_back(Instruction{op, a, b, c, k});
        function_.places.push_back(place_);
        return function_.code.size() - 1;
    }
    // The index the next instruction will get: a jump target, the start or end of a protected
    // range, or the instruction a Nil note belongs to.
    size_t Here() const { return function_.code.size(); }
    // A jump's target lives in k in every form, which is why the jumps that compare with an
    // immediate carry that immediate in b and c.
    void Patch(size_t at, size_t target) { function_.code[at].k = static_cast<int32_t>(target); }
    void PatchAll(const std::vector<size_t>& jumps, size_t target) {
        for (size_t jump : jumps) Patch(jump, target);
    }
    // The note belongs to whatever instruction is emitted next. Call this after the operands are
    // compiled and directly before the Emit that may meet Nil, or the note lands on some operand's
    // instruction.
    void NilNote(std::string note) { function_.nil_notes.emplace_back(static_cast<uint32_t>(Here()), std::move(note)); }

    // Registers.

    uint16_t Temp(bool managed) {
        // There are two pools, because a register may not change between holding references and
        // holding plain values: the frame clears and releases its managed registers by a fixed
        // list. The register freed last is reused first.
        std::vector<uint16_t>& pool = free_[managed ? 1 : 0];
        if (!pool.empty()) {
            uint16_t reg = pool.back();
            pool.pop_back();
            return reg;
        }
        // The highest register handed out is 0x3FFE, so the two top bits of an argument entry stay
        // clear for kArgumentTake and kArgumentRetain.
        if (managed_.size() >= kMaxRegisters) throw std::length_error("a method of this program needs too many registers");
        managed_.push_back(managed);
        return static_cast<uint16_t>(managed_.size() - 1);
    }
    Operand TempFor(const Type& type) { return Operand{Temp(type.IsManaged()), true}; }
    // A non-negative `into` is a register the caller owns, so the result is not a temporary and
    // Free will pass over it. With -1 the value gets a fresh temporary that the receiver must give
    // up.
    Operand Destination(const Type& type, int into) {
        if (into >= 0) return Operand{static_cast<uint16_t>(into), false};
        return TempFor(type);
    }
    // A temporary is done with: its reference, if it still holds one, is released.
    void Free(Operand operand) {
        // Call this after the last instruction that reads the operand has been emitted: from here
        // on the next Temp may hand out the same register.
        if (!operand.temp) return;
        bool managed = managed_[operand.reg];
        // The reference is dropped here rather than when the register is next written or the frame
        // ends, so a temporary object does not outlive the expression that made it.
        if (managed) Emit(OpCode::CLEAR, operand.reg);
        free_[managed ? 1 : 0].push_back(operand.reg);
    }
    // A temporary whose reference was taken over.
    void Forget(Operand operand) {
        // Like Free but with no CLEAR: the callee, the caller of a Return or a TAKEREF now has the
        // reference, and releasing it here would count it down twice.
        if (operand.temp) free_[managed_[operand.reg] ? 1 : 0].push_back(operand.reg);
    }
    bool IsManagedRegister(uint16_t reg) const { return managed_[reg]; }

    // Constants.

    int32_t NumberConstant(double value) {
        // Constants are shared by their bits and not by comparing the numbers: 0.0 and -0.0
        // compare equal yet must stay two constants, and a NaN, which equals nothing, could not be
        // looked up at all.
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // The size before the push is the index the new constant will get; emplace leaves an
        // earlier entry alone, so a known number keeps its first index.
        auto [found, added] = numbers_.emplace(bits, static_cast<int32_t>(unit_.constants.size()));
        if (added) {
            Slot slot;
            slot.number = value;
            unit_.constants.push_back(slot);
        }
        return found->second;
    }
    int32_t WideConstant(int64_t value) {
        // Wide constants are not shared, so each use adds a slot of its own.
        Slot slot;
        slot.wide = value;
        unit_.constants.push_back(slot);
        return static_cast<int32_t>(unit_.constants.size() - 1);
    }
    int32_t TextConstant(const std::string& text) {
        auto [found, added] = texts_.emplace(text, static_cast<int32_t>(unit_.constants.size()));
        if (added) {
            Slot slot;
            // The unit owns this one reference: `texts` lists the text so that ~Unit releases it.
            // LOADKREF takes a further one for the register, so the constant outlives any variable
            // holding it.
            slot.managed = MakeText(text);
            unit_.constants.push_back(slot);
            unit_.texts.push_back(slot.managed);
        }
        return found->second;
    }
    int32_t TypeIndex(const Type& type) {
        // The table is shared by every function of the unit and searched from the start, so equal
        // types get one index. Entries are only appended, which keeps the indexes already written
        // into instructions valid.
        for (size_t i = 0; i < unit_.types.size(); ++i)
            if (unit_.types[i] == type) return static_cast<int32_t>(i);
        unit_.types.push_back(type);
        return static_cast<int32_t>(unit_.types.size() - 1);
    }
    int32_t AddSite(CallSite site) {
        // A line of 0 means the site was given no place, and it then takes that of the instruction
        // being compiled. Callers that want another place set `at` first.
        site.at = site.at.line ? site.at : place_;
        // Instructions refer to sites by index, not by address, since the vector may move as it
        // grows.
        unit_.sites.push_back(std::move(site));
        return static_cast<int32_t>(unit_.sites.size() - 1);
    }

    // Expressions.

    Operand Load(const Expr& literal, int into) {
        // The literal's type picks the pool of the register, so a Nil typed as an object goes into
        // a managed register and a Nil typed as a Ptr into a plain one.
        Operand out = Destination(literal.type, into);
        switch (literal.kind) {
        case ExprKind::Integer:
        case ExprKind::Color: Emit(OpCode::LOADI, out.reg, 0, 0, literal.integer); break;
        case ExprKind::Boolean: Emit(OpCode::LOADI, out.reg, 0, 0, literal.boolean ? 1 : 0); break;
        case ExprKind::Double: Emit(OpCode::LOADK, out.reg, 0, 0, NumberConstant(literal.number)); break;
        case ExprKind::Wide: Emit(OpCode::LOADK, out.reg, 0, 0, WideConstant(literal.wide)); break;
        case ExprKind::String:
            // An empty text is a null reference, so it needs no constant; CLEAR also releases what
            // the destination variable held before.
            if (literal.text.empty()) Emit(OpCode::CLEAR, out.reg);
            else Emit(OpCode::LOADKREF, out.reg, 0, 0, TextConstant(literal.text));
            break;
        default:
            if (IsManagedRegister(out.reg)) Emit(OpCode::CLEAR, out.reg);
            else Emit(OpCode::LOADZ, out.reg);
        }
        return out;
    }

    // A value known before the run into a register; zeros, "" and Nil are already there.
    void LoadConstant(const Constant& value, uint16_t reg) {
        const Type& type = value.type;
        // The order of these tests matters: 64-bit kinds are integers as well but keep their value
        // in `wide`, so they are tried before the branch that reads `integer`. A register whose
        // value is zero, empty or Nil gets no instruction, which holds only because this is used
        // on a frame that has just started.
        if (type.Is(Kind::String) && !value.text.empty()) Emit(OpCode::LOADKREF, reg, 0, 0, TextConstant(value.text));
        else if (type.Is(Kind::Double) && value.number != 0) Emit(OpCode::LOADK, reg, 0, 0, NumberConstant(value.number));
        else if (type.IsInteger() && RangeOf(type.kind).bits == 64 && value.wide) Emit(OpCode::LOADK, reg, 0, 0, WideConstant(value.wide));
        else if ((type.IsInteger() || type.Is(Kind::Boolean) || type.Is(Kind::Color)) && value.integer)
            Emit(OpCode::LOADI, reg, 0, 0, value.integer);
    }

    // A new array of known upper bounds (none: empty) into a register.
    void NewArray(uint16_t reg, const Type& type, const std::vector<int32_t>& bounds) {
        // One dimension has an instruction of its own. With no bounds `size` stays the default
        // Operand, whose register 0xFFFF tells NEWARRAY to make an empty array; with an upper
        // bound of 9 the array gets 10 items.
        if (type.Dimensions() == 1) {
            Operand size;
            if (!bounds.empty()) {
                size = Operand{Temp(false), true};
                Emit(OpCode::LOADI, size.reg, 0, 0, bounds[0]);
            }
            Emit(OpCode::NEWARRAY, reg, size.reg, 0, TypeIndex(type));
            Free(size);
            return;
        }
        CallSite site;
        std::vector<Operand> uppers;
        for (size_t d = 0; d < static_cast<size_t>(type.Dimensions()); ++d) {
            uppers.push_back(Operand{Temp(false), true});
            // A dimension without a bound gets -1, the upper bound of a dimension with no items.
            Emit(OpCode::LOADI, uppers.back().reg, 0, 0, d < bounds.size() ? bounds[d] : -1);
            site.args.push_back(uppers.back().reg);
            site.types.push_back(Type::Of(Kind::Integer));
        }
        site.result = reg;
        site.result_type = type;
        // Arrays of several dimensions are made by a built-in, which receives one Integer upper
        // bound per dimension and the array's type as the site's result type.
        site.native = NewMatrix;
        Emit(OpCode::CALLN, reg, 0, 0, AddSite(std::move(site)));
        for (Operand upper : uppers) Free(upper);
    }

    // Compiles an expression for its value. With `into` the value ends up in that register.
    // Without it the result may be a variable's own register, which the caller may read but must
    // not write; `temp` tells the two apart.
    Operand Value(const Expr& expr, int into = -1) {
        At at(*this, expr.at);
        switch (expr.kind) {
        case ExprKind::Integer:
        case ExprKind::Double:
        case ExprKind::Wide:
        case ExprKind::String:
        case ExprKind::Boolean:
        case ExprKind::Color:
        case ExprKind::Nil: return Load(expr, into);
        case ExprKind::Name: return Variable(expr.variable, expr.type, into);
        case ExprKind::Member: return MemberValue(expr, into);
        case ExprKind::Call: return CallValue(expr, into, false);
        case ExprKind::Unary: return UnaryValue(expr, into);
        case ExprKind::Binary: return BinaryValue(expr, into);
        case ExprKind::IsA: {
            // The object is compiled without `into`, since the destination is a Boolean's register
            // and cannot hold a reference.
            Operand object = Value(*expr.left);
            Operand out = Destination(expr.type, into);
            Emit(OpCode::ISA, out.reg, object.reg, 0, TypeIndex(Type::Class(expr.klass)));
            Free(object);
            return out;
        }
        case ExprKind::New: return NewValue(expr, into);
        case ExprKind::Convert: return ConvertValue(expr, into);
        }
        return Operand{};
    }

    Operand Variable(const VariableRef& ref, const Type& type, int into) {
        uint16_t slot = static_cast<uint16_t>(ref.slot);
        bool managed = type.IsManaged();
        // A plain variable already lives in a register, so reading it costs no instruction and the
        // operand names the variable itself. A MOVE is needed just when the caller asks for the
        // value elsewhere.
        if (!ref.global && !ref.by_ref) {
            if (into < 0 || into == slot) return Operand{slot, false};
            Emit(managed ? OpCode::MOVEREF : OpCode::MOVE, static_cast<uint16_t>(into), slot);
            return Operand{static_cast<uint16_t>(into), false};
        }
        // A shared variable sits in the main program's frame, and a ByRef parameter's register
        // holds an address; both are fetched into this frame first. The global test comes first
        // because a global's slot counts in the other frame.
        Operand out = Destination(type, into);
        if (ref.global) Emit(managed ? OpCode::GETGREF : OpCode::GETG, out.reg, slot);
        else Emit(managed ? OpCode::LOADINDREF : OpCode::LOADIND, out.reg, slot);
        return out;
    }

    // Stores the value into the variable.
    void Store(const VariableRef& ref, const Type& type, const Expr& value) {
        uint16_t slot = static_cast<uint16_t>(ref.slot);
        if (!ref.global && !ref.by_ref) {
            // The value is computed straight into the variable's register, so x = y + 1 becomes a
            // single ADDIK. The copy on the next line is for a result that came back in some other
            // register.
            Operand out = Value(value, slot);
            if (out.reg != slot) Emit(type.IsManaged() ? OpCode::MOVEREF : OpCode::MOVE, slot, out.reg);
            return;
        }
        Operand out = Value(value);
        // The value goes through a register, as no arithmetic writes to the main frame or through
        // an address. The variable takes a reference of its own, and Free then drops the
        // temporary's.
        StoreRegister(ref, type, out.reg);
        Free(out);
    }

    // Writes a register to a variable wherever it lives. `reg` keeps its reference, so the caller
    // still has to free it. A plain variable that already is `reg` needs nothing.
    void StoreRegister(const VariableRef& ref, const Type& type, uint16_t reg) {
        uint16_t slot = static_cast<uint16_t>(ref.slot);
        bool managed = type.IsManaged();
        if (ref.global) Emit(managed ? OpCode::SETGREF : OpCode::SETG, slot, reg);
        else if (ref.by_ref) Emit(managed ? OpCode::STOREINDREF : OpCode::STOREIND, slot, reg);
        else if (slot != reg) Emit(managed ? OpCode::MOVEREF : OpCode::MOVE, slot, reg);
    }

    // Number kinds whose slots hold the same bits for every value the first gives the second.
    static bool SameBits(Kind from, Kind to) {
        // Kinds up to 32 bits live extended in `integer`, so Int8 to Integer or UInt8 to Int16
        // changes nothing, and Integer to UInt32 just reads the same bits another way. Int16 to
        // UInt8 must be cut. Int64 and UInt64 share their bits with each other but with no
        // narrower kind, as they live in `wide`.
        int a = RangeOf(from).bits, b = RangeOf(to).bits;
        if (from == Kind::Double || to == Kind::Double) return from == to;
        if (a == 64 || b == 64) return a == b;
        return b == 32 || HoldsAll(to, from);
    }

    // R[out] = R[in] of one number kind as another, by the shortest way.
    void ConvertNumberKind(Kind from, Kind to, uint16_t out, uint16_t in) {
        int a = RangeOf(from).bits, b = RangeOf(to).bits;
        if (SameBits(from, to)) {
            // Without this test a conversion in place would emit a move of a register to itself.
            if (out != in) Emit(OpCode::MOVE, out, in);
        } else if (to == Kind::Double) {
            // I2D reads a signed 32-bit integer. A UInt32 of 4294967295 has the bits of -1 and
            // would come out as -1.0, so it takes the general conversion, as the 64-bit kinds do.
            if (a <= 32 && from != Kind::UInt32) Emit(OpCode::I2D, out, in);
            else Emit(OpCode::CONVN, out, in, static_cast<uint16_t>(from), static_cast<int32_t>(to));
        } else if (from == Kind::Double) {
            if (to == Kind::Integer) Emit(OpCode::D2I, out, in);
            else Emit(OpCode::CONVN, out, in, static_cast<uint16_t>(from), static_cast<int32_t>(to));
        } else if (b == 64) {
            // UInt32 is the one narrow kind whose top bit is part of the value, so it is
            // zero-extended. The small unsigned kinds are already held as positive integers (a
            // UInt8 of 200 is stored as 200), and sign extension keeps them.
            Emit(from == Kind::UInt32 ? OpCode::U2L : OpCode::I2L, out, in);
        } else {
            // From 64 bits the low half is taken first, and the cut then works on `out`. An Int64
            // of 300 going to UInt8 becomes 300 in `integer` and then 44.
            if (a == 64) {
                Emit(OpCode::L2I, out, in);
                in = out;
            }
            switch (to) {
            case Kind::Int8: Emit(OpCode::SEXT8, out, in); break;
            case Kind::UInt8: Emit(OpCode::ZEXT8, out, in); break;
            case Kind::Int16: Emit(OpCode::SEXT16, out, in); break;
            case Kind::UInt16: Emit(OpCode::ZEXT16, out, in); break;
            default: break;  // 32 bits: L2I was all
            }
        }
    }

    Operand ConvertValue(const Expr& expr, int into) {
        const Type& from = expr.left->type;
        const Type& to = expr.type;
        // A conversion that changes no bits emits nothing: the operand is passed on, variable
        // register and `into` included.
        if (from.IsNumber() && to.IsNumber() && SameBits(from.kind, to.kind)) return Value(*expr.left, into);
        Operand value = Value(*expr.left);
        Operand out = Destination(to, into);
        // Late-bound values are settled first, since their real type is known only during the run.
        // Texts follow: signed integers up to 32 bits are written by STRI as they stand, the
        // unsigned and 64-bit ones by STRN, which is told the kind.
        if (from.kind == Kind::Dynamic) Emit(OpCode::FROMDYN, out.reg, value.reg, 0, TypeIndex(to));
        else if (to.kind == Kind::Dynamic) Emit(OpCode::TODYN, out.reg, value.reg, 0, TypeIndex(from));
        else if (from.IsNumber() && to.IsNumber()) ConvertNumberKind(from.kind, to.kind, out.reg, value.reg);
        else if (to.Is(Kind::String) && from.IsInteger() && RangeOf(from.kind).is_signed && RangeOf(from.kind).bits <= 32)
            Emit(OpCode::STRI, out.reg, value.reg);
        else if (to.Is(Kind::String) && from.Is(Kind::Double)) Emit(OpCode::STRD, out.reg, value.reg);
        else if (to.Is(Kind::String) && from.IsInteger()) Emit(OpCode::STRN, out.reg, value.reg, 0, static_cast<int32_t>(from.kind));
        else if (to.Is(Kind::String) && from.Is(Kind::Boolean)) Emit(OpCode::STRB, out.reg, value.reg);
        else if (to.Is(Kind::String) && from.Is(Kind::Color)) Emit(OpCode::STRC, out.reg, value.reg);
        else if (to.Is(Kind::Ptr) && from.IsObject()) {
            // An empty note still counts as a note: Function::NilNote finds it and returns the
            // empty text rather than null.
            NilNote("");
            Emit(OpCode::BLOCKPTR, out.reg, value.reg);
        } else if (to.IsObject()) {
            // Reached for conversions to a class after the late-bound case, so the source is an
            // object already and the check is on its class during the run.
            Emit(OpCode::CAST, out.reg, value.reg, 0, TypeIndex(to));
        } else {
            // What is left shares one representation, such as a Color and its Integer, so a copy
            // of the slot is the whole conversion.
            Emit(to.IsManaged() ? OpCode::MOVEREF : OpCode::MOVE, out.reg, value.reg);
        }
        Free(value);
        return out;
    }

    Operand UnaryValue(const Expr& expr, int into) {
        Operand operand = Value(*expr.left);
        Operand out = Destination(expr.type, into);
        // The operand's type picks the instruction, not the result's. Booleans need a Not of their
        // own: they are held as 0 and 1, and flipping the bits of 1 gives -2, which is neither.
        bool wide = expr.operand.IsInteger() && RangeOf(expr.operand.kind).bits == 64;
        if (expr.op == Op::Negate)
            Emit(expr.operand.Is(Kind::Double) ? OpCode::NEGD : wide ? OpCode::NEGL : OpCode::NEGI, out.reg, operand.reg);
        else Emit(expr.operand.Is(Kind::Boolean) ? OpCode::NOTB : wide ? OpCode::BNOTL : OpCode::BNOT, out.reg, operand.reg);
        Free(operand);
        return out;
    }

    // Integer operations that take an immediate for their right side.
    static bool ImmediateForm(Op op, OpCode& code) {
        switch (op) {
        case Op::Add: code = OpCode::ADDIK; return true;
        case Op::Subtract: code = OpCode::SUBIK; return true;
        case Op::Multiply: code = OpCode::MULIK; return true;
        case Op::And: code = OpCode::BANDK; return true;
        case Op::Or: code = OpCode::BORK; return true;
        case Op::Xor: code = OpCode::BXORK; return true;
        case Op::Equal: code = OpCode::EQIK; return true;
        case Op::NotEqual: code = OpCode::NEIK; return true;
        case Op::Less: code = OpCode::LTIK; return true;
        case Op::LessEqual: code = OpCode::LEIK; return true;
        case Op::Greater: code = OpCode::GTIK; return true;
        case Op::GreaterEqual: code = OpCode::GEIK; return true;
        default: return false;
        }
    }

    // The same comparison with its sides swapped.
    static Op Swapped(Op op) {
        // Mirrors a comparison for when its sides trade places: 3 < x is x > 3. This is not
        // Negated, which turns < into >=. Equality and the commuting arithmetic stay as they are.
        switch (op) {
        case Op::Less: return Op::Greater;
        case Op::Greater: return Op::Less;
        case Op::LessEqual: return Op::GreaterEqual;
        case Op::GreaterEqual: return Op::LessEqual;
        default: return op;
        }
    }

    static bool Commutes(Op op) {
        // The comparisons count as commuting because the caller passes the operator through
        // Swapped as it exchanges the sides. Subtraction and the divisions are left out.
        return op == Op::Add || op == Op::Multiply || op == Op::And || op == Op::Or || op == Op::Xor || op == Op::Equal ||
               op == Op::NotEqual || op == Op::Less || op == Op::Greater || op == Op::LessEqual || op == Op::GreaterEqual;
    }

    Operand BinaryValue(const Expr& expr, int into) {
        const Type& operand = expr.operand;
        Op op = expr.op;
        if ((op == Op::And || op == Op::Or) && operand.Is(Kind::Boolean)) {
            // Short-circuit: the right side only when it decides. Computed in a temporary, as
            // the destination may be a variable that the right side reads.
            Operand out = TempFor(expr.type);
            Value(*expr.left, out.reg);
            // When the left side decides, the jump skips the right side and the left value already
            // in `out` is the result: for a And b with a False, JF leaves the 0 there.
            size_t skip = Emit(op == Op::And ? OpCode::JF : OpCode::JT, out.reg);
            Value(*expr.right, out.reg);
            Patch(skip, Here());
            if (into < 0) return out;
            // The destination is written after both sides are done, so in x = a And x the right
            // side still reads the old x.
            Emit(OpCode::MOVE, static_cast<uint16_t>(into), out.reg);
            Free(out);
            return Operand{static_cast<uint16_t>(into), false};
        }
        // Sends to SizedValue what 32-bit signed instructions cannot do: everything on 64 bits,
        // and the UInt32 operations where the sign bit matters. Adding two UInt32s stays below, as
        // it gives the same bits.
        if (operand.IsInteger() && (RangeOf(operand.kind).bits == 64 || (operand.Is(Kind::UInt32) && !SharesIntegerBits(op))))
            return SizedValue(expr, into);
        // Booleans are held as 0 and 1, so the integer forms of Xor, = and <> serve them too.
        if (operand.IsInteger() || (operand.Is(Kind::Boolean) && (op == Op::Xor || op == Op::Equal || op == Op::NotEqual))) {
            const Expr* left = expr.left.get();
            const Expr* right = expr.right.get();
            OpCode code;
            // A literal on the left is moved to the right, where an immediate can replace it. With
            // literals on both sides nothing moves, and the right one becomes the immediate.
            if (IsIntegerLiteral(*left) && !IsIntegerLiteral(*right)) {
                if (op == Op::Subtract) {
                    Operand value = Value(*right);
                    Operand out = Destination(expr.type, into);
                    // 10 - x cannot trade sides, so it has an instruction that subtracts the
                    // register from K: here K is 10.
                    Emit(OpCode::RSUBIK, out.reg, value.reg, 0, left->integer);
                    Free(value);
                    return out;
                }
                if (Commutes(op)) {
                    // Both the sides and the operator change: 3 < x turns into x > 3 and then into
                    // GTIK with K = 3. Only a literal is evaluated out of order, and that has no
                    // effect to notice.
                    std::swap(left, right);
                    op = Swapped(op);
                }
            }
            if (IsIntegerLiteral(*right) && ImmediateForm(op, code)) {
                Operand value = Value(*left);
                Operand out = Destination(expr.type, into);
                Emit(code, out.reg, value.reg, 0, right->integer);
                Free(value);
                return out;
            }
            // Operands are compiled without `into`. In x = (y + 1) * x the left part must not land
            // in x before the right part has read it, so just the final instruction writes the
            // destination.
            Operand a = Value(*left);
            Operand b = Value(*right);
            Operand out = Destination(expr.type, into);
            switch (op) {
            case Op::Add: Emit(OpCode::ADDI, out.reg, a.reg, b.reg); break;
            case Op::Subtract: Emit(OpCode::SUBI, out.reg, a.reg, b.reg); break;
            case Op::Multiply: Emit(OpCode::MULI, out.reg, a.reg, b.reg); break;
            case Op::IntegerDivide: Emit(OpCode::IDIV, out.reg, a.reg, b.reg); break;
            case Op::Modulo: Emit(OpCode::MODI, out.reg, a.reg, b.reg); break;
            case Op::And: Emit(OpCode::BAND, out.reg, a.reg, b.reg); break;
            case Op::Or: Emit(OpCode::BOR, out.reg, a.reg, b.reg); break;
            case Op::Xor: Emit(OpCode::BXOR, out.reg, a.reg, b.reg); break;
            case Op::Equal: Emit(OpCode::EQI, out.reg, a.reg, b.reg); break;
            case Op::NotEqual: Emit(OpCode::NEI, out.reg, a.reg, b.reg); break;
            case Op::Less: Emit(OpCode::LTI, out.reg, a.reg, b.reg); break;
            case Op::LessEqual: Emit(OpCode::LEI, out.reg, a.reg, b.reg); break;
            // There is no greater-than on registers: a > b is emitted as b < a. Both sides were
            // already evaluated in the order written, and only the registers trade places.
            case Op::Greater: Emit(OpCode::LTI, out.reg, b.reg, a.reg); break;
            case Op::GreaterEqual: Emit(OpCode::LEI, out.reg, b.reg, a.reg); break;
            default: break;
            }
            Free(a);
            Free(b);
            return out;
        }
        Operand a = Value(*expr.left);
        Operand b = Value(*expr.right);
        Operand out = Destination(expr.type, into);
        if (operand.Is(Kind::Double)) {
            switch (op) {
            case Op::Add: Emit(OpCode::ADDD, out.reg, a.reg, b.reg); break;
            case Op::Subtract: Emit(OpCode::SUBD, out.reg, a.reg, b.reg); break;
            case Op::Multiply: Emit(OpCode::MULD, out.reg, a.reg, b.reg); break;
            case Op::Divide: Emit(OpCode::DIVD, out.reg, a.reg, b.reg); break;
            case Op::Modulo: Emit(OpCode::MODD, out.reg, a.reg, b.reg); break;
            case Op::Power: Emit(OpCode::POWD, out.reg, a.reg, b.reg); break;
            case Op::Equal: Emit(OpCode::EQD, out.reg, a.reg, b.reg); break;
            case Op::NotEqual: Emit(OpCode::NED, out.reg, a.reg, b.reg); break;
            case Op::Less: Emit(OpCode::LTD, out.reg, a.reg, b.reg); break;
            case Op::LessEqual: Emit(OpCode::LED, out.reg, a.reg, b.reg); break;
            // The sides are exchanged rather than the result negated: with a NaN both a > b and a
            // <= b must be False, and Not (a <= b) would give True.
            case Op::Greater: Emit(OpCode::LTD, out.reg, b.reg, a.reg); break;
            case Op::GreaterEqual: Emit(OpCode::LED, out.reg, b.reg, a.reg); break;
            default: break;
            }
        } else if (operand.Is(Kind::String)) {
            // Plus and the concatenation operator mean the same on texts. The comparisons share
            // one instruction, which receives the operator itself in K.
            if (op == Op::Add || op == Op::Concatenate) Emit(OpCode::CONCAT, out.reg, a.reg, b.reg);
            else Emit(OpCode::CMPS, out.reg, a.reg, b.reg, static_cast<int32_t>(op));
        } else {
            // Ptrs and objects: the same one or not.
            Emit(op == Op::NotEqual ? OpCode::NEP : OpCode::EQP, out.reg, a.reg, b.reg);
        }
        Free(a);
        Free(b);
        return out;
    }

    // Operations whose bits a UInt32 shares with an Integer.
    static bool SharesIntegerBits(Op op) {
        // These results do not depend on whether the top bit is a sign. Order and division do: the
        // bits of 4294967295 are those of -1, which is greater than 1 as a UInt32 and less than 1
        // as an Integer.
        return op == Op::Add || op == Op::Subtract || op == Op::Multiply || op == Op::And || op == Op::Or || op == Op::Xor ||
               op == Op::Equal || op == Op::NotEqual;
    }

    // Operations of 64 bits, and those of a UInt32 that differ from an Integer's.
    Operand SizedValue(const Expr& expr, int into) {
        // A UInt32 comes here only for division, Mod and ordering, so `wide` is consulted in those
        // cases alone; the other operators arrive with 64-bit operands.
        bool is_signed = RangeOf(expr.operand.kind).is_signed;
        bool wide = RangeOf(expr.operand.kind).bits == 64;
        Operand a = Value(*expr.left);
        Operand b = Value(*expr.right);
        Operand out = Destination(expr.type, into);
        uint16_t x = a.reg, y = b.reg;
        OpCode code = OpCode::ADDL;
        switch (expr.op) {
        case Op::Add: code = OpCode::ADDL; break;
        case Op::Subtract: code = OpCode::SUBL; break;
        case Op::Multiply: code = OpCode::MULL; break;
        case Op::And: code = OpCode::BANDL; break;
        case Op::Or: code = OpCode::BORL; break;
        case Op::Xor: code = OpCode::BXORL; break;
        case Op::Equal: code = OpCode::EQL; break;
        case Op::NotEqual: code = OpCode::NEL; break;
        case Op::IntegerDivide: code = !wide ? OpCode::DIVU : is_signed ? OpCode::DIVL : OpCode::DIVUL; break;
        case Op::Modulo: code = !wide ? OpCode::MODU : is_signed ? OpCode::MODL : OpCode::MODUL; break;
        case Op::Greater:
        case Op::GreaterEqual:
        case Op::Less:
        case Op::LessEqual: {
            // There are only "less" and "less or equal" instructions, so a > b becomes b < a. For
            // UInt64, a >= b swaps the registers and is not strict, which gives LEUL on b and a.
            bool swap = expr.op == Op::Greater || expr.op == Op::GreaterEqual;
            bool strict = expr.op == Op::Less || expr.op == Op::Greater;
            if (swap) std::swap(x, y);
            code = !wide ? (strict ? OpCode::LTU : OpCode::LEU)
                         : is_signed ? (strict ? OpCode::LTL : OpCode::LEL) : (strict ? OpCode::LTUL : OpCode::LEUL);
            break;
        }
        default: break;
        }
        Emit(code, out.reg, x, y);
        Free(a);
        Free(b);
        return out;
    }

    // Conditions: jumps to be patched, taken when the condition is `when`.
    void Branch(const Expr& condition, bool when, std::vector<size_t>& jumps) {
        At at(*this, condition.at);
        // A constant condition is settled now: it becomes either a plain jump or nothing. While
        // True asks for a jump when False and so emits no test.
        if (condition.kind == ExprKind::Boolean) {
            if (condition.boolean == when) jumps.push_back(Emit(OpCode::JMP));
            return;
        }
        // Not costs no instruction here: it only flips which outcome takes the jump.
        if (condition.kind == ExprKind::Unary && condition.op == Op::Not && condition.operand.Is(Kind::Boolean))
            return Branch(*condition.left, !when, jumps);
        if (condition.kind == ExprKind::Binary && condition.operand.Is(Kind::Boolean) &&
            (condition.op == Op::And || condition.op == Op::Or)) {
            // For And a False left side settles the result, for Or a True one. If a And b asks for
            // jumps on False, the settling value, so each side may jump straight to the target.
            bool decides = condition.op == Op::Or;  // the value the left side settles alone
            if (when == decides) {
                Branch(*condition.left, when, jumps);
                Branch(*condition.right, when, jumps);
            } else {
                // When the wanted outcome is not the one the left side can settle, a settling left
                // side must skip the right and fall through. For If a Or b, jumping on False, a
                // True `a` goes to just after b's test, and b alone decides the jump.
                std::vector<size_t> settled;
                Branch(*condition.left, decides, settled);
                Branch(*condition.right, when, jumps);
                PatchAll(settled, Here());
            }
            return;
        }
        // Only 32-bit Integers have compare-and-jump instructions; other comparisons are computed
        // as a Boolean and tested below. That also keeps Doubles away from Negated, which would be
        // wrong for them: with a NaN, Not (a < b) is True but a >= b is False.
        if (condition.kind == ExprKind::Binary && condition.operand.Is(Kind::Integer)) {
            Op op = condition.op;
            if (op == Op::Equal || op == Op::NotEqual || op == Op::Less || op == Op::Greater || op == Op::LessEqual ||
                op == Op::GreaterEqual) {
                if (!when) op = Negated(op);
                const Expr* left = condition.left.get();
                const Expr* right = condition.right.get();
                if (IsIntegerLiteral(*left) && !IsIntegerLiteral(*right)) {
                    // The operator was negated first and is mirrored now; the two steps are
                    // independent, and Not (3 < x) ends up as x <= 3.
                    std::swap(left, right);
                    op = Swapped(op);
                }
                Operand a = Value(*left);
                if (IsIntegerLiteral(*right)) {
                    // k will hold the jump target, so the immediate is split over b and c: 70000
                    // becomes b = 4464 and c = 1, and -1 becomes 0xFFFF in both.
                    uint32_t bits = static_cast<uint32_t>(right->integer);
                    jumps.push_back(Emit(JumpImmediate(op), a.reg, static_cast<uint16_t>(bits & 0xFFFF),
                                         static_cast<uint16_t>(bits >> 16)));
                    Free(a);
                    return;
                }
                Operand b = Value(*right);
                jumps.push_back(Emit(JumpRegisters(op), a.reg, b.reg));
                Free(a);
                Free(b);
                return;
            }
        }
        Operand value = Value(condition);
        // What is freed after this jump is a Boolean, so Free emits no CLEAR. An instruction
        // placed there would be missed whenever the jump is taken.
        jumps.push_back(Emit(when ? OpCode::JT : OpCode::JF, value.reg));
        Free(value);
    }

    static Op Negated(Op op) {
        // The opposite outcome of the same comparison, sides unchanged: Not (a < b) is a >= b.
        // Valid for integers, where one of the two must hold.
        switch (op) {
        case Op::Equal: return Op::NotEqual;
        case Op::NotEqual: return Op::Equal;
        case Op::Less: return Op::GreaterEqual;
        case Op::GreaterEqual: return Op::Less;
        case Op::Greater: return Op::LessEqual;
        case Op::LessEqual: return Op::Greater;
        default: return op;
        }
    }
    static OpCode JumpRegisters(Op op) {
        // The default stands for GreaterEqual; Branch passes nothing but the six comparisons here
        // and to JumpImmediate.
        switch (op) {
        case Op::Equal: return OpCode::JEQI;
        case Op::NotEqual: return OpCode::JNEI;
        case Op::Less: return OpCode::JLTI;
        case Op::LessEqual: return OpCode::JLEI;
        case Op::Greater: return OpCode::JGTI;
        default: return OpCode::JGEI;
        }
    }
    static OpCode JumpImmediate(Op op) {
        switch (op) {
        case Op::Equal: return OpCode::JEQIK;
        case Op::NotEqual: return OpCode::JNEIK;
        case Op::Less: return OpCode::JLTIK;
        case Op::LessEqual: return OpCode::JLEIK;
        case Op::Greater: return OpCode::JGTIK;
        default: return OpCode::JGEIK;
        }
    }

    // Members and calls.

    // What an instruction reaching a member of Nil says.
    void NilNote(const Expr& object, const std::string& member) {
        NilNote(Describe(object) + " is Nil (reaching " + member + ")");
    }

    Operand MemberValue(const Expr& expr, int into) {
        // An array's member written without parentheses, such as Ubound, shares the path of the
        // calls and simply has no arguments.
        if (expr.meaning == Meaning::ArrayMember) return ArrayCall(expr, *expr.left, {}, into, false);
        Operand object = Value(*expr.left);
        Operand out = Destination(expr.type, into);
        // Placed before the choice below because each of its branches emits exactly one
        // instruction next. Building the site adds no instruction in between.
        NilNote(*expr.left, expr.text);
        CallSite site;
        SetSelf(site, object, expr.left->type);
        site.result = out.reg;
        site.result_type = expr.type;
        if (expr.meaning == Meaning::Late) {
            site.late = CallSite::Late::Get;
            site.name = expr.text;
            Emit(OpCode::LATE, out.reg, 0, 0, AddSite(std::move(site)));
        } else {
            const Member& member = *expr.member;
            site.member = &member;
            // Fields, a block's size and its byte order need just registers and a slot, so they go
            // without the call site prepared above; the host's and the language's properties pass
            // it on.
            switch (member.reach) {
            case Reach::Field:
                Emit(member.type.IsManaged() ? OpCode::GETFREF : OpCode::GETF, out.reg, object.reg, static_cast<uint16_t>(member.slot));
                break;
            case Reach::BlockSize: Emit(OpCode::MBSIZE, out.reg, object.reg); break;
            case Reach::BlockLittleEndian: Emit(OpCode::MBLE, out.reg, object.reg); break;
            case Reach::HostProperty: Emit(OpCode::GETH, out.reg, 0, 0, AddSite(std::move(site))); break;
            default:
                site.native = member.get;
                Emit(OpCode::CALLN, out.reg, 0, 0, AddSite(std::move(site)));
            }
        }
        // The object is let go after the read: if it was a temporary, this may be its last
        // reference, and by then the member's value is in `out`.
        Free(object);
        return out;
    }

    // The object of a member call; a value that is not an object (a Color) is never Nil, and
    // goes as the first argument.
    static void SetSelf(CallSite& site, Operand object, const Type& type) {
        // For a Color the value itself becomes args[0], so this has to run before CompileArguments
        // appends the written ones.
        if (type.IsManaged()) {
            site.self = object.reg;
            return;
        }
        site.args.push_back(object.reg);
        site.types.push_back(type);
        site.places.push_back(site.at);
    }

    struct Arguments {
        std::vector<Operand> operands;
        // Runs parallel to `operands`: true where the callee takes over the temporary's reference,
        // so that FreeArguments uses Forget and not Free.
        std::vector<bool> taken;
    };

    // Each argument into a register; ByRef ones as their variable's address. For the program's
    // methods, a reference in a temporary is handed over, one in a variable shared.
    Arguments CompileArguments(CallSite& site, const std::vector<ExprPtr>& arguments, const Signature* signature,
                               bool program) {
        Arguments out;
        for (size_t i = 0; i < arguments.size(); ++i) {
            const Expr& argument = *arguments[i];
            // Calls compiled without a signature, as for arrays and late-bound members, have no
            // ByRef arguments.
            bool by_ref = signature && i < signature->params.size() && signature->params[i].by_ref;
            Operand operand;
            uint16_t flags = 0;
            if (by_ref) {
                const VariableRef& ref = argument.variable;
                At at(*this, argument.at);
                // A variable that is itself a ByRef parameter already holds the address of the
                // original, and passing that on lets the callee write to the same variable.
                if (ref.by_ref) {
                    operand = Operand{static_cast<uint16_t>(ref.slot), false};
                } else {
                    // The temporary is unmanaged even for a text or an object, since an address
                    // counts no reference.
                    operand = Operand{Temp(false), true};
                    Emit(ref.global ? OpCode::ADDRG : OpCode::ADDR, operand.reg, static_cast<uint16_t>(ref.slot));
                }
            } else {
                operand = Value(argument);
                // Functions of the language and the host get no flags: they read the registers,
                // and the caller frees its temporaries afterwards. A method of the program owns
                // its parameters, so it takes over a temporary's reference or adds one to a
                // variable's.
                if (program && argument.type.IsManaged()) flags = operand.temp ? kArgumentTake : kArgumentRetain;
            }
            out.operands.push_back(operand);
            out.taken.push_back(flags == kArgumentTake);
            // The flags share the 16 bits with the register: register 5 is stored as 0x8005 when
            // it is a temporary handed over and as 0x4005 when it is a variable. An unflagged
            // entry is the bare number.
            site.args.push_back(static_cast<uint16_t>(operand.reg | flags));
            site.types.push_back(argument.type);
            site.places.push_back(argument.at);
        }
        return out;
    }

    void FreeArguments(const Arguments& arguments) {
        // To be called after the call instruction is emitted, since until then the argument
        // registers must stay occupied.
        for (size_t i = 0; i < arguments.operands.size(); ++i) {
            if (arguments.taken[i]) Forget(arguments.operands[i]);
            else Free(arguments.operands[i]);
        }
    }

    // The register of an element's index in its array's row of elements: the index itself
    // for one dimension, else computed dimension by dimension, each index checked.
    Operand ElementIndex(const Expr& call, Operand array) {
        if (call.arguments.size() == 1) return Value(*call.arguments[0]);
        // Each MIDX multiplies what is there by the dimension's extent and adds the index. For
        // a(2, 3) in an array of 4 by 5 items, the first leaves 2 and the second 2 * 5 + 3 = 13.
        // What the register held before is not read at dimension 0.
        Operand flat{Temp(false), true};
        for (size_t d = 0; d < call.arguments.size(); ++d) {
            Operand index = Value(*call.arguments[d]);
            At at(*this, call.arguments[d]->at);
            // The note is repeated for each dimension because it belongs to one instruction, and
            // the place is that of the index being checked.
            NilNote(Describe(*call.left) + " is Nil");
            Emit(OpCode::MIDX, flat.reg, array.reg, index.reg, static_cast<int32_t>(d));
            Free(index);
        }
        return flat;
    }

    // The object a method of the program's class runs for, in a register that keeps it while
    // the method runs: Me and a method's own variables as they are (the method cannot change
    // them meanwhile), anything else in a temporary that holds a reference of its own.
    Operand SelfOperand(const Expr& object, const std::vector<ExprPtr>& arguments, const Signature* signature) {
        if (object.kind == ExprKind::Name && object.meaning == Meaning::Variable) {
            const VariableRef& ref = object.variable;
            // Me is register 0 of the frame, and its reference is held by this method's own caller
            // for as long as the method runs.
            if (ref.me) return Operand{0, false};
            // In v.Load(v) with a ByRef parameter the callee could assign v and drop the object it
            // is running for. Only slot numbers are compared, so a global with the same number
            // also matches; that costs one extra copy and nothing else.
            bool passed_by_ref = false;
            for (size_t i = 0; signature && i < arguments.size() && i < signature->params.size(); ++i)
                passed_by_ref = passed_by_ref || (signature->params[i].by_ref && arguments[i]->variable.slot == ref.slot);
            // Globals, ByRef parameters and the main program's variables can be changed by other
            // code during the call, so they fall through to a copy.
            if (!ref.global && !ref.by_ref && !main_ && !passed_by_ref) return Operand{static_cast<uint16_t>(ref.slot), false};
        }
        Operand value = Value(object);
        // A temporary already has a reference of its own, so there is nothing to add; ProgramCall
        // frees it after the call.
        if (value.temp) return value;
        Operand kept = TempFor(object.type);
        Emit(OpCode::MOVEREF, kept.reg, value.reg);
        return kept;
    }

    // Where a call's result goes (none when it gives none or is not wanted), in its site.
    Operand CallResult(CallSite& site, const Expr& call, int into, bool discard) {
        // Stays the default, and so tells the run there is no register to write, for a call that
        // gives nothing or whose value is dropped.
        Operand out;
        bool gives = call.type.kind != Kind::Void && call.type.kind != Kind::Error;
        if (gives && !(discard && into < 0)) out = Destination(call.type, into);
        site.result = out.reg;
        site.result_type = call.type;
        // Set here so that AddSite keeps the call's own place instead of the current one.
        site.at = call.at;
        return out;
    }

    // A method of the program's class or module; directly where no subclass of the object's
    // class runs another in its place, else through the table of methods of the object's class.
    Operand ProgramCall(const Expr& call, int into, bool discard) {
        const Overload& overload = *call.overload;
        const Expr& object = *call.left->left;
        // A call written through the class or module name has no object: no self register, no
        // first argument and no Nil check.
        bool shared = object.kind == ExprKind::Name && object.meaning == Meaning::Class;
        CallSite site;
        Operand self;
        bool maybe_nil = false;
        if (!shared) {
            self = SelfOperand(object, call.arguments, call.signature);
            // Me cannot be Nil while one of its methods runs, so calls on it use the plain CALL
            // and carry no note.
            maybe_nil = !(object.kind == ExprKind::Name && object.variable.me);
            // Me travels as args[0] with no flag: the callee borrows the reference, as its
            // constructor here leaves register 0 unmanaged.
            site.args.push_back(self.reg);
            site.types.push_back(object.type);
            site.places.push_back(object.at);
        }
        Arguments arguments = CompileArguments(site, call.arguments, call.signature, true);
        Operand out = CallResult(site, call, into, discard);
        // The table of methods is used only if some subclass really replaces this entry; otherwise
        // the function is known now and called directly. `direct` switches the table off for a
        // single call.
        bool dispatched = !shared && !call.direct && overload.entry >= 0 && call.klass &&
                          call.klass->overridden[static_cast<size_t>(overload.entry)];
        // Comes after the arguments, which emit instructions of their own; the note must sit on
        // the call itself.
        if (maybe_nil) NilNote(object, call.left->text);
        if (dispatched) {
            site.entry = overload.entry;
            Emit(OpCode::CALLV, 0, 0, 0, AddSite(std::move(site)));
        } else if (overload.function >= 0) {
            // Function 0 of the unit is the main program, so the program's method i is function i
            // + 1.
            site.function = overload.function + 1;
            Emit(maybe_nil ? OpCode::CALLM : OpCode::CALL, 0, 0, 0, AddSite(std::move(site)));
        }
        FreeArguments(arguments);
        Free(self);
        return out;
    }

    // A call; `discard` when its value is not wanted.
    Operand CallValue(const Expr& call, int into, bool discard) {
        if (call.meaning == Meaning::Member && call.overload && call.overload->reach == Reach::Program)
            return ProgramCall(call, into, discard);
        switch (call.meaning) {
        case Meaning::Element: {
            // The array is evaluated before the index, and both stay occupied until the element
            // has been read.
            Operand array = Value(*call.left);
            Operand index = ElementIndex(call, array);
            Operand out = Destination(call.type, into);
            At at(*this, call.arguments[0]->at);
            NilNote(Describe(*call.left) + " is Nil");
            Emit(call.type.IsManaged() ? OpCode::AGETREF : OpCode::AGET, out.reg, array.reg, index.reg);
            Free(array);
            Free(index);
            return out;
        }
        case Meaning::ArrayMember: return ArrayCall(call, *call.left->left, call.arguments, into, discard);
        case Meaning::Late: return LateCall(call, into, discard);
        case Meaning::Member:
            // A property may be written with parentheses. It is then read as the member on the
            // call's left, and the call itself adds nothing.
            if (call.member->kind == MemberKind::Property) return MemberValue(*call.left, into);
            if (call.overload->reach == Reach::BlockAccessor) return AccessorValue(call, into);
            break;
        default: break;
        }
        CallSite site;
        Operand object;
        // The meaning is tested first, as only a member call has an object further down its left
        // side to look at.
        bool shared = call.meaning != Meaning::Member || call.left->left->meaning == Meaning::Class;
        if (!shared) {
            object = Value(*call.left->left);
            SetSelf(site, object, call.left->left->type);
        }
        // Only the program's own methods own their parameters; for the others the arguments are
        // passed without reference flags.
        bool program = call.meaning == Meaning::Method;
        Arguments arguments = CompileArguments(site, call.arguments, call.signature, program);
        Operand out = CallResult(site, call, into, discard);
        if (!shared) NilNote(*call.left->left, call.left->text);
        switch (call.meaning) {
        case Meaning::Method:
            site.function = call.index + 1;
            Emit(OpCode::CALL, 0, 0, 0, AddSite(std::move(site)));
            break;
        case Meaning::Builtin:
            site.native = call.overload->native;
            Emit(OpCode::CALLN, 0, 0, 0, AddSite(std::move(site)));
            break;
        default: {
            const Overload& overload = *call.overload;
            site.klass = call.klass;
            site.member = call.member;
            // The site keeps the addresses of the class, the member and the overload, not copies,
            // so the declarations the checker resolved to must live as long as the unit does.
            site.overload = &overload;
            if (overload.reach == Reach::HostMethod) {
                Emit(OpCode::CALLH, 0, 0, 0, AddSite(std::move(site)));
            } else {
                site.native = overload.native;
                Emit(OpCode::CALLN, 0, 0, 0, AddSite(std::move(site)));
            }
        }
        }
        FreeArguments(arguments);
        Free(object);
        return out;
    }

    Operand NewValue(const Expr& expr, int into) {
        if (expr.klass->IsProgram()) {
            // The object is made in a temporary that keeps it while its Constructor runs.
            Operand made = TempFor(expr.type);
            // K is the class's place among the program's classes, the same index CompileLayouts
            // uses for the object's layout.
            Emit(OpCode::NEWINST, made.reg, 0, 0, expr.klass->declaration);
            if (expr.overload->function >= 0) {
                CallSite site;
                // The new object is the Constructor's Me, lent without a flag; `made` keeps the
                // one reference. The call is a plain CALL, as a fresh object cannot be Nil.
                site.args.push_back(made.reg);
                site.types.push_back(expr.type);
                site.places.push_back(expr.at);
                Arguments arguments = CompileArguments(site, expr.arguments, expr.signature, true);
                site.function = expr.overload->function + 1;
                site.at = expr.at;
                Emit(OpCode::CALL, 0, 0, 0, AddSite(std::move(site)));
                FreeArguments(arguments);
            }
            if (into < 0) return made;
            // The destination changes only after the Constructor has returned, so in x = New
            // Node(x) the Constructor still receives the old x. The reference is moved, not
            // copied, hence Forget.
            Emit(OpCode::TAKEREF, static_cast<uint16_t>(into), made.reg);
            Forget(made);
            return Operand{static_cast<uint16_t>(into), false};
        }
        CallSite site;
        Arguments arguments = CompileArguments(site, expr.arguments, expr.signature, false);
        Operand out = Destination(expr.type, into);
        site.result = out.reg;
        site.result_type = expr.type;
        site.klass = expr.klass;
        site.overload = expr.overload;
        // A host class is made through the Studio by NEWOBJ, a class of the language by its native
        // function. Both find the class, the overload and the result register in the site.
        if (expr.overload->reach == Reach::HostNew) {
            Emit(OpCode::NEWOBJ, out.reg, 0, 0, AddSite(std::move(site)));
        } else {
            site.native = expr.overload->native;
            Emit(OpCode::CALLN, out.reg, 0, 0, AddSite(std::move(site)));
        }
        FreeArguments(arguments);
        return out;
    }

    Operand ArrayCall(const Expr& call, const Expr& array, const std::vector<ExprPtr>& arguments, int into, bool discard) {
        Operand object = Value(array);
        CallSite site;
        site.self = object.reg;
        Arguments values = CompileArguments(site, arguments, nullptr, false);
        Operand out;
        // For array members the checker's `index` is an ArrayOperation, not a method number.
        auto operation = static_cast<ArrayOperation>(call.index);
        // The other operations have no value, so they get no result register. Pop counts only
        // where the checker gave the call a type.
        bool gives = operation == ArrayOperation::Ubound || operation == ArrayOperation::IndexOf ||
                     (operation == ArrayOperation::Pop && call.type.kind != Kind::Void);
        if (gives && !(discard && into < 0)) out = Destination(call.type, into);
        site.result = out.reg;
        site.result_type = call.type;
        switch (operation) {
        case ArrayOperation::Ubound: site.native = ArrayUbound; break;
        case ArrayOperation::Append: site.native = ArrayAppend; break;
        case ArrayOperation::Insert: site.native = ArrayInsert; break;
        case ArrayOperation::Remove: site.native = ArrayRemove; break;
        case ArrayOperation::Sort: site.native = ArraySort; break;
        case ArrayOperation::IndexOf: site.native = ArrayIndexOf; break;
        case ArrayOperation::Pop: site.native = ArrayPop; break;
        }
        NilNote(Describe(array) + " is Nil");
        Emit(OpCode::CALLN, 0, 0, 0, AddSite(std::move(site)));
        FreeArguments(values);
        Free(object);
        return out;
    }

    Operand LateCall(const Expr& call, int into, bool discard) {
        const Expr& callee = *call.left;
        Operand object = Value(*callee.left);
        CallSite site;
        site.self = object.reg;
        site.late = CallSite::Late::Call;
        site.name = callee.text;
        Arguments arguments = CompileArguments(site, call.arguments, nullptr, false);
        Operand out;
        // A late-bound call has a value only where the checker typed it as Dynamic; the site's
        // result is otherwise "none". The arguments' static types go along in the site, since no
        // signature is known here.
        if (call.type.kind == Kind::Dynamic && !(discard && into < 0)) out = Destination(call.type, into);
        site.result = out.reg;
        site.result_type = call.type;
        NilNote(*callee.left, callee.text);
        Emit(OpCode::LATE, 0, 0, 0, AddSite(std::move(site)));
        FreeArguments(arguments);
        Free(object);
        return out;
    }

    // The offset of an accessor as a register and an immediate: m.Byte(at + 3) reads at R[at] + 3.
    std::pair<Operand, int32_t> Offset(const Expr& index) {
        if (index.kind == ExprKind::Binary && index.operand.Is(Kind::Integer)) {
            // Folding the literal into the instruction saves an addition for each access, which
            // pays off in loops over a block. It is done for a 32-bit Integer sum or difference
            // with a literal.
            if (index.op == Op::Add && IsIntegerLiteral(*index.right)) return {Value(*index.left), index.right->integer};
            if (index.op == Op::Add && IsIntegerLiteral(*index.left)) return {Value(*index.right), index.left->integer};
            // at - 3 is an offset of -3. The negation is done unsigned because the lowest Integer,
            // -2147483648, has no positive counterpart and would overflow; this way it maps to
            // itself.
            if (index.op == Op::Subtract && IsIntegerLiteral(*index.right))
                return {Value(*index.left), static_cast<int32_t>(0u - static_cast<uint32_t>(index.right->integer))};
        }
        // The instructions need an offset register in any case, so a constant index uses one
        // holding 0 and puts the whole index in the immediate.
        if (IsIntegerLiteral(index)) {
            Operand zero{Temp(false), true};
            Emit(OpCode::LOADI, zero.reg, 0, 0, 0);
            return {zero, index.integer};
        }
        return {Value(index), 0};
    }

    static OpCode LoadOf(const Accessor& accessor) {
        // Signs matter below 4 bytes, where the value has to be extended in the register. At 4
        // bytes signed and unsigned have the same bits, and at 8 a Double and an integer both fill
        // the slot as they are.
        switch (accessor.width) {
        case 1: return accessor.number == Number::Signed ? OpCode::MBI8 : OpCode::MBU8;
        case 2: return accessor.number == Number::Signed ? OpCode::MBI16 : OpCode::MBU16;
        case 4: return accessor.number == Number::Float ? OpCode::MBF32 : OpCode::MB32;
        default: return OpCode::MB64;
        }
    }
    static OpCode StoreOf(const Accessor& accessor) {
        // A store writes just the low bytes, so signed and unsigned need no separate forms. A
        // 4-byte float does, because the register holds a Double that must be narrowed.
        switch (accessor.width) {
        case 1: return OpCode::MBSET8;
        case 2: return OpCode::MBSET16;
        case 4: return accessor.number == Number::Float ? OpCode::MBSETF32 : OpCode::MBSET32;
        default: return OpCode::MBSET64;
        }
    }

    Operand AccessorValue(const Expr& call, int into) {
        const Accessor& accessor = kAccessors[call.overload->accessor];
        Operand block = Value(*call.left->left);
        // The immediate goes in k beside the offset register, so the sum is formed by the load
        // itself.
        auto [offset, immediate] = Offset(*call.arguments[0]);
        Operand out = Destination(call.type, into);
        NilNote(*call.left->left, accessor.name);
        Emit(LoadOf(accessor), out.reg, block.reg, offset.reg, immediate);
        Free(block);
        Free(offset);
        return out;
    }

    // Statements.

    struct Loop {
        Leave kind;
        // Jumps emitted by Exit and Continue inside the body, waiting for their targets. The loop
        // patches them once it knows where its next round and its end are.
        std::vector<size_t> exits, continues;
        size_t tries = 0;  // Try statements around the loop
    };

    struct Region {
        // The finished stretches of protected code. A Finally laid down in the middle splits the
        // region: a body at 10 to 20 with a Finally at 14 to 17 protects [10, 14) and [17, 20).
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        // Where the stretch now being compiled began; it has a meaning only while `protecting` is
        // true.
        uint32_t open = 0;
        bool protecting = true;
        // The registers the handler fills: the exception, and where it was raised.
        uint16_t exception = 0, place = 0;
    };

    struct TryContext {
        const TryStmt* statement;
        // The number of regions open before this Try added its own. Regions from this index on
        // belong to the Try or lie inside it, and its Finally pauses them.
        size_t first_region;
        // The number of loops around the Try, so that its Finally does not see loops that lie
        // inside the body.
        size_t loops;
    };

    void CompileBlock(const Block& block) {
        for (const StmtPtr& statement : block) CompileStatement(*statement);
    }

    void CompileStatement(const Stmt& statement) {
        At at(*this, statement.at);
        switch (statement.kind) {
        case StmtKind::Dim: return CompileDim(static_cast<const DimStmt&>(statement));
        case StmtKind::Const: return;
        case StmtKind::Assign: return CompileAssign(static_cast<const AssignStmt&>(statement));
        case StmtKind::Call: {
            const Expr& call = *static_cast<const CallStmt&>(statement).call;
            At call_at(*this, call.at);
            // The value is not wanted, so a call gets no result register. Any other expression is
            // computed for its effects and freed.
            if (call.kind == ExprKind::Call) Free(CallValue(call, -1, true));
            else Free(Value(call));
            return;
        }
        case StmtKind::Print: {
            const auto& print = static_cast<const PrintStmt&>(statement);
            if (!print.value) {
                Emit(OpCode::PRINTNL);
                return;
            }
            Operand value = Value(*print.value);
            const Type& type = print.value->type;
            OpCode op = type.Is(Kind::String) ? OpCode::PRINTS : type.Is(Kind::Double) ? OpCode::PRINTD : type.Is(Kind::Boolean) ? OpCode::PRINTB : OpCode::PRINTI;
            Emit(op, value.reg);
            Free(value);
            return;
        }
        case StmtKind::If: {
            const auto& branches = static_cast<const IfStmt&>(statement);
            // Every branch ends with a jump past the whole statement, and a failed condition goes
            // to the next branch's test, or to Else after the last one.
            std::vector<size_t> ends;
            for (const IfBranch& branch : branches.branches) {
                std::vector<size_t> next;
                Branch(*branch.condition, false, next);
                CompileBlock(branch.body);
                ends.push_back(Emit(OpCode::JMP));
                PatchAll(next, Here());
            }
            CompileBlock(branches.otherwise);
            PatchAll(ends, Here());
            return;
        }
        case StmtKind::For: return CompileFor(static_cast<const ForStmt&>(statement));
        case StmtKind::ForEach: return CompileForEach(static_cast<const ForEachStmt&>(statement));
        case StmtKind::While: {
            const auto& loop = static_cast<const WhileStmt&>(statement);
            // The condition is compiled once, at the top. Continue goes to the LOOP at the bottom,
            // which counts the step and jumps back here.
            size_t top = Here();
            std::vector<size_t> exits;
            Branch(*loop.condition, false, exits);
            // The condition's own exits are put in with those of Exit While, so that one patch at
            // the end serves both.
            Loop context{Leave::While, exits, {}, tries_.size()};
            LoopBody(loop.body, context);
            PatchAll(context.continues, Here());
            Emit(OpCode::LOOP, 0, 0, 0, static_cast<int32_t>(top));
            PatchAll(context.exits, Here());
            return;
        }
        case StmtKind::Do: return CompileDo(static_cast<const DoStmt&>(statement));
        case StmtKind::Select: {
            const auto& select = static_cast<const SelectStmt&>(statement);
            // The subject is evaluated once into a slot of its own; the clauses' conditions are
            // ordinary expressions that read that slot, so a subject with effects runs a single
            // time.
            Store(select.subject_slot, select.subject->type, *select.subject);
            std::vector<size_t> ends;
            for (const CaseClause& clause : select.cases) {
                std::vector<size_t> next;
                Branch(*clause.condition, false, next);
                CompileBlock(clause.body);
                ends.push_back(Emit(OpCode::JMP));
                PatchAll(next, Here());
            }
            CompileBlock(select.otherwise);
            PatchAll(ends, Here());
            // The cases all arrive here and release the subject. An Exit or a Return out of a case
            // passes this by, and the register is then released when the frame ends.
            if (select.subject->type.IsManaged()) Emit(OpCode::CLEAR, static_cast<uint16_t>(select.subject_slot.slot));
            return;
        }
        case StmtKind::Exit:
        case StmtKind::Continue: {
            const auto& leave = static_cast<const ExitStmt&>(statement);
            if (leave.what == Leave::Method) return Return(nullptr);
            // Searches outward from the innermost loop. Leave::Loop matches whichever comes first,
            // while a named kind skips the loops of other kinds in between.
            for (size_t i = loops_.size(); i-- > 0;) {
                Loop& loop = loops_[i];
                bool matches = leave.what == Leave::Loop || leave.what == loop.kind;
                if (!matches) continue;
                LeaveTries(loop.tries);
                (statement.kind == StmtKind::Exit ? loop.exits : loop.continues).push_back(Emit(OpCode::JMP));
                return;
            }
            return;
        }
        case StmtKind::Return: return Return(static_cast<const ReturnStmt&>(statement).value.get());
        case StmtKind::Redim: {
            const auto& redim = static_cast<const RedimStmt&>(statement);
            Operand array = Value(*redim.array);
            CallSite site;
            // The array object itself is resized, so nothing is stored back, and other variables
            // that refer to the same array see the new size.
            site.self = array.reg;
            Arguments bounds = CompileArguments(site, redim.bounds, nullptr, false);
            site.native = ArrayRedim;
            NilNote(Describe(*redim.array) + " is Nil");
            Emit(OpCode::CALLN, 0, 0, 0, AddSite(std::move(site)));
            FreeArguments(bounds);
            Free(array);
            return;
        }
        case StmtKind::Try: return CompileTry(static_cast<const TryStmt&>(statement));
        case StmtKind::Raise: {
            const Expr& exception = *static_cast<const RaiseStmt&>(statement).exception;
            Operand value = Value(exception);
            NilNote(Describe(exception) + " is Nil: there is no exception to raise");
            Emit(OpCode::RAISE, value.reg);
            Free(value);
            return;
        }
        }
    }

    void CompileDim(const DimStmt& dim) {
        if (dim.is_static) return;  // given its first value before the program starts
        for (const DimVariable& variable : dim.variables) {
            At at(*this, variable.at);
            const VariableRef& ref = variable.slot;
            // A variable the checker gave no slot has no register to set.
            if (ref.slot < 0) continue;
            uint16_t slot = static_cast<uint16_t>(ref.slot);
            const Type& type = FrameType(ref.slot);
            if (variable.value) {
                Store(ref, type, *variable.value);
            } else if (type.array && type.Dimensions() > 1) {
                CallSite site;
                Arguments bounds = CompileArguments(site, variable.bounds, nullptr, false);
                // Declared without bounds: empty along every dimension.
                for (size_t d = variable.bounds.size(); d < static_cast<size_t>(type.Dimensions()); ++d) {
                    // Added to both `bounds` and the site, so that the temporaries are freed with
                    // the written bounds and NewMatrix sees one argument per dimension.
                    Operand none{Temp(false), true};
                    Emit(OpCode::LOADI, none.reg, 0, 0, -1);
                    bounds.operands.push_back(none);
                    bounds.taken.push_back(false);
                    site.args.push_back(none.reg);
                    site.types.push_back(Type::Of(Kind::Integer));
                }
                site.result = slot;
                site.result_type = type;
                site.native = NewMatrix;
                Emit(OpCode::CALLN, slot, 0, 0, AddSite(std::move(site)));
                FreeArguments(bounds);
            } else if (type.array) {
                Operand size;
                // Without a bound `size` keeps register 0xFFFF, which NEWARRAY takes as an empty
                // array.
                if (!variable.bounds.empty()) size = Value(*variable.bounds[0]);
                At size_at(*this, !variable.bounds.empty() ? variable.bounds[0]->at : variable.at);
                Emit(OpCode::NEWARRAY, slot, size.reg, 0, TypeIndex(type));
                Free(size);
            } else if (IsManagedRegister(slot)) {
                // A Dim without a value resets the variable each time it is reached, so one inside
                // a loop starts empty on every round instead of keeping what the last round left.
                Emit(OpCode::CLEAR, slot);
            } else {
                Emit(OpCode::LOADZ, slot);
            }
        }
    }

    void CompileAssign(const AssignStmt& assign) {
        const Expr& target = *assign.target;
        const Expr& value = *assign.value;
        switch (target.kind) {
        case ExprKind::Name: return Store(target.variable, target.type, value);
        case ExprKind::Member: {
            // The right side is evaluated before the object on the left, here and for elements and
            // accessors below. Exchanging the two would change what a program with side effects
            // does.
            Operand given = Value(value);
            Operand object = Value(*target.left);
            CallSite site;
            site.self = object.reg;
            site.args.push_back(given.reg);
            site.types.push_back(value.type);
            site.places.push_back(value.at);
            // Opened after the operands are compiled, so that a failure of the store itself is
            // reported at the target and one in the value at the value.
            At at(*this, target.at);
            NilNote(*target.left, target.text);
            if (target.meaning == Meaning::Late) {
                site.late = CallSite::Late::Set;
                site.name = target.text;
                Emit(OpCode::LATE, 0, 0, 0, AddSite(std::move(site)));
            } else if (target.member->kind == MemberKind::Method) {
                site.member = target.member;
                site.overload = target.overload;
                Emit(OpCode::ASSIGNH, 0, 0, 0, AddSite(std::move(site)));
            } else if (target.member->reach == Reach::Field) {
                // SETF has its operands in another order than GETF: the object comes first, then
                // the field, then the value.
                Emit(value.type.IsManaged() ? OpCode::SETFREF : OpCode::SETF, object.reg, static_cast<uint16_t>(target.member->slot),
                     given.reg);
            } else if (target.member->reach == Reach::BlockLittleEndian) {
                Emit(OpCode::SETMBLE, object.reg, given.reg);
            } else if (target.member->reach == Reach::HostProperty) {
                site.member = target.member;
                Emit(OpCode::SETH, 0, 0, 0, AddSite(std::move(site)));
            } else {
                site.member = target.member;
                site.native = target.member->set;
                Emit(OpCode::CALLN, 0, 0, 0, AddSite(std::move(site)));
            }
            Free(object);
            Free(given);
            return;
        }
        case ExprKind::Call: {
            Operand given = Value(value);
            if (target.meaning == Meaning::Element) {
                Operand array = Value(*target.left);
                Operand index = ElementIndex(target, array);
                At at(*this, target.arguments[0]->at);
                NilNote(Describe(*target.left) + " is Nil");
                // The array keeps a reference of its own to a managed value, so `given` is still
                // freed below.
                Emit(value.type.IsManaged() ? OpCode::ASETREF : OpCode::ASET, array.reg, index.reg, given.reg);
                Free(array);
                Free(index);
                Free(given);
                return;
            }
            const Overload& overload = *target.overload;
            const Expr& object_expr = *target.left->left;
            if (overload.reach == Reach::BlockAccessor) {
                const Accessor& accessor = kAccessors[overload.accessor];
                Operand block = Value(object_expr);
                auto [offset, immediate] = Offset(*target.arguments[0]);
                At at(*this, target.at);
                NilNote(object_expr, accessor.name);
                // The immediate from Offset goes in k as it does for a load, and the value takes
                // the third register.
                Emit(StoreOf(accessor), block.reg, offset.reg, given.reg, immediate);
                Free(block);
                Free(offset);
                Free(given);
                return;
            }
            Operand object = Value(object_expr);
            CallSite site;
            site.self = object.reg;
            Arguments arguments = CompileArguments(site, target.arguments, &overload.signature, false);
            // The assigned value follows the written arguments as the last one. It is not in
            // `arguments`, which is why it has its own Free below.
            site.args.push_back(given.reg);
            site.types.push_back(value.type);
            site.places.push_back(value.at);
            site.native = overload.assign;
            site.at = target.at;
            NilNote(object_expr, target.left->text);
            Emit(OpCode::CALLN, 0, 0, 0, AddSite(std::move(site)));
            FreeArguments(arguments);
            Free(object);
            Free(given);
            return;
        }
        default: return;
        }
    }

    void LoopBody(const Block& body, Loop& context) {
        // The loop goes on the stack while its body is compiled, so that Exit and Continue can add
        // their jumps to it, and is moved back so that the caller finds them in `context`.
        loops_.push_back(std::move(context));
        CompileBlock(body);
        context = std::move(loops_.back());
        loops_.pop_back();
    }

    // The counter of a For loop: its own register when it is a plain local, else a temporary
    // written to the variable each round.
    // A For loop over a sized integer: the counter, its last value and its step as Int64s in
    // registers of their own, the variable given the counter's value each round and read back
    // after the body, so that what the body does to it counts.
    void CompileSizedFor(const ForStmt& loop) {
        const VariableRef& ref = loop.slot;
        const Type counter_type = loop.variable->type;
        Kind kind = counter_type.kind;
        auto widened = [&](const Expr& value, Operand out) {
            // The bounds were converted to the counter's kind by the checker; here they are
            // widened once more, so that the loop itself counts in 64 bits.
            Operand got = Value(value);
            ConvertNumberKind(kind, Kind::Int64, out.reg, got.reg);
            Free(got);
        };
        // A counter of its own can pass the variable's range: going up to 255 with a UInt8, it can
        // hold 256, where the byte would fold back to 0 and the loop would start over.
        Operand counter{Temp(false), true};
        Operand limit{Temp(false), true};
        Operand stride{Temp(false), true};
        if (loop.step) widened(*loop.step, stride);
        else Emit(OpCode::LOADK, stride.reg, 0, 0, WideConstant(1));
        // DownTo works with Step 2 and Step -2 alike: -|step| is -2 in both cases, and the step of
        // 1 put in by default becomes -1.
        if (loop.down) Emit(OpCode::NEGABSW, stride.reg);
        widened(*loop.to, limit);
        widened(*loop.from, counter);
        // The counter as a value of the variable's kind, for storing it.
        Expr wide;
        // An expression made up on the spot: the counter's register as if it were a local
        // variable, wrapped in a conversion to the variable's kind. Store then does the narrowing
        // like any assignment, also for a global or a ByRef variable.
        wide.kind = ExprKind::Name;
        wide.meaning = Meaning::Variable;
        wide.variable = VariableRef{counter.reg, false, false};
        wide.type = Type::Of(Kind::Int64);
        wide.at = loop.variable->at;
        Expr narrowed;
        narrowed.kind = ExprKind::Convert;
        narrowed.type = counter_type;
        narrowed.at = loop.variable->at;
        narrowed.left = std::make_unique<Expr>(std::move(wide));
        // Jumps past the loop when there is no round to run; its target is patched below.
        size_t prepare = Emit(OpCode::FORL, counter.reg, limit.reg, stride.reg);
        size_t body = Here();
        Store(ref, counter_type, narrowed);
        Loop context{Leave::For, {}, {}, tries_.size()};
        LoopBody(loop.body, context);
        PatchAll(context.continues, Here());
        {
            Operand now = Variable(ref, counter_type, -1);
            // The counter continues from the variable, so an assignment to it in the body shifts
            // the rounds that follow.
            ConvertNumberKind(kind, Kind::Int64, counter.reg, now.reg);
            Free(now);
            At at(*this, loop.at);
            Emit(OpCode::NEXTL, counter.reg, limit.reg, stride.reg, static_cast<int32_t>(body));
        }
        // A loop without rounds lands on the store below too, so the variable gets its value in
        // either case.
        Patch(prepare, Here());
        Store(ref, counter_type, narrowed);
        // Patched after that store: Exit For leaves the variable as the body last had it.
        PatchAll(context.exits, Here());
        Free(counter);
        Free(limit);
        Free(stride);
    }

    void CompileFor(const ForStmt& loop) {
        if (loop.variable->type.IsSized()) return CompileSizedFor(loop);
        const VariableRef& ref = loop.slot;
        const Type counter_type = loop.variable->type;
        bool plain = !ref.global && !ref.by_ref;
        // For a plain local the loop counts in the variable itself, so changes made by the body
        // count without any copying. A global or ByRef variable is copied out and back around each
        // round.
        Operand counter = plain ? Operand{static_cast<uint16_t>(ref.slot), false} : TempFor(counter_type);
        bool integer = counter_type.Is(Kind::Integer);
        const Expr* step = loop.step.get();
        auto into_double = [&](const Expr& value, Operand out) {
            Operand got = Value(value);
            Emit(value.type.Is(Kind::Integer) ? OpCode::I2D : OpCode::MOVE, out.reg, got.reg);
            Free(got);
        };
        Operand limit{Temp(false), true};
        Operand stride{Temp(false), true};
        if (integer) {
            // With an Integer counter and whole bounds the loop runs on integers alone. A Double
            // in either the limit or the step takes the longer way below.
            bool whole = loop.to->type.Is(Kind::Integer) && (!step || step->type.Is(Kind::Integer));
            if (whole) {
                if (step) {
                    Operand got = Value(*step);
                    // The bounds are held in 64 bits, where the value after 2147483647 still fits
                    // and can be compared with the limit.
                    Emit(OpCode::I2W, stride.reg, got.reg);
                    Free(got);
                } else {
                    Emit(OpCode::LOADK, stride.reg, 0, 0, WideConstant(1));
                }
                if (loop.down) Emit(OpCode::NEGABSW, stride.reg);
                Operand got = Value(*loop.to);
                Emit(OpCode::I2W, limit.reg, got.reg);
                Free(got);
            } else {
                Operand last{Temp(false), true};
                Operand increment{Temp(false), true};
                if (step) into_double(*step, increment);
                else Emit(OpCode::LOADK, increment.reg, 0, 0, NumberConstant(1));
                if (loop.down) Emit(OpCode::NEGABSD, increment.reg);
                into_double(*loop.to, last);
                // Turns a fractional limit into the last whole value a counter can reach: For i =
                // 1 To 2.5 ends at 2. It needs the step's direction, so the step is computed and
                // negated first.
                Emit(OpCode::FORLIMIT, limit.reg, last.reg, increment.reg);
                Emit(OpCode::D2W, stride.reg, increment.reg);
                Free(last);
                Free(increment);
            }
        } else {
            if (step) into_double(*step, stride);
            else Emit(OpCode::LOADK, stride.reg, 0, 0, NumberConstant(1));
            if (loop.down) Emit(OpCode::NEGABSD, stride.reg);
            into_double(*loop.to, limit);
        }
        // The start is evaluated last because it overwrites the counter's register: in For i = 1
        // To i the limit must still read the old i.
        Value(*loop.from, counter.reg);
        size_t prepare = Emit(integer ? OpCode::FORI : OpCode::FORD, counter.reg, limit.reg, stride.reg);
        size_t body = Here();
        // The loop body starts with this store, so NEXTI and NEXTD jump back to it and the
        // variable has the new counter before the first statement.
        if (!plain) StoreRegister(ref, counter_type, counter.reg);
        Loop context{Leave::For, {}, {}, tries_.size()};
        LoopBody(loop.body, context);
        PatchAll(context.continues, Here());
        // Read back after Continue's target, so that a round cut short still passes on what it did
        // to the variable.
        if (!plain) Variable(ref, counter_type, counter.reg);
        {
            At at(*this, loop.at);
            Emit(integer ? OpCode::NEXTI : OpCode::NEXTD, counter.reg, limit.reg, stride.reg, static_cast<int32_t>(body));
        }
        // Reached when the counter is used up and when there was no round at all; the store after
        // it gives the variable the final counter. Exit For skips it, since the variable is
        // already up to date.
        Patch(prepare, Here());
        if (!plain) StoreRegister(ref, counter_type, counter.reg);
        PatchAll(context.exits, Here());
        Free(limit);
        Free(stride);
        if (!plain) Free(counter);
    }

    void CompileForEach(const ForEachStmt& loop) {
        const VariableRef& ref = loop.slot;
        const Type& variable_type = loop.variable->type;
        Type element = loop.items->type.Element();
        // The loop goes over the array it started with, whatever the variable holds later.
        Operand items{Temp(true), true};
        // Copied into a temporary that holds a reference, so the array stays alive even if the
        // body assigns another to the variable.
        Value(*loop.items, items.reg);
        Operand index{Temp(false), true};
        Emit(OpCode::LOADI, index.reg, 0, 0, 0);
        // With a plain variable of the element's own type EACH writes straight into it. Otherwise
        // the item needs a register of its own, to be converted or stored from.
        bool direct = !ref.global && !ref.by_ref && element == variable_type;
        Operand item = direct ? Operand{static_cast<uint16_t>(ref.slot), false} : TempFor(element);
        size_t top = Here();
        NilNote(Describe(*loop.items) + " is Nil");
        // Also the target of the next round: it fetches the item and advances the index in one
        // step, so Continue has nothing to add.
        size_t each = Emit(element.IsManaged() ? OpCode::EACHREF : OpCode::EACH, item.reg, items.reg, index.reg);
        if (!direct) {
            // The element converted into the variable, as an assignment would.
            Expr name;
            // The item's register is presented as a local variable under a conversion, so that
            // Store brings the element to the variable's type just as x = item would.
            name.kind = ExprKind::Name;
            name.variable = VariableRef{item.reg, false, false};
            name.type = element;
            name.at = loop.variable->at;
            auto converted = std::make_unique<Expr>();
            converted->kind = ExprKind::Convert;
            converted->type = variable_type;
            converted->at = loop.variable->at;
            converted->left = std::make_unique<Expr>(std::move(name));
            if (element == variable_type) StoreRegister(ref, variable_type, item.reg);
            else Store(ref, variable_type, *converted);
        }
        Loop context{Leave::For, {}, {}, tries_.size()};
        LoopBody(loop.body, context);
        PatchAll(context.continues, Here());
        Emit(OpCode::JMP, 0, 0, 0, static_cast<int32_t>(top));
        Patch(each, Here());
        // Exits land before the frees and not after them, so that the array's reference is dropped
        // however the loop ends.
        PatchAll(context.exits, Here());
        Free(items);
        Free(index);
        if (!direct) Free(item);
    }

    void CompileDo(const DoStmt& loop) {
        size_t top = Here();
        std::vector<size_t> exits;
        // Until leaves when the condition is True and While when it is False, so the comparison
        // yields the outcome on which to jump.
        if (loop.before != LoopTest::None) Branch(*loop.before_condition, loop.before == LoopTest::Until, exits);
        Loop context{Leave::Do, exits, {}, tries_.size()};
        LoopBody(loop.body, context);
        // Continue goes to the test at the bottom, if there is one, and not past it to the top.
        PatchAll(context.continues, Here());
        if (loop.after != LoopTest::None) Branch(*loop.after_condition, loop.after == LoopTest::Until, context.exits);
        {
            At at(*this, loop.at);
            // Reached when the bottom test did not leave; with no test at all this is an endless
            // loop that only Exit, Return or an exception ends.
            Emit(OpCode::LOOP, 0, 0, 0, static_cast<int32_t>(top));
        }
        PatchAll(context.exits, Here());
    }

    void Return(const Expr* value) {
        if (!value) {
            LeaveTries(0);
            Emit(OpCode::RET0);
            return;
        }
        // The value first: Finally runs after it is known.
        Operand result = Value(*value);
        Operand kept = result;
        // Me's reference is not the frame's to give.
        bool borrowed = value->type.IsManaged() && !IsManagedRegister(result.reg);
        // A variable is copied in two cases. Inside a Try a Finally may still change it: Return x
        // with x = 0 in the Finally must give the old x. And a register holding a borrowed
        // reference, such as Me, has none to hand to the caller.
        if (!result.temp && (!tries_.empty() || borrowed)) {
            kept = TempFor(value->type);
            Emit(value->type.IsManaged() ? OpCode::MOVEREF : OpCode::MOVE, kept.reg, result.reg);
        }
        // Runs between computing the value and returning it. `kept` has not been freed, so the
        // Finally code cannot be given its register.
        LeaveTries(0);
        Emit(value->type.IsManaged() ? OpCode::RETREF : OpCode::RET, kept.reg);
        // The reference went to the caller with RETREF, so the register is only given back.
        Forget(kept);
    }

    // Try.

    void OpenRegion(uint16_t exception, uint16_t place) {
        Region region;
        // Protection starts with the next instruction emitted.
        region.open = static_cast<uint32_t>(Here());
        region.exception = exception;
        region.place = place;
        regions_.push_back(std::move(region));
    }

    // Ends the innermost region; its handlers go to the target patched in later.
    std::vector<size_t> CloseRegion() {
        Region region = std::move(regions_.back());
        regions_.pop_back();
        // The last stretch ends here; earlier ones were closed by CompileFinally.
        if (region.protecting) region.ranges.emplace_back(region.open, static_cast<uint32_t>(Here()));
        std::vector<size_t> handlers;
        for (const auto& [start, end] : region.ranges) {
            // A Finally at the very start or end of a stretch leaves an empty range, which would
            // be a handler that covers nothing.
            if (start == end) continue;
            // An inner Try closes its region before the outer one does, so its handlers come first
            // in the list, the order Function::handlers promises. The target is 0 until
            // PatchHandlers sets it.
            handlers.push_back(function_.handlers.size());
            function_.handlers.push_back(Handler{start, end, 0, region.exception, region.place});
        }
        return handlers;
    }

    void PatchHandlers(const std::vector<size_t>& handlers, size_t target) {
        for (size_t handler : handlers) function_.handlers[handler].target = static_cast<uint32_t>(target);
    }

    // The Finally of try `index` on a way out of it, outside the protection of it and of what
    // lies inside it, and seeing only the loops and Trys around it.
    void CompileFinally(size_t index) {
        // A copy, as the stack it comes from is cut back below. Each way out of a Try gets its own
        // copy of the Finally's code, ended by whatever follows on that way.
        const TryContext context = tries_[index];
        // Protection is suspended over the Finally: an exception raised there belongs to the Trys
        // further out, and going back to this one's handlers would run the Finally again.
        for (size_t r = context.first_region; r < regions_.size(); ++r) {
            Region& region = regions_[r];
            if (region.protecting) region.ranges.emplace_back(region.open, static_cast<uint32_t>(Here()));
            region.protecting = false;
        }
        std::vector<TryContext> tries(tries_.begin() + static_cast<std::ptrdiff_t>(index), tries_.end());
        // With this Try off the stack, a Return inside the Finally runs just the outer ones. If it
        // were still there, compiling that Return would compile this same Finally without end.
        tries_.resize(index);
        std::vector<Loop> loops(loops_.begin() + static_cast<std::ptrdiff_t>(context.loops), loops_.end());
        // Likewise for loops: an Exit in the Finally must not find a loop inside the body that is
        // being left.
        loops_.resize(context.loops);
        CompileBlock(context.statement->finally);
        // Put back in the same order, since the rest of the body is still inside these loops and
        // Trys.
        loops_.insert(loops_.end(), std::make_move_iterator(loops.begin()), std::make_move_iterator(loops.end()));
        tries_.insert(tries_.end(), tries.begin(), tries.end());
        for (size_t r = context.first_region; r < regions_.size(); ++r) {
            // The code after this way out, such as the statements following an If that returned,
            // is protected again from here on.
            regions_[r].protecting = true;
            regions_[r].open = static_cast<uint32_t>(Here());
        }
    }

    // Runs the Finally blocks of the Trys left, innermost first, down to `depth` of them.
    void LeaveTries(size_t depth) {
        // `depth` is how many Trys stay entered: 0 for a Return, the loop's own count for an Exit
        // or Continue. A Try without Finally needs no code.
        for (size_t i = tries_.size(); i-- > depth;)
            if (tries_[i].statement->has_finally) CompileFinally(i);
    }

    void CompileTry(const TryStmt& attempt) {
        // Both registers stay taken until the end of the statement, because a handler may fill
        // them at any instruction of the body and RERAISE reads them last.
        uint16_t exception = Temp(true);
        uint16_t place = Temp(false);
        // The sizes are taken before the region opens, so the Try's own region is among those its
        // Finally suspends.
        TryContext context{&attempt, regions_.size(), loops_.size()};
        tries_.push_back(context);
        OpenRegion(exception, place);
        CompileBlock(attempt.body);
        std::vector<size_t> dispatch = CloseRegion();
        // The normal way out. The region is closed already, and the Try is still on the stack
        // because CompileFinally looks it up there.
        if (attempt.has_finally) CompileFinally(tries_.size() - 1);
        tries_.pop_back();
        std::vector<size_t> after{Emit(OpCode::JMP)};
        // The body's exceptions arrive here, where the clauses are tested one after the other.
        PatchHandlers(dispatch, Here());
        // Handlers for exceptions raised within the Catch blocks. They skip the remaining clauses
        // and go to the Finally that ends in RERAISE.
        std::vector<size_t> again;
        for (const CatchClause& clause : attempt.catches) {
            At at(*this, clause.at);
            std::vector<size_t> skip;
            // A clause that names no type takes any exception, so it has no test and no skip.
            if (!clause.variable.empty() && !clause.type.name.empty() && clause.slot.slot >= 0) {
                uint16_t test = Temp(false);
                const Type& type = FrameType(clause.slot.slot);
                Emit(OpCode::ISA, test, exception, 0, TypeIndex(type));
                skip.push_back(Emit(OpCode::JF, test));
                // The test is over once the jump is emitted. The register holds a Boolean and can
                // go back to the pool without a CLEAR.
                free_[0].push_back(test);
            }
            if (!clause.variable.empty() && clause.slot.slot >= 0)
                Emit(OpCode::MOVEREF, static_cast<uint16_t>(clause.slot.slot), exception);
            // Without a Finally, an exception in a Catch block has nothing more to run here and
            // goes directly to the outer Trys. With one, the block is a protected region of its
            // own.
            if (attempt.has_finally) {
                tries_.push_back(TryContext{&attempt, regions_.size(), loops_.size()});
                OpenRegion(exception, place);
            }
            CompileBlock(clause.body);
            if (attempt.has_finally) {
                std::vector<size_t> handlers = CloseRegion();
                again.insert(again.end(), handlers.begin(), handlers.end());
                CompileFinally(tries_.size() - 1);
                tries_.pop_back();
            }
            after.push_back(Emit(OpCode::JMP));
            // A clause that does not match goes on to the next; after the last one control falls
            // through to the Finally and the RERAISE.
            PatchAll(skip, Here());
        }
        PatchHandlers(again, Here());
        if (attempt.has_finally) {
            // CompileFinally works on an entry of the stack, so the Try is put back just for this
            // copy.
            tries_.push_back(TryContext{&attempt, regions_.size(), loops_.size()});
            CompileFinally(tries_.size() - 1);
            tries_.pop_back();
        }
        {
            At at(*this, attempt.at);
            // Raised again with the place kept in the second register, so the report still names
            // where it first happened.
            Emit(OpCode::RERAISE, exception, place);
        }
        PatchAll(after, Here());
        // The ways that go on after the statement all come through here, and the exception is
        // released before its register is handed out again.
        Emit(OpCode::CLEAR, exception);
        free_[1].push_back(exception);
        free_[0].push_back(place);
    }

    void Finish() {
        // Known only now, since temporaries were added while the body was compiled.
        function_.frame_size = static_cast<uint16_t>(managed_.size());
        for (size_t i = 0; i < managed_.size(); ++i) {
            if (!managed_[i]) continue;
            function_.managed.push_back(static_cast<uint16_t>(i));
            // Parameters arrive filled by the caller, and zeroing them would lose the arguments.
            // They stay in `managed`, because the frame must release the references it was given.
            if (i >= function_.parameters) function_.cleared.push_back(static_cast<uint16_t>(i));
        }
        // Function::NilNote looks a note up by binary search and depends on this order.
        std::sort(function_.nil_notes.begin(), function_.nil_notes.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    const Type& FrameType(int slot) const { return frame_[static_cast<size_t>(slot)]; }

    Unit& unit_;
    Function& function_;
    // A reference to the caller's list, which must stay in place while the function is compiled.
    const std::vector<Type>& frame_;
    bool main_ = false;  // the main program, whose variables every method may change
    // One entry per register, so its size is also the number of registers used so far. An entry
    // does not change once added.
    std::vector<char> managed_;
    // Registers free for reuse: [0] for plain values, [1] for references.
    std::vector<uint16_t> free_[2];
    // The place given to the instructions being emitted; At changes it for a scope.
    Position place_;
    // These two maps last for one function, so the same number or text used in two methods becomes
    // two constants of the unit.
    std::map<uint64_t, int32_t> numbers_;
    std::map<std::string, int32_t> texts_;
    // The three stacks below have their innermost entry last.
    std::vector<Loop> loops_;
    std::vector<Region> regions_;
    std::vector<TryContext> tries_;
};

}  // namespace

const std::string* Function::NilNote(uint32_t at) const {
    auto found = std::lower_bound(nil_notes.begin(), nil_notes.end(), at,
                                  [](const auto& note, uint32_t where) { return note.first < where; });
    // The search stops at the first note at or after the instruction, so the index has to be
    // compared: with notes at 4 and 9, asking for 6 finds the one at 9 and must answer null.
    return found != nil_notes.end() && found->first == at ? &found->second : nullptr;
}

namespace {

// The layout of each class of the program: its fields' first values, the arrays its fields
// start as, its table of methods and its destructor.
void CompileLayouts(const Syntax& syntax, Unit& unit) {
    // The same search as TypeIndex, over the same table, so a field's array type shares its index
    // with the instructions that use it.
    auto type_index = [&](const Type& type) {
        for (size_t i = 0; i < unit.types.size(); ++i)
            if (unit.types[i] == type) return static_cast<int32_t>(i);
        unit.types.push_back(type);
        return static_cast<int32_t>(unit.types.size() - 1);
    };
    unit.classes.resize(syntax.classes.size());
    for (size_t c = 0; c < syntax.classes.size(); ++c) {
        const ClassType& type = *syntax.classes[c].type;
        ClassLayout& layout = unit.classes[c];
        layout.klass = &type;
        // Fields with no first value keep this zero: 0, False, an empty text or Nil.
        Slot zero;
        zero.wide = 0;
        layout.fields.assign(type.fields.size(), zero);
        for (size_t f = 0; f < type.fields.size(); ++f)
            if (type.fields[f].IsManaged()) layout.managed.push_back(static_cast<uint16_t>(f));
        // A slot counts from the start of the whole object, superclass fields included, so each
        // class up the chain can fill its own fields directly. Each of them must be one of the
        // program's classes, as its declaration indexes the syntax's list.
        for (const ClassType* klass = &type; klass; klass = klass->super) {
            for (const GlobalStart& start : syntax.classes[static_cast<size_t>(klass->declaration)].fields) {
                Slot& field = layout.fields[static_cast<size_t>(start.slot)];
                const Constant& value = start.value;
                if (start.type.array) {
                    // An array cannot be shared as a first value, since every object needs its
                    // own; its type and bounds are recorded instead.
                    layout.arrays.push_back(ClassLayout::Array{static_cast<uint16_t>(start.slot), type_index(start.type), start.bounds});
                } else if (value.type.Is(Kind::String) && !value.text.empty()) {
                    field.managed = MakeText(value.text);
                    // The unit keeps this reference and releases it in ~Unit, so the text lives as
                    // long as objects can be made from the layout.
                    unit.texts.push_back(field.managed);
                } else if (value.type.Is(Kind::Double)) {
                    field.number = value.number;
                } else if (value.type.IsInteger() && RangeOf(value.type.kind).bits == 64) {
                    field.wide = value.wide;
                } else if (!value.type.IsManaged()) {
                    // Fields that count references and have no text to start with are left at
                    // null.
                    field.integer = value.integer;
                }
            }
        }
        // From method numbers to function numbers, past the main program at 0.
        for (int method : type.entries) layout.entries.push_back(method + 1);
        // The -1 for "none" must not be shifted, as 0 would name the main program.
        layout.destructor = type.destructor >= 0 ? type.destructor + 1 : -1;
    }
}

}  // namespace

std::unique_ptr<Unit> Compile(const Syntax& syntax) {
    auto unit = std::make_unique<Unit>();
    // Sized once before anything is compiled: the compilers keep references to their functions,
    // and a growing vector would move them.
    unit->functions.resize(syntax.methods.size() + 1);
    Position end{0, 0};
    // The closing return of the main program is placed at its last statement, or at 0:0 when there
    // is none.
    if (!syntax.main.empty()) end = syntax.main.back()->at;
    {
        Function& function = unit->functions[0];
        function.name = "the main program";
        // The missing signature is what marks this function as the main program.
        FunctionCompiler compiler(*unit, function, syntax.globals, nullptr, false);
        compiler.CompileStarts(syntax.starts);
        compiler.CompileBody(syntax.main, end);
    }
    for (size_t i = 0; i < syntax.methods.size(); ++i) {
        const Method& method = syntax.methods[i];
        Function& function = unit->functions[i + 1];
        // A class's method is listed as Class.Method, one without an owner by its bare name.
        function.name = method.owner >= 0 ? syntax.classes[static_cast<size_t>(method.owner)].name + "." + method.name : method.name;
        FunctionCompiler compiler(*unit, function, method.frame, &method.signature, method.has_me);
        compiler.CompileBody(method.body, method.at);
    }
    // The layouts add to the unit's types and texts, at the end of each list, so the indexes
    // already in the code stay valid.
    CompileLayouts(syntax, *unit);
    return unit;
}

const char* OperationName(OpCode op) {
    // Built from the same list as OpCode, so an operation's number is its index here, and a new
    // operation gets its name without a change.
    static const char* const kNames[] = {
#define WQZ_NAME(name) #name,
        WQZ_OPERATIONS(WQZ_NAME)
#undef WQZ_NAME
    };
    return kNames[static_cast<size_t>(op)];
}

std::string Disassemble(const Unit& unit) {
    std::string out;
    for (const Function& function : unit.functions) {
        out += function.name + ": " + std::to_string(function.frame_size) + " registers, " +
               std::to_string(function.parameters) + " parameters\n";
        for (size_t i = 0; i < function.code.size(); ++i) {
            const Instruction& instruction = function.code[i];
            char line[128];
            // Operands are printed raw: a register that stands for "none" shows as 65535, and k is
            // signed. The place after the semicolon is line and column.
            std::snprintf(line, sizeof line, "  %4zu  %-10s %5u %5u %5u %8d   ; %d:%d\n", i, OperationName(instruction.op),
                          instruction.a, instruction.b, instruction.c, instruction.k, function.places[i].line,
                          function.places[i].column);
            out += line;
        }
        for (const Handler& handler : function.handlers)
            out += "  handler [" + std::to_string(handler.start) + ", " + std::to_string(handler.end) + ") -> " +
                   std::to_string(handler.target) + "\n";
    }
    return out;
}

}  // namespace studio::language
