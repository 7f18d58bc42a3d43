// The shared corpus of third-party images and its reference file.
#pragma once

#include <codecs/codecs.h>

#include <optional>
#include <string>
#include <vector>

namespace codecs_test {

struct ReferenceRow {
    std::string path;    // relative to the corpus folder
    std::string format;  // sniffed: PNG, BMP, JPEG, TIFF-LE, TIFF-BE, BigTIFF-LE, BigTIFF-BE, unknown
    std::string mode;
    std::string pillow;  // "ok" or the error
    std::string sha256;  // of R, G, B, A bytes, "-" when none
    std::string notes;
};

std::string CorpusPath(const std::string& relative);
const std::vector<ReferenceRow>& Reference();
// The codec whose name the sniffed format contains (TIFF for BigTIFF-LE).
std::optional<codecs::Format> SniffedFormat(const ReferenceRow& row);
// Pillow's hash is an exact oracle only for 8-bit content in these modes.
bool HashIsOracle(const ReferenceRow& row);

}  // namespace codecs_test
