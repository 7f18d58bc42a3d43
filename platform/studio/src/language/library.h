// What the library's classes and built-ins share: the state a run keeps for them, text
// encodings as objects, and the generator behind Rnd and Random.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "runtime.h"

namespace studio::language {

// A generator whose numbers are the same on every platform for one seed: the Mersenne twister's
// words are fixed by the standard, and they become numbers here, not through a library's
// distributions.
class Generator {
public:
    explicit Generator(uint32_t seed) { Seed(seed); }
    void Seed(uint32_t seed) {
        seed_ = seed;
        engine_.seed(seed);
    }
    uint32_t seed() const { return seed_; }
    // [0, 1), in steps of 2^-53.
    double Number() {
        const uint64_t high = engine_() >> 5, low = engine_() >> 6;
        return static_cast<double>(high << 26 | low) / 9007199254740992.0;
    }
    // low to high, both included; high >= low.
    int32_t InRange(int32_t low, int32_t high) {
        const double span = static_cast<double>(int64_t{high} - low + 1);
        return static_cast<int32_t>(low + static_cast<int64_t>(Number() * span));
    }

private:
    std::mt19937 engine_;
    uint32_t seed_ = 0;
};

// A seed from the clock and the system, for generators the program does not seed.
uint32_t FreshSeed();

struct LibraryState {
    LibraryState() : rnd(FreshSeed()) {}
    ~LibraryState();
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;

    Generator rnd;
    std::map<uint32_t, Managed*> encodings;  // one TextEncoding object each, one reference held
};

// The TextEncoding object of an encoding (one more reference), the same one every time in a
// run, so that two of them compare equal with =.
Managed* EncodingObject(Runtime& runtime, uint32_t encoding);
// The encoding of a TextEncoding object; kEncodingNone for Nil.
uint32_t EncodingOf(const Managed* encoding);

// The end of a line as the platform writes text files.
const char* PlatformEndOfLine();

}  // namespace studio::language
