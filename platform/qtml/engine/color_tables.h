#pragma once

#include <cstddef>
#include <cstdint>

#include "qtml/QuickTime.h"

namespace qtml_engine {

// Entries of the standard table `id`, or 0 for an id that is not a standard table.
int32_t StandardTableEntries(int16_t id);
// Writes the standard table `id` (one with entries) into memory of ColorTableBytes(entries).
void FillStandardTable(int16_t id, ColorTable* table);

// The entries of a table, through a pointer so that the declared one-entry array does not
// bound the index.
// The index of the entry nearest to the colour (squared distance over 16-bit components; the
// first of equals wins); 0 for an empty table.
uint8_t NearestEntry(const ColorSpec* entries, int32_t count, uint16_t red, uint16_t green, uint16_t blue);

inline ColorSpec* TableEntries(ColorTable* table) {
    return reinterpret_cast<ColorSpec*>(reinterpret_cast<char*>(table) + offsetof(ColorTable, ctTable));
}
inline const ColorSpec* TableEntries(const ColorTable* table) {
    return reinterpret_cast<const ColorSpec*>(reinterpret_cast<const char*>(table) + offsetof(ColorTable, ctTable));
}

inline size_t ColorTableBytes(int32_t entries) {
    return offsetof(ColorTable, ctTable) + sizeof(ColorSpec) * static_cast<size_t>(entries);
}

}  // namespace qtml_engine
