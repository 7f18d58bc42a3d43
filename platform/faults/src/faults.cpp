/*
 * Decides which fallible call fails, from one switch that Arm sets and FallibleCall counts down. A
 * call is first counted for its layer, then filtered by layer and kind, and only a call that
 * passes moves the countdown.
 */
#include "faults/faults.h"

#include <bit>

namespace faults {
namespace {

struct Switch {
    int64_t countdown = 0;  // watched calls until the one that fails; 0: disarmed
    bool failing = false;   // persistent mode, past the nth call
    uint32_t layers = kAllLayers;
    int32_t call = kEveryCall;
    Mode mode = Mode::Once;
    Counts counts{};
};

Switch& TheSwitch() {
    static Switch instance;
    return instance;
}

}  // namespace

bool FallibleCall(Layer layer, uint32_t call) {
    Switch& s = TheSwitch();
    const auto bit = static_cast<uint32_t>(layer);
    // A layer is a single bit and its position is the index: Win32 is 4, so index 2.
    const int index = std::countr_zero(bit);
    if (index < kLayerCount) ++s.counts.calls[index];
    if (!(s.layers & bit) || (s.call != kEveryCall && static_cast<uint32_t>(s.call) != call)) return false;
    ++s.counts.watched;
    bool fails = s.failing;
    // After Arm(3) two watched calls pass and the third brings the countdown to 0 and fails. Once
    // mode is then disarmed; Persistent mode sets failing, which fails later watched calls without
    // the countdown.
    if (!fails && s.countdown > 0 && --s.countdown == 0) {
        fails = true;
        s.failing = s.mode == Mode::Persistent;
    }
    if (fails && s.counts.failed++ == 0) s.counts.first_failed = bit;
    return fails;
}

void Arm(int64_t nth, uint32_t layers, Mode mode, int32_t call) {
    Switch& s = TheSwitch();
    s.countdown = nth > 0 ? nth : 0;
    s.failing = false;
    s.layers = layers;
    s.call = call;
    s.mode = mode;
    s.counts = Counts{};
}

void FailAfter(Layer layer, int64_t successes, int32_t call) {
    if (successes < 0)
        Disarm();
    else
        Arm(successes + 1, static_cast<uint32_t>(layer), Mode::Once, call);
}

void Disarm() {
    Switch& s = TheSwitch();
    s.countdown = 0;
    s.failing = false;
}

bool Armed() {
    const Switch& s = TheSwitch();
    return s.countdown > 0 || s.failing;
}

Counts GetCounts() { return TheSwitch().counts; }

}  // namespace faults
