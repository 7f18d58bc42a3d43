// Members called by name, as a program in the host language calls them.
#include <cstring>

#include "state.h"
#include "text.h"

namespace studio {

namespace {

using State = Studio::State;

// Narrows an address to the 32-bit word that plug-in calls carry. Decode turns such a word back
// into a pointer, so the trip works both ways just for addresses that fit in 32 bits.
uint32_t Word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Decides by kind alone and converts nothing: an Integer does not fit a Boolean parameter, nor the
// reverse. Nil fits String, Ptr and Object but not Integer or Boolean. Choose, Chosen, SetProperty
// and Assign rely on this check before a value is encoded.
bool Matches(State& state, const Value& value, const Type& type) {
    switch (type.kind) {
    case TypeKind::Integer: return value.kind() == Value::Kind::Integer;
    case TypeKind::Boolean: return value.kind() == Value::Kind::Boolean;
    case TypeKind::String: return value.kind() == Value::Kind::String || value.is_nil();
    case TypeKind::Ptr:
        if (value.kind() == Value::Kind::Ptr || value.is_nil()) return true;
        // The host language hands a memory block to a Ptr parameter as its address.
        if (value.kind() == Value::Kind::Object) {
            // Of all objects, just a live one whose class is the built-in memory block fits a Ptr.
            // EncodeFor later swaps it for the block's address.
            ObjectState* object = state.FindObject(value.AsObject().get());
            return object && object->klass->builtin == BuiltinKind::MemoryBlock;
        }
        return false;
    case TypeKind::Object:
        if (value.is_nil()) return true;
        if (value.kind() != Value::Kind::Object) return false;
        // A value of kind Object can still hold a null reference. It is accepted like nil, and
        // Encode turns it into 0.
        if (!value.AsObject()) return true;
        ObjectState* object = state.FindObject(value.AsObject().get());
        // IsA is asked about the object's own class, so an instance of a subclass fits a parameter
        // declared with its superclass.
        return object && state.IsA(object->klass, type.name);
    }
    return false;
}

// Flattens a value to one word and takes no new reference: strings and objects go over as bare
// addresses, so the Value has to outlive the call that uses the word.
uint32_t Encode(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Nil: return 0;
    case Value::Kind::Integer: return static_cast<uint32_t>(value.AsInteger());
    case Value::Kind::Boolean: return value.AsBoolean() ? 1 : 0;
    case Value::Kind::String: return Word(value.AsString().get());
    case Value::Kind::Ptr: return Word(value.AsPtr());
    case Value::Kind::Object: return Word(value.AsObject().get());
    }
    return 0;
}

// Encodes an argument for a parameter: a memory block given for a Ptr becomes its address.
uint32_t EncodeFor(State& state, const Value& value, const Type& type) {
    if (type.kind == TypeKind::Ptr && value.kind() == Value::Kind::Object) {
        ObjectState* object = state.FindObject(value.AsObject().get());
        // A block that is not found, or whose fault is NoAddress, is passed as 0. Any other block
        // goes through HandOut, so the plug-in gets that address and not the object reference
        // Encode would give.
        return object && object->fault != BlockFault::NoAddress ? Word(State::HandOut(*object)) : 0;
    }
    return Encode(value);
}

// A result or property value handed over by the plug-in; references become the caller's.
Result<Value> Decode(State& state, uint32_t word, const Type& type, const std::string& what) {
    // Integers, Booleans and pointers are taken as they are. String and Object words are looked up
    // among the live ones first, because Adopt takes over the reference and must not be given an
    // address that is not one. A zero word for either gives an empty Value, not an error.
    switch (type.kind) {
    case TypeKind::Integer: return Value::Integer(static_cast<int32_t>(word));
    // Only the low byte counts, so 0x00000100 reads as false and 0x00000101 as true. Whatever the
    // upper three bytes hold is ignored.
    case TypeKind::Boolean: return Value::Boolean((word & 0xFF) != 0);
    case TypeKind::Ptr: return Value::Pointer(reinterpret_cast<void*>(word));
    case TypeKind::String: {
        void* reference = reinterpret_cast<void*>(word);
        if (!reference) return Value();
        if (!state.FindString(reference)) {
            state.Fault(what + " returned something that is not a live string");
            return Fail(what + " returned something that is not a live string");
        }
        return Value(String::Adopt(reference));
    }
    case TypeKind::Object: {
        void* reference = reinterpret_cast<void*>(word);
        if (!reference) return Value();
        ObjectState* object = state.FindObject(reference);
        // Being live is not enough: the object's class must also satisfy the declared type, or the
        // result is reported as a fault and no reference is adopted.
        if (!object || !state.IsA(object->klass, type.name)) {
            state.Fault(what + " returned something that is not a live " + type.name);
            return Fail(what + " returned something that is not a live " + type.name);
        }
        return Value(Object::Adopt(reference));
    }
    }
    return Value();
}

// Pairs a method's record, which holds the function pointers, with its parsed declaration. Both
// point into the ClassEntry's own vectors, so a candidate is valid only while those vectors stay
// unchanged.
struct Candidate {
    const MethodInfo* method;
    const Declaration* declaration;
};

// Collects the methods of that name, ignoring case, from the class itself up through its
// superclasses. The nearest class comes first, and callers that stop at the first match, such as
// GetProperty and Assign, depend on that order.
std::vector<Candidate> Candidates(const ClassEntry* klass, std::string_view name, bool shared) {
    std::vector<Candidate> out;
    for (; klass; klass = klass->superclass) {
        const std::vector<MethodInfo>& methods = shared ? klass->info.shared_methods : klass->info.methods;
        const std::vector<Declaration>& declarations = shared ? klass->shared_methods : klass->methods;
        // The two vectors run in parallel, with index i in both meaning the same method. Checking
        // both sizes keeps the loop inside the shorter one.
        for (size_t i = 0; i < methods.size() && i < declarations.size(); ++i)
            if (EqualNoCase(declarations[i].name, name)) out.push_back({&methods[i], &declarations[i]});
    }
    return out;
}

// Objects are named by their class, so a message says which object did not fit.
std::string ArgumentKinds(const std::vector<Value>& args) {
    std::string out = "(";
    for (size_t i = 0; i < args.size(); ++i) {
        std::string kind = KindName(args[i].kind());
        if (args[i].kind() == Value::Kind::Object && args[i].AsObject()) kind = args[i].AsObject().class_name();
        // The separator goes before every entry except the first, so an empty argument list comes
        // out as "()".
        out += (i ? ", " : "") + kind;
    }
    return out + ")";
}

// Succeeds when exactly one candidate fits. There is no ranking between overloads: two that fit
// make the call ambiguous, and the order of the candidates plays no part. Both errors list every
// declaration found under the name.
Result<Candidate> Choose(State& state, const std::vector<Candidate>& candidates, const std::vector<Value>& args,
                         const std::string& what) {
    std::vector<Candidate> fitting;
    for (const Candidate& candidate : candidates) {
        const Declaration& declaration = *candidate.declaration;
        // Trailing arguments may be left out down to RequiredCount. With a RequiredCount of 1 and
        // three parameters, one to three arguments pass and zero or four do not. This also keeps
        // the index into parameters below in range.
        if (args.size() < declaration.RequiredCount() || args.size() > declaration.parameters.size()) continue;
        bool fits = true;
        for (size_t i = 0; i < args.size() && fits; ++i) fits = Matches(state, args[i], declaration.parameters[i].type);
        if (fits) fitting.push_back(candidate);
    }
    if (fitting.size() == 1) return fitting[0];
    std::string list;
    for (const Candidate& candidate : candidates) list += "\n  " + FormatDeclaration(*candidate.declaration);
    if (fitting.empty()) return Fail("no overload of " + what + " takes " + ArgumentKinds(args) + "; declared:" + list);
    return Fail("ambiguous call of " + what + " with " + ArgumentKinds(args) + "; declared:" + list);
}

// Strings for default values live as long as the call.
struct Temporaries {
    State& state;
    std::vector<void*> strings;
    ~Temporaries() {
        for (void* string : strings) state.UnlockString(string, "default value");
    }
};

// Builds the word list, calls the function, then decodes the result, the byref values and the
// pending exception, in that order. The arguments must already have been matched to the
// declaration; their kinds are not checked again here. args is changed when a parameter is byref.
Result<Outcome> Invoke(State& state, void* self, const Candidate& candidate, std::vector<Value>& args,
                       const std::string& what) {
    const Declaration& declaration = *candidate.declaration;
    if (!candidate.method->function)
        return Fail(what + " \"" + candidate.method->text + "\" has no function (null); not called");
    // The object itself takes up one word, so an instance method can have at most 11 parameters
    // and a shared method 12.
    if (declaration.parameters.size() + (self ? 1 : 0) > 12)
        return Fail(what + " takes more than 12 words; not called");

    Temporaries temporaries{state, {}};
    std::vector<uint32_t> words;
    // The object goes first, ahead of the declared parameters. Shared methods pass a null self and
    // their words start with the first parameter.
    if (self) words.push_back(Word(self));
    // Byref parameters receive the address of a 32-bit variable of the caller's.
    std::vector<uint32_t> slots(declaration.parameters.size(), 0);
    for (size_t i = 0; i < declaration.parameters.size(); ++i) {
        const Parameter& parameter = declaration.parameters[i];
        uint32_t word = 0;
        if (i < args.size()) {
            word = EncodeFor(state, args[i], parameter.type);
        } else {
            // Reached only for parameters the caller left out. The dereference relies on the count
            // check made before Invoke: parameters from RequiredCount on must have a default.
            const Literal& literal = *parameter.default_value;
            switch (literal.kind) {
            case Literal::Kind::Nil: word = 0; break;
            case Literal::Kind::Integer: word = static_cast<uint32_t>(literal.integer); break;
            case Literal::Kind::Boolean: word = literal.boolean ? 1 : 0; break;
            case Literal::Kind::String: {
                void* string = state.NewString(literal.text, kEncodingUTF8);
                // Recorded at once, so the string stays alive through the call and is unlocked
                // when Invoke returns.
                temporaries.strings.push_back(string);
                word = Word(string);
                break;
            }
            }
        }
        if (parameter.by_ref) {
            // Only Integer, Boolean and Ptr variables can be passed by reference, so writing the
            // slots back never involves ownership of a string or object.
            if (parameter.type.kind == TypeKind::String || parameter.type.kind == TypeKind::Object)
                return Fail(what + ": byref parameters of type " + parameter.type.name + " are not supported");
            // The encoded value moves into the slot and the word becomes the slot's address. The
            // plug-in can then read the starting value and overwrite it in place.
            slots[i] = word;
            word = Word(&slots[i]);
        }
        words.push_back(word);
    }

    // Must run while slots, args and temporaries are all alive, since the words may be addresses
    // into any of them.
    uint32_t result = state.CallMember(what, candidate.method->function, words);

    Outcome outcome;
    if (declaration.result) {
        Result<Value> value = Decode(state, result, *declaration.result, what);
        // A result that cannot be decoded ends the call as an error. The pending exception is
        // taken and dropped first, so that it is not reported by a later, unrelated call.
        if (!value) {
            (void)state.TakeException();
            return Error{value.error()};
        }
        outcome.value = std::move(*value);
    }
    // Only arguments the caller really passed are written back; a byref parameter filled from its
    // default has no place to go. A memory block given for a byref Ptr is replaced in args by a
    // plain pointer value.
    for (size_t i = 0; i < declaration.parameters.size() && i < args.size(); ++i) {
        const Parameter& parameter = declaration.parameters[i];
        if (!parameter.by_ref) continue;
        Result<Value> updated = Decode(state, slots[i], parameter.type, what);
        if (updated) args[i] = std::move(*updated);
    }
    outcome.exception = state.TakeException();
    return outcome;
}

// Searches from the class upwards, so a property redeclared in a subclass hides the inherited one.
// On success *type points to the entry at the same index in property_types; when nothing is found,
// *type is left untouched.
const PropertyInfo* FindProperty(const ClassEntry* klass, std::string_view name, const Type** type) {
    for (; klass; klass = klass->superclass)
        for (size_t i = 0; i < klass->info.properties.size(); ++i)
            if (EqualNoCase(klass->info.properties[i].name, name)) {
                *type = &klass->property_types[i];
                return &klass->info.properties[i];
            }
    return nullptr;
}

// Same upward search for built-in properties. GetProperty and SetProperty ask here first, so a
// built-in property wins over a declared one of the same name, even one declared in a nearer
// class.
const BuiltinProperty* FindBuiltinProperty(const ClassEntry* klass, std::string_view name) {
    for (; klass; klass = klass->superclass)
        for (const BuiltinProperty& property : klass->builtin_properties)
            if (EqualNoCase(property.name, name)) return &property;
    return nullptr;
}

// Bytes a stored property takes in the instance data: one for a Boolean, four for every other
// type. Reading and writing must both use it, as copying four bytes for a Boolean would touch its
// neighbours.
int32_t StoredWidth(const Type& type) { return type.kind == TypeKind::Boolean ? 1 : 4; }

// Entry check for access through an object. Nil and a reference that is no longer live get
// different messages, and the address is looked up, not dereferenced.
Result<ObjectState*> LiveObject(State& state, void* self, std::string_view name) {
    if (!self) return Fail("nil object: cannot reach " + std::string(name));
    ObjectState* object = state.FindObject(self);
    if (!object) return Fail("not a live object: cannot reach " + std::string(name));
    return object;
}

}  // namespace

