#include "machine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "syntax.h"
#include "text.h"

namespace studio::language {

namespace {

// The frame stack: what the methods of a program may nest to, whatever the depth limit says.
constexpr size_t kStackSlots = size_t{1} << 20;  // 8 MiB
// Arrays larger than this are refused with OutOfMemoryException instead of exhausting memory.
constexpr int64_t kMaxArrayElements = 1 << 24;

// A For loop's bounds and step as whole numbers: NaN as 0, and beyond any Integer's reach kept
// just past it, so that the loop's arithmetic cannot overflow.
int64_t LoopNumber(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<int64_t>(std::clamp(value, -4294967296.0, 4294967296.0));
}

int64_t PackPlace(Position at) { return (static_cast<int64_t>(at.line) << 32) | static_cast<uint32_t>(at.column); }
Position UnpackPlace(int64_t packed) {
    return Position{static_cast<int>(packed >> 32), static_cast<int>(static_cast<uint32_t>(packed))};
}

inline uint16_t Swap16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }
inline uint32_t Swap32(uint32_t value) { return __builtin_bswap32(value); }
inline uint64_t Swap64(uint64_t value) { return __builtin_bswap64(value); }

template <typename T>
inline T LoadBytes(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
template <typename T>
inline void StoreBytes(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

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

inline void Assign(Slot& slot, Managed* value) {
    Managed* old = slot.managed;
    slot.managed = value;
    Release(old);
}

}  // namespace

Machine::Machine(Runtime& runtime, const Unit& unit) : runtime_(runtime), unit_(unit) {
    // Zeroed pages that the system gives on first touch: a deep recursion pays for what it uses.
    stack_ = static_cast<Slot*>(std::calloc(kStackSlots, sizeof(Slot)));
    if (!stack_) throw std::bad_alloc();
    stack_end_ = stack_ + kStackSlots;
    frames_.reserve(64);
}

Machine::~Machine() { std::free(stack_); }

void Machine::Run() {
    const Function& main = unit_.functions[0];
    if (main.frame_size > kStackSlots) throw std::bad_alloc();
    auto* arguments = new ArrayData(Type::Of(Kind::String));
    Slot item;
    item.managed = MakeText(runtime_.program_file());
    arguments->items.push_back(item);
    for (const std::string& argument : runtime_.options().arguments) {
        item.managed = MakeText(argument);
        arguments->items.push_back(item);
    }
    stack_[0].managed = arguments;
    Execute();
}

void Machine::ReleaseFrames(const Function* function, Slot* base) {
    ReleaseRegisters(*function, base);
    while (!frames_.empty()) {
        Frame frame = frames_.back();
        frames_.pop_back();
        ReleaseRegisters(*frame.function, frame.base);
    }
}

void Machine::RaiseNil(const Function& function, const Instruction* at) {
    uint32_t index = static_cast<uint32_t>(at - function.code.data());
    const std::string* note = function.NilNote(index);
    runtime_.RaiseNil(note ? *note : "the object is Nil", function.places[index]);
}

void Machine::BlockOutOfRange(const Function& function, const Instruction* at, const BlockData& block, uint32_t offset,
                              int width) {
    int64_t first = static_cast<int32_t>(offset);
    runtime_.Raise("OutOfBoundsException",
                   "bytes " + std::to_string(first) + " to " + std::to_string(first + width - 1) +
                       " are outside the memory block of " + std::to_string(block.size) + " bytes",
                   function.places[static_cast<size_t>(at - function.code.data())]);
}

void Machine::IndexOutOfRange(const Function& function, const Instruction* at, const ArrayData& array, int32_t index) {
    runtime_.Raise("OutOfBoundsException",
                   "index " + std::to_string(index) + " is outside the array (0 to " +
                       std::to_string(static_cast<int64_t>(array.items.size()) - 1) + ")",
                   function.places[static_cast<size_t>(at - function.code.data())]);
}

void Machine::TooDeep(const Function& function, const Instruction* at, bool stack) {
    Position place = function.places[static_cast<size_t>(at - function.code.data())];
    if (stack)
        runtime_.Fail(place, "stopped: methods were nested " + std::to_string(frames_.size()) +
                                 " calls deep, more than the stack holds (a recursion that does not end?)");
    runtime_.Fail(place, "stopped: methods were nested more than " + std::to_string(runtime_.options().depth_limit) +
                             " calls deep (a recursion that does not end?); --max-depth raises the limit");
}

bool Machine::Unwind(ProgramException& raised, const Function*& function, const Instruction*& at, Slot*& base) {
    for (;;) {
        uint32_t index = static_cast<uint32_t>(at - function->code.data());
        if (raised.at.line == 0) raised.at = function->places[index];
        for (const Handler& handler : function->handlers) {
            if (index < handler.start || index >= handler.end) continue;
            Assign(base[handler.exception], runtime_.Wrap(std::move(raised.exception)));
            base[handler.place].wide = PackPlace(raised.at);
            at = function->code.data() + handler.target;
            return true;
        }
        if (frames_.empty()) return false;
        ReleaseRegisters(*function, base);
        Frame caller = frames_.back();
        frames_.pop_back();
        function = caller.function;
        base = caller.base;
        at = caller.resume - 1;  // the call
    }
}

void Machine::Execute() {
    static const void* const kLabels[] = {
#define WQZ_LABEL(name) &&L_##name,
        WQZ_OPERATIONS(WQZ_LABEL)
#undef WQZ_LABEL
    };
    const Function* function = &unit_.functions[0];
    const Instruction* code = function->code.data();
    const Instruction* pc = code;
    const Instruction* i = pc;
    Slot* R = stack_;
    Slot* const G = stack_;
    int32_t& countdown = runtime_.countdown;
    const std::vector<Function>& functions = unit_.functions;
    const std::vector<CallSite>& sites = unit_.sites;
    const std::vector<Slot>& constants = unit_.constants;
    const std::vector<Type>& types = unit_.types;
    const size_t depth_limit = static_cast<size_t>(std::max(0, runtime_.options().depth_limit));

#define DISPATCH() goto *kLabels[static_cast<uint16_t>((i = pc++)->op)]
#define PLACE() (function->places[static_cast<size_t>(i - code)])
#define STEP()                                      \
    do {                                            \
        if (--countdown < 0) runtime_.Refill(PLACE()); \
    } while (0)
#define JUMP() pc = code + i->k
#define IMMEDIATE() static_cast<int32_t>(static_cast<uint32_t>(i->b) | (static_cast<uint32_t>(i->c) << 16))
#define BLOCK(reg)                                                         \
    static_cast<BlockData*>(R[reg].managed);                               \
    if (!R[reg].managed) RaiseNil(*function, i)
#define WITHIN(block, offset, width) \
    if ((block)->size < (width) || (offset) > static_cast<uint32_t>((block)->size - (width))) \
    BlockOutOfRange(*function, i, *(block), (offset), (width))

resume:
    try {
        DISPATCH();

    L_MOVE:
        R[i->a] = R[i->b];
        DISPATCH();
    L_MOVEREF: {
        Managed* value = R[i->b].managed;
        Retain(value);
        Assign(R[i->a], value);
        DISPATCH();
    }
    L_TAKEREF: {
        Managed* value = R[i->b].managed;
        R[i->b].managed = nullptr;
        Assign(R[i->a], value);
        DISPATCH();
    }
    L_LOADI:
        R[i->a].integer = i->k;
        DISPATCH();
    L_LOADZ:
        R[i->a].wide = 0;
        DISPATCH();
    L_LOADK:
        R[i->a] = constants[static_cast<size_t>(i->k)];
        DISPATCH();
    L_LOADKREF: {
        Managed* value = constants[static_cast<size_t>(i->k)].managed;
        Retain(value);
        Assign(R[i->a], value);
        DISPATCH();
    }
    L_CLEAR:
        Assign(R[i->a], nullptr);
        DISPATCH();
    L_GETG:
        R[i->a] = G[i->b];
        DISPATCH();
    L_GETGREF: {
        Managed* value = G[i->b].managed;
        Retain(value);
        Assign(R[i->a], value);
        DISPATCH();
    }
    L_SETG:
        G[i->a] = R[i->b];
        DISPATCH();
    L_SETGREF: {
        Managed* value = R[i->b].managed;
        Retain(value);
        Assign(G[i->a], value);
        DISPATCH();
    }
    L_LOADIND:
        R[i->a] = *R[i->b].target;
        DISPATCH();
    L_LOADINDREF: {
        Managed* value = R[i->b].target->managed;
        Retain(value);
        Assign(R[i->a], value);
        DISPATCH();
    }
    L_STOREIND:
        *R[i->a].target = R[i->b];
        DISPATCH();
    L_STOREINDREF: {
        Managed* value = R[i->b].managed;
        Retain(value);
        Assign(*R[i->a].target, value);
        DISPATCH();
    }
    L_ADDR:
        R[i->a].target = &R[i->b];
        DISPATCH();
    L_ADDRG:
        R[i->a].target = &G[i->b];
        DISPATCH();

        // Integers wrap around at 32 bits, as the host's do.
#define INTEGER_OP(name, expression)                                        \
    L_##name: {                                                             \
        uint32_t x = static_cast<uint32_t>(R[i->b].integer);                \
        uint32_t y = static_cast<uint32_t>(R[i->c].integer);                \
        R[i->a].integer = static_cast<int32_t>(expression);                 \
        DISPATCH();                                                         \
    }
#define INTEGER_K(name, expression)                                         \
    L_##name: {                                                             \
        uint32_t x = static_cast<uint32_t>(R[i->b].integer);                \
        uint32_t y = static_cast<uint32_t>(i->k);                           \
        R[i->a].integer = static_cast<int32_t>(expression);                 \
        DISPATCH();                                                         \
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
    L_IDIV:
    L_MODI: {
        int32_t x = R[i->b].integer, y = R[i->c].integer;
        if (y == 0) runtime_.Raise("RuntimeException", "division by zero", PLACE());
        bool modulo = i->op == OpCode::MODI;
        if (x == INT32_MIN && y == -1) R[i->a].integer = modulo ? 0 : INT32_MIN;
        else R[i->a].integer = modulo ? x % y : x / y;
        DISPATCH();
    }
    L_NEGI:
        R[i->a].integer = static_cast<int32_t>(0u - static_cast<uint32_t>(R[i->b].integer));
        DISPATCH();
    L_BNOT:
        R[i->a].integer = ~R[i->b].integer;
        DISPATCH();
    L_NOTB:
        R[i->a].integer = R[i->b].integer ^ 1;
        DISPATCH();
    L_I2D:
        R[i->a].number = R[i->b].integer;
        DISPATCH();
    L_D2I:
        R[i->a].integer = TruncateToInteger(R[i->b].number);
        DISPATCH();

#define DOUBLE_OP(name, expression)                     \
    L_##name: {                                         \
        double x = R[i->b].number, y = R[i->c].number;  \
        R[i->a].number = (expression);                  \
        DISPATCH();                                     \
    }
        DOUBLE_OP(ADDD, x + y)
        DOUBLE_OP(SUBD, x - y)
        DOUBLE_OP(MULD, x * y)
        DOUBLE_OP(DIVD, x / y)
        DOUBLE_OP(MODD, std::fmod(x, y))
        DOUBLE_OP(POWD, std::pow(x, y))
    L_NEGD:
        R[i->a].number = -R[i->b].number;
        DISPATCH();

#define COMPARE(name, field, relation)                                                  \
    L_##name:                                                                           \
        R[i->a].integer = (R[i->b].field relation R[i->c].field) ? 1 : 0;               \
        DISPATCH();
#define COMPARE_K(name, relation)                                                       \
    L_##name:                                                                           \
        R[i->a].integer = (R[i->b].integer relation i->k) ? 1 : 0;                      \
        DISPATCH();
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
        Compare(R, *i);
        DISPATCH();

    L_JMP:
        JUMP();
        DISPATCH();
    L_LOOP:
        STEP();
        JUMP();
        DISPATCH();
    L_JT:
        if (R[i->a].integer) JUMP();
        DISPATCH();
    L_JF:
        if (!R[i->a].integer) JUMP();
        DISPATCH();
#define JUMP_IF(name, relation)                                 \
    L_##name:                                                   \
        if (R[i->a].integer relation R[i->b].integer) JUMP();   \
        DISPATCH();
#define JUMP_IF_K(name, relation)                               \
    L_##name:                                                   \
        if (R[i->a].integer relation IMMEDIATE()) JUMP();       \
        DISPATCH();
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
        R[i->a].wide = R[i->b].integer;
        DISPATCH();
    L_D2W:
        R[i->a].wide = LoopNumber(R[i->b].number);
        DISPATCH();
    L_NEGABSW:
        R[i->a].wide = R[i->a].wide < 0 ? R[i->a].wide : -R[i->a].wide;
        DISPATCH();
    L_NEGABSD:
        R[i->a].number = -std::fabs(R[i->a].number);
        DISPATCH();
    L_FORLIMIT:
        R[i->a].wide = LoopNumber(R[i->c].number < 0 ? std::ceil(R[i->b].number) : std::floor(R[i->b].number));
        DISPATCH();
    L_FORI: {
        STEP();
        int64_t counter = R[i->a].integer, last = R[i->b].wide;
        if (R[i->c].wide >= 0 ? counter > last : counter < last) JUMP();
        DISPATCH();
    }
    L_NEXTI: {
        int64_t step = R[i->c].wide;
        int64_t next = static_cast<int64_t>(R[i->a].integer) + step;
        if (next > INT32_MAX || next < INT32_MIN) DISPATCH();
        STEP();
        R[i->a].integer = static_cast<int32_t>(next);
        int64_t last = R[i->b].wide;
        if (step >= 0 ? next <= last : next >= last) JUMP();
        DISPATCH();
    }
    L_FORD: {
        STEP();
        double counter = R[i->a].number, last = R[i->b].number;
        if (R[i->c].number >= 0 ? counter > last : counter < last) JUMP();
        DISPATCH();
    }
    L_NEXTD: {
        double step = R[i->c].number;
        double next = R[i->a].number + step;
        STEP();
        R[i->a].number = next;
        double last = R[i->b].number;
        if (!(step >= 0 ? next > last : next < last)) JUMP();
        DISPATCH();
    }
    L_EACH:
    L_EACHREF: {
        auto* array = static_cast<ArrayData*>(R[i->b].managed);
        if (!array) RaiseNil(*function, i);
        uint32_t index = static_cast<uint32_t>(R[i->c].integer);
        if (index >= array->items.size()) {
            JUMP();
            DISPATCH();
        }
        STEP();
        if (i->op == OpCode::EACHREF) {
            Managed* value = array->items[index].managed;
            Retain(value);
            Assign(R[i->a], value);
        } else {
            R[i->a] = array->items[index];
        }
        R[i->c].integer = static_cast<int32_t>(index + 1);
        DISPATCH();
    }

    L_NEWARRAY:
        NewArray(R, *i, PLACE());
        DISPATCH();
    L_AGET:
    L_AGETREF: {
        auto* array = static_cast<ArrayData*>(R[i->b].managed);
        if (!array) RaiseNil(*function, i);
        int32_t index = R[i->c].integer;
        if (static_cast<uint32_t>(index) >= array->items.size()) IndexOutOfRange(*function, i, *array, index);
        if (i->op == OpCode::AGETREF) {
            Managed* value = array->items[static_cast<size_t>(index)].managed;
            Retain(value);
            Assign(R[i->a], value);
        } else {
            R[i->a] = array->items[static_cast<size_t>(index)];
        }
        DISPATCH();
    }
    L_ASET:
    L_ASETREF: {
        auto* array = static_cast<ArrayData*>(R[i->a].managed);
        if (!array) RaiseNil(*function, i);
        int32_t index = R[i->b].integer;
        if (static_cast<uint32_t>(index) >= array->items.size()) IndexOutOfRange(*function, i, *array, index);
        Slot& item = array->items[static_cast<size_t>(index)];
        if (i->op == OpCode::ASETREF) {
            Managed* value = R[i->c].managed;
            Retain(value);
            Assign(item, value);
        } else {
            item = R[i->c];
        }
        DISPATCH();
    }

        // Memory blocks: loads and stores on the block's bytes, bounds checked, in its byte order.
    L_MBU8: {
        BlockData* block = BLOCK(i->b);
        uint32_t offset = static_cast<uint32_t>(R[i->c].integer) + static_cast<uint32_t>(i->k);
        if (offset >= static_cast<uint32_t>(block->size)) BlockOutOfRange(*function, i, *block, offset, 1);
        R[i->a].integer = block->bytes[offset];
        DISPATCH();
    }
    L_MBI8: {
        BlockData* block = BLOCK(i->b);
        uint32_t offset = static_cast<uint32_t>(R[i->c].integer) + static_cast<uint32_t>(i->k);
        if (offset >= static_cast<uint32_t>(block->size)) BlockOutOfRange(*function, i, *block, offset, 1);
        R[i->a].integer = static_cast<int8_t>(block->bytes[offset]);
        DISPATCH();
    }
    L_MBU16:
    L_MBI16: {
        BlockData* block = BLOCK(i->b);
        uint32_t offset = static_cast<uint32_t>(R[i->c].integer) + static_cast<uint32_t>(i->k);
        WITHIN(block, offset, 2);
        uint16_t bits = LoadBytes<uint16_t>(block->bytes + offset);
        if (!block->little_endian) bits = Swap16(bits);
        R[i->a].integer = i->op == OpCode::MBI16 ? static_cast<int16_t>(bits) : static_cast<int32_t>(bits);
        DISPATCH();
    }
    L_MB32: {
        BlockData* block = BLOCK(i->b);
        uint32_t offset = static_cast<uint32_t>(R[i->c].integer) + static_cast<uint32_t>(i->k);
        WITHIN(block, offset, 4);
        uint32_t bits = LoadBytes<uint32_t>(block->bytes + offset);
        if (!block->little_endian) bits = Swap32(bits);
        R[i->a].integer = static_cast<int32_t>(bits);
        DISPATCH();
    }
    L_MBF32: {
        BlockData* block = BLOCK(i->b);
        uint32_t offset = static_cast<uint32_t>(R[i->c].integer) + static_cast<uint32_t>(i->k);
        WITHIN(block, offset, 4);
        uint32_t bits = LoadBytes<uint32_t>(block->bytes + offset);
        if (!block->little_endian) bits = Swap32(bits);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        R[i->a].number = value;
        DISPATCH();
    }
    L_MBF64: {
        BlockData* block = BLOCK(i->b);
        uint32_t offset = static_cast<uint32_t>(R[i->c].integer) + static_cast<uint32_t>(i->k);
        WITHIN(block, offset, 8);
        uint64_t bits = LoadBytes<uint64_t>(block->bytes + offset);
        if (!block->little_endian) bits = Swap64(bits);
        std::memcpy(&R[i->a].number, &bits, sizeof bits);
        DISPATCH();
    }
        // Integers are stored by their low bytes, as the host's accessors do.
    L_MBSET8: {
        BlockData* block = BLOCK(i->a);
        uint32_t offset = static_cast<uint32_t>(R[i->b].integer) + static_cast<uint32_t>(i->k);
        if (offset >= static_cast<uint32_t>(block->size)) BlockOutOfRange(*function, i, *block, offset, 1);
        block->bytes[offset] = static_cast<uint8_t>(R[i->c].integer);
        DISPATCH();
    }
    L_MBSET16: {
        BlockData* block = BLOCK(i->a);
        uint32_t offset = static_cast<uint32_t>(R[i->b].integer) + static_cast<uint32_t>(i->k);
        WITHIN(block, offset, 2);
        uint16_t bits = static_cast<uint16_t>(R[i->c].integer);
        StoreBytes(block->bytes + offset, block->little_endian ? bits : Swap16(bits));
        DISPATCH();
    }
    L_MBSET32: {
        BlockData* block = BLOCK(i->a);
        uint32_t offset = static_cast<uint32_t>(R[i->b].integer) + static_cast<uint32_t>(i->k);
        WITHIN(block, offset, 4);
        uint32_t bits = static_cast<uint32_t>(R[i->c].integer);
        StoreBytes(block->bytes + offset, block->little_endian ? bits : Swap32(bits));
        DISPATCH();
    }
    L_MBSETF32: {
        BlockData* block = BLOCK(i->a);
        uint32_t offset = static_cast<uint32_t>(R[i->b].integer) + static_cast<uint32_t>(i->k);
        WITHIN(block, offset, 4);
        float value = static_cast<float>(R[i->c].number);
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        StoreBytes(block->bytes + offset, block->little_endian ? bits : Swap32(bits));
        DISPATCH();
    }
    L_MBSETF64: {
        BlockData* block = BLOCK(i->a);
        uint32_t offset = static_cast<uint32_t>(R[i->b].integer) + static_cast<uint32_t>(i->k);
        WITHIN(block, offset, 8);
        uint64_t bits;
        std::memcpy(&bits, &R[i->c].number, sizeof bits);
        StoreBytes(block->bytes + offset, block->little_endian ? bits : Swap64(bits));
        DISPATCH();
    }
    L_MBSIZE: {
        BlockData* block = BLOCK(i->b);
        R[i->a].integer = block->size;
        DISPATCH();
    }
    L_MBLE: {
        BlockData* block = BLOCK(i->b);
        R[i->a].integer = block->little_endian ? 1 : 0;
        DISPATCH();
    }
    L_SETMBLE:
        if (!R[i->a].managed) RaiseNil(*function, i);
        SetLittleEndian(R, *i);
        DISPATCH();
    L_BLOCKPTR: {
        auto* block = static_cast<BlockData*>(R[i->b].managed);
        R[i->a].pointer = block ? block->bytes : nullptr;
        DISPATCH();
    }

    L_ISA: {
        const auto* object = static_cast<const ObjectData*>(R[i->b].managed);
        R[i->a].integer = object && object->klass && object->klass->IsA(types[static_cast<size_t>(i->k)].klass) ? 1 : 0;
        DISPATCH();
    }
    L_CAST:
        Cast(R, *i, PLACE());
        DISPATCH();
    L_FROMDYN: {
        Slot value = runtime_.FromDynamic(R[i->b].managed, types[static_cast<size_t>(i->k)], PLACE());
        if (types[static_cast<size_t>(i->k)].IsManaged()) Assign(R[i->a], value.managed);
        else R[i->a] = value;
        DISPATCH();
    }

    L_CALL: {
        const CallSite& site = sites[static_cast<size_t>(i->k)];
        const Function& callee = functions[static_cast<size_t>(site.function)];
        STEP();
        Slot* base = R + function->frame_size;
        if (frames_.size() >= depth_limit) TooDeep(*function, i, false);
        if (base + callee.frame_size > stack_end_) TooDeep(*function, i, true);
        const uint16_t* arguments = site.args.data();
        for (size_t n = 0, count = site.args.size(); n < count; ++n) {
            uint16_t argument = arguments[n];
            Slot& from = R[argument & kArgumentRegister];
            base[n] = from;
            if (argument & kArgumentTake) from.managed = nullptr;
            else if (argument & kArgumentRetain) Retain(from.managed);
        }
        for (uint16_t reg : callee.cleared) base[reg].managed = nullptr;
        frames_.push_back(Frame{function, pc, R, site.result});
        function = &callee;
        code = callee.code.data();
        pc = code;
        R = base;
        DISPATCH();
    }
    L_RET: {
        Slot value = R[i->a];
        ReleaseRegisters(*function, R);
        const Frame& caller = frames_.back();
        function = caller.function;
        code = function->code.data();
        pc = caller.resume;
        R = caller.base;
        if (caller.result != kNoRegister) R[caller.result] = value;
        frames_.pop_back();
        DISPATCH();
    }
    L_RETREF: {
        Managed* value = R[i->a].managed;
        R[i->a].managed = nullptr;
        ReleaseRegisters(*function, R);
        const Frame& caller = frames_.back();
        function = caller.function;
        code = function->code.data();
        pc = caller.resume;
        R = caller.base;
        if (caller.result != kNoRegister) Assign(R[caller.result], value);
        else Release(value);
        frames_.pop_back();
        DISPATCH();
    }
    L_RET0: {
        ReleaseRegisters(*function, R);
        if (frames_.empty()) return;  // the main program ends
        bool managed = function->result_managed;
        const Frame& caller = frames_.back();
        function = caller.function;
        code = function->code.data();
        pc = caller.resume;
        R = caller.base;
        if (caller.result != kNoRegister) {
            if (managed) Assign(R[caller.result], nullptr);
            else R[caller.result].wide = 0;
        }
        frames_.pop_back();
        DISPATCH();
    }
    L_CALLN: {
        const CallSite& site = sites[static_cast<size_t>(i->k)];
        if (site.self != kNoRegister && !R[site.self].managed) RaiseNil(*function, i);
        Call call{runtime_, R, site};
        site.native(call);
        DISPATCH();
    }
    L_CALLH: {
        const CallSite& site = sites[static_cast<size_t>(i->k)];
        if (site.self != kNoRegister && !R[site.self].managed) RaiseNil(*function, i);
        CallHost(R, site);
        DISPATCH();
    }
    L_GETH: {
        const CallSite& site = sites[static_cast<size_t>(i->k)];
        if (!R[site.self].managed) RaiseNil(*function, i);
        GetHost(R, site);
        DISPATCH();
    }
    L_SETH:
    L_ASSIGNH: {
        const CallSite& site = sites[static_cast<size_t>(i->k)];
        if (!R[site.self].managed) RaiseNil(*function, i);
        SetHost(R, site, i->op == OpCode::ASSIGNH);
        DISPATCH();
    }
    L_NEWOBJ:
        NewObject(R, sites[static_cast<size_t>(i->k)]);
        DISPATCH();
    L_LATE: {
        const CallSite& site = sites[static_cast<size_t>(i->k)];
        if (!R[site.self].managed) RaiseNil(*function, i);
        Late(R, site);
        DISPATCH();
    }
    L_RAISE:
        if (!R[i->a].managed) RaiseNil(*function, i);
        Raise(R, *i, PLACE());
    L_RERAISE: {
        const auto* exception = static_cast<const HostObjectData*>(R[i->a].managed);
        throw ProgramException{exception->object, UnpackPlace(R[i->b].wide)};
    }
    L_PRINTS:
    L_PRINTI:
    L_PRINTD:
    L_PRINTB:
    L_PRINTNL:
        Print(*i, R);
        DISPATCH();
    L_CONCAT:
        Concatenate(R, *i, PLACE());
        DISPATCH();
    L_STRI:
    L_STRD:
    L_STRB:
        Text(R, *i);
        DISPATCH();
    } catch (ProgramException& raised) {
        if (Unwind(raised, function, i, R)) {
            code = function->code.data();
            pc = i;
            goto resume;
        }
        ReleaseFrames(function, R);
        throw;
    } catch (...) {
        ReleaseFrames(function, R);
        throw;
    }
#undef DISPATCH
#undef PLACE
#undef STEP
#undef JUMP
#undef IMMEDIATE
#undef BLOCK
#undef WITHIN
}

