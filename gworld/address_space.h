// Rows a member writes through an address the program hands over.
#pragma once

#include <cstdint>

namespace gworld {

// Whether `rows` rows of `row_bytes` bytes, `stride` apart from `base` + `offset`, end within the
// 32-bit address space. Past its end the address arithmetic would wrap onto memory the rows were
// never meant for. All counts are non-negative; no rows always fit.
inline bool RowsFitAddressSpace(const void* base, int64_t offset, int64_t rows, int64_t stride, int64_t row_bytes) {
    if (rows <= 0) return true;
    constexpr uint64_t kEnd = uint64_t{1} << 32;
    const uint64_t start = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(base));
    // Each term is below 2^62, so the sum cannot wrap in 64 bits.
    const uint64_t last_row = static_cast<uint64_t>(rows - 1) * static_cast<uint64_t>(stride);
    return start + static_cast<uint64_t>(offset) + last_row + static_cast<uint64_t>(row_bytes) <= kEnd;
}

}  // namespace gworld
