/*
 * Runs a compiled unit as register bytecode. Run allocates the stacks and hands over to Execute,
 * which collects the loop's label addresses, has Thread turn instructions into Steps with resolved
 * targets and LinkHandlers give each Step its label, and then enters Drive. Drive calls Loop,
 * where each Step jumps straight to the next one's label, and sends what is raised through Unwind
 * to a handler or out of the run. Loop keeps its position in locals and writes it to pc_, base_,
 * function_ and depth_ before anything that may raise, since Drive, Unwind and ReleaseFrames work
 * from those members.
 */
#include "machine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "arrays.h"
#include "checker.h"
#include "colors.h"
#include "numbers.h"
#include "syntax.h"
#include "text.h"

namespace studio::language {

namespace {

// The frame stack: what the methods of a program may nest to, whatever the depth limit says.
constexpr size_t kStackSlots = size_t{1} << 20;  // 8 MiB

// A For loop's bounds and step as whole numbers: NaN as 0, and beyond any Integer's reach kept
// just past it, so that the loop's arithmetic cannot overflow.
int64_t LoopNumber(double value) {
    if (std::isnan(value)) return 0;
    // The clamp is at 2^32 either way, so a limit of 1e300 becomes 4294967296. That is more than a
    // 32-bit counter can reach, yet a counter plus such a step still fits easily in 64 bits.
    return static_cast<int64_t>(std::clamp(value, -4294967296.0, 4294967296.0));
}

int64_t PackPlace(Position at) { return (static_cast<int64_t>(at.line) << 32) | static_cast<uint32_t>(at.column); }
Position UnpackPlace(int64_t packed) {
    return Position{static_cast<int>(packed >> 32), static_cast<int>(static_cast<uint32_t>(packed))};
}

// 0x1234 gives 0x12 from the right shift and 0x3400 from the left one once cut to 16 bits, so
// 0x3412.
inline uint16_t Swap16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }
inline uint32_t Swap32(uint32_t value) { return __builtin_bswap32(value); }
inline uint64_t Swap64(uint64_t value) { return __builtin_bswap64(value); }

template <typename T>
inline T LoadBytes(const uint8_t* at) {
    // Copied with memcpy because a program may ask for any byte offset, so the address need not be
    // aligned for T.
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
template <typename T>
inline void StoreBytes(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

inline uint32_t FloatBits(double value) {
    // The Double is rounded to single precision before its bits are taken; 1.0 gives 0x3F800000.
    float single = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &single, sizeof bits);
    return bits;
}

// Turns a three-way order (negative, zero or positive) into the answer for one relation. Compare
// gets the order from CompareText and passes the Op that the instruction carries in k. An Op that
// is no relation gives false.
bool Holds(Op op, int order) {
    using L = Op;
    switch (op) {
    case L::Equal: return order == 0;
    case L::NotEqual: return order != 0;
    case L::Less: return order < 0;
    case L::Greater: return order > 0;
    case L::LessEqual: return order <= 0;
    case L::GreaterEqual: return order >= 0;
    default: return false;
    }
}

// The sized integers' 64-bit operations, conversions and loops, out of the loop: written in
// it, their register pairs crowd the loop's own registers out of the processor's on i386 (the
// frame's base then lives on the stack, and every Integer instruction pays a load for it:
// measured 14% more instructions in the MemoryBlock loop of bench_language).
[[gnu::noinline]] bool SizedDivide(Slot* R, const Machine::Step& step, OpCode op) {
    Slot& out = R[step.a];
    const Slot& a = R[step.b];
    const Slot& b = R[step.c];
    if (op == OpCode::DIVU || op == OpCode::MODU) {
        // The 32-bit forms read and test the integer halves alone, as the rest of the slot says
        // nothing about a 32-bit value. A zero divisor returns false instead of raising, because
        // the caller in Loop has to save its position first.
        auto x = static_cast<uint32_t>(a.integer), y = static_cast<uint32_t>(b.integer);
        if (y == 0) return false;
        out.integer = static_cast<int32_t>(op == OpCode::DIVU ? x / y : x % y);
        return true;
    }
    if (b.wide == 0) return false;
    if (op == OpCode::DIVUL || op == OpCode::MODUL) {
        auto x = static_cast<uint64_t>(a.wide), y = static_cast<uint64_t>(b.wide);
        out.wide = static_cast<int64_t>(op == OpCode::DIVUL ? x / y : x % y);
        return true;
    }
    int64_t x = a.wide, y = b.wide;
    // The most negative 64-bit number divided by -1 does not fit, and the division itself would be
    // undefined. Dividing by -1 is therefore a negation in unsigned arithmetic, which wraps that
    // number to itself, and the remainder is 0 for every x.
    if (y == -1) out.wide = op == OpCode::DIVL ? static_cast<int64_t>(0 - static_cast<uint64_t>(x)) : 0;
    else out.wide = op == OpCode::DIVL ? x / y : x % y;
    return true;
}

// 64 bits wrap around as 32 do.
[[gnu::noinline]] void Wide(Slot* R, const Machine::Step& step, OpCode op) {
    // Both operands are read before the result is written, so the target may be one of the source
    // registers. Arithmetic uses the unsigned copies, where wrapping is defined; LTL and LEL need
    // the signed ones. The comparisons write a 32-bit 0 or 1, not a wide value.
    auto x = static_cast<uint64_t>(R[step.b].wide), y = static_cast<uint64_t>(R[step.c].wide);
    auto sx = static_cast<int64_t>(x), sy = static_cast<int64_t>(y);
    Slot& out = R[step.a];
    switch (op) {
    case OpCode::ADDL: out.wide = static_cast<int64_t>(x + y); return;
    case OpCode::SUBL: out.wide = static_cast<int64_t>(x - y); return;
    case OpCode::MULL: out.wide = static_cast<int64_t>(x * y); return;
    case OpCode::BANDL: out.wide = static_cast<int64_t>(x & y); return;
    case OpCode::BORL: out.wide = static_cast<int64_t>(x | y); return;
    case OpCode::BXORL: out.wide = static_cast<int64_t>(x ^ y); return;
    case OpCode::NEGL: out.wide = static_cast<int64_t>(0 - x); return;
    case OpCode::BNOTL: out.wide = static_cast<int64_t>(~x); return;
    case OpCode::EQL: out.integer = x == y; return;
    case OpCode::NEL: out.integer = x != y; return;
    case OpCode::LTL: out.integer = sx < sy; return;
    case OpCode::LEL: out.integer = sx <= sy; return;
    case OpCode::LTUL: out.integer = x < y; return;
    case OpCode::LEUL: out.integer = x <= y; return;
    default: return;
    }
}

[[gnu::noinline]] void ConvertInPlace(Slot* R, const Machine::Step& step) {
    // Both kinds travel in the instruction, in c and in k. OperandOf counts CONVN as Immediate, so
    // Thread leaves that k as it was.
    R[step.a] = ConvertNumber(R[step.b], static_cast<Kind>(step.c), static_cast<Kind>(step.k));
}

// FORL: whether the loop ends before its first round.
[[gnu::noinline]] bool WideLoopDone(const Slot* R, const Machine::Step& step) {
    int64_t counter = R[step.a].wide, last = R[step.b].wide;
    // The sign of the step picks the end that is tested, and a step of zero counts as upward. From
    // 5 to 3 with step 1 is done at once, since 5 > 3.
    return R[step.c].wide >= 0 ? counter > last : counter < last;
}

// NEXTL: the counter's next round, and whether there is one (a counter that would pass the
// end of 64 bits ends the loop instead).
[[gnu::noinline]] bool WideLoopNext(Slot* R, const Machine::Step& step) {
    int64_t stride = R[step.c].wide, next;
    // A counter one below the 64-bit maximum with a step of 2 overflows here and ends the loop
    // with the counter unchanged. Wrapped around, it would be far below the limit and the loop
    // would go on.
    if (__builtin_add_overflow(R[step.a].wide, stride, &next)) return false;
    R[step.a].wide = next;
    return stride >= 0 ? next <= R[step.b].wide : next >= R[step.b].wide;
}

// The calls into the plug-in that follow stand at `site`, until the instruction is done.
class InPlugin {
public:
    // The site is set for the lifetime of the object and taken back by the destructor, so it also
    // goes away when an exception leaves the scope. The destructor sets null, not the site that
    // stood before, so these scopes are not meant to nest.
    InPlugin(Studio& host, const studio::CallSite* site) : host_(host) { host.SetCallSite(site); }
    ~InPlugin() { host_.SetCallSite(nullptr); }
    InPlugin(const InPlugin&) = delete;
    InPlugin& operator=(const InPlugin&) = delete;

private:
    Studio& host_;
};

// What an instruction's k is, once threaded.
enum class Operand { Immediate, Jump, Site, Plan, Constant, Type };

// Tells Thread how to translate an instruction's k. A new opcode whose k is a jump or an index
// into the unit's sites, constants or types has to be listed here, or its Step keeps the bare
// number and the loop reads an unset target.
Operand OperandOf(OpCode op) {
    switch (op) {
    case OpCode::JMP: case OpCode::LOOP: case OpCode::JT: case OpCode::JF:
    case OpCode::JEQI: case OpCode::JNEI: case OpCode::JLTI: case OpCode::JLEI: case OpCode::JGTI: case OpCode::JGEI:
    // The K forms compare with a constant and jump as well. Since k holds the jump, the constant
    // is split over b and c.
    case OpCode::JEQIK: case OpCode::JNEIK: case OpCode::JLTIK: case OpCode::JLEIK: case OpCode::JGTIK: case OpCode::JGEIK:
    case OpCode::FORI: case OpCode::NEXTI: case OpCode::FORD: case OpCode::NEXTD: case OpCode::EACH: case OpCode::EACHREF:
    case OpCode::FORL: case OpCode::NEXTL:
        return Operand::Jump;
    case OpCode::CALLN: case OpCode::CALLH: case OpCode::GETH: case OpCode::SETH: case OpCode::ASSIGNH:
    case OpCode::NEWOBJ: case OpCode::LATE:
        return Operand::Site;
    case OpCode::CALL:
    case OpCode::CALLS:
    case OpCode::CALL1:
    case OpCode::CALL2:
    case OpCode::CALLM:
    case OpCode::CALLV: return Operand::Plan;
    case OpCode::LOADK: case OpCode::LOADKREF: return Operand::Constant;
    case OpCode::ISA: case OpCode::CAST: case OpCode::FROMDYN: case OpCode::TODYN: case OpCode::NEWARRAY: return Operand::Type;
    // This covers plain numbers, and also NEWINST, whose k is used by the loop as an index into
    // classes_.
    default: return Operand::Immediate;
    }
}

}  // namespace

Machine::Machine(Runtime& runtime, const Unit& unit) : runtime_(runtime), unit_(unit) {
    // Zeroed pages that the system gives on first touch: a deep recursion pays for what it uses.
    stack_ = static_cast<Slot*>(std::calloc(kStackSlots, sizeof(Slot)));
    if (!stack_) throw std::bad_alloc();
    // One past the last slot; a frame fits when its base plus its size does not go beyond this.
    stack_end_ = stack_ + kStackSlots;
}

// Only the raw memory goes here. The references that the slots held must have been released
// before, as ReleaseFrames and the returning instructions do.
Machine::~Machine() {
    std::free(stack_);
    std::free(destructor_stack_);
}

void Machine::Run() {
    // The main program's frame is entered without a call and so misses the check that calls make.
    // The 2 added slots are the link in front of its registers.
    if (unit_.functions[0].frame_size + size_t{2} > kStackSlots) throw std::bad_alloc();
    for (const ClassLayout& layout : unit_.classes)
        if (layout.destructor >= 0 && !destructor_stack_) {
            // Made once, and only when some class has a destructor. Programs without destructors
            // do not pay for it.
            destructor_stack_ = static_cast<Slot*>(std::calloc(kDestructorSlots * kDestructorLevels, sizeof(Slot)));
            if (!destructor_stack_) throw std::bad_alloc();
        }
    // The program's own file comes first, then the arguments given to the run, so item 0 exists
    // even when no argument was given.
    auto* arguments = new ArrayData(Type::Of(Kind::String));
    Slot item;
    item.managed = MakeText(runtime_.program_file());
    arguments->items.push_back(item);
    for (const std::string& argument : runtime_.options().arguments) {
        item.managed = MakeText(argument);
        arguments->items.push_back(item);
    }
    // The main program's registers start after an empty link.
    stack_[2 + kArgumentsSlot].managed = arguments;
    try {
        Execute();
    } catch (...) {
        // Both ways out release what leaked: here before the exception goes on, below after a
        // normal end. Deferred errors are thrown only after a normal end, so they cannot replace
        // the exception that stopped the run.
        ReleaseLeaked();
        throw;
    }
    ReleaseLeaked();
    runtime_.ThrowDeferred();
}

void Machine::Thread() {
    functions_.resize(unit_.functions.size());
    size_t calls = 0;
    for (const Function& function : unit_.functions)
        for (const Instruction& instruction : function.code) calls += OperandOf(instruction.op) == Operand::Plan;
    // Steps keep pointers to elements of plans_, so the vector must not move while it fills. That
    // is why the calls are counted first and the room reserved.
    plans_.reserve(calls);
    plan_args_.reserve(calls);
    // The first pass fills in every function's frame data before any code is translated. Plans may
    // point to functions further on, and LinkHandlers reads a callee's cleared_count through them.
    // functions_ has its final size by now, so the pointers stay good.
    for (size_t f = 0; f < unit_.functions.size(); ++f) {
        const Function& source = unit_.functions[f];
        Threaded& threaded = functions_[f];
        threaded.source = &source;
        threaded.frame_size = source.frame_size;
        threaded.managed = source.managed.data();
        threaded.managed_count = static_cast<uint16_t>(source.managed.size());
        threaded.cleared = source.cleared.data();
        threaded.cleared_count = static_cast<uint16_t>(source.cleared.size());
        threaded.result_managed = source.result_managed;
    }
    for (size_t f = 0; f < unit_.functions.size(); ++f) {
        const Function& function = unit_.functions[f];
        Threaded& threaded = functions_[f];
        threaded.code.resize(function.code.size());
        for (size_t n = 0; n < function.code.size(); ++n) {
            const Instruction& instruction = function.code[n];
            Step& step = threaded.code[n];
            step.a = instruction.a;
            step.b = instruction.b;
            step.c = instruction.c;
            step.d = 0;
            step.k = instruction.k;
            switch (OperandOf(instruction.op)) {
            case Operand::Immediate: break;
            // Jumps become relative to their own step: an instruction at 10 that goes to 4 gets k
            // = -6, and the loop just adds k to its pointer.
            case Operand::Jump: step.k = instruction.k - static_cast<int32_t>(n); break;
            case Operand::Site: step.target = &unit_.sites[static_cast<size_t>(instruction.k)]; break;
            case Operand::Constant: step.target = &unit_.constants[static_cast<size_t>(instruction.k)]; break;
            case Operand::Type: step.target = &unit_.types[static_cast<size_t>(instruction.k)]; break;
            case Operand::Plan: {
                const CallSite& site = unit_.sites[static_cast<size_t>(instruction.k)];
                plan_args_.push_back(site.args);
                // A site without a fixed function gets a null callee. CALLV does not read it: it
                // takes the function from the object's class through entry. A negative entry is
                // stored as 0.
                plans_.push_back(Plan{site.function >= 0 ? &functions_[static_cast<size_t>(site.function)] : nullptr,
                                      plan_args_.back().data(), static_cast<uint16_t>(site.args.size()), site.result,
                                      static_cast<uint32_t>(std::max(0, site.entry))});
                step.target = &plans_.back();
                // Where the callee's frame begins: after the caller's registers and the link.
                step.b = static_cast<uint16_t>(function.frame_size + 2);
                break;
            }
            }
        }
    }
    // The frame a run from inside an instruction returns to: its second step ends the run.
    halt_source_.name = "a method run from inside another";
    halt_source_.code.assign(2, Instruction{OpCode::HALT});
    halt_source_.places.assign(2, Position{});
    halt_.source = &halt_source_;
    halt_.code.resize(2);
    // The classes' tables of methods, as the run's functions.
    classes_.resize(unit_.classes.size());
    for (size_t c = 0; c < unit_.classes.size(); ++c) {
        const ClassLayout& layout = unit_.classes[c];
        ClassRuntime& klass = classes_[c];
        klass.machine = this;
        klass.layout = &layout;
        // The order of the layout's entries is kept, since a virtual call picks its function by
        // the entry number in its plan.
        for (int32_t entry : layout.entries) klass.entries.push_back(&functions_[static_cast<size_t>(entry)]);
        if (layout.destructor >= 0) klass.destructor = &functions_[static_cast<size_t>(layout.destructor)];
    }
}

// Releases the registers of the running frame and of its callers down to the frame at floor_, that
// one included. At depth 3 with a floor of 1, the frames at 3, 2 and 1 are released. The frame at
// depth 0 holds the program's globals and goes through ReleaseGlobals.
void Machine::ReleaseFrames(const Threaded* function, Slot* base) {
    for (;;) {
        if (depth_ == 0) return ReleaseGlobals(*function, base);
        ReleaseRegisters(*function, base);
        if (depth_ == floor_) return;
        // The link is read after the registers are released and before base changes: it lies just
        // in front of this frame and is the only way to the caller.
        Link* link = LinkOf(base);
        function = link->function;
        base = link->base;
        --depth_;
    }
}

Position Machine::Place(const Threaded& function, const Step* at) {
    // The places run parallel to the code, so a step's distance from the start of its function is
    // the index of its source position.
    return function.source->places[static_cast<size_t>(at - function.code.data())];
}

void Machine::RaiseNil(const Threaded& function, const Step* at) {
    // Some instructions carry a note of their own about what was Nil; the others get the general
    // words.
    const std::string* note = function.source->NilNote(static_cast<uint32_t>(at - function.code.data()));
    runtime_.RaiseNil(note ? *note : "the object is Nil", Place(function, at));
}

void Machine::BlockOutOfRange(const Threaded& function, const Step* at, const BlockData& block, uint32_t offset, int width) {
    // The offset arrives unsigned, as the bounds check wants it, and is shown signed: 0xFFFFFFFE
    // with a width of 4 reads "bytes -2 to 1". The sum is made in 64 bits so that it cannot
    // overflow near the top.
    int64_t first = static_cast<int32_t>(offset);
    runtime_.Raise("OutOfBoundsException",
                   "bytes " + std::to_string(first) + " to " + std::to_string(first + width - 1) +
                       " are outside the memory block of " + std::to_string(block.size) + " bytes",
                   Place(function, at));
}

void Machine::IndexOutOfRange(const Threaded& function, const Step* at, const ArrayData& array, int32_t index) {
    // The size is made signed before 1 is taken off, so an empty array reads "0 to -1" and not a
    // huge number.
    runtime_.Raise("OutOfBoundsException",
                   "index " + std::to_string(index) + " is outside the array (0 to " +
                       std::to_string(static_cast<int64_t>(array.items.size()) - 1) + ")",
                   Place(function, at));
}

void Machine::MatrixIndexOutOfRange(const Threaded& function, const Step* at, const MatrixData& matrix, int32_t index,
                                    uint32_t dimension) {
    // Dimensions count from 0 in the code and from 1 in the message.
    runtime_.Raise("OutOfBoundsException",
                   "index " + std::to_string(index) + " of dimension " + std::to_string(dimension + 1) +
                       " is outside the array (0 to " + std::to_string(matrix.extents[dimension] - 1) + ")",
                   Place(function, at));
}

// stack says which limit was hit. Raising --max-depth helps only against the depth limit, so it is
// named only there; when the slots ran out first, the message gives the depth reached.
void Machine::TooDeep(const Threaded& function, const Step* at, bool stack, size_t depth) {
    if (stack)
        runtime_.Fail(Place(function, at), "stopped: methods were nested " + std::to_string(depth) +
                                               " calls deep, more than the stack holds (a recursion that does not end?)");
    runtime_.Fail(Place(function, at), "stopped: methods were nested more than " +
                                           std::to_string(runtime_.options().depth_limit) +
                                           " calls deep (a recursion that does not end?); --max-depth raises the limit");
}

// Looks for a handler in the running function, then in its callers, and leaves function, at and
// base where the search ended. Drive passes its members, so after true the loop can go on from the
// handler, and after false they describe the frame at floor_, whose registers are still to be
// released.
bool Machine::Unwind(ProgramException& raised, const Threaded*& function, const Step*& at, Slot*& base) {
    for (;;) {
        uint32_t index = static_cast<uint32_t>(at - function->code.data());
        // An exception without a place of its own gets that of the instruction that was running. A
        // rethrown one has a line already and keeps it.
        if (raised.at.line == 0) raised.at = function->source->places[index];
        for (const Handler& handler : function->source->handlers) {
            // The range is half open: start is covered, end is not. The first handler that covers
            // the index wins, so among nested ranges the inner one has to stand first in the list.
            if (index < handler.start || index >= handler.end) continue;
            // The handler's register takes over the wrapped exception, and the register after it
            // in use, place, keeps where it was raised for a later RERAISE.
            Assign(base[handler.exception], runtime_.Wrap(std::move(raised.exception)));
            base[handler.place].wide = PackPlace(raised.at);
            at = function->code.data() + handler.target;
            return true;
        }
        // Tested before the frame is released: the floor's frame is left to ReleaseFrames, which
        // Drive calls next.
        if (depth_ == floor_) return false;
        ReleaseRegisters(*function, base);
        Link* link = LinkOf(base);
        function = link->function;
        // resume is the step after the call, which may lie outside the range that guards the call.
        // With a call at 7 and a range of 3 to 8, resume would be 8 and miss the handler.
        at = link->resume - 1;  // the call
        base = link->base;
        --depth_;
    }
}

// The handler of what the loop raises: it stays out of the loop, so that the loop's hot
// variables can live in registers; the loop writes them here before anything that may raise.
void Machine::Execute() {
    // The labels come first because LinkHandlers copies them into the steps, and Thread comes
    // before LinkHandlers because the choice of a shorter call depends on the plans it makes.
    Loop(true);
    Thread();
    LinkHandlers();
    function_ = &functions_[0];
    pc_ = function_->code.data();
    // Two slots are left for the link, as in front of every frame. The main program's registers
    // are also the globals, which Loop reaches through the same address.
    base_ = stack_ + 2;
    Drive();
}

void Machine::Drive() {
    for (;;) {
        // What was raised is moved out of the catch block, so that unwinding and the return into
        // the loop happen with no C++ exception still being handled.
        std::optional<ProgramException> raised;
        // An allocation that fails anywhere in the run raises OutOfMemoryException where the
        // program is: what failed was large, and the exception needs little.
        const char* out_of_memory = nullptr;
        try {
            Loop(false);
            return;
        } catch (ProgramException& exception) {
            raised = std::move(exception);
        } catch (const std::length_error&) {
            out_of_memory = "a text or an array cannot grow that long";
        } catch (const std::bad_alloc&) {
            out_of_memory = "not enough memory for what the program asked";
        } catch (...) {
            // Other exceptions are not the program's to handle: its handlers are not searched, the
            // frames are released and the exception goes on to the caller.
            ReleaseFrames(function_, base_);
            throw;
        }
        // Making the exception or wrapping it for a handler may itself fail. The frames still
        // standing are then released from wherever Unwind had got to.
        try {
            if (out_of_memory) raised = runtime_.Exception("OutOfMemoryException", out_of_memory);
            if (Unwind(*raised, function_, pc_, base_)) continue;
        } catch (...) {
            ReleaseFrames(function_, base_);
            throw;
        }
        // No handler was found. Unwind has released the frames above the floor and left function_
        // and base_ at the last one, which is released here.
        ReleaseFrames(function_, base_);
        throw std::move(*raised);
    }
}

void Machine::LinkHandlers() {
    for (size_t f = 0; f < unit_.functions.size(); ++f) {
        const Function& function = unit_.functions[f];
        for (size_t n = 0; n < function.code.size(); ++n) {
            OpCode op = function.code[n].op;
            // Calls and returns that count no references take the short way.
            if (op == OpCode::CALL) {
                const Plan& plan = *static_cast<const Plan*>(functions_[f].code[n].target);
                // The short calls skip the clearing of the callee's registers and the handing over
                // of references, so they fit only a callee with nothing to clear and arguments
                // without a take or retain flag. Without flags an argument is a bare register
                // number and needs no mask.
                bool plain = plan.callee->cleared_count == 0;
                for (uint16_t a = 0; a < plan.count; ++a) plain = plain && !(plan.args[a] & (kArgumentTake | kArgumentRetain));
                if (plain) op = OpCode::CALLS;
                // One argument: the callee and the registers in the step itself.
                if (plain && plan.count == 1) {
                    // From here the step's target is the callee itself and no longer a Plan, so
                    // the loop must not reach it through CALL. Its b still holds the distance to
                    // the new frame that Thread put there. The plan is read through plans_, which
                    // this does not touch.
                    Step& step = functions_[f].code[n];
                    step.a = plan.result;
                    step.c = plan.args[0];
                    step.target = plan.callee;
                    op = OpCode::CALL1;
                }
                // Two, as a method of an object with one argument is called.
                if (plain && plan.count == 2) {
                    Step& step = functions_[f].code[n];
                    step.a = plan.result;
                    step.c = plan.args[0];
                    step.d = plan.args[1];
                    step.target = plan.callee;
                    op = OpCode::CALL2;
                }
            }
            // A function with no managed registers has nothing to release on return.
            if (op == OpCode::RET && function.managed.empty()) op = OpCode::RETS;
            // The opcode itself is not kept in a Step, only its label. This is why helpers shared
            // by several instructions are told the opcode by the loop.
            functions_[f].code[n].handler = labels_[static_cast<size_t>(op)];
        }
    }
    for (Step& step : halt_.code) step.handler = labels_[static_cast<size_t>(OpCode::HALT)];
}

// The labels' addresses can be taken only inside this function, so a call with labels_only stores
// their table and returns without running anything. The table is indexed by opcode, so the
// operation list and OpCode must keep the same order.
void Machine::Loop(bool labels_only) {
    static const void* const kLabels[] = {
#define WQZ_LABEL(name) &&L_##name,
        WQZ_OPERATIONS(WQZ_LABEL)
#undef WQZ_LABEL
    };
    if (labels_only) {
        labels_ = kLabels;
        return;
    }
    // Local copies that can live in registers. They are ahead of the members from the first step
    // on, and code outside the loop sees the right position only after SAVE.
    const Threaded* function = function_;
    const Step* pc = pc_;
    Slot* R = base_;
    Slot* const G = stack_ + 2;
    // A reference, not a copy, because Refill works on the runtime's own counter.
    int32_t& countdown = runtime_.countdown;
    // A negative limit counts as 0, with which no method can be called at all.
    const size_t depth_limit = static_cast<size_t>(std::max(0, runtime_.options().depth_limit));
    Slot* const stack_end = stack_end_;
    size_t depth = depth_;

#define NEXT()              \
    do {                    \
        ++pc;               \
        goto* pc->handler;  \
    } while (0)
// k is relative to the jump itself, not to the step after it, as Thread computed it.
#define JUMP()              \
    do {                    \
        pc += pc->k;        \
        goto* pc->handler;  \
    } while (0)
#define PLACE() Place(*function, pc)
// Before anything that may raise: where the loop is, for the handler.
#define SAVE() (pc_ = pc, base_ = R, function_ = function, depth_ = depth)
// Counts the program's work at loop rounds and calls, the places where a run can go on without
// end; straight code does not pay for it. The place is worked out only when the count runs out.
#define STEP()                           \
    do {                                 \
        if (--countdown < 0) {           \
            SAVE();                      \
            runtime_.Refill(PLACE());    \
        }                                \
    } while (0)
#define NIL()                    \
    do {                         \
        SAVE();                  \
        RaiseNil(*function, pc); \
    } while (0)
// b is the low half and c the high half: 70000 is b = 4464 and c = 1, and -1 has 0xFFFF in both.
// The halves are joined unsigned, so the low one cannot smear its sign over the high one.
#define IMMEDIATE() static_cast<int32_t>(static_cast<uint32_t>(pc->b) | (static_cast<uint32_t>(pc->c) << 16))
// Expands to the rest of a declaration and then a test of its own, so it fits only as the whole
// initializer of a variable, in a block where a second statement may follow.
#define BLOCK(reg)                           \
    static_cast<BlockData*>(R[reg].managed); \
    if (!R[reg].managed) NIL()
#define OUTSIDE(block, offset, width)                            \
    do {                                                         \
        SAVE();                                                  \
        BlockOutOfRange(*function, pc, *(block), (offset), (width)); \
    } while (0)
// The size is compared with the width first, since a difference below zero would turn into a huge
// unsigned limit. A block of 10 bytes takes a 4-byte value at offsets up to 6; one of 2 bytes
// takes none. Testing offset + width instead could wrap around.
#define WITHIN(block, offset, width)                                                          \
    if ((block)->size < (width) || (offset) > static_cast<uint32_t>((block)->size - (width))) \
    OUTSIDE(block, offset, width)
#define TYPE() (*static_cast<const Type*>(pc->target))
#define SITE() (*static_cast<const CallSite*>(pc->target))

    goto* pc->handler;

    L_MOVE:
        Copy(R[pc->a], R[pc->b]);
        NEXT();
    L_MOVEREF: {
        // The REF forms count references. The new value is retained before Assign lets go of the
        // old one: if both are the same object and this was its last reference, the other order
        // would destroy it before it is stored.
        Managed* value = R[pc->b].managed;
        Retain(value);
        Assign(R[pc->a], value);
        NEXT();
    }
    L_TAKEREF: {
        Managed* value = R[pc->b].managed;
        // The reference moves instead of being counted. The source is emptied so that releasing
        // the frame's registers does not release it a second time.
        R[pc->b].managed = nullptr;
        Assign(R[pc->a], value);
        NEXT();
    }
    L_LOADI:
        R[pc->a].integer = pc->k;
        NEXT();
    L_LOADZ:
        // Clears all 64 bits, which is 0 as an Integer, 0.0 as a Double and False as a Boolean.
        R[pc->a].wide = 0;
        NEXT();
    L_LOADK:
        R[pc->a] = *static_cast<const Slot*>(pc->target);
        NEXT();
    L_LOADKREF: {
        Managed* value = static_cast<const Slot*>(pc->target)->managed;
        // The unit's table keeps its own reference to the constant, so the register needs another.
        Retain(value);
        Assign(R[pc->a], value);
        NEXT();
    }
    L_CLEAR:
        Assign(R[pc->a], nullptr);
        NEXT();
    L_GETG:
        Copy(R[pc->a], G[pc->b]);
        NEXT();
    L_GETGREF: {
        Managed* value = G[pc->b].managed;
        Retain(value);
        Assign(R[pc->a], value);
        NEXT();
    }
    L_SETG:
        Copy(G[pc->a], R[pc->b]);
        NEXT();
    L_SETGREF: {
        Managed* value = R[pc->b].managed;
        Retain(value);
        Assign(G[pc->a], value);
        NEXT();
    }
    L_LOADIND:
        // The register holds the address of another slot, made by ADDR or ADDRG, and the value is
        // read through it.
        Copy(R[pc->a], *R[pc->b].target);
        NEXT();
    L_LOADINDREF: {
        Managed* value = R[pc->b].target->managed;
        Retain(value);
        Assign(R[pc->a], value);
        NEXT();
    }
    L_STOREIND:
        Copy(*R[pc->a].target, R[pc->b]);
        NEXT();
    L_STOREINDREF: {
        Managed* value = R[pc->b].managed;
        Retain(value);
        Assign(*R[pc->a].target, value);
        NEXT();
    }
    L_ADDR:
        // The stack is allocated once and does not move, so the address of a register stays good
        // for as long as its frame is in use, in deeper calls too.
        R[pc->a].target = &R[pc->b];
        NEXT();
    L_ADDRG:
        R[pc->a].target = &G[pc->b];
        NEXT();

        // Integers wrap around at 32 bits, as the host's do.
#define INTEGER_OP(name, expression)                         \
    L_##name: {                                              \
        uint32_t x = static_cast<uint32_t>(R[pc->b].integer); \
        uint32_t y = static_cast<uint32_t>(R[pc->c].integer); \
        R[pc->a].integer = static_cast<int32_t>(expression); \
        NEXT();                                              \
    }
// The same with a constant from k on the right. RSUBIK swaps the sides for a constant on the left:
// 10 - n has 10 in k and computes y - x.
#define INTEGER_K(name, expression)                          \
    L_##name: {                                              \
        uint32_t x = static_cast<uint32_t>(R[pc->b].integer); \
        uint32_t y = static_cast<uint32_t>(pc->k);           \
        R[pc->a].integer = static_cast<int32_t>(expression); \
        NEXT();                                              \
    }
        INTEGER_OP(ADDI, x + y)
        INTEGER_OP(SUBI, x - y)
        INTEGER_OP(MULI, x * y)
        INTEGER_OP(BAND, x & y)
        INTEGER_OP(BOR, x | y)
        INTEGER_OP(BXOR, x ^ y)
        INTEGER_K(ADDIK, x + y)
        INTEGER_K(SUBIK, x - y)
        INTEGER_K(RSUBIK, y - x)
        INTEGER_K(MULIK, x * y)
        INTEGER_K(BANDK, x & y)
        INTEGER_K(BORK, x | y)
        INTEGER_K(BXORK, x ^ y)
    L_IDIV: {
        int32_t x = R[pc->b].integer, y = R[pc->c].integer;
        // Unlike Doubles, whole numbers have no value for a division by zero, so it raises.
        if (y == 0) {
            SAVE();
            runtime_.Raise("RuntimeException", "division by zero", PLACE());
        }
        // The one quotient that does not fit in 32 bits, INT32_MIN / -1, is undefined in C++ and
        // traps on common processors. It wraps to INT32_MIN, as the other Integer operations wrap.
        // Other quotients are cut toward zero: -7 / 2 is -3.
        R[pc->a].integer = x == INT32_MIN && y == -1 ? INT32_MIN : x / y;
        NEXT();
    }
    L_MODI: {
        int32_t x = R[pc->b].integer, y = R[pc->c].integer;
        if (y == 0) {
            SAVE();
            runtime_.Raise("RuntimeException", "division by zero", PLACE());
        }
        // The remainder takes the sign of x, so -7 Mod 2 is -1. The INT32_MIN case is taken apart
        // for the same reason as in IDIV, and its remainder is 0.
        R[pc->a].integer = x == INT32_MIN && y == -1 ? 0 : x % y;
        NEXT();
    }
    L_NEGI:
        R[pc->a].integer = static_cast<int32_t>(0u - static_cast<uint32_t>(R[pc->b].integer));
        NEXT();
    L_BNOT:
        R[pc->a].integer = ~R[pc->b].integer;
        NEXT();
    L_NOTB:
        // Flips the lowest bit, which is right only for a register that holds exactly 0 or 1, as
        // the comparisons leave it.
        R[pc->a].integer = R[pc->b].integer ^ 1;
        NEXT();
    L_I2D:
        R[pc->a].number = R[pc->b].integer;
        NEXT();
    L_D2I:
        R[pc->a].integer = TruncateToInteger(R[pc->b].number);
        NEXT();

