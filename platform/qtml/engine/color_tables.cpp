/*
 * Builds the colour tables that indexed pixels refer to and finds the entry of a table closest to
 * a given colour. An id is first turned into an entry count, which sizes the memory, and the
 * entries are then written in place, so both steps have to be given the same id. GetCTable runs
 * the two steps inside a handle of kind ColorTable, and DisposeCTable acts on handles of that kind
 * alone.
 */
#include "color_tables.h"

#include "state.h"

namespace qtml_engine {
namespace {

constexpr uint32_t kClassic16[16] = {
    0xFFFFFF, 0xFFFF00, 0xFF6600, 0xDD0000, 0xFF0099, 0x330099, 0x0000DD, 0x0099FF,
    0x00BB00, 0x006600, 0x663300, 0x996633, 0xBBBBBB, 0x888888, 0x444444, 0x000000,
};
constexpr uint32_t kColor4[4] = {0xFFFFFF, 0xFF0000, 0x0000FF, 0x000000};

RGBColor FromRGB(uint32_t rgb) {
    // Multiplying by 0x101 repeats the byte in both halves of the component: 0x66 becomes 0x6666
    // and 0xFF becomes 0xFFFF. A shift by eight would leave white short of full scale.
    const auto widen = [](uint32_t byte) { return static_cast<uint16_t>((byte & 0xFF) * 0x101); };
    return {widen(rgb >> 16), widen(rgb >> 8), widen(rgb)};
}

}  // namespace

int32_t StandardTableEntries(int16_t id) {
    switch (id) {
        case 33: return 2;
        case 34: case 66: return 4;
        case 36: case 68: return 16;
        case 40: case 72: return 256;
        default: return 0;
    }
}

namespace {

// The 256-colour set: the 6x6x6 cube from white down without black, ramps of ten reds,
// greens, blues and grays that the cube lacks, and black last.
uint32_t Colour256(int index) {
    static constexpr uint8_t kRamp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    // Index 215 would be the cube's black corner (5, 5, 5), so the cube stops before it and black
    // is answered at 255. Index 1 is 0xFFFFCC and index 36 is 0xCCFFFF: blue varies fastest.
    if (index < 215) {
        const uint32_t r = 0xFF - 0x33 * static_cast<uint32_t>(index / 36);
        const uint32_t g = 0xFF - 0x33 * static_cast<uint32_t>(index / 6 % 6);
        const uint32_t b = 0xFF - 0x33 * static_cast<uint32_t>(index % 6);
        return (r << 16) | (g << 8) | b;
    }
    if (index == 255) return 0;
    // Indexes 215 to 254 form four runs of ten. Index 225 gives ramp 1 and level 0xEE, hence
    // 0x00EE00.
    const int ramp = (index - 215) / 10;
    const uint32_t level = kRamp[(index - 215) % 10];
    switch (ramp) {
        case 0: return level << 16;
        case 1: return level << 8;
        case 2: return level;
        default: return (level << 16) | (level << 8) | level;
    }
}

}  // namespace

void FillStandardTable(int16_t id, ColorTable* table) {
    const int32_t entries = StandardTableEntries(id);
    table->ctSeed = id;
    table->ctFlags = 0;
    // ctSize is the last index, not the count, so readers of a table add one.
    table->ctSize = static_cast<int16_t>(entries - 1);
    ColorSpec* spec = TableEntries(table);
    const bool gray = id < 64;
    for (int32_t i = 0; i < entries; ++i) {
        spec[i].value = static_cast<int16_t>(i);
        if (gray) {
            // 65535 divides exactly by 1, 3, 15 and 255, so the last gray is exactly 0. Four
            // entries step by 21845: 65535, 43690, 21845, 0.
            const auto level = static_cast<uint16_t>(65535 - i * (65535 / (entries - 1)));
            spec[i].rgb = {level, level, level};
        } else if (entries == 4) {
            spec[i].rgb = FromRGB(kColor4[i]);
        } else if (entries == 16) {
            spec[i].rgb = FromRGB(kClassic16[i]);
        } else {
            spec[i].rgb = FromRGB(Colour256(i));
        }
    }
}

uint8_t NearestEntry(const ColorSpec* entries, int32_t count, uint16_t red, uint16_t green, uint16_t blue) {
    // Three squared differences of up to 65535 sum to about 1.29e10, which needs 64 bits.
    int64_t best_distance = INT64_MAX;
    uint8_t best = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t dr = int64_t{entries[i].rgb.red} - red;
        const int64_t dg = int64_t{entries[i].rgb.green} - green;
        const int64_t db = int64_t{entries[i].rgb.blue} - blue;
        const int64_t distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best_distance = distance;
            best = static_cast<uint8_t>(i);
        }
    }
    return best;
}

}  // namespace qtml_engine

using namespace qtml_engine;

extern "C" CTabHandle GetCTable(int16_t table_id) {
    const int32_t entries = StandardTableEntries(table_id);
    if (entries == 0) return nullptr;
    Handle handle = NewEngineHandle(static_cast<Size>(ColorTableBytes(entries)), HandleKind::ColorTable);
    if (!handle) return nullptr;
    FillStandardTable(table_id, reinterpret_cast<ColorTable*>(*handle));
    return reinterpret_cast<CTabHandle>(handle);
}

extern "C" void DisposeCTable(CTabHandle table) {
    HandleBlock* block = FindHandle(reinterpret_cast<Handle>(table));
    if (block && block->kind == HandleKind::ColorTable) DisposeEngineHandle(block);
}
