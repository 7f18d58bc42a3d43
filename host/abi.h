// How functions cross the boundary to the host: one macro for the calling convention and one
// for the export, so a Windows build changes one line each.
#pragma once

#if defined(_WIN32)
#define WQZ_CDECL __cdecl
#define WQZ_EXPORT extern "C" __declspec(dllexport)
#else
#define WQZ_CDECL
#define WQZ_EXPORT extern "C" __attribute__((visibility("default")))
#endif
