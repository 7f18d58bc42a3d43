// The run loop. Before it runs, each function's instructions are threaded: every instruction
// carries the address of the code that does it (GCC's labels as values, as Lua's computed-goto
// dispatch uses them), jumps become offsets, and call sites, constants and types become
// pointers, so that the loop keeps only the instruction and the frame's registers at hand.
//
// Frames lie on one stack of slots allocated once: the caller's registers, two slots linking
// back to it, the callee's registers. A call of the program's own method allocates nothing.
// Exceptions go to the handlers of the frames they pass; whatever ends the run releases every
// frame's references.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "code.h"
#include "instances.h"
#include "runtime.h"

namespace studio::language {

class Machine {
public:
    Machine(Runtime& runtime, const Unit& unit);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Runs the main program to its end. Throws ProgramException for an exception no Try
    // catches and ProgramError for a limit reached.
    void Run();

    struct Threaded;
    struct Step {
        const void* handler;
        uint16_t a, b, c;
        uint16_t d;  // CALL2: the second argument
        union {
            int32_t k;           // an immediate, or a jump's offset from this step
            const void* target;  // a call site, a call plan, a constant or a type
        };
    };
    static_assert(sizeof(Step) == 16);

    // What a call of the program's method needs, at hand.
    struct Plan {
        const Threaded* callee;  // null for CALLV: the object's class says
        const uint16_t* args;
        uint16_t count;
        uint16_t result;
        uint32_t entry;          // CALLV: the entry of the table of methods
    };

    struct Threaded {
        std::vector<Step> code;
        const Function* source = nullptr;
        uint16_t frame_size = 0;
        // The source's registers that hold references, at hand for every call and return.
        const uint16_t* managed = nullptr;
        uint16_t managed_count = 0;
        const uint16_t* cleared = nullptr;
        uint16_t cleared_count = 0;
        bool result_managed = false;
    };

    // The program's objects (instances.cpp).
    void Destroy(InstanceData* instance);

private:
    // Two slots in front of a callee's registers: where to go back to.
    struct Link {
        const Threaded* function;
        const Step* resume;
        Slot* base;
        uint32_t result;
    };
    static_assert(sizeof(Link) == 2 * sizeof(Slot));

    void Thread();
    void LinkHandlers();
    void Execute();
    // The loop, and the handling of what it raises, until the run it was started for ends.
    void Drive();
    void Loop(bool labels_only);

    // Runs a method of the program from inside an instruction (a Destructor, a late-bound
    // call): its frame at `base`, its frames short of `end`, what it returns given back.
    Slot Invoke(const Threaded& callee, Slot* base, Slot* end, const Slot* arguments, size_t count);
    InstanceData* NewInstance(const ClassRuntime& klass);
    void RunDestructor(InstanceData* instance);
    void Free(InstanceData* instance);
    // At the end of the run: what objects left in cycles hold.
    void ReleaseLeaked();
    void LateInstance(Slot* registers, const CallSite& site, InstanceData& object);
    void ReleaseFrames(const Threaded* function, Slot* base);
    static void ReleaseRegisters(const Threaded& function, Slot* base) {
        for (uint16_t n = 0; n < function.managed_count; ++n) Release(base[function.managed[n]].managed);
    }
    // The main program's registers, each emptied before its value goes: a Destructor that runs
    // meanwhile still reads them, as every method reads the main program's variables.
    static void ReleaseGlobals(const Threaded& main, Slot* globals) {
        for (uint16_t n = 0; n < main.managed_count; ++n) Assign(globals[main.managed[n]], nullptr);
    }
    static Link* LinkOf(Slot* base) { return reinterpret_cast<Link*>(base) - 1; }

