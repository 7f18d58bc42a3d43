// What built-in functions and members see of a running program: the host, conversions that
// report mistakes at a place in the program, and the two ways a program stops early (an
// exception that Try can catch, a failure that it cannot).
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "studio/language.h"
#include "values.h"

namespace studio::language {

// A mistake the program cannot recover from: a type error (status Refused) or a limit
// reached (status Failed).
struct ProgramError {
    Position at;
    std::string message;
    ExitStatus status = ExitStatus::Refused;
};

// An exception of the host raised in the program; Try catches it.
struct ProgramException {
    studio::Object exception;
    Position at;
};

// What a value is for, as a message names it: "the value for x", "argument 2 of S",
// "argument 1 of GWorldWQZ.Scale". The parts are joined only when a message needs them, so
// the many conversions that succeed cost nothing for it.
struct What {
    What(const char* phrase_) : phrase(phrase_) {}
    What(std::string_view phrase_, std::string_view name_) : phrase(phrase_), name(name_) {}
    static What Argument(int number, std::string_view of = {}, std::string_view member = {}) {
        What what("argument");
        what.number = number;
        what.of = of;
        what.member = member;
        return what;
    }
    static What Parameter(std::string_view name, std::string_view of) {
        What what("parameter", name);
        what.of = of;
        return what;
    }
    std::string Text() const;

    std::string_view phrase, name, of, member;
    int number = 0;
};

// A call's values. Every call makes one, and most take few, so up to four are kept inline.
class ValueList {
public:
    static constexpr size_t kInline = 4;

    void reserve(size_t count) {
        if (count > kInline) spilled_.reserve(count);
    }
    void push_back(Value value) {
        if (spilled_.empty() && size_ < kInline) {
            inline_[size_++] = std::move(value);
            return;
        }
        if (spilled_.empty())
            for (size_t i = 0; i < size_; ++i) spilled_.push_back(std::move(inline_[i]));
        spilled_.push_back(std::move(value));
        ++size_;
    }
    size_t size() const { return size_; }
    Value& operator[](size_t i) { return spilled_.empty() ? inline_[i] : spilled_[i]; }
    const Value& operator[](size_t i) const { return spilled_.empty() ? inline_[i] : spilled_[i]; }

private:
    std::array<Value, kInline> inline_;
    std::vector<Value> spilled_;
    size_t size_ = 0;
};

// The values a call received, with the places they were written for messages.
struct Arguments {
    ValueList values;
    const std::vector<std::unique_ptr<Expr>>* written = nullptr;  // where each was written, if known
    std::vector<char> updated;  // set by a host member for the ByRef arguments it changed
    Position at;  // the call

    size_t size() const { return values.size(); }
    Value& operator[](size_t i) { return values[i]; }
    const Value& operator[](size_t i) const { return values[i]; }
    Position Place(size_t i) const { return written && i < written->size() ? (*written)[i]->at : at; }
};

class Runtime {
public:
    Runtime(Studio& host, const RunOptions& options, std::string program_file);

    Studio& host() { return host_; }
    const RunOptions& options() const { return options_; }
    const std::string& program_file() const { return program_file_; }
    double Microseconds() const;

    [[noreturn]] void TypeError(Position at, std::string message) const;
    // Raises an exception of one of the host's classes, as the host's own routines do.
    [[noreturn]] void Raise(Position at, std::string_view class_name, std::string message, int32_t error_number = 0);
    [[noreturn]] void RaiseNil(Position at, std::string_view what);

    // Conversions for an operand or argument; `what` names it in the message.
    int32_t ToInteger(const Value& value, Position at, const What& what) const;
    double ToDouble(const Value& value, Position at, const What& what) const;
    bool ToBoolean(const Value& value, Position at, const What& what) const;
    std::shared_ptr<const Text> ToText(const Value& value, Position at, const What& what) const;
    // A value stored into a variable, parameter or array element of the type.
    Value Convert(const Value& value, const ValueType& type, Position at, const What& what) const;

    bool IsA(const Value& value, std::string_view class_name) const;
    // The class as the host spells it, for a class of the host or of the language; empty when
    // no such class is known.
    std::string ClassName(std::string_view name) const;

    // Values to and from the host's call API.
    studio::Value ToHost(const Value& value, Position at, const What& what);
    Value FromHost(const studio::Value& value) const;
    // The result of a host call: a refusal is a type error at the call, an exception raised
    // in the member is raised in the program.
    Value Take(Result<Outcome> outcome, Position at);

    Value NewObject(std::string_view class_name, Arguments& arguments, Position at);

private:
    Studio& host_;
    const RunOptions& options_;
    std::string program_file_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace studio::language