// Tries three sources in turn: built-in properties, declared properties, then methods callable
// without arguments. The first that knows the name decides the outcome, even when it fails.
Result<Outcome> Studio::State::GetProperty(void* self, std::string_view name) {
    Result<ObjectState*> found = LiveObject(*this, self, name);
    if (!found) return Error{found.error()};
    ObjectState* object = *found;
    const ClassEntry* klass = object->klass;
    // Messages carry the name of the object's own class, also when the member is inherited from a
    // superclass.
    std::string what = klass->info.name + "." + std::string(name);

    if (const BuiltinProperty* builtin = FindBuiltinProperty(klass, name)) {
        Outcome outcome;
        if (object->picture) {
            Result<Value> value = PictureProperty(*object, *builtin);
            if (!value) return Error{value.error()};
            outcome.value = std::move(*value);
        } else {
            // The key is the lower-cased declared name, so the spelling used by the caller does
            // not matter. Reading a property that was never set inserts a default Value and
            // returns it.
            outcome.value = object->properties[LowerCopy(builtin->name)];
        }
        return outcome;
    }
    const Type* type = nullptr;
    if (const PropertyInfo* property = FindProperty(klass, name, &type)) {
        Outcome outcome;
        if (property->kind == PropertyKind::Stored) {
            // For a stored property, param is a byte offset counted from the start of the instance
            // data, which itself begins kInstanceDataOffset bytes into the object's memory.
            uint8_t* at = object->memory.get() + kInstanceDataOffset + property->param;
            // Cleared first because a Boolean fills only one of the four bytes.
            uint32_t word = 0;
            std::memcpy(&word, at, static_cast<size_t>(StoredWidth(*type)));
            Result<Value> value = Decode(*this, word, *type, what);
            if (!value) return Error{value.error()};
            outcome.value = std::move(*value);
            return outcome;
        }
        if (!property->getter) return Fail(what + " has no getter (null); not called");
        uint32_t word = CallMember(what, property->getter, {Word(self)});
        Result<Value> value = Decode(*this, word, *type, what);
        if (!value) {
            (void)TakeException();
            return Error{value.error()};
        }
        outcome.value = std::move(*value);
        outcome.exception = TakeException();
        return outcome;
    }
    // obj.Name also calls a method that takes no arguments and has a result.
    std::vector<Candidate> candidates = Candidates(klass, name, false);
    std::vector<Value> none;
    // The first such method wins, starting from the nearest class. Its optional parameters, if
    // any, take their defaults, since Invoke gets an empty argument list.
    for (const Candidate& candidate : candidates)
        if (candidate.declaration->RequiredCount() == 0 && candidate.declaration->result)
            return Invoke(*this, self, candidate, none, what);
    return Fail(klass->info.name + " has no property named '" + std::string(name) + "'");
}