// No test for a zero divisor: Double arithmetic answers with an infinity or NaN and does not
// raise. MODD takes the sign of x, as MODI does.
#define DOUBLE_OP(name, expression)                       \
    L_##name: {                                           \
        double x = R[pc->b].number, y = R[pc->c].number;  \
        R[pc->a].number = (expression);                   \
        NEXT();                                           \
    }
        DOUBLE_OP(ADDD, x + y)
        DOUBLE_OP(SUBD, x - y)
        DOUBLE_OP(MULD, x * y)
        DOUBLE_OP(DIVD, x / y)
        DOUBLE_OP(MODD, std::fmod(x, y))
        DOUBLE_OP(POWD, std::pow(x, y))
    L_NEGD:
        R[pc->a].number = -R[pc->b].number;
        NEXT();

// With a NaN on either side, the Double comparisons give 0 except for NED, which gives 1.
#define COMPARE(name, field, relation)                                    \
    L_##name:                                                             \
        R[pc->a].integer = (R[pc->b].field relation R[pc->c].field) ? 1 : 0; \
        NEXT();
// The constant can stand only on the right, so greater-than needs forms of its own; between two
// registers the operands can change places instead.
#define COMPARE_K(name, relation)                                         \
    L_##name:                                                             \
        R[pc->a].integer = (R[pc->b].integer relation pc->k) ? 1 : 0;     \
        NEXT();
        COMPARE(EQI, integer, ==)
        COMPARE(NEI, integer, !=)
        COMPARE(LTI, integer, <)
        COMPARE(LEI, integer, <=)
        COMPARE_K(EQIK, ==)
        COMPARE_K(NEIK, !=)
        COMPARE_K(LTIK, <)
        COMPARE_K(LEIK, <=)
        COMPARE_K(GTIK, >)
        COMPARE_K(GEIK, >=)
        COMPARE(EQD, number, ==)
        COMPARE(NED, number, !=)
        COMPARE(LTD, number, <)
        COMPARE(LED, number, <=)
        COMPARE(EQP, pointer, ==)
        COMPARE(NEP, pointer, !=)
    L_CMPS:
        SAVE();
        Compare(R, *pc);
        NEXT();

    L_JMP:
        JUMP();
    L_LOOP:
        // A jump that costs a step, so that a loop closed by it can be stopped.
        STEP();
        JUMP();
    L_JT:
        if (R[pc->a].integer) JUMP();
        NEXT();
    L_JF:
        if (!R[pc->a].integer) JUMP();
        NEXT();