// The slow paths.

void Machine::CallHost(Slot* registers, const CallSite& site) {
    Studio& host = runtime_.host();
    const Overload& overload = *site.overload;
    const Signature& signature = overload.signature;
    std::vector<studio::Value> values;
    values.reserve(site.args.size());
    for (size_t n = 0; n < site.args.size(); ++n) {
        const Slot& given = registers[site.args[n] & kArgumentRegister];
        const Param& param = signature.params[n];
        values.push_back(param.by_ref ? runtime_.ToHost(*given.target, param.type) : runtime_.ToHost(given, site.types[n]));
    }
    Result<Outcome> outcome =
        site.self != kNoRegister
            ? host.CallMethod(static_cast<const HostObjectData*>(registers[site.self].managed)->object, *overload.host, values)
            : host.CallSharedMethod(site.klass->name, *overload.host, values);
    // ByRef arguments take what the member left in them, also when it raised.
    if (outcome)
        for (size_t n = 0; n < site.args.size(); ++n) {
            const Param& param = signature.params[n];
            if (!param.by_ref || param.type.IsManaged()) continue;
            *registers[site.args[n] & kArgumentRegister].target = runtime_.FromHost(values[n], param.type);
        }
    studio::Value result = runtime_.Take(std::move(outcome), site.at);
    if (signature.result.kind == Kind::Void) return;
    Slot value = runtime_.FromHost(result, signature.result);
    if (site.result == kNoRegister) {
        if (signature.result.IsManaged()) Release(value.managed);
    } else if (signature.result.IsManaged()) {
        Assign(registers[site.result], value.managed);
    } else {
        registers[site.result] = value;
    }
}

