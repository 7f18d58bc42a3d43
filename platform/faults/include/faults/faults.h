// One fault switch for the whole stand-in platform: a countdown that makes the Nth fallible
// call from now fail, whichever layer makes it. Every layer asks FallibleCall before a call
// that can fail for want of resources and, when told to, fails the way it really would: the
// engine with nil or memFullErr, the host with nil, Win32 with null or 0, GDI+ with a status.
//
// It is a shared library of its own because the layers live in different files of one process
// (the engine is loaded by the client at first use, the Win32 layer is a shared library, the
// studio is linked into the test program): each links this one, so all see one countdown.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(WQZ_FAULTS_BUILD)
#define WQZ_FAULTS_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define WQZ_FAULTS_EXPORT __declspec(dllimport)
#else
#define WQZ_FAULTS_EXPORT __attribute__((visibility("default")))
#endif

namespace faults {

// Bits, so that a countdown can watch some layers only.
enum class Layer : uint32_t { Engine = 1, Host = 2, Win32 = 4, GdiPlus = 8 };
inline constexpr uint32_t kAllLayers = 0xF;
inline constexpr int kLayerCount = 4;

enum class Mode : uint8_t {
    Once,        // only the nth call fails
    Persistent,  // the nth and every later watched call fail
};

struct Counts {
    int64_t calls[kLayerCount];  // fallible calls per layer (index: bit number), watched or not
    int64_t watched;             // calls of the watched layers
    int64_t failed;              // calls that were made to fail
    uint32_t first_failed;       // the layer of the first of them; 0 when none failed
};

// Every call of the watched layers, or one kind of call of one layer.
inline constexpr int32_t kEveryCall = -1;

// Counts one fallible call of `layer`; `call` tells its kind within the layer (each layer
// numbers its own). True when this one is to fail.
WQZ_FAULTS_EXPORT bool FallibleCall(Layer layer, uint32_t call = 0);

// The nth watched call from now fails (1: the next one). nth 0 or less disarms; either way the
// counts start again from zero. With `call` given, only calls of that kind are watched.
WQZ_FAULTS_EXPORT void Arm(int64_t nth, uint32_t layers = kAllLayers, Mode mode = Mode::Once,
                           int32_t call = kEveryCall);
// A view for one layer's own hook: the call after `successes` more successful ones of that
// kind (or of any kind, with kEveryCall) fails once; negative disarms.
WQZ_FAULTS_EXPORT void FailAfter(Layer layer, int64_t successes, int32_t call = kEveryCall);
// Nothing fails until the next Arm; the counts go on.
WQZ_FAULTS_EXPORT void Disarm();
WQZ_FAULTS_EXPORT bool Armed();

WQZ_FAULTS_EXPORT Counts GetCounts();

// Arms for the life of a scope and disarms at its end, so a failed assertion cannot leave
// later tests failing.
class ScopedFault {
public:
    ScopedFault(int64_t nth, uint32_t layers = kAllLayers, Mode mode = Mode::Once, int32_t call = kEveryCall) {
        Arm(nth, layers, mode, call);
    }
    ~ScopedFault() { Disarm(); }
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;
};

}  // namespace faults