#define JUMP_IF(name, relation)                                  \
    L_##name:                                                    \
        if (R[pc->a].integer relation R[pc->b].integer) JUMP();  \
        NEXT();
// These compare with the constant split over b and c, since k is taken by the jump.
#define JUMP_IF_K(name, relation)                                \
    L_##name:                                                    \
        if (R[pc->a].integer relation IMMEDIATE()) JUMP();       \
        NEXT();
        JUMP_IF(JEQI, ==)
        JUMP_IF(JNEI, !=)
        JUMP_IF(JLTI, <)
        JUMP_IF(JLEI, <=)
        JUMP_IF(JGTI, >)
        JUMP_IF(JGEI, >=)
        JUMP_IF_K(JEQIK, ==)
        JUMP_IF_K(JNEIK, !=)
        JUMP_IF_K(JLTIK, <)
        JUMP_IF_K(JLEIK, <=)
        JUMP_IF_K(JGTIK, >)
        JUMP_IF_K(JGEIK, >=)

    L_I2W:
        R[pc->a].wide = R[pc->b].integer;
        NEXT();
    L_D2W:
        R[pc->a].wide = LoopNumber(R[pc->b].number);
        NEXT();
    L_NEGABSW:
        // The step becomes zero or negative whatever sign it had: 3 and -3 both give -3. Only
        // positive numbers are negated, which cannot overflow.
        R[pc->a].wide = R[pc->a].wide < 0 ? R[pc->a].wide : -R[pc->a].wide;
        NEXT();
    L_NEGABSD:
        R[pc->a].number = -std::fabs(R[pc->a].number);
        NEXT();
    L_FORLIMIT:
        // A Double limit for a whole-number counter is rounded back toward the start: up to 5.7
        // stops at 5, and down to 2.3 stops at 3, because the next whole number would be past it.
        // The step is read here as a Double, whereas FORI and NEXTI read theirs as a wide integer.
        R[pc->a].wide = LoopNumber(R[pc->c].number < 0 ? std::ceil(R[pc->b].number) : std::floor(R[pc->b].number));
        NEXT();
    L_FORI: {
        STEP();
        int64_t counter = R[pc->a].integer, last = R[pc->b].wide;
        // The jump leaves the loop before its first round. Counter and limit are compared in 64
        // bits, so a limit kept just past the Integer range still works.
        if (R[pc->c].wide >= 0 ? counter > last : counter < last) JUMP();
        NEXT();
    }
    L_NEXTI: {
        int64_t step = R[pc->c].wide;
        int64_t next = static_cast<int64_t>(R[pc->a].integer) + step;
        // A counter that would leave the Integer range ends the loop. Up to 2147483647 the next
        // value is 2147483648; wrapped to 32 bits it would be negative, still below the limit, and
        // the loop would not end.
        if (next > INT32_MAX || next < INT32_MIN) NEXT();
        // Counted before the counter is written, so a run that stops here leaves the counter at
        // the round it was in.
        STEP();
        R[pc->a].integer = static_cast<int32_t>(next);
        int64_t last = R[pc->b].wide;
        if (step >= 0 ? next <= last : next >= last) JUMP();
        NEXT();
    }
    L_FORD: {
        STEP();
        double counter = R[pc->a].number, last = R[pc->b].number;
        if (R[pc->c].number >= 0 ? counter > last : counter < last) JUMP();
        NEXT();
    }
    L_NEXTD: {
        double step = R[pc->c].number;
        double next = R[pc->a].number + step;
        STEP();
        R[pc->a].number = next;
        double last = R[pc->b].number;
        // Written as the negation of the test that ends FORD, so that both treat NaN alike: no
        // comparison with it holds, and the loop goes on.
        if (!(step >= 0 ? next > last : next < last)) JUMP();
        NEXT();
    }
