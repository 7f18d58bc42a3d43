// Objects of the program's classes. Each is counted as every managed value is, holds its
// fields after its record, and has its class's table of methods at hand for the calls that
// the class's subclasses may answer differently. The run keeps every living object in a list:
// objects that hold each other in a cycle are never destroyed while the program runs (as in
// the host, their Destructors never run), and when it ends, what they hold is given back.
#pragma once

#include "values.h"

namespace studio::language {

struct ClassRuntime;  // the run's side of a class: its methods, its layout (machine.h)

struct alignas(8) InstanceData : ObjectData {
    InstanceData(const ClassType* klass_, const ClassRuntime* runtime_) : ObjectData(Kind::Instance, klass_), runtime(runtime_) {}
    Slot* fields() { return reinterpret_cast<Slot*>(this + 1); }

    const ClassRuntime* runtime;
    InstanceData* previous = nullptr;  // the list of the living
    InstanceData* next = nullptr;
    bool destroyed = false;  // its Destructor ran, or never will
};
static_assert(sizeof(InstanceData) % alignof(Slot) == 0);

// The last reference to the object went: the run runs its Destructor and gives back what it holds.
void DestroyInstance(InstanceData* instance);

}  // namespace studio::language
