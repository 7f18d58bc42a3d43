// Undoing PNG row filters, for the import path that inflates the whole image itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codecs::detail {

// Writes the row of `length` bytes that `filtered` encodes with filter type `filter` (0..4) to
// `out`, given `previous`, the row above as already unfiltered (zeros above the first row);
// `bpp` is the size of a pixel in bytes, 1 to 8. False for any other filter type. SSE2 for
// three- and four-byte pixels, the plain form otherwise.
bool UnfilterRow(uint8_t filter, const uint8_t* filtered, const uint8_t* previous, uint8_t* out, size_t length,
                 size_t bpp);
// The plain form for every pixel size: the reference the vector paths are tested against.
bool UnfilterRowReference(uint8_t filter, const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
                          size_t length, size_t bpp);

}  // namespace codecs::detail