// One round of For Each. The position lives in register c, and the array's size is read again each
// round, so an array that grows or shrinks in the body stays within bounds. The jump is taken once
// the position reaches the end, at once for an empty array; a Nil array raises.
#define EACH_ITEM(name, take)                                                 \
    L_##name: {                                                               \
        auto* array = static_cast<ArrayData*>(R[pc->b].managed);              \
        if (!array) NIL();                                  \
        uint32_t index = static_cast<uint32_t>(R[pc->c].integer);             \
        if (index >= array->items.size()) JUMP();                             \
        STEP();                                                               \
        take;                                                                 \
        R[pc->c].integer = static_cast<int32_t>(index + 1);                   \
        NEXT();                                                               \
    }
        EACH_ITEM(EACH, Copy(R[pc->a], array->items[index]))
        EACH_ITEM(EACHREF, Retain(array->items[index].managed); Assign(R[pc->a], array->items[index].managed))

    L_NEWARRAY:
        SAVE();
        NewArray(R, *pc, TYPE(), PLACE());
        NEXT();
// Declares array, index and item in the block that uses it, after checking for Nil and for the
// bounds. One unsigned comparison covers both ends: -1 becomes 4294967295, which is beyond any
// size the array can have.
#define ARRAY_ITEM(array_reg, index_reg)                                                               \
    auto* array = static_cast<ArrayData*>(R[array_reg].managed);                                       \
    if (!array) NIL();                                                               \
    int32_t index = R[index_reg].integer;                                                              \
    if (static_cast<uint32_t>(index) >= array->items.size()) {                                         \
        SAVE();                                                                                        \
        IndexOutOfRange(*function, pc, *array, index);                                                 \
    }                                                                                                  \
    Slot& item = array->items[static_cast<size_t>(index)]
    L_AGET: {
        ARRAY_ITEM(pc->b, pc->c);
        Copy(R[pc->a], item);
        NEXT();
    }
    L_AGETREF: {
        ARRAY_ITEM(pc->b, pc->c);
        Retain(item.managed);
        Assign(R[pc->a], item.managed);
        NEXT();
    }
    L_ASET: {
        ARRAY_ITEM(pc->a, pc->b);
        Copy(item, R[pc->c]);
        NEXT();
    }
    L_ASETREF: {
        ARRAY_ITEM(pc->a, pc->b);
        // Retained first, as in MOVEREF: an item may be stored over itself.
        Retain(R[pc->c].managed);
        Assign(item, R[pc->c].managed);
        NEXT();
    }

        // Memory blocks: loads and stores on the block's bytes, bounds checked, in its byte order.