    // Slow paths of the loop, out of its way.
    static Position Place(const Threaded& function, const Step* at);
    [[noreturn]] void RaiseNil(const Threaded& function, const Step* at);
    [[noreturn]] void BlockOutOfRange(const Threaded& function, const Step* at, const BlockData& block, uint32_t offset,
                                      int width);
    [[noreturn]] void IndexOutOfRange(const Threaded& function, const Step* at, const ArrayData& array, int32_t index);
    [[noreturn]] void MatrixIndexOutOfRange(const Threaded& function, const Step* at, const MatrixData& matrix, int32_t index,
                                            uint32_t dimension);
    [[noreturn]] void TooDeep(const Threaded& function, const Step* at, bool stack, size_t depth);
    // Where a call into the plug-in stands, in the studio's located form, for the message of a
    // write outside a memory block: made the first time the site calls, kept for every later call.
    const studio::CallSite* Located(const CallSite& site) {
        const size_t index = static_cast<size_t>(&site - unit_.sites.data());
        return index < located_.size() && located_[index] ? located_[index].get() : Locate(site);
    }
    const studio::CallSite* Locate(const CallSite& site);
    std::string_view SourceLine(int line);
    void CallHost(Slot* registers, const CallSite& site);
    void GetHost(Slot* registers, const CallSite& site);
    void SetHost(Slot* registers, const CallSite& site, bool assign);
    void NewObject(Slot* registers, const CallSite& site);
    void Late(Slot* registers, const CallSite& site);
    Slot ReadAccessor(const BlockData& block, const Accessor& accessor, int32_t offset, Position at);
    void NewArray(Slot* registers, const Step& step, const Type& type, Position at);
    void SetLittleEndian(Slot* registers, const Step& step);
    void Print(const Step& step, OpCode op, Slot* registers);
    void Concatenate(Slot* registers, const Step& step, Position at);
    void Text(Slot* registers, const Step& step, OpCode op);
    void Compare(Slot* registers, const Step& step);
    void Cast(Slot* registers, const Step& step, Position at);
    [[noreturn]] void Raise(Slot* registers, const Step& step, Position at);
    // Finds the handler of an exception raised at `at`, unwinding frames that have none; false
    // when none does.
    bool Unwind(ProgramException& raised, const Threaded*& function, const Step*& at, Slot*& base);

    Runtime& runtime_;
    const Unit& unit_;
    std::vector<Threaded> functions_;
    std::vector<Plan> plans_;
    std::vector<std::vector<uint16_t>> plan_args_;
    Slot* stack_ = nullptr;
    Slot* stack_end_ = nullptr;
    const void* const* labels_ = nullptr;
    // Where the loop is, as it last wrote it before something that may raise.
    const Threaded* function_ = nullptr;
    const Step* pc_ = nullptr;
    Slot* base_ = nullptr;
    size_t depth_ = 0;  // calls of the program's methods now running
    size_t floor_ = 0;  // the depth below which the run now driven does not unwind

    // Runs of methods from inside instructions: the end of their frames, how many are in
    // course, the frame they return to (a HALT), and the regions where Destructors run, one
    // for each Destructor running inside another.
    static constexpr size_t kDestructorSlots = size_t{1} << 16;
    static constexpr int kDestructorLevels = 16;
    int nested_ = 0;
    Function halt_source_;
    Threaded halt_;
    Slot* destructor_stack_ = nullptr;
    int destructor_level_ = 0;
    std::vector<InstanceData*> deferred_;  // destroyed deeper than the regions go: after

    std::vector<ClassRuntime> classes_;
    InstanceData* living_ = nullptr;
    std::vector<InstanceData*> dying_;  // objects whose last reference went, to be freed
    bool freeing_ = false;
    bool ending_ = false;  // giving back what objects in cycles hold: no Destructor runs
    std::vector<std::unique_ptr<studio::CallSite>> located_;  // by site
    std::vector<size_t> line_starts_;  // of the program's lines, made with the first located site
};

// The run's side of a class of the program: what the machine needs of it at hand.
struct ClassRuntime {
    Machine* machine = nullptr;
    const ClassLayout* layout = nullptr;
    std::vector<const Machine::Threaded*> entries;
    const Machine::Threaded* destructor = nullptr;
};

}  // namespace studio::language
