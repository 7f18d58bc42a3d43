// Inputs the fuzzers found, one file each in regressions/: named <what>.<format>, where format
// is png, jpeg, tiff or bmp. Each must end in a code or a picture, with nothing out of bounds
// (the sanitizer build checks that part).
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace codecs;
using namespace codecs_test;

namespace {

TEST(Regressions, FuzzFindingsFailCleanly) {
    const std::filesystem::path folder(CODECS_REGRESSIONS_DIR);
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no findings kept yet";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string extension = entry.path().extension().string();
        const Format* format = nullptr;
        static const Format kPng = Format::PNG, kJpeg = Format::JPEG, kTiff = Format::TIFF, kBmp = Format::BMP;
        if (extension == ".png") format = &kPng;
        else if (extension == ".jpeg") format = &kJpeg;
        else if (extension == ".tiff") format = &kTiff;
        else if (extension == ".bmp") format = &kBmp;
        if (!format) continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        Image image;
        Error error = DecodeImage(*format, ReadFile(entry.path().string()), image);
        EXPECT_NE(error, Error::InvalidArgument);
    }
    std::printf("[ regressions ] %d fuzz findings decoded or refused cleanly\n", files);
}

}  // namespace