#define OFFSET(reg) (static_cast<uint32_t>(R[reg].integer) + static_cast<uint32_t>(pc->k))
    L_MBU8: {
        BlockData* block = BLOCK(pc->b);
        uint32_t offset = OFFSET(pc->c);
        // For a single byte, offset against size is the whole check. A negative offset has wrapped
        // to a large unsigned number and fails it too.
        if (offset >= static_cast<uint32_t>(block->size)) OUTSIDE(block, offset, 1);
        R[pc->a].integer = block->bytes[offset];
        NEXT();
    }
    L_MBI8: {
        BlockData* block = BLOCK(pc->b);
        uint32_t offset = OFFSET(pc->c);
        if (offset >= static_cast<uint32_t>(block->size)) OUTSIDE(block, offset, 1);
        // The byte is taken as signed, so 200 reads as -56, where MBU8 gives 200.
        R[pc->a].integer = static_cast<int8_t>(block->bytes[offset]);
        NEXT();
    }
        // Wider loads: the block's bytes in its order, then the value they make.
#define BLOCK_LOAD(name, Bits, width, swap, value)               \
    L_##name: {                                                  \
        BlockData* block = BLOCK(pc->b);                         \
        uint32_t offset = OFFSET(pc->c);                         \
        WITHIN(block, offset, width);                            \
        Bits bits = LoadBytes<Bits>(block->bytes + offset);      \
        if (!block->little_endian) bits = swap(bits);            \
        value;                                                   \
        NEXT();                                                  \
    }
        // LoadBytes gives the bytes in the processor's order, and they are swapped only for a
        // block that is not little-endian, so this relies on a little-endian processor. The bytes
        // 1 and 2 make 513 in a little-endian block and 258 in the other.
        BLOCK_LOAD(MBU16, uint16_t, 2, Swap16, R[pc->a].integer = bits)
        BLOCK_LOAD(MBI16, uint16_t, 2, Swap16, R[pc->a].integer = static_cast<int16_t>(bits))
        BLOCK_LOAD(MB32, uint32_t, 4, Swap32, R[pc->a].integer = static_cast<int32_t>(bits))
        BLOCK_LOAD(MBF32, uint32_t, 4, Swap32, float single; std::memcpy(&single, &bits, sizeof single);
                   R[pc->a].number = single)
        // Eight bytes are a Double's or a 64-bit integer's bits alike.
        BLOCK_LOAD(MB64, uint64_t, 8, Swap64, std::memcpy(&R[pc->a], &bits, sizeof bits))
        // Integers are stored by their low bytes, as the host's accessors do.
    L_MBSET8: {
        BlockData* block = BLOCK(pc->a);
        uint32_t offset = OFFSET(pc->b);
        if (offset >= static_cast<uint32_t>(block->size)) OUTSIDE(block, offset, 1);
        // Only the low byte is kept: 300 stores 44.
        block->bytes[offset] = static_cast<uint8_t>(R[pc->c].integer);
        NEXT();
    }
#define BLOCK_STORE(name, Bits, width, swap, bits_of)              \
    L_##name: {                                                    \
        BlockData* block = BLOCK(pc->a);                           \
        uint32_t offset = OFFSET(pc->b);                           \
        WITHIN(block, offset, width);                              \
        Bits bits = bits_of;                                       \
        StoreBytes(block->bytes + offset, block->little_endian ? bits : swap(bits)); \
        NEXT();                                                    \
    }
        // The stores mirror the loads: the value is cut to its width, then swapped if the block's
        // order asks for it. The block's check comes before anything is written, so a store that
        // does not fit changes no byte.
        BLOCK_STORE(MBSET16, uint16_t, 2, Swap16, static_cast<uint16_t>(R[pc->c].integer))
        BLOCK_STORE(MBSET32, uint32_t, 4, Swap32, static_cast<uint32_t>(R[pc->c].integer))
        BLOCK_STORE(MBSETF32, uint32_t, 4, Swap32, FloatBits(R[pc->c].number))
        BLOCK_STORE(MBSET64, uint64_t, 8, Swap64, static_cast<uint64_t>(R[pc->c].wide))
    L_MBSIZE: {
        BlockData* block = BLOCK(pc->b);
        R[pc->a].integer = block->size;
        NEXT();
    }
    L_MBLE: {
        BlockData* block = BLOCK(pc->b);
        R[pc->a].integer = block->little_endian ? 1 : 0;
        NEXT();
    }
    L_SETMBLE:
        if (!R[pc->a].managed) NIL();
        SAVE();
        SetLittleEndian(R, *pc);
        NEXT();
    L_BLOCKPTR: {
        auto* block = static_cast<BlockData*>(R[pc->b].managed);
        // A Nil block gives a null pointer instead of raising. The pointer counts no reference, so
        // it does not keep the block alive.
        R[pc->a].pointer = block ? block->bytes : nullptr;
        NEXT();
    }

    L_ISA: {
        const auto* object = static_cast<const ObjectData*>(R[pc->b].managed);
        // Nil is an instance of nothing and gives 0, and so does an object without a class.
        R[pc->a].integer = object && object->klass && object->klass->IsA(TYPE().klass) ? 1 : 0;
        NEXT();
    }
    L_CAST:
        SAVE();
        Cast(R, *pc, PLACE());
        NEXT();
    L_FROMDYN: {
        SAVE();
        Slot value = runtime_.FromDynamic(R[pc->b].managed, TYPE(), PLACE());
        // A managed result brings a reference that the register takes over, releasing its old
        // value; a plain one just overwrites the slot.
        if (TYPE().IsManaged()) Assign(R[pc->a], value.managed);
        else R[pc->a] = value;
        NEXT();
    }
    L_TODYN:
        SAVE();
        Assign(R[pc->a], runtime_.ToDynamic(R[pc->b], TYPE()));
        NEXT();

        // A frame for the callee after the caller's registers and the link, within the limits.
#define FRAME_FOR(callee)                                                  \
    STEP();                                                                \
    Slot* base = R + pc->b;                                                \
    if (depth >= depth_limit || base + (callee)->frame_size > stack_end) { \
        SAVE();                                                            \
        TooDeep(*function, pc, depth < depth_limit, depth);                \
    }
        // The link back to the caller, and on into the callee.
#define ENTER(callee, result_register) \
    Link* link = LinkOf(base);         \
    link->function = function;         \
    link->resume = pc + 1;             \
    link->base = R;                    \
    link->result = (result_register);  \
    ++depth;                           \
    function = (callee);               \
    R = base;                          \
    pc = (callee)->code.data();        \
    goto* pc->handler
        // Back in the caller, with where its result goes.
#define LEAVE()                          \
    const Link* link = LinkOf(R);        \
    function = link->function;           \
    pc = link->resume;                   \
    uint32_t result = link->result;      \
    R = link->base;                      \
    --depth
        // The arguments into the callee's frame, each reference handed over as its flags say.
