// The numbers of the language: Integer, the sized integers and Double, how each becomes
// another and how each is written. The checker folds constants with these, and the run
// converts late-bound values with the same code, so both agree.
#pragma once

#include <cstdint>
#include <string>

#include "types.h"
#include "values.h"

namespace studio::language {

// The kind two integers are computed in: 8- and 16-bit values as Integers, otherwise the
// smallest of Integer, UInt32, Int64 and UInt64 that holds both (UInt64 where none does).
Kind CommonInteger(Kind a, Kind b);

// Whether every value of `from` is one of `to`.
bool HoldsAll(Kind to, Kind from);

// Whether the whole number (its magnitude and sign) is a value of the integer kind.
bool Fits(Kind kind, bool negative, uint64_t magnitude);

// A slot of one number kind as another: integers wrap to the bits of a narrower kind, a
// Double is cut to its whole part and held within the integer kind's range (NaN as 0), and
// integers become the nearest Double.
Slot ConvertNumber(const Slot& value, Kind from, Kind to);

// A number as Str writes it: integers in full, Doubles with up to seven significant digits.
std::string FormatNumber(const Slot& value, Kind kind);

// The value of an integer slot as 64 bits: sign-extended for the signed kinds.
int64_t WideOf(const Slot& value, Kind kind);

}  // namespace studio::language
