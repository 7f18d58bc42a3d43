// The Win32 and GDI+ interfaces the picture code calls, under the system's own names and
// record layouts. A Windows build puts the system's headers in place of the stand-in's here.
#pragma once

#include <wqz_gdiplus.h>
#include <wqz_win32.h>
