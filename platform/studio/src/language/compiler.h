// The compiler: the checked tree to the compiled form of code.h, one function per method and
// one for the main program. It chooses every instruction by the operands' types, keeps
// variables in their registers, folds immediates into the instructions that take them, fuses
// comparisons into jumps, and gives Finally its code on every way out of a Try.
#pragma once

#include <memory>

#include "code.h"
#include "syntax.h"

namespace studio::language {

std::unique_ptr<Unit> Compile(const Syntax& syntax);

}  // namespace studio::language
