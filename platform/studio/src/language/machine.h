// The run loop: one dispatch over the typed instructions of code.h (a jump table of label
// addresses, as Lua's computed-goto dispatch), the frames of the program's methods on one
// stack of slots that is allocated once, and calls of the program's own methods that allocate
// nothing. Exceptions go to the handlers of the frames they pass; whatever ends the run
// releases every frame's references.
#pragma once

#include <vector>

#include "code.h"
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

private:
    struct Frame {
        const Function* function;
        const Instruction* resume;
        Slot* base;
        uint16_t result;
    };

    void Execute();
    void ReleaseFrames(const Function* function, Slot* base);
    static void ReleaseRegisters(const Function& function, Slot* base) {
        for (uint16_t reg : function.managed) Release(base[reg].managed);
    }

    // Slow paths of the loop, out of its way.
    [[noreturn]] void RaiseNil(const Function& function, const Instruction* at);
    [[noreturn]] void BlockOutOfRange(const Function& function, const Instruction* at, const BlockData& block,
                                      uint32_t offset, int width);
    [[noreturn]] void IndexOutOfRange(const Function& function, const Instruction* at, const ArrayData& array, int32_t index);
    [[noreturn]] void TooDeep(const Function& function, const Instruction* at, bool stack);
    void CallHost(Slot* registers, const CallSite& site);
    void GetHost(Slot* registers, const CallSite& site);
    void SetHost(Slot* registers, const CallSite& site, bool assign);
    void NewObject(Slot* registers, const CallSite& site);
    void Late(Slot* registers, const CallSite& site);
    void NewArray(Slot* registers, const Instruction& instruction, Position at);
    void SetLittleEndian(Slot* registers, const Instruction& instruction);
    void Print(const Instruction& instruction, Slot* registers);
    void Concatenate(Slot* registers, const Instruction& instruction, Position at);
    void Text(Slot* registers, const Instruction& instruction);
    void Compare(Slot* registers, const Instruction& instruction);
    void Cast(Slot* registers, const Instruction& instruction, Position at);
    [[noreturn]] void Raise(Slot* registers, const Instruction& instruction, Position at);
    // Finds the handler of an exception raised at `at`, unwinding frames that have none; false
    // when none does.
    bool Unwind(ProgramException& raised, const Function*& function, const Instruction*& at, Slot*& base);

    Runtime& runtime_;
    const Unit& unit_;
    Slot* stack_ = nullptr;
    Slot* stack_end_ = nullptr;
    std::vector<Frame> frames_;  // the callers of the running frame; empty in the main program
};

}  // namespace studio::language
