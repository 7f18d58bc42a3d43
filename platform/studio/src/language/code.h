// The compiled form of a program: each method a function of typed instructions over the
// registers of its frame, as Lua's virtual machine runs them, but with the operands' types
// fixed by the checker, so that no instruction tests a type.
//
// An instruction is an operation and three 16-bit operands (registers of the frame, unless
// said otherwise) and a 32-bit k: an immediate, a jump target (an index into the function's
// code), or an index into the program's constants, types or call sites. A frame's registers
// are its parameters, its variables and its temporaries; a register always holds values of
// one kind, so the registers holding references are known, zeroed when the frame starts and
// released when it ends. The main program's frame is the bottom of the frame stack and holds
// the variables that every method sees (read and written with GETG/SETG).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes.h"
#include "studio/language.h"
#include "values.h"

namespace studio::language {

// Every operation, once: the run loop's jump table and the names for listings come from here.
//   R[x]: register x of the frame; G[x]: register x of the main program's frame; K: k.
#define WQZ_OPERATIONS(X)                                                                    \
    X(MOVE)        /* R[a] = R[b] (a value that counts no references)             */         \
    X(MOVEREF)     /* R[a] = R[b], one more reference                             */         \
    X(TAKEREF)     /* R[a] = R[b], the reference taken over; R[b] = null          */         \
    X(LOADI)       /* R[a].integer = K                                            */         \
    X(LOADZ)       /* R[a] = 0, 0.0 or a null Ptr                                 */         \
    X(LOADK)       /* R[a] = constant K                                           */         \
    X(LOADKREF)    /* R[a] = constant K (text), one more reference                */         \
    X(CLEAR)       /* R[a] = null, its reference released                         */         \
    X(GETG)        /* R[a] = G[b]                                                 */         \
    X(GETGREF)                                                                              \
    X(SETG)        /* G[a] = R[b]                                                 */         \
    X(SETGREF)                                                                              \
    X(LOADIND)     /* R[a] = *R[b].target (ByRef parameters)                      */         \
    X(LOADINDREF)                                                                           \
    X(STOREIND)    /* *R[a].target = R[b]                                         */         \
    X(STOREINDREF)                                                                          \
    X(ADDR)        /* R[a].target = &R[b]                                         */         \
    X(ADDRG)       /* R[a].target = &G[b]                                         */         \
    X(ADDI) X(SUBI) X(MULI) X(IDIV) X(MODI) X(BAND) X(BOR) X(BXOR) /* R[a] = R[b] op R[c]  */  \
    X(ADDIK) X(SUBIK) X(RSUBIK) X(MULIK)  /* R[a] = R[b] op K; RSUBIK: K - R[b]       */        \
    X(BANDK) X(BORK) X(BXORK)                                                               \
    X(NEGI) X(BNOT) X(NOTB)  /* R[a] = -R[b], Not R[b] (bits), Not R[b] (Boolean)     */       \
    X(I2D) X(D2I)            /* conversions; D2I cuts to the whole part               */       \
    X(ADDD) X(SUBD) X(MULD) X(DIVD) X(MODD) X(POWD) X(NEGD)                                  \
    X(EQI) X(NEI) X(LTI) X(LEI)                /* R[a] = R[b] op R[c], a Boolean      */      \
    X(EQIK) X(NEIK) X(LTIK) X(LEIK) X(GTIK) X(GEIK)  /* R[a] = R[b] op K              */      \
    X(EQD) X(NED) X(LTD) X(LED)                                                             \
    X(EQP) X(NEP)              /* the same Ptr, or the same object                    */       \
    X(CMPS)                    /* R[a] = text R[b] op R[c], op in K (an Op)           */       \
    X(JMP)                     /* to K                                                */       \
    X(LOOP)                    /* to K, a step counted                                */       \
    X(JT) X(JF)                /* to K when R[a] is True, False                       */       \
    X(JEQI) X(JNEI) X(JLTI) X(JLEI) X(JGTI) X(JGEI)  /* to K when R[a] op R[b]        */      \
    X(JEQIK) X(JNEIK) X(JLTIK) X(JLEIK) X(JGTIK) X(JGEIK) /* R[a] op (b | c << 16)   */      \
    X(I2W) X(D2W)              /* R[a].wide = R[b] as a loop bound                    */       \
    X(NEGABSW) X(NEGABSD)      /* R[a] = -|R[a]|: DownTo                              */       \
    X(FORLIMIT)                /* R[a].wide = last whole value of Double R[b] for step R[c] */ \
    X(FORI)                    /* counter R[a], last R[b].wide, step R[c].wide: to K when done */ \
    X(NEXTI)                   /* the counter's next round: to K for the body         */       \
    X(FORD) X(NEXTD)           /* the same with a Double counter, last and step       */       \
    X(EACH)                    /* R[a] = array R[b] item R[c]++, to K when none is left */     \
    X(EACHREF)                                                                              \
    X(NEWARRAY)                /* R[a] = an array of types K with R[b] + 1 items (b 0xFFFF: none) */ \
    X(AGET) X(AGETREF)         /* R[a] = array R[b] item R[c]                          */      \
    X(ASET) X(ASETREF)         /* array R[a] item R[b] = R[c]                          */      \
    X(MBU8) X(MBI8) X(MBU16) X(MBI16) X(MB32) X(MBF32) X(MB64) /* R[a] = block R[b] at R[c] + K */ \
    X(MBSET8) X(MBSET16) X(MBSET32) X(MBSETF32) X(MBSET64)     /* block R[a] at R[b] + K = R[c] */ \
    X(MBSIZE)                  /* R[a] = the size of block R[b]                        */      \
    X(MBLE)                    /* R[a] = block R[b]'s LittleEndian                     */      \
    X(SETMBLE)                 /* block R[a]'s LittleEndian = R[b]                     */      \
    X(BLOCKPTR)                /* R[a].pointer = the bytes of block R[b], or null      */      \
    X(ISA)                     /* R[a] = object R[b] is of class types K               */      \
    X(CAST)                    /* R[a] = object R[b], which must be of class types K   */      \
    X(FROMDYN)                 /* R[a] = late-bound R[b] as types K                    */      \
    X(TODYN)                   /* R[a] = R[b], of types K, as a late-bound value (a Variant) */ \
    X(CALL)                    /* the program's method of site K                       */      \
    X(CALLS)                   /* the same, when no argument and no register counts references: chosen when threaded */ \
    X(CALL1)                   /* CALLS of one argument: R[a] = callee K (R[c]), its frame at R + b */ \
    X(CALL2)                   /* and of two: R[a] = callee K (R[c], R[d]): chosen when threaded */ \
    X(CALLN)                   /* a built-in or a member of the language, site K       */      \
    X(CALLH)                   /* a method of the host's class, site K                 */      \
    X(GETH) X(SETH) X(ASSIGNH) /* a host property read and written, an assignment method */    \
    X(NEWOBJ)                  /* R[a] = a new object, site K                          */      \
    X(LATE)                    /* a late-bound member of site K                        */      \
    X(RET) X(RETREF) X(RET0)   /* return R[a], or nothing                              */      \
    X(RETS)                    /* RET from a frame without references: chosen when threaded */ \
    X(RAISE)                   /* raise the exception R[a]                             */      \
    X(RERAISE)                 /* raise the exception R[a] again, from where R[b] says */      \
    X(PRINTS) X(PRINTI) X(PRINTD) X(PRINTB) X(PRINTNL)                                      \
    X(CONCAT)                  /* R[a] = text R[b] + text R[c]                         */      \
    X(STRI) X(STRD) X(STRB)    /* R[a] = R[b] as text, as Str writes it                */      \
    X(STRC)                    /* the same for a Color                                 */      \
    /* The sized integers: 8 and 16 bits live extended in .integer, 64 bits in .wide.    */      \
    X(SEXT8) X(ZEXT8) X(SEXT16) X(ZEXT16) /* R[a] = R[b] cut to 8 or 16 bits, extended  */      \
    X(I2L) X(U2L) X(L2I)       /* R[a].wide = R[b] sign- or zero-extended; R[a] = low 32 bits */ \
    X(CONVN)                   /* R[a] = R[b] of number kind c as number kind K        */      \
    X(STRN)                    /* R[a] = R[b] of number kind K as text                 */      \
    X(ADDL) X(SUBL) X(MULL) X(BANDL) X(BORL) X(BXORL)  /* R[a] = R[b] op R[c], 64 bits  */      \
    X(DIVL) X(MODL) X(DIVUL) X(MODUL) /* signed and unsigned, 64 bits                  */      \
    X(NEGL) X(BNOTL)                                                                        \
    X(EQL) X(NEL) X(LTL) X(LEL) X(LTUL) X(LEUL)  /* R[a] = R[b] op R[c], a Boolean      */      \
    X(DIVU) X(MODU) X(LTU) X(LEU)      /* UInt32: what its bits do not share with Integer */   \
    X(FORL)                    /* FORI with a 64-bit counter R[a].wide                 */      \
    X(NEXTL)                                                                                \
    /* The program's classes.                                                             */ \
    X(NEWINST)                 /* R[a] = a new object of class K, its fields' first values */  \
    X(GETF) X(GETFREF)         /* R[a] = field c of object R[b]                        */      \
    X(SETF) X(SETFREF)         /* field b of object R[a] = R[c]                        */      \
    X(CALLM)                   /* CALL of a method of an object R[args[0]] that may be Nil */  \
    X(CALLV)                   /* the same, the method the object's class runs in entry c */   \
    X(MIDX)                    /* R[a] = (c: 0 at dimension K 0) R[a] * extent K + index R[c] of array R[b] */ \
    X(HALT)                    /* the end of a run of a method from inside an instruction */

enum class OpCode : uint16_t {
#define WQZ_ENUM(name) name,
    WQZ_OPERATIONS(WQZ_ENUM)
#undef WQZ_ENUM
};

const char* OperationName(OpCode op);

struct Instruction {
    OpCode op;
    uint16_t a = 0, b = 0, c = 0;
    int32_t k = 0;
};
static_assert(sizeof(Instruction) == 12);

// Argument registers of a call: the low bits the register, then what the call does with a
// reference it holds.
inline constexpr uint16_t kArgumentTake = 0x8000;    // a temporary: the callee takes it over
inline constexpr uint16_t kArgumentRetain = 0x4000;  // a variable: the callee takes one more
inline constexpr uint16_t kArgumentRegister = 0x3FFF;
inline constexpr uint16_t kNoRegister = 0xFFFF;

// What a call instruction calls, with its arguments and result.
struct CallSite {
    uint16_t result = kNoRegister;
    uint16_t self = kNoRegister;       // the object, for members
    std::vector<uint16_t> args;
    std::vector<Type> types;           // the arguments' static types
    std::vector<Position> places;      // where each argument was written
    Position at;
    int function = -1;                 // CALL: the program's method
    int entry = -1;                    // CALLV: the entry of the table of methods
    NativeFunction native = nullptr;   // CALLN
    const ClassType* klass = nullptr;  // host members and New
    const Member* member = nullptr;
    const Overload* overload = nullptr;
    Type result_type;
    std::string name;                  // LATE: the member; kind in late_kind
    enum class Late : uint8_t { Get, Set, Call } late = Late::Get;
};

// Where an exception raised in [start, end) goes: to target, with the exception in register
// `exception` and where it was raised in `place`.
struct Handler {
    uint32_t start = 0, end = 0, target = 0;
    uint16_t exception = 0, place = 0;
};

struct Function {
    std::string name;
    std::vector<Instruction> code;
    std::vector<Position> places;     // of each instruction
    uint16_t frame_size = 0;
    uint16_t parameters = 0;
    bool result_managed = false;      // a Function whose result counts references
    std::vector<uint16_t> managed;    // registers that hold references
    std::vector<uint16_t> cleared;    // those of them zeroed when the frame starts
    std::vector<Handler> handlers;    // innermost first
    // What an instruction that meets Nil says ("w is Nil (reaching Width)"), by instruction.
    std::vector<std::pair<uint32_t, std::string>> nil_notes;

    const std::string* NilNote(uint32_t at) const;
};

// What a new object of one of the program's classes holds, and how its methods are found.
struct ClassLayout {
    const ClassType* klass = nullptr;
    std::vector<Slot> fields;       // each field's first value (texts: the unit's constants)
    std::vector<uint16_t> managed;  // the fields that hold references
    struct Array {
        uint16_t field;
        int32_t type;                 // an index into the unit's types
        std::vector<int32_t> bounds;  // upper bounds; none: an empty array of one dimension
    };
    std::vector<Array> arrays;      // the fields that start as arrays
    std::vector<int32_t> entries;   // the function each entry of the table of methods runs
    int32_t destructor = -1;        // the function, or -1
};

struct Unit {
    Unit() = default;
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    ~Unit() {
        for (Managed* text : texts) Release(text);
    }

    std::vector<Function> functions;  // 0 is the main program
    std::vector<CallSite> sites;
    std::vector<Slot> constants;
    std::vector<Managed*> texts;      // the text constants, one reference each
    std::vector<Type> types;
    std::vector<ClassLayout> classes;  // by the index of their declaration
};

// The program's listing, one instruction a line, for tests and for looking at the compiler's work.
std::string Disassemble(const Unit& unit);

}  // namespace studio::language