#define CALL_PLAN(plan, callee_expression)                                                    \
    const Threaded* callee = (callee_expression);                                             \
    FRAME_FOR(callee);                                                                        \
    const uint16_t* arguments = (plan)->args;                                                 \
    for (uint16_t n = 0, count = (plan)->count; n < count; ++n) {                             \
        uint16_t argument = arguments[n];                                                     \
        Slot& from = R[argument & kArgumentRegister];                                         \
        Copy(base[n], from);                                                                  \
        if (argument & kArgumentTake) from.managed = nullptr;                                 \
        else if (argument & kArgumentRetain) Retain(from.managed);                            \
    }                                                                                         \
    for (uint16_t n = 0; n < callee->cleared_count; ++n) base[callee->cleared[n]].managed = nullptr; \
    ENTER(callee, (plan)->result)
    L_CALL: {
        const Plan* plan = static_cast<const Plan*>(pc->target);
        CALL_PLAN(plan, plan->callee);
    }
    L_CALLM: {
        const Plan* plan = static_cast<const Plan*>(pc->target);
        // The object is checked in the caller, before a frame is made, so the exception points at
        // the call and not into the method.
        if (!R[plan->args[0] & kArgumentRegister].managed) NIL();
        CALL_PLAN(plan, plan->callee);
    }
    L_CALLV: {
        const Plan* plan = static_cast<const Plan*>(pc->target);
        const auto* object = static_cast<const InstanceData*>(R[plan->args[0] & kArgumentRegister].managed);
        if (!object) NIL();
        // The function comes from the object's own class, so a subclass's table decides which
        // method runs. The static callee of the plan is not used here.
        CALL_PLAN(plan, object->runtime->entries[plan->entry]);
    }
    L_CALLS: {
        const Plan* plan = static_cast<const Plan*>(pc->target);
        FRAME_FOR(plan->callee);
        const uint16_t* arguments = plan->args;
        // No masks, no counting and no clearing: LinkHandlers chooses this form only where none of
        // them is needed.
        for (uint16_t n = 0, count = plan->count; n < count; ++n) Copy(base[n], R[arguments[n]]);
        ENTER(plan->callee, plan->result);
    }
    L_CALL1: {
        const Threaded* callee = static_cast<const Threaded*>(pc->target);
        FRAME_FOR(callee);
        Copy(base[0], R[pc->c]);
        ENTER(callee, pc->a);
    }
    L_CALL2: {
        const Threaded* callee = static_cast<const Threaded*>(pc->target);
        FRAME_FOR(callee);
        Copy(base[0], R[pc->c]);
        Copy(base[1], R[pc->d]);
        ENTER(callee, pc->a);
    }
    L_RETS: {
        Slot value;
        // The value is read out before LEAVE points R at the caller's registers.
        Copy(value, R[pc->a]);
        LEAVE();
        if (result != kNoRegister) Copy(R[result], value);
        goto* pc->handler;
    }
    L_RET: {
        Slot value;
        // Taken before the registers are released. It is a plain value, so releasing the frame's
        // objects does not affect it.
        Copy(value, R[pc->a]);
        ReleaseRegisters(*function, R);
        LEAVE();
        if (result != kNoRegister) Copy(R[result], value);
        goto* pc->handler;
    }
    L_RETREF: {
        Managed* value = R[pc->a].managed;
        // The frame's reference to the result is moved out, so ReleaseRegisters passes it by. It
        // then goes to the caller's register, or is released when the caller does not want the
        // result.
        R[pc->a].managed = nullptr;
        ReleaseRegisters(*function, R);
        LEAVE();
        if (result != kNoRegister) Assign(R[result], value);
        else Release(value);
        goto* pc->handler;
    }
    L_RET0: {
        if (depth == 0) {  // the main program ends
            ReleaseGlobals(*function, R);
            return;
        }
        ReleaseRegisters(*function, R);
        // Read before LEAVE, which makes function the caller. A function that ends without
        // returning a value still fills the caller's register: with Nil if its result is managed,
        // else with zero.
        bool managed = function->result_managed;
        LEAVE();
        if (result != kNoRegister) {
            if (managed) Assign(R[result], nullptr);
            else R[result].wide = 0;
        }
        goto* pc->handler;
    }
    L_CALLN: {
        const CallSite& site = SITE();
        // Sites without an object, such as shared methods, have kNoRegister here and skip the Nil
        // check.
        if (site.self != kNoRegister && !R[site.self].managed) NIL();
        SAVE();
        Call call{runtime_, R, site};
        // The native function finds its arguments and the place for its result through the
        // registers and the site in the Call. Nothing is copied back here.
        site.native(call);
        NEXT();
    }
    L_CALLH: {
        const CallSite& site = SITE();
        if (site.self != kNoRegister && !R[site.self].managed) NIL();
        SAVE();
        CallHost(R, site);
        NEXT();
    }
    L_GETH:
        if (!R[SITE().self].managed) NIL();
        SAVE();
        GetHost(R, SITE());
        NEXT();
    L_SETH:
        if (!R[SITE().self].managed) NIL();
        SAVE();
        SetHost(R, SITE(), false);
        NEXT();
    L_ASSIGNH:
        if (!R[SITE().self].managed) NIL();
        SAVE();
        SetHost(R, SITE(), true);
        NEXT();
    L_NEWOBJ:
        SAVE();
        NewObject(R, SITE());
        NEXT();
    L_LATE:
        if (!R[SITE().self].managed) NIL();
        SAVE();
        Late(R, SITE());
        NEXT();
    L_RAISE:
        if (!R[pc->a].managed) NIL();
        SAVE();
        // No NEXT follows, because Raise leaves by throwing on each of its paths.
        Raise(R, *pc, PLACE());
    L_RERAISE: {
        SAVE();
        const auto* exception = static_cast<const HostObjectData*>(R[pc->a].managed);
        // The place is the one Unwind packed when the handler was entered, so the exception keeps
        // pointing at where it was first raised and not at this instruction.
        throw ProgramException{exception->object, UnpackPlace(R[pc->b].wide)};
    }
    L_PRINTS:
        SAVE();
        Print(*pc, OpCode::PRINTS, R);
        NEXT();
    L_PRINTI:
        SAVE();
        Print(*pc, OpCode::PRINTI, R);
        NEXT();
    L_PRINTD:
        SAVE();
        Print(*pc, OpCode::PRINTD, R);
        NEXT();
    L_PRINTB:
        SAVE();
        Print(*pc, OpCode::PRINTB, R);
        NEXT();
    L_PRINTNL:
        SAVE();
        Print(*pc, OpCode::PRINTNL, R);
        NEXT();
    L_CONCAT:
        SAVE();
        Concatenate(R, *pc, PLACE());
        NEXT();
    L_STRI:
        SAVE();
        Text(R, *pc, OpCode::STRI);
        NEXT();
    L_STRD:
        SAVE();
        Text(R, *pc, OpCode::STRD);
        NEXT();
    L_STRB:
        SAVE();
        Text(R, *pc, OpCode::STRB);
        NEXT();
    L_STRC:
        SAVE();
        Text(R, *pc, OpCode::STRC);
        NEXT();

        // The sized integers.
    L_SEXT8:
        // The narrow types live in 32-bit registers, and these four steps bring a result back into
        // range: 200 becomes -56 as a signed byte, and -1 becomes 255 as an unsigned one.
        R[pc->a].integer = static_cast<int8_t>(R[pc->b].integer);
        NEXT();
    L_ZEXT8:
        R[pc->a].integer = static_cast<uint8_t>(R[pc->b].integer);
        NEXT();
    L_SEXT16:
        R[pc->a].integer = static_cast<int16_t>(R[pc->b].integer);
        NEXT();
    L_ZEXT16:
        R[pc->a].integer = static_cast<uint16_t>(R[pc->b].integer);
        NEXT();
    L_I2L:
        R[pc->a].wide = R[pc->b].integer;
        NEXT();
    L_U2L:
        // The upper half is filled with zeros, so the bits of -1 become 4294967295; I2L above
        // copies the sign instead and keeps -1.
        R[pc->a].wide = static_cast<uint32_t>(R[pc->b].integer);
        NEXT();
    L_L2I:
        // Keeps the low 32 bits: 4294967297 becomes 1.
        R[pc->a].integer = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(R[pc->b].wide)));
        NEXT();
        // The general conversion, the 64-bit operations and loops: out of the loop, see Wide.
    L_CONVN:
        ConvertInPlace(R, *pc);
        NEXT();
    L_STRN:
        SAVE();
        Assign(R[pc->a], MakeText(FormatNumber(R[pc->b], static_cast<Kind>(pc->k))));
        NEXT();
#define WIDE_OP(name)                \
    L_##name:                        \
        Wide(R, *pc, OpCode::name);  \
        NEXT();
        WIDE_OP(ADDL)
        WIDE_OP(SUBL)
        WIDE_OP(MULL)
        WIDE_OP(BANDL)
        WIDE_OP(BORL)
        WIDE_OP(BXORL)
        WIDE_OP(NEGL)
        WIDE_OP(BNOTL)
        WIDE_OP(EQL)
        WIDE_OP(NEL)
        WIDE_OP(LTL)
        WIDE_OP(LEL)
        WIDE_OP(LTUL)
        WIDE_OP(LEUL)
#define DIVIDE(name)                                                          \
    L_##name:                                                                 \
        if (!SizedDivide(R, *pc, OpCode::name)) {                             \
            SAVE();                                                           \
            runtime_.Raise("RuntimeException", "division by zero", PLACE());  \
        }                                                                     \
        NEXT();
        DIVIDE(DIVL)
        DIVIDE(MODL)
        DIVIDE(DIVUL)
        DIVIDE(MODUL)
        DIVIDE(DIVU)
        DIVIDE(MODU)
    L_LTU:
        // Both sides are read as unsigned, so the bits of -1 count as the greatest value.
        R[pc->a].integer = static_cast<uint32_t>(R[pc->b].integer) < static_cast<uint32_t>(R[pc->c].integer) ? 1 : 0;
        NEXT();
    L_LEU:
        R[pc->a].integer = static_cast<uint32_t>(R[pc->b].integer) <= static_cast<uint32_t>(R[pc->c].integer) ? 1 : 0;
        NEXT();
    L_FORL:
        STEP();
        if (WideLoopDone(R, *pc)) JUMP();
        NEXT();
    L_NEXTL:
        // Here the step is counted on the last round too, unlike NEXTI, which leaves first when
        // the counter would pass its range.
        STEP();
        if (WideLoopNext(R, *pc)) JUMP();
        NEXT();
#undef WIDE_OP
#undef DIVIDE

        // The program's objects.
    L_NEWINST:
        SAVE();
        // classes_ rather than the unit's layouts, because the object needs the run's method table
        // that CALLV reads and the destructor that goes with it.
        Assign(R[pc->a], NewInstance(classes_[static_cast<size_t>(pc->k)]));
        NEXT();
#define INSTANCE(reg)                            \
    static_cast<InstanceData*>(R[reg].managed); \
    if (!R[reg].managed) NIL()
    L_GETF: {
        InstanceData* object = INSTANCE(pc->b);
        Copy(R[pc->a], object->fields()[pc->c]);
        NEXT();
    }
    L_GETFREF: {
        InstanceData* object = INSTANCE(pc->b);
        Managed* value = object->fields()[pc->c].managed;
        Retain(value);
        Assign(R[pc->a], value);
        NEXT();
    }
    L_SETF: {
        InstanceData* object = INSTANCE(pc->a);
        Copy(object->fields()[pc->b], R[pc->c]);
        NEXT();
    }
    L_SETFREF: {
        InstanceData* object = INSTANCE(pc->a);
        Managed* value = R[pc->c].managed;
        // Counted before the field lets go of its old value, which may be the same object.
        Retain(value);
        Assign(object->fields()[pc->b], value);
        NEXT();
    }
#undef INSTANCE
    L_MIDX: {
        const auto* matrix = static_cast<const MatrixData*>(R[pc->b].managed);
        if (!matrix) NIL();
        uint32_t dimension = static_cast<uint32_t>(pc->k);
        int32_t index = R[pc->c].integer, extent = matrix->extents[dimension];
        if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(extent)) {
            SAVE();
            MatrixIndexOutOfRange(*function, pc, *matrix, index, dimension);
        }
        // Folds the indexes into one position, a dimension at a time and in order, starting with
        // 0. In a 3 by 4 matrix, (2, 1) gives 2 first and then 2 * 4 + 1 = 9. Each index is
        // checked against its own extent, since a wrong one could still give a position inside the
        // whole.
        R[pc->a].integer = dimension == 0 ? index : R[pc->a].integer * extent + index;
        NEXT();
    }
    L_HALT:
        // Back to Drive, which takes a plain return as the end of the run.
        return;
