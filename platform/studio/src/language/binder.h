// Names and types resolved before a program runs: every name to a variable, method, built-in
// function or class, every variable to a slot of its frame, and the mistakes that need no
// running to be found (unknown names and types, wrong argument counts, Exit outside a loop).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "syntax.h"

namespace studio::language {

// The class of that name as the host spells it, or empty when there is none.
using ClassLookup = std::function<std::string(std::string_view name)>;

// Slot 0 of the main program's frame is Args, the program's arguments.
inline constexpr int kArgumentsSlot = 0;

std::optional<Diagnostic> Bind(Syntax& syntax, const ClassLookup& classes);

}  // namespace studio::language