// Follows the lookup order of GetProperty but knows nothing of methods; Studio::Set sends those to
// Assign before coming here.
Result<Outcome> Studio::State::SetProperty(void* self, std::string_view name, const Value& value) {
    Result<ObjectState*> found = LiveObject(*this, self, name);
    if (!found) return Error{found.error()};
    ObjectState* object = *found;
    const ClassEntry* klass = object->klass;
    std::string what = klass->info.name + "." + std::string(name);

    if (const BuiltinProperty* builtin = FindBuiltinProperty(klass, name)) {
        // The type is checked before read-only, so a value of the wrong kind for a read-only
        // property is reported as a type mismatch.
        if (!Matches(*this, value, builtin->type))
            return Fail(what + " is " + builtin->type.name + ", not " + KindName(value.kind()));
        if (builtin->read_only) return Fail(what + " is read-only");
        if (object->picture) {
            Result<void> set = SetPictureAlpha(*object, value.AsBoolean());
            if (!set) return Error{set.error()};
            return Outcome{};
        }
        // Uses the same lower-cased key that GetProperty reads.
        object->properties[LowerCopy(builtin->name)] = value;
        return Outcome{};
    }
    const Type* type = nullptr;
    if (const PropertyInfo* property = FindProperty(klass, name, &type)) {
        if (!Matches(*this, value, *type)) return Fail(what + " is " + type->name + ", not " + KindName(value.kind()));
        if (property->kind == PropertyKind::ComputedReadOnly) return Fail(what + " is read-only");
        uint32_t word = EncodeFor(*this, value, *type);
        if (property->kind == PropertyKind::Stored) {
            uint8_t* at = object->memory.get() + kInstanceDataOffset + property->param;
            // Copies the first byte of the word for a Boolean, where Encode's 0 or 1 sits on a
            // little-endian machine, and the whole word otherwise.
            std::memcpy(at, &word, static_cast<size_t>(StoredWidth(*type)));
            return Outcome{};
        }
        CallMember(what, property->setter, {Word(self), word});
        Outcome outcome;
        outcome.exception = TakeException();
        return outcome;
    }
    return Fail(klass->info.name + " has no property named '" + std::string(name) + "'");
}

