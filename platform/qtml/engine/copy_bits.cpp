// CopyBits between worlds.
#include "state.h"

extern "C" void CopyBits(const BitMap*, const BitMap*, const Rect*, const Rect*, int16_t, RgnHandle) {}
