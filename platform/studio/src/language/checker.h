// The checker: between the parser and the compiler, as the host's compiler does it. It gives
// every expression its type and resolves every name, member and overload against the program
// and the library, before anything runs; whatever it refuses never starts. It goes through
// the whole file and reports every mistake it finds (up to kMaxMistakes), each at its place.
//
// What it decides is written into the tree: each Expr's type and meaning, conversions as
// Convert nodes, constants folded into literals, default arguments filled in (the host's
// members take their own), Dim … As New as a New expression, Select Case as conditions over a
// variable of its own, and each method's frame.
#pragma once

#include <vector>

#include "syntax.h"

namespace studio::language {

inline constexpr size_t kMaxMistakes = 20;

// Slot 0 of the main program's frame is Args, the program's arguments.
inline constexpr int kArgumentsSlot = 0;

// The mistakes (message and place only; the caller adds the file and the line), none when the
// program may run.
std::vector<Diagnostic> Check(Syntax& syntax, const Library& library);

}  // namespace studio::language