// Looks the name up from the object's actual class, picks the one fitting overload and invokes it.
// args is a mutable reference because byref results come back through it.
Result<Outcome> Studio::Call(const Object& self, std::string_view name, std::vector<Value>& args) {
    Result<ObjectState*> found = LiveObject(*state_, self.get(), name);
    if (!found) return Error{found.error()};
    const ClassEntry* klass = (*found)->klass;
    std::string what = klass->info.name + "." + std::string(name);
    std::vector<Candidate> candidates = Candidates(klass, name, false);
    if (candidates.empty()) return Fail(klass->info.name + " has no method named '" + std::string(name) + "'");
    Result<Candidate> chosen = Choose(*state_, candidates, args, what);
    if (!chosen) return Error{chosen.error()};
    return Invoke(*state_, self.get(), *chosen, args, what);
}

Result<Outcome> Studio::Call(const Object& self, std::string_view name, std::vector<Value>&& args) {
    // A named rvalue reference is an lvalue, so this picks the overload above and does not call
    // itself. Byref results end up in a vector the caller has given up.
    return Call(self, name, args);
}

Result<Outcome> Studio::CallShared(std::string_view class_name, std::string_view name, std::vector<Value>& args) {
    const ClassEntry* klass = state_->FindClassEntry(class_name);
    if (!klass) return Fail("no class named '" + std::string(class_name) + "'");
    std::string what = klass->info.name + "." + std::string(name);
    std::vector<Candidate> candidates = Candidates(klass, name, true);
    if (candidates.empty()) return Fail(klass->info.name + " has no shared method named '" + std::string(name) + "'");
    Result<Candidate> chosen = Choose(*state_, candidates, args, what);
    if (!chosen) return Error{chosen.error()};
    return Invoke(*state_, nullptr, *chosen, args, what);
}

