/*
 * Loads the corpus's reference table on first use and judges from a row which codec it belongs to
 * and whether its hash can be compared exactly. Tests that walk Reference() see only files that
 * have a row in reference.tsv.
 */
#include "corpus.h"

#include <fstream>
#include <sstream>

namespace codecs_test {

std::string CorpusPath(const std::string& relative) { return std::string(CODECS_CORPUS_DIR) + "/" + relative; }

const std::vector<ReferenceRow>& Reference() {
    static const std::vector<ReferenceRow> rows = [] {
        std::vector<ReferenceRow> result;
        std::ifstream in(CorpusPath("reference.tsv"));
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::stringstream stream(line);
            std::string field;
            while (std::getline(stream, field, '\t')) fields.push_back(field);
            // A line that ends in an empty column yields fewer fields; padding to 8 keeps the
            // indexing below in range. Fields 2 and 3, counted from 0, are not used.
            fields.resize(8);
            result.push_back({fields[0], fields[1], fields[4], fields[5], fields[6], fields[7]});
        }
        return result;
    }();
    return rows;
}

std::optional<codecs::Format> SniffedFormat(const ReferenceRow& row) {
    // The first match in table order wins.
    for (const codecs::Codec& codec : codecs::Codecs())
        if (row.format.find(codec.name) != std::string::npos) return codec.format;
    return std::nullopt;
}

bool HashIsOracle(const ReferenceRow& row) {
    if (row.pillow != "ok" || row.sha256 == "-") return false;
    static const char* const kModes[] = {"1", "L", "LA", "P", "PA", "RGB", "RGBA", "RGBX", "CMYK"};
    for (const char* mode : kModes)
        if (row.mode == mode) return true;
    return false;
}

}  // namespace codecs_test