#undef NEXT
#undef JUMP
#undef PLACE
#undef STEP
#undef IMMEDIATE
#undef BLOCK
#undef WITHIN
#undef TYPE
#undef SITE
#undef OFFSET
#undef FRAME_FOR
#undef CALL_PLAN
#undef ENTER
#undef LEAVE
#undef BLOCK_LOAD
#undef BLOCK_STORE
#undef SAVE
#undef NIL
#undef OUTSIDE
#undef ARRAY_ITEM
}

// The slow paths.

const studio::CallSite* Machine::Locate(const CallSite& site) {
    const size_t index = static_cast<size_t>(&site - unit_.sites.data());
    // The slot for the result is found by the site's position in the unit's table; a position
    // outside it has no slot and gets null.
    if (index >= unit_.sites.size()) return nullptr;
    if (located_.empty()) located_.resize(unit_.sites.size());
    // The entry owns the located site, and the pointer handed out stays good until the entry is
    // replaced. The table is sized once, at the first need.
    located_[index] = std::make_unique<studio::CallSite>(
        LocatedCallSite(runtime_.program_file(), site.at.line, site.at.column, SourceLine(site.at.line)));
    return located_[index].get();
}

// Line n (from 1) of the program, without its end; lines end as the lexer ends them.
std::string_view Machine::SourceLine(int line) {
    std::string_view text = runtime_.program_text();
    if (line_starts_.empty()) {
        line_starts_.push_back(0);
        for (size_t i = 0; i < text.size(); ++i) {
            // A carriage return with its line feed is one line end: in "a\r\nb" the second line
            // starts at 3. Either character alone ends a line too.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (text[i] == '\n' || text[i] == '\r') line_starts_.push_back(i + 1);
        }
    }
    // A line outside the program gives an empty view instead of reading past the table.
    if (line < 1 || static_cast<size_t>(line) > line_starts_.size()) return {};
    std::string_view rest = text.substr(line_starts_[static_cast<size_t>(line - 1)]);
    return rest.substr(0, rest.find_first_of("\r\n"));
}

void Machine::CallHost(Slot* registers, const CallSite& site) {
    Studio& host = runtime_.host();
    const Overload& overload = *site.overload;
    const Signature& signature = overload.signature;
    std::vector<studio::Value> values;
    values.reserve(site.args.size());
    for (size_t n = 0; n < site.args.size(); ++n) {
        const Slot& given = registers[site.args[n] & kArgumentRegister];
        const Param& param = signature.params[n];
        // A ByRef argument's register holds the address of the variable, so the value is read
        // through it and has the parameter's type. Other arguments are converted by the type they
        // have at the call.
        values.push_back(param.by_ref ? runtime_.ToHost(*given.target, param.type, site.at) : runtime_.ToHost(given, site.types[n], site.at));
    }
    InPlugin in(host, Located(site));
    Result<Outcome> outcome =
        site.self != kNoRegister
            ? host.CallMethod(static_cast<const HostObjectData*>(registers[site.self].managed)->object, *overload.host, values)
            : host.CallSharedMethod(site.klass->name, *overload.host, values);
    // ByRef arguments take what the member left in them, also when it raised.
    if (outcome)
        for (size_t n = 0; n < site.args.size(); ++n) {
            const Param& param = signature.params[n];
            // Only plain values are written back; a managed ByRef argument keeps what the variable
            // held.
            if (!param.by_ref || param.type.IsManaged()) continue;
            *registers[site.args[n] & kArgumentRegister].target = runtime_.FromHost(values[n], param.type, site.at);
        }
    // This has to come after the write-back, since Take consumes the outcome and raises if the
    // member did.
    studio::Value result = runtime_.Take(std::move(outcome), site.at);
    if (signature.result.kind == Kind::Void) return;
    Slot value = runtime_.FromHost(result, signature.result, site.at);
    if (site.result == kNoRegister) {
        // Nobody wants the result, but FromHost has given a reference with it, which would leak if
        // it were just dropped.
        if (signature.result.IsManaged()) Release(value.managed);
    } else if (signature.result.IsManaged()) {
        Assign(registers[site.result], value.managed);
    } else {
        registers[site.result] = value;
    }
}

void Machine::GetHost(Slot* registers, const CallSite& site) {
    // The loop has checked the object for Nil before it came here, and SetHost and Late rely on
    // the same.
    const auto* object = static_cast<const HostObjectData*>(registers[site.self].managed);
    InPlugin in(runtime_.host(), Located(site));
    studio::Value result = runtime_.Take(runtime_.host().Get(object->object, site.member->name), site.at);
    Slot value = runtime_.FromHost(result, site.member->type, site.at);
    if (site.member->type.IsManaged()) Assign(registers[site.result], value.managed);
    else registers[site.result] = value;
}

void Machine::SetHost(Slot* registers, const CallSite& site, bool assign) {
    const auto* object = static_cast<const HostObjectData*>(registers[site.self].managed);
    // Converted before the call site is set, since the conversion is still the language's own work
    // and not a call into the plug-in.
    studio::Value given = runtime_.ToHost(registers[site.args[0]], site.types[0], site.at);
    Studio& host = runtime_.host();
    const std::string& name = site.member->name;
    InPlugin in(host, Located(site));
    (void)runtime_.Take(assign ? host.Assign(object->object, name, std::move(given)) : host.Set(object->object, name, std::move(given)),
                        site.at);
}

void Machine::NewObject(Slot* registers, const CallSite& site) {
    Studio& host = runtime_.host();
    InPlugin in(host, Located(site));
    Result<studio::Object> made = host.NewInstance(site.klass->name);
    if (!made) runtime_.Raise("OutOfMemoryException", made.error(), site.at);
    // Wrapped before the constructor's exception is looked at, so that releasing the wrapper is
    // enough to let go of the new object when there is one.
    Managed* object = runtime_.Wrap(std::move(*made));
    // A constructor that raised leaves the exception in force.
    if (std::optional<HostException> raised = host.TakePendingException()) {
        Release(object);
        runtime_.Raise(raised->class_name, raised->message.value_or(""), site.at, raised->error_number);
    }
    Assign(registers[site.result], object);
}

namespace {

// The type of what the host gives back, when nothing declared it.
Type TypeOfHostValue(const studio::Value& value) {
    switch (value.kind()) {
    case studio::Value::Kind::Integer: return Type::Of(Kind::Integer);
    case studio::Value::Kind::Boolean: return Type::Of(Kind::Boolean);
    case studio::Value::Kind::String: return Type::Of(Kind::String);
    case studio::Value::Kind::Ptr: return Type::Of(Kind::Ptr);
    default: return Type::Of(Kind::Object);
    }
}

}  // namespace