Result<Outcome> Studio::CallShared(std::string_view class_name, std::string_view name, std::vector<Value>&& args) {
    return CallShared(class_name, name, args);
}

namespace {

// The candidate of that method record, checked against the arguments as Choose checks them.
Result<Candidate> Chosen(State& state, const ClassEntry* klass, const MethodInfo& method, bool shared,
                         const std::vector<Value>& args, const std::string& what) {
    for (const Candidate& candidate : Candidates(klass, method.declaration.name, shared)) {
        // Records are compared by address, not content. The caller has to pass the MethodInfo held
        // in the class's own list; a copy with equal fields is reported as not a member.
        if (candidate.method != &method) continue;
        const Declaration& declaration = *candidate.declaration;
        bool fits = args.size() >= declaration.RequiredCount() && args.size() <= declaration.parameters.size();
        for (size_t i = 0; i < args.size() && fits; ++i) fits = Matches(state, args[i], declaration.parameters[i].type);
        if (!fits) return Fail(what + " \"" + method.text + "\" does not take " + ArgumentKinds(args));
        return candidate;
    }
    return Fail(what + " \"" + method.text + "\" is not a member of " + klass->info.name);
}

}  // namespace

// Calls one particular overload, which also gets past the ambiguity that Choose would report when
// several fit the same arguments.
Result<Outcome> Studio::CallMethod(const Object& self, const MethodInfo& method, std::vector<Value>& args) {
    Result<ObjectState*> found = LiveObject(*state_, self.get(), method.declaration.name);
    if (!found) return Error{found.error()};
    const ClassEntry* klass = (*found)->klass;
    std::string what = klass->info.name + "." + method.declaration.name;
    Result<Candidate> chosen = Chosen(*state_, klass, method, false, args, what);
    if (!chosen) return Error{chosen.error()};
    return Invoke(*state_, self.get(), *chosen, args, what);
}

