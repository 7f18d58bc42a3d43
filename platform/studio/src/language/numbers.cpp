/*
 * Converts the language's integers and Doubles into one another, compares their ranges and writes
 * them as text. RangeOf gives a kind's width and sign, and the limits follow from it. A conversion
 * between two integer kinds goes from the slot to 64 bits through BitsOf and back through
 * FromBits, which keeps a 64-bit value in the slot's wide field and a narrower one in its 32-bit
 * field. Nothing here holds state, so the functions may be called in any order.
 */
#include "numbers.h"

#include <cmath>

namespace studio::language {

IntegerRange RangeOf(Kind kind) {
    switch (kind) {
    case Kind::Int8: return {8, true};
    case Kind::Int16: return {16, true};
    case Kind::Int64: return {64, true};
    case Kind::UInt8: return {8, false};
    case Kind::UInt16: return {16, false};
    case Kind::UInt32: return {32, false};
    case Kind::UInt64: return {64, false};
    // Any kind not listed, Double included, comes back as a signed 32-bit integer, so a caller
    // that may be given a Double must test for it first, as HoldsAll does.
    default: return {32, true};
    }
}

namespace {

// The kind's largest value, and the magnitude of its smallest.
uint64_t Largest(IntegerRange range) {
    // A shift by 64 is undefined in C++, so UInt64 takes its limit from UINT64_MAX; Int8 gives (1
    // << 7) - 1 = 127.
    return range.is_signed ? (uint64_t{1} << (range.bits - 1)) - 1 : range.bits == 64 ? UINT64_MAX : (uint64_t{1} << range.bits) - 1;
}
uint64_t SmallestMagnitude(IntegerRange range) { return range.is_signed ? uint64_t{1} << (range.bits - 1) : 0; }

// The slot of an integer kind holding these 64 bits, cut to the kind's width.
Slot FromBits(uint64_t bits, Kind kind) {
    IntegerRange range = RangeOf(kind);
    Slot out;
    out.wide = 0;
    if (range.bits == 64) {
        out.wide = static_cast<int64_t>(bits);
        return out;
    }
    int shift = 64 - range.bits;
    // Moving the value to the top and back drops the upper bits and, for signed kinds, spreads the
    // sign: 200 as Int8 is shifted by 56 each way and comes back as -56.
    uint64_t cut = bits << shift;
    int64_t value = range.is_signed ? static_cast<int64_t>(cut) >> shift : static_cast<int64_t>(cut >> shift);
    out.integer = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    return out;
}

uint64_t BitsOf(const Slot& value, Kind kind) {
    IntegerRange range = RangeOf(kind);
    if (range.bits == 64) return static_cast<uint64_t>(value.wide);
    // A UInt32 above 2147483647 sits in the slot as a negative int32, and widening that directly
    // would fill the upper half with ones.
    if (kind == Kind::UInt32) return static_cast<uint32_t>(value.integer);
    return static_cast<uint64_t>(static_cast<int64_t>(value.integer));
}

}  // namespace

int64_t WideOf(const Slot& value, Kind kind) { return static_cast<int64_t>(BitsOf(value, kind)); }

Kind CommonInteger(Kind a, Kind b) {
    auto promoted = [](Kind kind) { return RangeOf(kind).bits < 32 ? Kind::Integer : kind; };
    a = promoted(a);
    b = promoted(b);
    if (a == b) return a;
    if (a == Kind::UInt64 || b == Kind::UInt64) return Kind::UInt64;
    return Kind::Int64;  // Int64 with anything of 32 bits, and Integer with UInt32
}

bool HoldsAll(Kind to, Kind from) {
    if (to == from) return true;
    if (to == Kind::Double) return RangeOf(from).bits <= 32;
    if (from == Kind::Double) return false;
    IntegerRange a = RangeOf(from), b = RangeOf(to);
    if (a.is_signed && !b.is_signed) return false;
    return Largest(a) <= Largest(b) && SmallestMagnitude(a) <= SmallestMagnitude(b);
}

bool Fits(Kind kind, bool negative, uint64_t magnitude) {
    IntegerRange range = RangeOf(kind);
    return negative ? magnitude <= SmallestMagnitude(range) : magnitude <= Largest(range);
}

Slot ConvertNumber(const Slot& value, Kind from, Kind to) {
    if (from == to) return value;
    Slot out;
    out.wide = 0;
    if (to == Kind::Double) {
        uint64_t bits = BitsOf(value, from);
        out.number = RangeOf(from).is_signed ? static_cast<double>(static_cast<int64_t>(bits)) : static_cast<double>(bits);
        return out;
    }
    if (from != Kind::Double) return FromBits(BitsOf(value, from), to);
    double number = value.number;
    if (std::isnan(number)) return out;
    IntegerRange range = RangeOf(to);
    number = std::trunc(number);
    // Beyond the range: its end. The ends of 64 bits are not Doubles, so the tests are >=.
    if (number >= static_cast<double>(Largest(range))) return FromBits(Largest(range), to);
    // For an unsigned kind the smallest magnitude is 0, so -3.7 is cut to -3 and ends here as 0.
    if (number <= -static_cast<double>(SmallestMagnitude(range))) return FromBits(0 - SmallestMagnitude(range), to);
    uint64_t bits = number < 0 ? 0 - static_cast<uint64_t>(-number) : static_cast<uint64_t>(number);
    return FromBits(bits, to);
}

std::string FormatNumber(const Slot& value, Kind kind) {
    if (kind == Kind::Double) return FormatDouble(value.number);
    if (RangeOf(kind).is_signed) return std::to_string(WideOf(value, kind));
    return std::to_string(BitsOf(value, kind));
}

}  // namespace studio::language
