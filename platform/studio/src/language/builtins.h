// The language's built-in functions, in one table: the binder checks calls against it and
// the interpreter calls through it.
#pragma once

#include <span>
#include <string_view>

#include "runtime.h"

namespace studio::language {

struct Builtin {
    const char* name;
    int min_arguments;
    int max_arguments;
    Value (*call)(Runtime& runtime, Arguments& arguments);
};

std::span<const Builtin> Builtins();
// The index of the function in Builtins(), or -1.
int FindBuiltin(std::string_view name);

}  // namespace studio::language
