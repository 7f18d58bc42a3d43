// Reaches the engine's test interface in the same QuickTime.qts the client loaded, and a
// fixture that checks every test gives back all it took.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "qtml/QTMLEngineTest.h"
#include "qtml/QuickTime.h"

namespace qtml_test {

struct EngineAccess {
    QTMLEngineGetCountersProc get_counters = nullptr;
    QTMLEngineResetProc reset = nullptr;
    QTMLEngineFailAllocationAfterProc fail_after = nullptr;
    QTMLEngineReferenceCopyBitsProc reference_copy = nullptr;
    QTMLEngineSelectKernelsProc select_kernels = nullptr;
};

// Loads the engine through the client first, then finds the test interface; fails the test
// when either cannot be had.
const EngineAccess& Engine();
QTMLEngineCounters Counters();

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

inline Rect MakeRect(int top, int left, int bottom, int right) {
    return Rect{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
                static_cast<int16_t>(right)};
}

// A world of the format with its port rectangle at (top, left); fails the test when none is made.
GWorldPtr MakeWorld(OSType format, int width, int height, int top = 0, int left = 0);

inline uint8_t* Base(GWorldPtr world) { return reinterpret_cast<uint8_t*>(GetPixBaseAddr(GetGWorldPixMap(world))); }
inline int32_t Stride(GWorldPtr world) { return QTGetPixMapHandleRowBytes(GetGWorldPixMap(world)); }
inline int32_t Width(GWorldPtr world) { return world->portRect.right - world->portRect.left; }
inline int32_t Height(GWorldPtr world) { return world->portRect.bottom - world->portRect.top; }

// Fills `rect` of `world` with `colour` and puts the current port back.
void Paint(GWorldPtr world, int32_t colour, const Rect& rect);
void Paint(GWorldPtr world, int32_t colour);

// Pixel index x of an indexed row.
int IndexAt(const uint8_t* row, int bits, int x);

}  // namespace qtml_test
