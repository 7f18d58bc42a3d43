// What compiled code, built-in functions and members see of a running program: the host,
// the classes, the step budget, conversions to and from the host's call API, and the two ways
// a program stops early (an exception that Try can catch, a failure that it cannot).
#pragma once

#include <chrono>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "classes.h"
#include "code.h"
#include "studio/language.h"
#include "values.h"

namespace studio::language {

struct LibraryState;

// A limit reached, or a failure of the host that no Try catches: exit status 1.
struct ProgramError {
    Position at;
    std::string message;
};

// An exception of the host raised in the program; Try catches it. A position of line 0 is
// filled in with the place of the instruction that raised it.
struct ProgramException {
    studio::Object exception;
    Position at;
};

class Runtime {
public:
    Runtime(Studio& host, const RunOptions& options, const Library& classes, std::string program_file,
            std::string_view program_text = {});

    Studio& host() { return host_; }
    const Library& classes() const { return classes_; }
    HostObjects& objects() { return objects_; }
    const RunOptions& options() const { return options_; }
    const std::string& program_file() const { return program_file_; }
    std::string_view program_text() const { return program_text_; }
    double Microseconds() const;
    void Print(std::string_view line);

    // Steps: the run loop counts one for each round of a loop and each call of a method,
    // built-ins one for each element they move and each 64 bytes they go through (text copied
    // for the host too).
    // `countdown` is what the run loop spends before it asks Refill for more.
    int32_t countdown = 0;
    void Refill(Position at);
    void Charge(uint64_t steps, Position at);
    void ChargeBytes(uint64_t bytes, Position at) { Charge(bytes / 64, at); }

    [[noreturn]] void Fail(Position at, std::string message) const;
    // A failure where nothing may be thrown (a Destructor that raised, run as a reference
    // went): it stops the program at its next step, its next Print or its end.
    void Defer(ProgramError failure);
    void ThrowDeferred();
    // Raises an exception of one of the host's classes, as the host's own routines do.
    [[noreturn]] void Raise(std::string_view class_name, std::string message, Position at = {}, int32_t number = 0);
    ProgramException Exception(std::string_view class_name, std::string message, Position at = {}, int32_t number = 0);
    [[noreturn]] void RaiseNil(std::string message, Position at = {});

    // Values to and from the host's call API, by their static types.
    studio::Value ToHost(const Slot& value, const Type& type, Position at);
    // A new value for a register (one reference when it counts them).
    Slot FromHost(const studio::Value& value, const Type& type, Position at);
    // The result of a host call: a refusal stops the program, an exception raised in the member
    // is raised in the program.
    studio::Value Take(Result<Outcome> outcome, Position at);
    Managed* Wrap(studio::Object object) { return objects_.Wrap(host_, classes_, std::move(object)); }

    // A late-bound value as the type, or a RuntimeException saying why it is not one.
    Slot FromDynamic(const Managed* value, const Type& type, Position at);
    Managed* ToDynamic(const Slot& value, const Type& type);

    // What the library keeps for the run (Rnd's generator, the TextEncoding objects), made on
    // first use.
    LibraryState& library();

private:
    Studio& host_;
    const RunOptions& options_;
    const Library& classes_;
    std::string program_file_;
    std::string_view program_text_;
    HostObjects objects_;
    int64_t reserve_ = 0;  // steps left beyond the countdown
    bool limited_ = false;
    std::optional<ProgramError> deferred_;
    std::shared_ptr<LibraryState> library_;
};

// A call of a built-in or of a member of the language, as its implementation sees it: the
// arguments in registers, all given (defaults filled in by the compiler), of the types its
// signature declares.
struct Call {
    Runtime& runtime;
    Slot* registers;
    const CallSite& site;

    size_t size() const { return site.args.size(); }
    Slot& Arg(size_t i) const { return registers[site.args[i] & kArgumentRegister]; }
    int32_t Integer(size_t i) const { return Arg(i).integer; }
    int64_t Wide(size_t i) const { return Arg(i).wide; }  // an Int64's or a UInt64's bits
    double Number(size_t i) const { return Arg(i).number; }
    bool Boolean(size_t i) const { return Arg(i).integer != 0; }
    TextView Text(size_t i) const { return ViewOf(Arg(i).managed); }
    Managed* Object(size_t i) const { return Arg(i).managed; }
    Managed* Self() const { return registers[site.self].managed; }
    Position Place(size_t i) const { return i < site.places.size() ? site.places[i] : site.at; }

    // Results: each replaces what the result register held. Call it last: an argument may
    // share the register.
    void ReturnInteger(int32_t value) const { Result().integer = value; }
    void ReturnBoolean(bool value) const { Result().integer = value ? 1 : 0; }
    void ReturnNumber(double value) const { Result().number = value; }
    void ReturnWide(int64_t value) const { Result().wide = value; }
    // A value that counts no references.
    void ReturnSlot(const Slot& value) const { Result() = value; }
    void ReturnPointer(void* value) const {
        Result().wide = 0;
        Result().pointer = value;
    }
    // Takes over the reference.
    void ReturnManaged(Managed* value) const;
    void ReturnText(std::string bytes, uint32_t encoding = kEncodingUTF8) const { ReturnManaged(MakeText(std::move(bytes), encoding)); }

    [[noreturn]] void Raise(std::string_view class_name, std::string message) const {
        runtime.Raise(class_name, std::move(message), site.at);
    }
    [[noreturn]] void RaiseAt(size_t argument, std::string_view class_name, std::string message) const {
        runtime.Raise(class_name, std::move(message), Place(argument));
    }

private:
    Slot& Result() const;
};

}  // namespace studio::language
