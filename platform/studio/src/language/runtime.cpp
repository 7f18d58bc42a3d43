#include "runtime.h"

#include "members.h"
#include "text.h"

namespace studio::language {

std::string What::Text() const {
    std::string out(phrase);
    if (number) out += " " + std::to_string(number);
    if (!name.empty()) out += " " + std::string(name);
    if (!of.empty()) out += " of " + std::string(of);
    if (!member.empty()) out += "." + std::string(member);
    return out;
}

Runtime::Runtime(Studio& host, const RunOptions& options, std::string program_file)
    : host_(host), options_(options), program_file_(std::move(program_file)), start_(std::chrono::steady_clock::now()) {}

double Runtime::Microseconds() const {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::micro>(now).count();
}

void Runtime::TypeError(Position at, std::string message) const {
    throw ProgramError{at, std::move(message), ExitStatus::Refused};
}

void Runtime::Raise(Position at, std::string_view class_name, std::string message, int32_t error_number) {
    Result<studio::Object> made = host_.NewInstance(class_name);
    if (!made) made = host_.NewInstance("RuntimeException");
    if (!made) throw ProgramError{at, "cannot make an exception to raise: " + made.error(), ExitStatus::Failed};
    (void)host_.Set(*made, "Message", studio::Value(host_.MakeString(message)));
    (void)host_.Set(*made, "ErrorNumber", studio::Value::Integer(error_number));
    throw ProgramException{std::move(*made), at};
}

void Runtime::RaiseNil(Position at, std::string_view what) { Raise(at, "NilObjectException", std::string(what)); }

namespace {

std::string Mismatch(const Value& value, std::string_view expected, const What& what) {
    return "type mismatch: " + what.Text() + " must be " + std::string(expected) + ", not " + value.TypeName();
}

const Value& Deref(const Value& value) { return value.kind() == Value::Kind::Reference ? *value.reference() : value; }

}  // namespace

int32_t Runtime::ToInteger(const Value& given, Position at, const What& what) const {
    const Value& value = Deref(given);
    if (value.kind() == Value::Kind::Integer) return value.integer();
    if (value.kind() == Value::Kind::Double) return TruncateToInteger(value.number());
    TypeError(at, Mismatch(value, "a number", what));
}

double Runtime::ToDouble(const Value& given, Position at, const What& what) const {
    const Value& value = Deref(given);
    if (value.is_number()) return value.number();
    TypeError(at, Mismatch(value, "a number", what));
}

bool Runtime::ToBoolean(const Value& given, Position at, const What& what) const {
    const Value& value = Deref(given);
    if (value.kind() == Value::Kind::Boolean) return value.boolean();
    TypeError(at, Mismatch(value, "Boolean", what));
}

std::shared_ptr<const Text> Runtime::ToText(const Value& given, Position at, const What& what) const {
    const Value& value = Deref(given);
    if (value.kind() == Value::Kind::String) return value.text_pointer();
    // The host hands over a nil string where a member has none to give; it reads as "".
    if (value.is_nil()) return std::make_shared<const Text>();
    TypeError(at, Mismatch(value, "String", what));
}

std::string Runtime::ClassName(std::string_view name) const {
    if (const ClassInfo* info = host_.FindClass(name)) return info->name;
    return NativeClassName(name);
}

bool Runtime::IsA(const Value& given, std::string_view class_name) const {
    const Value& value = Deref(given);
    std::string name;
    if (value.kind() == Value::Kind::Object) {
        name = value.host_object().class_name;
        if (EqualNoCase(name, class_name)) return true;
    } else if (value.kind() == Value::Kind::Native) {
        name = value.native()->ClassName();
    } else {
        return false;
    }
    for (int guard = 0; guard < 64 && !name.empty(); ++guard) {
        if (EqualNoCase(name, class_name)) return true;
        const ClassInfo* info = host_.FindClass(name);
        if (!info || !info->superclass) return false;
        name = *info->superclass;
    }
    return false;
}

Value Runtime::Convert(const Value& given, const ValueType& type, Position at, const What& what) const {
    const Value& value = Deref(given);
    if (type.base == BaseType::Any) return value;
    if (type.array) {
        if (value.kind() == Value::Kind::Array) {
            const ValueType& element = value.array()->element;
            if (element.base == type.base && EqualNoCase(element.class_name, type.class_name)) return value;
        }
        TypeError(at, Mismatch(value, type.Name(), what));
    }
    switch (type.base) {
    case BaseType::Integer:
        if (value.kind() == Value::Kind::Integer) return value;
        if (value.kind() == Value::Kind::Double) return Value::Integer(TruncateToInteger(value.number()));
        break;
    case BaseType::Double:
        if (value.is_number()) return Value::Double(value.number());
        break;
    case BaseType::Boolean:
        if (value.kind() == Value::Kind::Boolean) return value;
        break;
    case BaseType::String:
        if (value.kind() == Value::Kind::String) return value;
        if (value.is_nil()) return Value::String("");
        break;
    case BaseType::Ptr:
        if (value.kind() == Value::Kind::Ptr) return value;
        if (value.is_nil()) return Value::Ptr(nullptr);
        // A memory block stands for its bytes where a Ptr is wanted.
        if (value.kind() == Value::Kind::Object && value.host_object().memory_block)
            return Value::Ptr(value.host_object().bytes.data());
        break;
    case BaseType::Object:
        if (value.is_nil()) return value;
        if (value.kind() == Value::Kind::Object || value.kind() == Value::Kind::Native) {
            if (type.class_name.empty() || IsA(value, type.class_name)) return value;
        }
        break;
    case BaseType::Any: return value;
    }
    TypeError(at, Mismatch(value, type.Name(), what));
}

studio::Value Runtime::ToHost(const Value& given, Position at, const What& what) {
    const Value& value = Deref(given);
    switch (value.kind()) {
    case Value::Kind::Nil: return studio::Value();
    case Value::Kind::Integer: return studio::Value::Integer(value.integer());
    // The host's members take Integers; a Double is cut to its whole part, as assignment does.
    case Value::Kind::Double: return studio::Value::Integer(TruncateToInteger(value.number()));
    case Value::Kind::Boolean: return studio::Value::Boolean(value.boolean());
    case Value::Kind::String: return studio::Value(host_.MakeString(value.text().bytes, value.text().encoding));
    case Value::Kind::Ptr: return studio::Value::Pointer(value.pointer());
    case Value::Kind::Object: return studio::Value(value.object());
    case Value::Kind::Native:
    case Value::Kind::Array:
    case Value::Kind::Reference: break;
    }
    TypeError(at, "type mismatch: " + what.Text() + " is " + value.TypeName() + ", which the host's members do not take");
}

Value Runtime::FromHost(const studio::Value& value) const {
    switch (value.kind()) {
    case studio::Value::Kind::Nil: return Value();
    case studio::Value::Kind::Integer: return Value::Integer(value.AsInteger());
    case studio::Value::Kind::Boolean: return Value::Boolean(value.AsBoolean());
    case studio::Value::Kind::String:
        if (!value.AsString()) return Value();
        return Value::String(value.AsString().bytes(), value.AsString().encoding());
    case studio::Value::Kind::Object: return Value::Object(value.AsObject());
    case studio::Value::Kind::Ptr: return Value::Ptr(value.AsPtr());
    }
    return Value();
}

Value Runtime::Take(Result<Outcome> outcome, Position at) {
    if (!outcome) TypeError(at, outcome.error());
    if (outcome->exception) {
        const HostException& raised = *outcome->exception;
        Result<studio::Object> made = host_.NewInstance(raised.class_name);
        if (!made) made = host_.NewInstance("RuntimeException");
        if (!made) throw ProgramError{at, "cannot make the exception a member raised: " + made.error(), ExitStatus::Failed};
        studio::Value message;
        if (raised.message) message = studio::Value(host_.MakeString(*raised.message, raised.message_encoding));
        (void)host_.Set(*made, "Message", message);
        (void)host_.Set(*made, "ErrorNumber", studio::Value::Integer(raised.error_number));
        throw ProgramException{std::move(*made), at};
    }
    return FromHost(outcome->value);
}

}  // namespace studio::language