// Shared counterpart: the class is found by name, and Invoke receives a null self so no object
// word is passed.
Result<Outcome> Studio::CallSharedMethod(std::string_view class_name, const MethodInfo& method, std::vector<Value>& args) {
    const ClassEntry* klass = state_->FindClassEntry(class_name);
    if (!klass) return Fail("no class named '" + std::string(class_name) + "'");
    std::string what = klass->info.name + "." + method.declaration.name;
    Result<Candidate> chosen = Chosen(*state_, klass, method, true, args, what);
    if (!chosen) return Error{chosen.error()};
    return Invoke(*state_, nullptr, *chosen, args, what);
}

Result<Outcome> Studio::Get(const Object& self, std::string_view property) {
    return state_->GetProperty(self.get(), property);
}

Result<Outcome> Studio::Set(const Object& self, std::string_view property, Value value) {
    Result<ObjectState*> found = LiveObject(*state_, self.get(), property);
    if (!found) return Error{found.error()};
    const ClassEntry* klass = (*found)->klass;
    const Type* type = nullptr;
    // Falls to Assign only when no property has the name but a method does. A name that matches
    // nothing goes on to SetProperty, which words the error.
    if (!FindBuiltinProperty(klass, property) && !FindProperty(klass, property, &type) &&
        !Candidates(klass, property, false).empty())
        return Assign(self, property, std::move(value));
    return state_->SetProperty(self.get(), property, value);
}

Result<Outcome> Studio::Assign(const Object& self, std::string_view name, Value value) {
    Result<ObjectState*> found = LiveObject(*state_, self.get(), name);
    if (!found) return Error{found.error()};
    const ClassEntry* klass = (*found)->klass;
    std::string what = klass->info.name + "." + std::string(name);
    std::vector<Candidate> candidates = Candidates(klass, name, false);
    if (candidates.empty()) return Fail(klass->info.name + " has no method named '" + std::string(name) + "'");
    // The assignment function takes the value of the declared result's type.
    const Candidate* chosen = nullptr;
    for (const Candidate& candidate : candidates) {
        const Declaration& declaration = *candidate.declaration;
        // Assigning to obj.Name needs a method that obj.Name could call: no required arguments and
        // a result whose type takes the value. Unlike Choose, the first fit is taken, so the
        // nearest class wins and nothing is ambiguous.
        if (declaration.RequiredCount() == 0 && declaration.result && Matches(*state_, value, *declaration.result)) {
            chosen = &candidate;
            break;
        }
    }
    if (!chosen) return Fail(what + " cannot be assigned a " + std::string(KindName(value.kind())));
    if (!chosen->method->assign) return Fail(what + " cannot be assigned to: it has no assignment function");
    // The assignment function gets two words, the object and the new value, encoded for the type
    // of the method's result. Its return word is ignored; only an exception is passed on.
    state_->CallMember(what, chosen->method->assign,
                       {Word(self.get()), EncodeFor(*state_, value, *chosen->declaration->result)});
    Outcome outcome;
    outcome.exception = state_->TakeException();
    return outcome;
}

Result<Value> Studio::Constant(std::string_view class_name, std::string_view name) const {
    const ClassEntry* klass = state_->FindClassEntry(class_name);
    if (!klass) return Fail("no class named '" + std::string(class_name) + "'");
    // A constant in the class hides one of the same name in a superclass, since the search returns
    // at the first match.
    for (const ClassEntry* at = klass; at; at = at->superclass)
        for (const ConstantInfo& constant : at->info.constants) {
            if (!EqualNoCase(constant.declaration.name, name)) continue;
            const Literal& literal = constant.declaration.value;
            Value value;
            switch (literal.kind) {
            case Literal::Kind::Integer: value = Value::Integer(literal.integer); break;
            case Literal::Kind::Boolean: value = Value::Boolean(literal.boolean); break;
            // Each read creates a new string, and Adopt hands its reference to the returned Value,
            // so nothing here has to unlock it.
            case Literal::Kind::String: value = Value(String::Adopt(state_->NewString(literal.text, kEncodingUTF8))); break;
            case Literal::Kind::Nil: break;
            }
            return value;
        }
    return Fail(klass->info.name + " has no constant named '" + std::string(name) + "'");
}

}  // namespace studio
