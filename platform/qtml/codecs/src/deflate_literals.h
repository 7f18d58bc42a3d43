// A zlib stream of literal-only deflate blocks, for filtered photographic rows, where
// back-references buy almost nothing and finding them is most of the cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecs::detail {

// Upper bound of the stream for `size` input bytes.
size_t LiteralZlibBound(size_t size);
// Writes the stream at `out` (LiteralZlibBound bytes available); returns its length.
size_t LiteralZlibCompress(const uint8_t* data, size_t size, uint8_t* out);
// Bytes the blocks would take, from a histogram alone (header bits included).
size_t LiteralBlockEstimate(const uint8_t* data, size_t size);

}  // namespace codecs::detail
