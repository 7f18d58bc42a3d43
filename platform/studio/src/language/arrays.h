// What the language does to arrays beyond their elements: arrays of several dimensions,
// Redim, Sort, IndexOf and Pop, and Ubound of any dimension.
#pragma once

#include <cstdint>

#include "runtime.h"

namespace studio::language {

// Arrays larger than this are refused with OutOfMemoryException instead of exhausting memory.
inline constexpr int64_t kMaxArrayElements = 1 << 24;

// The upper bound of the array along a dimension (from 1); OutOfBoundsException for a
// dimension it lacks.
int32_t UpperBound(const Call& call, const ArrayData& array, int32_t dimension);

// New array of several dimensions: the arguments are its upper bounds, the result's type its
// elements'.
void NewMatrix(Call& call);
// Redim: the array is the call's object, the arguments its new upper bounds.
void ArrayRedim(Call& call);
void ArraySort(Call& call);
void ArrayIndexOf(Call& call);
void ArrayPop(Call& call);

}  // namespace studio::language
