// Objects of the program's classes: made, destroyed (their Destructor run as the last reference
// goes), reached late-bound, and what objects left in cycles hold given back when the run ends.
// Destructors and late-bound calls run methods from inside an instruction: a run of the loop of
// its own, its frames where no frame in course lies.
#include "instances.h"

#include <new>

#include "arrays.h"
#include "machine.h"
#include "numbers.h"
#include "text.h"

namespace studio::language {

namespace {

// Runs of methods from inside instructions, each inside the one before: each is a few frames
// of the host's own stack as well.
constexpr int kMostNested = 64;

}  // namespace

void DestroyInstance(InstanceData* instance) { instance->runtime->machine->Destroy(instance); }

InstanceData* Machine::NewInstance(const ClassRuntime& klass) {
    const ClassLayout& layout = *klass.layout;
    size_t count = layout.fields.size();
    void* memory = ::operator new(sizeof(InstanceData) + count * sizeof(Slot));
    auto* instance = new (memory) InstanceData(layout.klass, &klass);
    Slot* fields = instance->fields();
    for (size_t i = 0; i < count; ++i) fields[i] = layout.fields[i];
    for (uint16_t field : layout.managed) Retain(fields[field].managed);
    instance->next = living_;
    if (living_) living_->previous = instance;
    living_ = instance;
    try {
        for (const ClassLayout::Array& array : layout.arrays) {
            const Type& type = unit_.types[static_cast<size_t>(array.type)];
            std::vector<int32_t> extents;
            size_t total = 1;
            for (size_t d = 0; d < static_cast<size_t>(type.Dimensions()); ++d) {
                int32_t upper = d < array.bounds.size() ? std::max(-1, array.bounds[d]) : -1;
                extents.push_back(upper + 1);
                total *= static_cast<size_t>(upper + 1);
            }
            ArrayData* made = type.Dimensions() > 1 ? new MatrixData(type.Element(), extents) : new ArrayData(type.Element());
            fields[array.field].managed = made;
            Slot zero;
            zero.wide = 0;
            made->items.assign(total, zero);
        }
    } catch (...) {
        Release(instance);
        throw;
    }
    return instance;
}

void Machine::Destroy(InstanceData* instance) {
    // What an object holds is given back here, one object after another, so that a long chain
    // of objects holding the next never nests the host's stack.
    dying_.push_back(instance);
    if (freeing_) return;
    freeing_ = true;
    while (!dying_.empty()) {
        InstanceData* next = dying_.back();
        dying_.pop_back();
        if (next->runtime->destructor && !next->destroyed && !ending_) {
            if (destructor_level_ >= kDestructorLevels) {
                deferred_.push_back(next);  // once the Destructors running now are done
                continue;
            }
            next->destroyed = true;
            next->references = 1;  // held while its Destructor runs
            RunDestructor(next);
            if (--next->references != 0) continue;  // kept by what its Destructor did
        }
        Free(next);
    }
    freeing_ = false;
}

void Machine::Free(InstanceData* instance) {
    if (instance->previous) instance->previous->next = instance->next;
    else living_ = instance->next;
    if (instance->next) instance->next->previous = instance->previous;
    Slot* fields = instance->fields();
    for (uint16_t field : instance->runtime->layout->managed) Release(fields[field].managed);
    instance->~InstanceData();
    ::operator delete(instance);
}

void Machine::RunDestructor(InstanceData* instance) {
    const Threaded& destructor = *instance->runtime->destructor;
    // Objects destroyed inside the Destructor are destroyed there and then, as they are
    // everywhere else.
    std::vector<InstanceData*> dying = std::move(dying_);
    dying_.clear();
    freeing_ = false;
    Slot* region = destructor_stack_ + static_cast<size_t>(destructor_level_) * kDestructorSlots;
    ++destructor_level_;
    Slot me;
    me.wide = 0;
    me.managed = instance;
    try {
        (void)Invoke(destructor, region + 2, region + kDestructorSlots, &me, 1);
    } catch (const ProgramException& raised) {
        std::string message = "uncaught exception in " + destructor.source->name;
        if (Result<HostException> described = runtime_.host().DescribeException(raised.exception)) {
            message = "uncaught " + described->class_name + " in " + destructor.source->name;
            if (described->message && !described->message->empty()) message += ": " + *described->message;
        }
        runtime_.Defer(ProgramError{raised.at, std::move(message)});
    } catch (const ProgramError& failure) {
        runtime_.Defer(failure);
    } catch (const std::bad_alloc&) {
        runtime_.Defer(ProgramError{{}, "stopped: out of memory in " + destructor.source->name});
    }
    --destructor_level_;
    dying_ = std::move(dying);
    freeing_ = true;
    dying_.insert(dying_.end(), deferred_.begin(), deferred_.end());
    deferred_.clear();
}

void Machine::ReleaseLeaked() {
    // Every frame is gone: the objects still living hold each other in cycles. The host
    // never destroys them; here what they hold is given back, and no Destructor runs.
    std::vector<InstanceData*> left;
    for (InstanceData* instance = living_; instance; instance = instance->next) {
        Retain(instance);
        instance->destroyed = true;
        left.push_back(instance);
    }
    ending_ = true;
    for (InstanceData* instance : left) {
        Slot* fields = instance->fields();
        for (uint16_t field : instance->runtime->layout->managed) {
            Managed* held = fields[field].managed;
            fields[field].managed = nullptr;
            Release(held);
        }
    }
    for (InstanceData* instance : left) Release(instance);
}

Slot Machine::Invoke(const Threaded& callee, Slot* base, Slot* end, const Slot* arguments, size_t count) {
    Position at = callee.source->places.empty() ? Position{} : callee.source->places[0];
    // Until the callee runs, the references it was handed are given back on the way out.
    auto give_back = [&] {
        for (uint16_t n = 0; n < callee.managed_count; ++n)
            if (callee.managed[n] < count) Release(arguments[callee.managed[n]].managed);
    };
    auto refuse = [&](std::string message) {
        give_back();
        runtime_.Fail(at, std::move(message));
    };
    // A call of a method counts as a step, as every call does.
    try {
        runtime_.Charge(1, at);
    } catch (...) {
        give_back();
        throw;
    }
    if (nested_ >= kMostNested)
        refuse("stopped: late-bound calls and Destructors were nested more than " + std::to_string(kMostNested) + " deep");
    if (depth_ >= static_cast<size_t>(std::max(0, runtime_.options().depth_limit)))
        refuse("stopped: methods were nested more than " + std::to_string(runtime_.options().depth_limit) +
               " calls deep (a recursion that does not end?); --max-depth raises the limit");
    if (base + callee.frame_size > end) refuse("stopped: methods were nested deeper than the stack holds");
    Slot returned;
    returned.wide = 0;
    Link* link = LinkOf(base);
    link->function = &halt_;
    link->resume = halt_.code.data() + 1;
    link->base = &returned;
    link->result = 0;
    for (size_t n = 0; n < count; ++n) base[n] = arguments[n];
    for (uint16_t n = 0; n < callee.cleared_count; ++n) base[callee.cleared[n]].managed = nullptr;
    const Threaded* saved_function = function_;
    const Step* saved_pc = pc_;
    Slot* saved_base = base_;
    size_t saved_depth = depth_, saved_floor = floor_;
    Slot* saved_end = stack_end_;
    auto restore = [&] {
        function_ = saved_function;
        pc_ = saved_pc;
        base_ = saved_base;
        depth_ = saved_depth;
        floor_ = saved_floor;
        stack_end_ = saved_end;
        --nested_;
    };
    ++nested_;
    floor_ = depth_;
    ++depth_;
    function_ = &callee;
    pc_ = callee.code.data();
    base_ = base;
    stack_end_ = end;
    try {
        Drive();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return returned;
}

namespace {

// The type a late-bound value holds now.
Type HeldType(const Slot& value, const Type& type) {
    if (!type.Is(Kind::Dynamic)) return type;
    if (!value.managed) return Type::Of(Kind::Nil);
    const auto& dynamic = *static_cast<const DynamicData*>(value.managed);
    Type held = dynamic.type;
    if (held.IsObject() && dynamic.value.managed) held.klass = static_cast<const ObjectData*>(dynamic.value.managed)->klass;
    return held;
}

bool Fits(const Slot& value, const Type& from, const Type& to) {
    Type held = HeldType(value, from);
    if (held == to || (held.IsNumber() && to.IsNumber())) return true;
    if (held.kind == Kind::Nil) return to.IsManaged() && !to.Is(Kind::String);
    if (held.IsObject() && to.IsObject()) {
        const Managed* object = from.Is(Kind::Dynamic) ? static_cast<const DynamicData*>(value.managed)->value.managed : value.managed;
        return !to.klass || !object || (held.klass && held.klass->IsA(to.klass));
    }
    return false;
}

}  // namespace

// The members of an object of the program's classes, found by name when the call runs: its
// public properties read and written, its public methods called, by the object's own class.
void Machine::LateInstance(Slot* registers, const CallSite& site, InstanceData& object) {
    const ClassType& klass = *object.klass;
    const Member* member = klass.Find(site.name, false);
    std::string what = klass.name + "." + site.name;
    if (!member) runtime_.Raise("RuntimeException", klass.name + " has no member named '" + site.name + "'", site.at);
    if (member->access != Access::Public) runtime_.Raise("RuntimeException", what + " is not public", site.at);
    auto give = [&](Managed* dynamic) {
        if (site.result == kNoRegister) Release(dynamic);
        else Assign(registers[site.result], dynamic);
    };
    // A value as the type: one reference of its own when it counts them.
    auto argument = [&](size_t n, const Type& to) {
        const Slot& given = registers[site.args[n]];
        if (site.types[n].Is(Kind::Dynamic)) return runtime_.FromDynamic(given.managed, to, site.at);
        if (site.types[n].IsNumber() && to.IsNumber()) return ConvertNumber(given, site.types[n].kind, to.kind);
        Slot value = given;
        if (to.IsManaged()) Retain(value.managed);
        return value;
    };
    if (member->kind == MemberKind::Property && site.args.size() == (site.late == CallSite::Late::Set ? 1u : 0u)) {
        Slot& field = object.fields()[member->slot];
        if (site.late != CallSite::Late::Set) return give(runtime_.ToDynamic(field, member->type));
        if (!Fits(registers[site.args[0]], site.types[0], member->type))
            runtime_.Raise("RuntimeException", "type mismatch: " + what + " is " + Described(member->type), site.at);
        Slot value = argument(0, member->type);
        if (member->type.IsManaged()) Assign(field, value.managed);
        else field = value;
        return;
    }
    if (member->kind == MemberKind::Method && site.late != CallSite::Late::Set) {
        for (const Overload& overload : member->overloads) {
            const Signature& signature = overload.signature;
            if (signature.params.size() != site.args.size() || signature.param_array) continue;
            bool fits = true;
            for (size_t n = 0; n < site.args.size() && fits; ++n)
                fits = !signature.params[n].by_ref && Fits(registers[site.args[n]], site.types[n], signature.params[n].type);
            if (!fits) continue;
            std::vector<Slot> arguments(1);
            arguments[0].wide = 0;
            arguments[0].managed = &object;  // the caller's register keeps it
            for (size_t n = 0; n < site.args.size(); ++n) arguments.push_back(argument(n, signature.params[n].type));
            const Threaded& callee = overload.entry >= 0 ? *object.runtime->entries[static_cast<size_t>(overload.entry)]
                                                         : functions_[static_cast<size_t>(overload.function + 1)];
            Slot result = Invoke(callee, base_ + function_->frame_size + 2, stack_end_, arguments.data(), arguments.size());
            if (signature.result.kind == Kind::Void) {
                if (site.result != kNoRegister) Assign(registers[site.result], nullptr);
                return;
            }
            give(runtime_.ToDynamic(result, signature.result));
            if (signature.result.IsManaged()) Release(result.managed);
            return;
        }
        runtime_.Raise("RuntimeException", what + " takes no such arguments", site.at);
    }
    runtime_.Raise("RuntimeException", what + " cannot be reached that way", site.at);
}

}  // namespace studio::language
