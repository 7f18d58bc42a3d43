/*
 * Carries out the language's array operations on a flat vector of slots. Upper bounds given in a
 * call become element counts, which are checked against the limit and charged to the runtime
 * before any storage changes. Arrays of several dimensions keep their elements in one run with the
 * last index moving fastest, and the counts per dimension beside them. Managed elements hold
 * references, so an element that leaves an array is either released or handed to the result.
 * Sorting and searching share one comparison.
 */
#include "arrays.h"

#include <algorithm>

#include "numbers.h"
#include "text.h"

namespace studio::language {

namespace {

// The cast is unchecked, so this holds only for calls whose object is an array.
ArrayData& ArrayOf(const Call& call) { return *static_cast<ArrayData*>(call.Self()); }

// The elements along each dimension for the upper bounds given as the call's arguments, from
// the first; OutOfBoundsException or OutOfMemoryException when they cannot be had.
std::vector<int32_t> Extents(const Call& call) {
    std::vector<int32_t> extents;
    int64_t total = 1;
    for (size_t i = 0; i < call.size(); ++i) {
        int32_t upper = call.Integer(i);
        // A bound of -1 is accepted and gives a dimension without elements; a bound of 4 gives
        // five, at indexes 0 to 4.
        if (upper < -1) call.RaiseAt(i, "OutOfBoundsException", "an array's upper bound cannot be " + std::to_string(upper));
        extents.push_back(upper + 1);
        // Testing after each factor keeps the product in range: it is at most 2^24 before the step
        // and the factor at most 2^31, so 64 bits suffice.
        total *= upper + int64_t{1};
        if (total > kMaxArrayElements)
            call.Raise("OutOfMemoryException", "an array of more than " + std::to_string(kMaxArrayElements) + " elements is too large");
    }
    call.runtime.Charge(static_cast<uint64_t>(total), call.site.at);
    return extents;
}

size_t Count(const std::vector<int32_t>& extents) {
    size_t count = 1;
    for (int32_t extent : extents) count *= static_cast<size_t>(extent);
    return count;
}

// The order of two elements of a kind that sorts.
int Order(const Slot& a, const Slot& b, const Type& type) {
    if (type.Is(Kind::String)) return CompareText(ViewOf(a.managed).bytes, ViewOf(b.managed).bytes);
    if (type.Is(Kind::Double)) return a.number < b.number ? -1 : b.number < a.number ? 1 : 0;
    if (RangeOf(type.kind).is_signed) {
        int64_t x = WideOf(a, type.kind), y = WideOf(b, type.kind);
        return x < y ? -1 : y < x ? 1 : 0;
    }
    // Unsigned kinds are compared as uint64_t, because a value with the top bit set would look
    // negative and sort first in a signed comparison.
    auto x = static_cast<uint64_t>(WideOf(a, type.kind)), y = static_cast<uint64_t>(WideOf(b, type.kind));
    return x < y ? -1 : y < x ? 1 : 0;
}

// Whether two elements are equal as '=' finds them: text without regard to case, numbers by
// value, everything else (objects, arrays, Ptrs, Booleans) by what the slot holds.
bool Same(const Slot& a, const Slot& b, const Type& type) {
    if (type.Is(Kind::String) || type.IsNumber()) return Order(a, b, type) == 0;
    // Any non-zero integer counts as True, so the two slots need not hold the same number.
    if (type.Is(Kind::Boolean)) return (a.integer != 0) == (b.integer != 0);
    if (type.IsManaged()) return a.managed == b.managed;
    return a.wide == b.wide;
}

}  // namespace

int32_t UpperBound(const Call& call, const ArrayData& array, int32_t dimension) {
    // A plain array has one dimension and its item count is its extent. For a matrix with extents
    // 4 and 3, dimension 2 gives 2.
    const auto* matrix = dynamic_cast<const MatrixData*>(&array);
    size_t dimensions = matrix ? matrix->extents.size() : 1;
    if (dimension < 1 || static_cast<size_t>(dimension) > dimensions)
        call.Raise("OutOfBoundsException", "the array has " + std::to_string(dimensions) + " dimension" + (dimensions == 1 ? "" : "s") +
                                               ", not a dimension " + std::to_string(dimension));
    if (!matrix) return static_cast<int32_t>(array.items.size()) - 1;
    return matrix->extents[static_cast<size_t>(dimension - 1)] - 1;
}

void NewMatrix(Call& call) {
    std::vector<int32_t> extents = Extents(call);
    // Created after Extents has accepted the bounds, so a refused size leaves no matrix behind.
    auto* matrix = new MatrixData(call.site.result_type.Element(), extents);
    Slot zero;
    zero.wide = 0;
    matrix->items.assign(Count(extents), zero);
    call.ReturnManaged(matrix);
}

void ArrayRedim(Call& call) {
    ArrayData& array = ArrayOf(call);
    std::vector<int32_t> extents = Extents(call);
    Slot zero;
    zero.wide = 0;
    auto* matrix = dynamic_cast<MatrixData*>(&array);
    if (!matrix) {
        // The elements up to the new bound are kept, the rest given back.
        size_t count = static_cast<size_t>(extents[0]);
        if (array.managed)
            for (size_t i = count; i < array.items.size(); ++i) Release(array.items[i].managed);
        array.items.resize(count, zero);
        return;
    }
    // Each element stays at its indexes where they are still inside the array.
    std::vector<Slot> items(Count(extents), zero);
    std::vector<int32_t> at(extents.size(), 0);
    for (size_t n = 0; n < matrix->items.size(); ++n) {
        // Splits the flat index into one index per dimension, last dimension first, then joins
        // them with the new extents. Going from 2 by 3 to 3 by 2, element 4 splits into (1, 1) and
        // moves to 1 * 2 + 1 = 3; element 5 is (1, 2), outside the new second dimension, and is
        // dropped.
        size_t old_index = n, new_index = 0;
        bool inside = true;
        for (size_t d = extents.size(); d-- > 0;) {
            at[d] = static_cast<int32_t>(old_index % static_cast<size_t>(matrix->extents[d]));
            old_index /= static_cast<size_t>(matrix->extents[d]);
        }
        for (size_t d = 0; d < extents.size(); ++d) {
            inside = inside && at[d] < extents[d];
            new_index = new_index * static_cast<size_t>(extents[d]) + static_cast<size_t>(at[d]);
        }
        // A kept element takes its reference along, so no count changes; a dropped managed element
        // gives its reference back.
        if (inside) items[new_index] = matrix->items[n];
        else if (array.managed) Release(matrix->items[n].managed);
    }
    matrix->items = std::move(items);
    matrix->extents = std::move(extents);
}

void ArraySort(Call& call) {
    ArrayData& array = ArrayOf(call);
    call.runtime.Charge(array.items.size(), call.site.at);
    const Type type = array.element;
    // The stable sort leaves elements that compare equal in their earlier order, such as texts
    // that differ only in case.
    std::stable_sort(array.items.begin(), array.items.end(), [&](const Slot& a, const Slot& b) { return Order(a, b, type) < 0; });
}

void ArrayIndexOf(Call& call) {
    const ArrayData& array = ArrayOf(call);
    // A negative start searches from the first element; a start past the end skips the loop and
    // gives -1.
    int32_t start = call.size() > 1 ? std::max(0, call.Integer(1)) : 0;
    for (size_t i = static_cast<size_t>(start); i < array.items.size(); ++i) {
        if (Same(array.items[i], call.Arg(0), array.element)) {
            call.runtime.Charge(i - static_cast<size_t>(start), call.site.at);
            return call.ReturnInteger(static_cast<int32_t>(i));
        }
    }
    call.runtime.Charge(array.items.size(), call.site.at);
    call.ReturnInteger(-1);
}

void ArrayPop(Call& call) {
    ArrayData& array = ArrayOf(call);
    if (array.items.empty()) call.Raise("OutOfBoundsException", "Pop of an empty array");
    Slot last = array.items.back();
    array.items.pop_back();
    // The array's reference goes to the result.
    if (array.managed) call.ReturnManaged(last.managed);
    else call.ReturnSlot(last);
}

}  // namespace studio::language
