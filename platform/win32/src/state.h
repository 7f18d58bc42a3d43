// The Win32 stand-in's one state object: the heap, GDI objects, the system version, missing
// modules and entries. Failures come from the platform's one fault switch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "faults/faults.h"
#include "system/guarded_memory.h"
#include "wqz_win32.h"

namespace win32 {

struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits_per_pixel = 0;
    int32_t row_bytes = 0;            // rows of the pixels below: DWORD aligned, WORD for CreateBitmap
    bool top_down = true;
    bool device_dependent = false;    // made by CreateBitmap: no addressable bits
    // Against inaccessible pages, as the studio's memory blocks are: a plug-in that writes past
    // a host picture's bits is stopped with the message at its call.
    wqz_system::GuardedBlock pixels;
    std::vector<RGBQUAD> colours;     // 8-bit bitmaps
    HDC selected_into = nullptr;

    // Row y counted from the top.
    uint8_t* Row(int32_t y) const {
        return pixels.data() + static_cast<ptrdiff_t>(top_down ? y : height - 1 - y) * row_bytes;
    }
};

struct DeviceContext {
    HBITMAP bitmap = nullptr;         // selected; the system's stock bitmap at first
    POINT window_origin{0, 0};
};

struct System {
    std::unordered_map<void*, SIZE_T> blocks;
    GlobalHeapStats heap{};

    std::unordered_map<HBITMAP, std::unique_ptr<Bitmap>> bitmaps;
    std::unordered_map<HDC, std::unique_ptr<DeviceContext>> device_contexts;
    // Selected into every new memory context; never deleted and not counted.
    Bitmap stock_bitmap;

    SystemVersion version;
    std::set<std::string> missing_modules;  // lower case, without ".dll"
    std::set<std::string> missing_procs;
    std::set<void*> modules;                 // what LoadLibraryA handed out

    // Counts a call of that kind on the platform's one fault switch; true when this one is to fail.
    static bool Fails(Call call) { return faults::FallibleCall(faults::Layer::Win32, static_cast<uint32_t>(call)); }
};

System& TheSystem();

}  // namespace win32
