// Files kept in regressions/: crafted headers at and beyond the limits, and whatever the fuzzers
// find. cases.tsv gives each file its format and the exact results of ReadHeader and of Decode
// (into a view of the header's size, or of one pixel when the header is refused); every file in
// the folder has a row and every row a file.
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace codecs;
using namespace codecs_test;

namespace {

struct Case {
    std::string file;
    std::string format;
    std::string header;  // an Error's name
    std::string decode;
    std::string why;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.file; }

std::string Folder() { return CODECS_REGRESSIONS_DIR; }

std::vector<Case> Cases() {
    std::vector<Case> cases;
    std::ifstream in(Folder() + "/cases.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Case c;
        std::getline(fields, c.file, '\t');
        std::getline(fields, c.format, '\t');
        std::getline(fields, c.header, '\t');
        std::getline(fields, c.decode, '\t');
        std::getline(fields, c.why);
        cases.push_back(c);
    }
    return cases;
}

std::string TestName(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.file;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class Regression : public testing::TestWithParam<Case> {};

TEST_P(Regression, GivesItsExactResults) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.why);
    const Codec* codec = FindCodecByName(c.format);
    ASSERT_NE(codec, nullptr) << "no codec named " << c.format;
    const std::vector<uint8_t> bytes = ReadFile(Folder() + "/" + c.file);
    ASSERT_FALSE(bytes.empty());
    const ImageInfo info = ReadHeader(codec->format, bytes.data(), bytes.size());
    EXPECT_EQ(ErrorName(info.error), c.header);
    std::vector<uint8_t> pixels(4, 0xCD);
    PixelView view{pixels.data(), 4, 1, 1};
    if (info.error == Error::Ok) {
        EXPECT_GT(info.width, 0);
        pixels.assign(size_t(info.width) * size_t(info.height) * 4, 0xCD);
        view = PixelView{pixels.data(), info.width * 4, info.width, info.height};
    } else {
        EXPECT_EQ(info.width, 0);
        EXPECT_EQ(info.height, 0);
    }
    EXPECT_EQ(ErrorName(Decode(codec->format, bytes.data(), bytes.size(), view)), c.decode);
}

INSTANTIATE_TEST_SUITE_P(Kept, Regression, testing::ValuesIn(Cases()), TestName);

TEST(Regressions, EveryFileHasARowAndEveryRowAFile) {
    std::set<std::string> rows, files;
    for (const Case& c : Cases()) EXPECT_TRUE(rows.insert(c.file).second) << c.file << " has two rows";
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) {
        const std::string name = entry.path().filename().string();
        if (name != "cases.tsv" && name != "make_cases.py") files.insert(name);
    }
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows, files);
}

}  // namespace
