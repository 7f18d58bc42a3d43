// The files that hurt decoders (hostile.py writes them at build time): each import ends in a
// clean code, and takes memory within a bound of the image it declares. Each file is imported
// by a process of its own, so its peak memory is its own; times are printed, not judged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

namespace {

struct Case {
    std::string file, format, expected, why;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.file; }

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const std::vector<std::string>& row : codecs_test::ReadTable(std::string(HOSTILE_DIR) + "/cases.tsv", 4))
        cases.push_back(Case{row[0], row[1], row[2], row[3]});
    return cases;
}

std::string TestName(const testing::TestParamInfo<Case>& info) { return codecs_test::TestNameOf(info.param.file); }

struct Import {
    std::string error;
    double milliseconds = 0;
    long peak_kib = 0;
    int64_t width = 0, height = 0;
};

Import RunImport(const Case& c) {
    const std::string command = std::string(HOSTILE_IMPORT) + " " + c.format + " '" + HOSTILE_DIR + "/" + c.file + "'";
    Import result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char error[64] = {};
    long long width = 0, height = 0;
    if (std::fscanf(pipe, "%63s %lf %ld %lld %lld", error, &result.milliseconds, &result.peak_kib, &width, &height) == 5)
        result.error = error;
    result.width = width;
    result.height = height;
    pclose(pipe);
    return result;
}

class Hostile : public testing::TestWithParam<Case> {};

TEST_P(Hostile, EndsInACleanCodeWithinItsMemory) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.why);
    const Import import = RunImport(c);
    ASSERT_FALSE(import.error.empty()) << "the import did not report (it crashed or was killed)";
    if (c.expected == "Failed") {
        EXPECT_NE(import.error, "Ok");
        EXPECT_NE(import.error, "InvalidArgument");
        EXPECT_NE(import.error, "SizeMismatch");
    } else {
        EXPECT_EQ(import.error, c.expected);
    }
    // Twice the pixels the header declares (none when it is refused), and a little for the
    // decoder's own tables and the file itself.
    const double pixel_mib = double(import.width) * double(import.height) * 4 / (1 << 20);
    const double peak_mib = double(import.peak_kib) / 1024;
    EXPECT_LE(peak_mib, 2 * pixel_mib + 40) << "peak memory beyond the bound";
    std::printf("[ hostile ] %-44s %-11s %8.1f ms %8.1f MiB peak (%lldx%lld)\n", c.file.c_str(), import.error.c_str(),
                import.milliseconds, peak_mib, static_cast<long long>(import.width),
                static_cast<long long>(import.height));
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, testing::ValuesIn(Cases()), TestName);

}  // namespace
