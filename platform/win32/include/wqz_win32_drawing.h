// GDI's drawing calls, under the system's own names, types and record layouts, for the Windows
// build of the studio, which draws pictures through them. The stand-in has no drawing: off
// Windows the studio rasterises itself, so this is for the Windows build only.
#pragma once

#if !defined(_WIN32)
#error "wqz_win32_drawing.h is for the Windows build"
#endif

#include "wqz_win32.h"

using COLORREF = DWORD;  // 0x00BBGGRR

struct HBRUSH__;
struct HPEN__;
struct HFONT__;
using HBRUSH = HBRUSH__*;
using HPEN = HPEN__*;
using HFONT = HFONT__*;

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_INSIDEFRAME = 6;  // a wide pen lies inside the figure's rectangle
inline constexpr int TRANSPARENT = 1;
inline constexpr UINT TA_BASELINE = 24;
inline constexpr int FW_NORMAL = 400;
inline constexpr int FW_BOLD = 700;
inline constexpr DWORD DEFAULT_CHARSET = 1;
inline constexpr DWORD OUT_DEFAULT_PRECIS = 0;
inline constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
inline constexpr DWORD ANTIALIASED_QUALITY = 4;
inline constexpr DWORD DEFAULT_PITCH = 0;

struct SIZE {
    LONG cx;
    LONG cy;
};

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
static_assert(sizeof(TEXTMETRICW) == 60 && offsetof(TEXTMETRICW, tmFirstChar) == 44);

extern "C" {
WQZ_WIN32_EXPORT HBRUSH WQZ_WINAPI CreateSolidBrush(COLORREF colour);
WQZ_WIN32_EXPORT HPEN WQZ_WINAPI CreatePen(int style, int width, COLORREF colour);
WQZ_WIN32_EXPORT HGDIOBJ WQZ_WINAPI GetStockObject(int object);
// Fills left to right - 1 and top to bottom - 1 with the brush.
WQZ_WIN32_EXPORT int WQZ_WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// The ellipse inside the rectangle, outlined with the selected pen and filled with the brush.
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI Ellipse(HDC dc, int left, int top, int right, int bottom);
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI MoveToEx(HDC dc, int x, int y, POINT* previous);
// Draws with the selected pen up to, not including, the point.
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI LineTo(HDC dc, int x, int y);
WQZ_WIN32_EXPORT COLORREF WQZ_WINAPI SetPixel(HDC dc, int x, int y, COLORREF colour);
WQZ_WIN32_EXPORT COLORREF WQZ_WINAPI GetPixel(HDC dc, int x, int y);
// A negative height asks for that character height (the em) in pixels.
WQZ_WIN32_EXPORT HFONT WQZ_WINAPI CreateFontW(int height, int width, int escapement, int orientation, int weight,
                                             DWORD italic, DWORD underline, DWORD strike_out, DWORD char_set,
                                             DWORD out_precision, DWORD clip_precision, DWORD quality,
                                             DWORD pitch_and_family, const WCHAR* face);
WQZ_WIN32_EXPORT COLORREF WQZ_WINAPI SetTextColor(HDC dc, COLORREF colour);
WQZ_WIN32_EXPORT int WQZ_WINAPI SetBkMode(HDC dc, int mode);
WQZ_WIN32_EXPORT UINT WQZ_WINAPI SetTextAlign(HDC dc, UINT align);
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI TextOutW(HDC dc, int x, int y, const WCHAR* text, int count);
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI GetTextExtentPoint32W(HDC dc, const WCHAR* text, int count, SIZE* size);
WQZ_WIN32_EXPORT BOOL WQZ_WINAPI GetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
}
