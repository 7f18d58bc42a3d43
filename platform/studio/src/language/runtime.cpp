/*
 * Keeps a running program's step budget, converts values between registers, the host and
 * late-bound boxes, and turns errors into one of two C++ exceptions. Steps are spent from
 * `countdown`; when it falls below zero, Refill moves more over from `reserve_` or stops the
 * program. Fail throws a ProgramError, which Try cannot catch, while Raise and a member's
 * exception passing through Take throw a ProgramException, which it can. A failure met where
 * nothing may be thrown is parked by Defer and thrown later by Refill or Print. Conversions that
 * fill a register with a counted value hand the caller one reference to it.
 */
#include "runtime.h"

#include <cstdio>
#include <limits>

#include "colors.h"
#include "numbers.h"
#include "text.h"

namespace studio::language {

namespace {

// The run loop takes steps from the reserve in pieces of this many, so it counts in 32 bits.
constexpr int64_t kCountdownPiece = 1 << 30;

}  // namespace

// The host, the options and the classes are held by reference and the program text as a view, so
// all of them must outlive the Runtime; only the file name is owned.
Runtime::Runtime(Studio& host, const RunOptions& options, const Library& classes, std::string program_file,
                 std::string_view program_text)
    : host_(host), options_(options), classes_(classes), program_file_(std::move(program_file)), program_text_(program_text) {
    // A step limit of 0 means no limit. Any other is capped so that it stays positive as a signed
    // 64-bit number.
    limited_ = options.step_limit != 0;
    reserve_ = limited_ ? static_cast<int64_t>(std::min<uint64_t>(options.step_limit, INT64_MAX / 2))
                        : std::numeric_limits<int64_t>::max();
    // Loads the first piece: with a limit of 5, `countdown` becomes 5 and `reserve_` 0.
    Refill({});
}

// The steady clock's starting point is arbitrary, so only the difference between two results means
// anything.
double Runtime::Microseconds() const {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::micro>(now).count();
}

void Runtime::Print(std::string_view line) {
    // A parked failure comes first, so that no line is printed after the program should have
    // stopped.
    ThrowDeferred();
    if (options_.out) options_.out(line);
    else std::fwrite(line.data(), 1, line.size(), stdout);
}

void Runtime::Defer(ProgramError failure) {
    if (deferred_) return;  // the first one tells
    deferred_ = std::move(failure);
    // The steps not spent go back to the reserve; the next step asks for more and finds it.
    if (limited_) reserve_ += countdown;
    // With nothing left to spend, the next charged step takes `countdown` to -1 and so reaches
    // Refill, which throws the parked failure.
    countdown = 0;
}

void Runtime::ThrowDeferred() {
    if (!deferred_) return;
    ProgramError failure = std::move(*deferred_);
    // Cleared before the throw, so that the same failure is not thrown a second time.
    deferred_.reset();
    throw failure;
}

void Runtime::Refill(Position at) {
    ThrowDeferred();
    // A negative `countdown` is a debt that must be covered; at exactly zero, more is taken only
    // if there is some. Spending the whole limit is therefore no failure, but one step beyond it
    // is.
    while (countdown < 0 || (countdown == 0 && reserve_ > 0)) {
        if (reserve_ <= 0) {
            if (!limited_) {
                // Without a limit the reserve is simply filled again, so the budget never stops
                // the program.
                reserve_ = std::numeric_limits<int64_t>::max();
                continue;
            }
            countdown = 0;
            Fail(at, "stopped: the program ran more than " + std::to_string(options_.step_limit) +
                         " steps (loop rounds, calls and the work of built-ins); --max-steps raises the limit");
        }
        int64_t piece = std::min(reserve_, kCountdownPiece);
        reserve_ -= piece;
        // Added, not assigned, so that the debt is paid: at -7 with 100 in reserve, `countdown`
        // becomes 93.
        countdown += static_cast<int32_t>(piece);
    }
}

void Runtime::Charge(uint64_t steps, Position at) {
    while (steps > 0) {
        // Taking at most 2^30 at a time keeps `countdown` within 32 bits, since Refill brings it
        // back to zero or more, or throws, before the next piece.
        int32_t piece = static_cast<int32_t>(std::min<uint64_t>(steps, kCountdownPiece));
        steps -= static_cast<uint64_t>(piece);
        countdown -= piece;
        if (countdown < 0) Refill(at);
    }
}

void Runtime::Fail(Position at, std::string message) const { throw ProgramError{at, std::move(message)}; }

ProgramException Runtime::Exception(std::string_view class_name, std::string message, Position at, int32_t number) {
    Result<studio::Object> made = host_.NewInstance(class_name);
    // A class the host cannot make falls back to RuntimeException, so the program still gets
    // something to catch; if that fails too, the run stops.
    if (!made) made = host_.NewInstance("RuntimeException");
    if (!made) Fail(at, "stopped: cannot make an exception to raise: " + made.error());
    (void)host_.Set(*made, "Message", studio::Value(host_.MakeString(message)));
    (void)host_.Set(*made, "ErrorNumber", studio::Value::Integer(number));
    return ProgramException{std::move(*made), at};
}

void Runtime::Raise(std::string_view class_name, std::string message, Position at, int32_t number) {
    throw Exception(class_name, std::move(message), at, number);
}

void Runtime::RaiseNil(std::string message, Position at) { Raise("NilObjectException", std::move(message), at); }

studio::Value Runtime::ToHost(const Slot& value, const Type& type, Position at) {
    if (type.array) return studio::Value();
    // The host's values have 32-bit integers: a sized integer goes as its low 32 bits.
    if (type.IsInteger()) return studio::Value::Integer(ConvertNumber(value, type.kind, Kind::Integer).integer);
    switch (type.kind) {
    // The host hands colours to members as the Integers they convert to.
    case Kind::Color: return studio::Value::Integer(value.integer);
    case Kind::Boolean: return studio::Value::Boolean(value.integer != 0);
    case Kind::Ptr: return studio::Value::Pointer(value.pointer);
    case Kind::String: {
        // Bytes are copied only when the text has no host string yet, once.
        const auto* text = static_cast<const TextData*>(value.managed);
        // One step for each full 64 bytes: 640 bytes cost 10 steps, and 63 cost none.
        if (text && !text->host) ChargeBytes(text->bytes.size(), at);
        return studio::Value(HostStringOf(host_, value.managed));
    }
    case Kind::Object: {
        const Managed* object = value.managed;
        // The kind is checked before the cast, because only these two are read as HostObjectData;
        // null and other managed values go to the host as an empty value.
        if (!object || !(object->kind == Managed::Kind::HostObject || object->kind == Managed::Kind::Block))
            return studio::Value();
        return studio::Value(static_cast<const HostObjectData*>(object)->object);
    }
    default: return studio::Value();
    }
}

Slot Runtime::FromHost(const studio::Value& value, const Type& type, Position) {
    Slot slot;
    // Clears the whole slot first, so that Nil, or a string the host left nil, reads as a null
    // reference or pointer.
    slot.wide = 0;
    switch (value.kind()) {
    case studio::Value::Kind::Nil: break;
    case studio::Value::Kind::Integer:
        // A Double register needs a real floating-point number, as the slot's members share
        // storage and the bits of an Integer would read as another value.
        if (type.kind == Kind::Double) slot.number = value.AsInteger();
        else slot.integer = value.AsInteger();
        break;
    case studio::Value::Kind::Boolean: slot.integer = value.AsBoolean() ? 1 : 0; break;
    case studio::Value::Kind::String:
        // The host hands over a nil string where a member has none to give; it reads as "".
        if (value.AsString()) slot.managed = HostText(value.AsString());
        break;
    case studio::Value::Kind::Object: slot.managed = Wrap(value.AsObject()); break;
    case studio::Value::Kind::Ptr: slot.pointer = value.AsPtr(); break;
    }
    return slot;
}

studio::Value Runtime::Take(Result<Outcome> outcome, Position at) {
    // Must come before `outcome` is dereferenced. A refusal is a ProgramError, so the program's
    // own Try cannot hide it.
    if (!outcome) Fail(at, "stopped: the host refused: " + outcome.error());
    if (outcome->exception) {
        const HostException& raised = *outcome->exception;
        Result<studio::Object> made = host_.NewInstance(raised.class_name);
        if (!made) made = host_.NewInstance("RuntimeException");
        if (!made) Fail(at, "stopped: cannot make the exception a member raised: " + made.error());
        // Stays empty when the member gave no message, and is set all the same. A given message
        // keeps the encoding the member used.
        studio::Value message;
        if (raised.message) message = studio::Value(host_.MakeString(*raised.message, raised.message_encoding));
        (void)host_.Set(*made, "Message", message);
        (void)host_.Set(*made, "ErrorNumber", studio::Value::Integer(raised.error_number));
        throw ProgramException{std::move(*made), at};
    }
    return std::move(outcome->value);
}

namespace {

// The type a late-bound value has when it runs.
bool Converts(const Type& from, const Type& to) {
    // Conversions are not symmetrical: a number goes into a String, but a String does not go into
    // a number.
    if (from == to) return true;
    if (to.array || from.array) return false;
    if (to.IsNumber() && from.IsNumber()) return true;
    // A colour and its Integer, as the host converts them.
    if ((to.Is(Kind::Color) && from.Is(Kind::Integer)) || (to.Is(Kind::Integer) && from.Is(Kind::Color))) return true;
    if (to.kind == Kind::Object) {
        if (from.kind == Kind::Nil) return true;
        if (from.kind != Kind::Object) return false;
        // A target without a class takes any object; otherwise the object's class must be the
        // target's or derive from it.
        return !to.klass || (from.klass && from.klass->IsA(to.klass));
    }
    if (to.kind == Kind::Ptr) return from.kind == Kind::Nil;
    // Text takes numbers and Booleans as Str writes them.
    if (to.kind == Kind::String) return from.IsNumber() || from.Is(Kind::Boolean) || from.Is(Kind::Color);
    return false;
}

}  // namespace

Slot Runtime::FromDynamic(const Managed* value, const Type& type, Position at) {
    Slot out;
    out.wide = 0;
    if (!value) {
        // Nil goes into objects and Ptrs.
        if (type.kind == Kind::Object || type.kind == Kind::Ptr || type.kind == Kind::String) return out;
        Raise("RuntimeException", "type mismatch: the late-bound value is Nil, not " + Described(type), at);
    }
    const auto& dynamic = *static_cast<const DynamicData*>(value);
    // Works on a copy of the boxed type, narrowed to the class the object really has. A box
    // declared with a superclass can then still give its object to a variable of the subclass.
    Type from = dynamic.type;
    if (from.kind == Kind::Object && dynamic.value.managed)
        from.klass = static_cast<const ObjectData*>(dynamic.value.managed)->klass;
    if (!Converts(from, type))
        Raise("RuntimeException", "type mismatch: the late-bound value is " + Described(from) + ", not " + Described(type), at);
    out = dynamic.value;
    // Builds a new text that already carries the caller's reference, and returns before the Retain
    // below, which would add one that nobody releases.
    if (type.Is(Kind::String) && !from.Is(Kind::String)) {
        out.managed = MakeText(from.Is(Kind::Color) ? ColorText(dynamic.value.integer)
                               : from.IsNumber() ? FormatNumber(dynamic.value, from.kind)
                               : dynamic.value.integer ? "True" : "False");
        return out;
    }
    if (type.IsNumber() && from.IsNumber()) out = ConvertNumber(dynamic.value, from.kind, type.kind);
    // The box keeps its own reference, so the copy in the register needs another.
    if (type.IsManaged()) Retain(out.managed);
    return out;
}

Managed* Runtime::ToDynamic(const Slot& value, const Type& type) {
    if (type.IsManaged()) {
        if (type.kind == Kind::Nil || !value.managed) {
            // A null String is an empty text and not Nil, so it is boxed with its type; other null
            // references become a null result, which FromDynamic reads as Nil.
            if (type.kind != Kind::String) return nullptr;
        }
        Retain(value.managed);
    }
    return new DynamicData(type, value);
}

void Call::ReturnManaged(Managed* value) const {
    // The caller discards the result, yet the reference was handed over and must still be given up
    // here.
    if (site.result == kNoRegister) {
        Release(value);
        return;
    }
    Slot& result = registers[site.result];
    // The new value is stored before the old one is released, because a release can run a
    // Destructor, and the register must not point at a dying object meanwhile.
    Managed* old = result.managed;
    result.managed = value;
    Release(old);
}

Slot& Call::Result() const {
    // A scratch slot for discarded results, so that the plain Return methods can write without a
    // check. It is per thread, so runs on different threads do not write to the same one.
    // ReturnManaged tests for this case itself, since a reference left here would leak.
    static thread_local Slot ignored;
    return site.result == kNoRegister ? ignored : registers[site.result];
}

}  // namespace studio::language
