// Files kept in regressions/: crafted headers at and beyond the limits, and whatever the fuzzers
// find. cases.tsv gives each file its format and the exact results of ReadHeader and of Decode
// (into a view of the header's size, or of one pixel when the header is refused); every file in
// the folder has a row and every row a file.
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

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
    for (const std::vector<std::string>& row : ReadTable(Folder() + "/cases.tsv", 5))
        cases.push_back(Case{row[0], row[1], row[2], row[3], row[4]});
    return cases;
}

std::string TestName(const testing::TestParamInfo<Case>& info) { return TestNameOf(info.param.file); }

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