// A member found by its name when it runs: the host's members through the Studio by name, the
// language's own through their classes' tables.
void Machine::Late(Slot* registers, const CallSite& site) {
    Managed* self = registers[site.self].managed;
    // A late-bound value (what a late-bound member gave, a Variant) holding an object: the
    // object's members.
    if (self->kind == Managed::Kind::Dynamic) {
        const auto& dynamic = *static_cast<const DynamicData*>(self);
        if (dynamic.type.kind != Kind::Object || dynamic.type.array || !dynamic.value.managed)
            runtime_.Raise("RuntimeException", "the late-bound value is " + Described(dynamic.type) + ", which has no member named '" +
                                                   site.name + "'",
                           site.at);
        // The inner object is borrowed: the late-bound value in the register keeps it alive, so it
        // is neither retained nor released here.
        self = dynamic.value.managed;
    }
    auto* object = static_cast<ObjectData*>(self);
    if (object->kind == Managed::Kind::Instance) return LateInstance(registers, site, *static_cast<InstanceData*>(object));
    Studio& host = runtime_.host();
    // Hands over a late-bound result together with its reference: to the result register, or
    // released when the call's result is not used. Every way out with a value ends here, apart
    // from the program's own instances.
    auto give = [&](Managed* dynamic) {
        if (site.result == kNoRegister) Release(dynamic);
        else Assign(registers[site.result], dynamic);
    };
    const Member* member = object->klass ? object->klass->Find(site.name, false) : nullptr;
    // What the studio keeps of a memory block the language keeps itself: its size, its byte
    // order and its bytes.
    if (object->kind == Managed::Kind::Block && member) {
        auto& block = *static_cast<BlockData*>(object);
        Slot value;
        value.wide = 0;
        // Stays as it is unless one of the branches below has read a value; the test for Void
        // after them then lets the request go on to the general ways.
        Type type;
        if (member->reach == Reach::BlockSize && site.late == CallSite::Late::Get) {
            value.integer = block.size;
            type = Type::Of(Kind::Integer);
        } else if (member->reach == Reach::BlockLittleEndian && site.late != CallSite::Late::Call) {
            if (site.late == CallSite::Late::Set) {
                const Type& given = site.types[0];
                const Slot& argument = registers[site.args[0]];
                bool little;
                if (given.Is(Kind::Boolean)) little = argument.integer != 0;
                else if (given.Is(Kind::Dynamic)) little = runtime_.FromDynamic(argument.managed, Type::Of(Kind::Boolean), site.at).integer != 0;
                else runtime_.Raise("RuntimeException", "type mismatch: MemoryBlock.LittleEndian is a Boolean, not " + Described(given), site.at);
                block.little_endian = little;
                (void)runtime_.host().Set(block.object, "LittleEndian", studio::Value::Boolean(block.little_endian));
                return;
            }
            value.integer = block.little_endian ? 1 : 0;
            type = Type::Of(Kind::Boolean);
        } else if (member->kind == MemberKind::Method && !member->overloads.empty() &&
                   member->overloads[0].reach == Reach::BlockAccessor && site.late == CallSite::Late::Call &&
                   site.args.size() == 1 && site.types[0].IsNumber()) {
            const Accessor& accessor = kAccessors[member->overloads[0].accessor];
            const Slot& given = registers[site.args[0]];
            int32_t offset = site.types[0].Is(Kind::Double) ? TruncateToInteger(given.number) : given.integer;
            type = member->overloads[0].signature.result;
            value = ReadAccessor(block, accessor, offset, site.at);
        }
        if (type.kind != Kind::Void) return give(runtime_.ToDynamic(value, type));
    }
    // A name that the language does not know is left to the studio to find, next to the members it
    // is known to reach there. Members with native code take the way further down.
    bool studio_member = !member || member->reach == Reach::HostProperty ||
                         (member->kind == MemberKind::Method && !member->overloads.empty() &&
                          member->overloads[0].reach == Reach::HostMethod);
    if ((object->kind == Managed::Kind::HostObject || object->kind == Managed::Kind::Block) && studio_member) {
        const studio::Object& target = static_cast<HostObjectData*>(object)->object;
        std::vector<studio::Value> values;
        for (size_t n = 0; n < site.args.size(); ++n) values.push_back(runtime_.ToHost(registers[site.args[n]], site.types[n], site.at));
        InPlugin in(host, Located(site));
        Result<Outcome> outcome = site.late == CallSite::Late::Get   ? host.Get(target, site.name)
                                  : site.late == CallSite::Late::Set ? host.Set(target, site.name, values[0])
                                                                     : host.Call(target, site.name, values);
        if (!outcome) runtime_.Raise("RuntimeException", outcome.error(), site.at);
        studio::Value result = runtime_.Take(std::move(outcome), site.at);
        if (site.late == CallSite::Late::Set) return;
        Type type = TypeOfHostValue(result);
        Slot value = runtime_.FromHost(result, type, site.at);
        // The type made from the host's value says just Object. The class of the wrapped object is
        // added, so that the late-bound value knows what it holds.
        if (type.IsObject() && value.managed) type.klass = static_cast<ObjectData*>(value.managed)->klass;
        Managed* dynamic = runtime_.ToDynamic(value, type);
        // The late-bound value counts a reference of its own, so the one that came from FromHost
        // is given back.
        if (type.IsManaged()) Release(value.managed);
        return give(dynamic);
    }
    std::string what = (object->klass ? object->klass->name : std::string("the object")) + "." + site.name;
    if (!member) runtime_.Raise("RuntimeException", what + " is not a member of the object", site.at);
    NativeFunction function = nullptr;
    Type result;
    if (member->kind == MemberKind::Property && site.late == CallSite::Late::Get && member->get) {
        function = member->get;
        result = member->type;
    } else if (member->kind == MemberKind::Method && site.late != CallSite::Late::Set) {
        for (const Overload& overload : member->overloads) {
            // No conversions are tried: the number of arguments and each type must match exactly,
            // and the first overload that fits is taken.
            if (!overload.native || overload.signature.params.size() != site.args.size()) continue;
            bool fits = true;
            for (size_t n = 0; n < site.args.size(); ++n) fits = fits && overload.signature.params[n].type == site.types[n];
            if (fits) {
                function = overload.native;
                result = overload.signature.result;
                break;
            }
        }
    }
    if (!function) runtime_.Raise("RuntimeException", what + " cannot be reached that way", site.at);
    // The member runs on a small register file of its own: the object, the arguments, the result.
    size_t count = site.args.size();
    // For two arguments the file is the object at 0, the arguments at 1 and 2, and the result at
    // 3. The object and arguments are borrowed from the caller's registers, which outlive the
    // call, so nothing in the file is released except the result.
    std::vector<Slot> file(count + 2);
    CallSite own;
    own.self = 0;
    file[0].wide = 0;
    file[0].managed = object;
    for (size_t n = 0; n < count; ++n) {
        file[n + 1] = registers[site.args[n]];
        own.args.push_back(static_cast<uint16_t>(n + 1));
    }
    own.types = site.types;
    own.places = site.places;
    own.at = site.at;
    own.result = result.kind == Kind::Void ? kNoRegister : static_cast<uint16_t>(count + 1);
    // Zeroed because a native member with a managed result may release what the register held
    // before.
    file[count + 1].wide = 0;
    Call call{runtime_, file.data(), own};
    function(call);
    if (result.kind == Kind::Void) return;
    Slot value = file[count + 1];
    Managed* dynamic = runtime_.ToDynamic(value, result);
    if (result.IsManaged()) Release(value.managed);
    give(dynamic);
}

// A memory block's accessor read by hand, for a late-bound call.
Slot Machine::ReadAccessor(const BlockData& block, const Accessor& accessor, int32_t offset, Position at) {
    // In 64 bits the end of the access cannot overflow, even for an offset near the Integer
    // maximum.
    int64_t first = offset;
    if (first < 0 || first + accessor.width > block.size)
        runtime_.Raise("OutOfBoundsException",
                       "bytes " + std::to_string(first) + " to " + std::to_string(first + accessor.width - 1) +
                           " are outside the memory block of " + std::to_string(block.size) + " bytes",
                       at);
    uint64_t bits = 0;
    // Puts the value together from its lowest byte up, so the processor's own order plays no part.
    // For bytes 1 and 2 in a big-endian block, i = 0 takes the 2 and i = 1 adds 1 << 8, which
    // gives 258.
    for (int i = 0; i < accessor.width; ++i)
        bits |= static_cast<uint64_t>(block.bytes[offset + (block.little_endian ? i : accessor.width - 1 - i)]) << (8 * i);
    Slot value;
    value.wide = 0;
    if (accessor.width == 8 && accessor.number != Number::Float) {
        value.wide = static_cast<int64_t>(bits);
        return value;
    }
    switch (accessor.number) {
    case Number::Unsigned: value.integer = static_cast<int32_t>(static_cast<uint32_t>(bits)); break;
    case Number::Signed: {
        // Moves the value's top bit to bit 63 and back, which copies the sign down: two bytes of
        // 0xFFFE are shifted by 48 and come back as -2.
        int shift = 64 - 8 * accessor.width;
        value.integer = static_cast<int32_t>(static_cast<int64_t>(bits << shift) >> shift);
        break;
    }
    case Number::Float:
        if (accessor.width == 4) {
            uint32_t word = static_cast<uint32_t>(bits);
            float single;
            std::memcpy(&single, &word, sizeof single);
            value.number = single;
        } else {
            std::memcpy(&value.number, &bits, sizeof bits);
        }
        break;
    }
    return value;
}

void Machine::NewArray(Slot* registers, const Step& step, const Type& type, Position at) {
    // The number given is the upper bound, not the count: 4 makes five elements, and -1, or no
    // bound at all, makes an empty array.
    int32_t upper = step.b == kNoRegister ? -1 : registers[step.b].integer;
    if (upper < -1) runtime_.Raise("OutOfBoundsException", "an array's upper bound cannot be " + std::to_string(upper), at);
    // The count is made in 64 bits, as an upper bound of 2147483647 plus one does not fit in an
    // Integer. Past this check it does.
    if (upper + int64_t{1} > kMaxArrayElements)
        runtime_.Raise("OutOfMemoryException", "an array of " + std::to_string(upper + int64_t{1}) + " elements is too large", at);
    // Charged before the array is made, so nothing has been allocated if this raises.
    runtime_.Charge(static_cast<uint64_t>(upper + 1), at);
    auto* array = new ArrayData(type.Element());
    Slot zero;
    // All bits zero serve every element type: 0, 0.0, False and Nil.
    zero.wide = 0;
    array->items.assign(static_cast<size_t>(upper + 1), zero);
    Assign(registers[step.a], array);
}

void Machine::SetLittleEndian(Slot* registers, const Step& instruction) {
    auto* block = static_cast<BlockData*>(registers[instruction.a].managed);
    // The loads and stores read this flag for their byte order; the host's property is set after
    // it so that the plug-in sees the same.
    block->little_endian = registers[instruction.b].integer != 0;
    (void)runtime_.host().Set(block->object, "LittleEndian", studio::Value::Boolean(block->little_endian));
}

void Machine::Print(const Step& instruction, OpCode op, Slot* registers) {
    std::string line;
    const Slot& value = registers[instruction.a];
    switch (op) {
    case OpCode::PRINTS: line = PrintableText(ViewOf(value.managed)); break;
    case OpCode::PRINTI: line = FormatInteger(value.integer); break;
    case OpCode::PRINTD: line = FormatDouble(value.number); break;
    case OpCode::PRINTB: line = value.integer ? "True" : "False"; break;
    // PRINTNL has no value and prints the line end alone.
    default: break;
    }
    line += '\n';
    runtime_.Print(line);
}

void Machine::Concatenate(Slot* registers, const Step& instruction, Position at) {
    TextView a = ViewOf(registers[instruction.b].managed), b = ViewOf(registers[instruction.c].managed);
    runtime_.ChargeBytes(a.bytes.size() + b.bytes.size(), at);
    // The views look into the operands' texts, so the new text is complete before Assign releases
    // the old one. This lets the target be one of the operands, as in s = s + t.
    Assign(registers[instruction.a], studio::language::Concatenate(a, b));
}

void Machine::Text(Slot* registers, const Step& instruction, OpCode op) {
    const Slot& value = registers[instruction.b];
    std::string text;
    switch (op) {
    case OpCode::STRI: text = FormatInteger(value.integer); break;
    case OpCode::STRD: text = FormatDouble(value.number); break;
    case OpCode::STRC: text = ColorText(value.integer); break;
    default: text = value.integer ? "True" : "False"; break;
    }
    Assign(registers[instruction.a], MakeText(std::move(text)));
}

void Machine::Compare(Slot* registers, const Step& instruction) {
    int order = CompareText(ViewOf(registers[instruction.b].managed).bytes, ViewOf(registers[instruction.c].managed).bytes);
    registers[instruction.a].integer = Holds(static_cast<Op>(instruction.k), order) ? 1 : 0;
}

void Machine::Cast(Slot* registers, const Step& instruction, Position at) {
    const Type& to = *static_cast<const Type*>(instruction.target);
    auto* object = static_cast<ObjectData*>(registers[instruction.b].managed);
    // Nil passes any cast, and a target type without a class takes any object. Otherwise the
    // object must have a class that is the target's or descends from it.
    if (object && to.klass && !(object->klass && object->klass->IsA(to.klass))) {
        std::string held = object->klass ? Described(Type::Class(object->klass)) : "an object";
        runtime_.Raise("RuntimeException", "type mismatch: the Object holds " + held + ", not " + Described(to), at);
    }
    // The source register keeps its reference, so the target needs one of its own, counted before
    // the old value goes, in case both are the same register.
    Retain(object);
    Assign(registers[instruction.a], object);
}

void Machine::Raise(Slot* registers, const Step& instruction, Position at) {
    const Managed* value = registers[instruction.a].managed;
    // Only objects that live in the host can be raised; instances of the program's own classes,
    // for example, are refused with a type mismatch.
    if (value->kind != Managed::Kind::HostObject) {
        runtime_.Raise("RuntimeException", "type mismatch: Raise takes an exception, not " +
                                               Described(Type::Class(static_cast<const ObjectData*>(value)->klass)), at);
    }
    throw ProgramException{static_cast<const HostObjectData*>(value)->object, at};
}

}  // namespace studio::language