void Machine::GetHost(Slot* registers, const CallSite& site) {
    const auto* object = static_cast<const HostObjectData*>(registers[site.self].managed);
    studio::Value result = runtime_.Take(runtime_.host().Get(object->object, site.member->name), site.at);
    Slot value = runtime_.FromHost(result, site.member->type);
    if (site.member->type.IsManaged()) Assign(registers[site.result], value.managed);
    else registers[site.result] = value;
}

void Machine::SetHost(Slot* registers, const CallSite& site, bool assign) {
    const auto* object = static_cast<const HostObjectData*>(registers[site.self].managed);
    studio::Value given = runtime_.ToHost(registers[site.args[0]], site.types[0]);
    Studio& host = runtime_.host();
    const std::string& name = site.member->name;
    (void)runtime_.Take(assign ? host.Assign(object->object, name, std::move(given)) : host.Set(object->object, name, std::move(given)),
                        site.at);
}

void Machine::NewObject(Slot* registers, const CallSite& site) {
    Studio& host = runtime_.host();
    Result<studio::Object> made = host.NewInstance(site.klass->name);
    if (!made) runtime_.Raise("OutOfMemoryException", made.error(), site.at);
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
    auto* object = static_cast<ObjectData*>(registers[site.self].managed);
    Studio& host = runtime_.host();
    auto give = [&](Managed* dynamic) {
        if (site.result == kNoRegister) Release(dynamic);
        else Assign(registers[site.result], dynamic);
    };
    if (object->kind == Managed::Kind::HostObject || object->kind == Managed::Kind::Block) {
        const studio::Object& target = static_cast<HostObjectData*>(object)->object;
        std::vector<studio::Value> values;
        for (size_t n = 0; n < site.args.size(); ++n) values.push_back(runtime_.ToHost(registers[site.args[n]], site.types[n]));
        Result<Outcome> outcome = site.late == CallSite::Late::Get   ? host.Get(target, site.name)
                                  : site.late == CallSite::Late::Set ? host.Set(target, site.name, values[0])
                                                                     : host.Call(target, site.name, values);
        if (!outcome) runtime_.Raise("RuntimeException", outcome.error(), site.at);
        studio::Value result = runtime_.Take(std::move(outcome), site.at);
        if (site.late == CallSite::Late::Set) return;
        Type type = TypeOfHostValue(result);
        Slot value = runtime_.FromHost(result, type);
        if (type.IsObject() && value.managed) type.klass = static_cast<ObjectData*>(value.managed)->klass;
        Managed* dynamic = runtime_.ToDynamic(value, type);
        if (type.IsManaged()) Release(value.managed);
        return give(dynamic);
    }
    const Member* member = object->klass ? object->klass->Find(site.name, false) : nullptr;
    std::string what = (object->klass ? object->klass->name : std::string("the object")) + "." + site.name;
    if (!member) runtime_.Raise("RuntimeException", what + " is not a member of the object", site.at);
    NativeFunction function = nullptr;
    Type result;
    if (member->kind == MemberKind::Property && site.late == CallSite::Late::Get && member->get) {
        function = member->get;
        result = member->type;
    } else if (member->kind == MemberKind::Method && site.late != CallSite::Late::Set) {
        for (const Overload& overload : member->overloads) {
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
    std::vector<Slot> file(count + 2);
    CallSite own;
    own.self = 0;
    file[0] = registers[site.self];
    for (size_t n = 0; n < count; ++n) {
        file[n + 1] = registers[site.args[n]];
        own.args.push_back(static_cast<uint16_t>(n + 1));
    }
    own.types = site.types;
    own.places = site.places;
    own.at = site.at;
    own.result = result.kind == Kind::Void ? kNoRegister : static_cast<uint16_t>(count + 1);
    file[count + 1].wide = 0;
    Call call{runtime_, file.data(), own};
    function(call);
    if (result.kind == Kind::Void) return;
    Slot value = file[count + 1];
    Managed* dynamic = runtime_.ToDynamic(value, result);
    if (result.IsManaged()) Release(value.managed);
    give(dynamic);
}

void Machine::NewArray(Slot* registers, const Instruction& instruction, Position at) {
    int32_t upper = instruction.b == kNoRegister ? -1 : registers[instruction.b].integer;
    if (upper < -1) runtime_.Raise("OutOfBoundsException", "an array's upper bound cannot be " + std::to_string(upper), at);
    if (upper + int64_t{1} > kMaxArrayElements)
        runtime_.Raise("OutOfMemoryException", "an array of " + std::to_string(upper + int64_t{1}) + " elements is too large", at);
    runtime_.Charge(static_cast<uint64_t>(upper + 1), at);
    auto* array = new ArrayData(unit_.types[static_cast<size_t>(instruction.k)].Element());
    Slot zero;
    zero.wide = 0;
    array->items.assign(static_cast<size_t>(upper + 1), zero);
    Assign(registers[instruction.a], array);
}

void Machine::SetLittleEndian(Slot* registers, const Instruction& instruction) {
    auto* block = static_cast<BlockData*>(registers[instruction.a].managed);
    block->little_endian = registers[instruction.b].integer != 0;
    (void)runtime_.host().Set(block->object, "LittleEndian", studio::Value::Boolean(block->little_endian));
}

void Machine::Print(const Instruction& instruction, Slot* registers) {
    std::string line;
    const Slot& value = registers[instruction.a];
    switch (instruction.op) {
    case OpCode::PRINTS: line = PrintableText(ViewOf(value.managed)); break;
    case OpCode::PRINTI: line = FormatInteger(value.integer); break;
    case OpCode::PRINTD: line = FormatDouble(value.number); break;
    case OpCode::PRINTB: line = value.integer ? "True" : "False"; break;
    default: break;
    }
    line += '\n';
    runtime_.Print(line);
}

void Machine::Concatenate(Slot* registers, const Instruction& instruction, Position at) {
    TextView a = ViewOf(registers[instruction.b].managed), b = ViewOf(registers[instruction.c].managed);
    runtime_.ChargeBytes(a.bytes.size() + b.bytes.size(), at);
    Assign(registers[instruction.a], studio::language::Concatenate(a, b));
}

void Machine::Text(Slot* registers, const Instruction& instruction) {
    const Slot& value = registers[instruction.b];
    std::string text;
    switch (instruction.op) {
    case OpCode::STRI: text = FormatInteger(value.integer); break;
    case OpCode::STRD: text = FormatDouble(value.number); break;
    default: text = value.integer ? "True" : "False"; break;
    }
    Assign(registers[instruction.a], MakeText(std::move(text)));
}

void Machine::Compare(Slot* registers, const Instruction& instruction) {
    int order = CompareText(ViewOf(registers[instruction.b].managed).bytes, ViewOf(registers[instruction.c].managed).bytes);
    registers[instruction.a].integer = Holds(static_cast<Op>(instruction.k), order) ? 1 : 0;
}

void Machine::Cast(Slot* registers, const Instruction& instruction, Position at) {
    const Type& to = unit_.types[static_cast<size_t>(instruction.k)];
    auto* object = static_cast<ObjectData*>(registers[instruction.b].managed);
    if (object && to.klass && !(object->klass && object->klass->IsA(to.klass))) {
        std::string held = object->klass ? Described(Type::Class(object->klass)) : "an object";
        runtime_.Raise("RuntimeException", "type mismatch: the Object holds " + held + ", not " + Described(to), at);
    }
    Retain(object);
    Assign(registers[instruction.a], object);
}

void Machine::Raise(Slot* registers, const Instruction& instruction, Position at) {
    const Managed* value = registers[instruction.a].managed;
    if (value->kind != Managed::Kind::HostObject) {
        runtime_.Raise("RuntimeException", "type mismatch: Raise takes an exception, not " +
                                               Described(Type::Class(static_cast<const ObjectData*>(value)->klass)), at);
    }
    throw ProgramException{static_cast<const HostObjectData*>(value)->object, at};
}

}  // namespace studio::language
