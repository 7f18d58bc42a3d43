// The fast entropy decoding of sequential JPEG scans against libjpeg's own: for clean files and
// for damaged copies of them (bits flipped, bytes changed, added or cut, markers put in, the file
// cut short), the same result and the same pixels. Damage is seeded from the runner's seed.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <random>

#include <jpeglib.h>

#include "internal.h"
#include "support.h"

namespace {

using namespace codecs;
using namespace codecs_test;

struct Case {
    const char* label;
    int components;            // 1 gray, 3 colour
    int luma_horizontal, luma_vertical;
    unsigned restart_mcus;     // 0: no restart markers
    int quality;
};

const Case kCases[] = {
    {"colour 4:2:0", 3, 2, 2, 0, 90},
    {"colour 4:4:4, best quality", 3, 1, 1, 0, 100},
    {"colour 4:2:2, low quality", 3, 2, 1, 0, 20},
    {"gray", 1, 1, 1, 0, 75},
    {"colour 4:2:0, a restart every MCU", 3, 2, 2, 1, 90},
    {"colour 4:4:4, a restart every 7 MCUs", 3, 1, 1, 7, 85},
    {"gray, a restart every 3 MCUs", 1, 1, 1, 3, 60},
};

// base must stay the first member: libjpeg hands back a pointer to it, and the error handler casts
// that to the whole struct to reach jump.
struct ErrorJump {
    jpeg_error_mgr base;
    jmp_buf jump;
};

// Written by libjpeg directly: the restart intervals and gray files the plug-in's encoder does
// not make.
std::vector<uint8_t> EncodeJpeg(const Case& c, Image& image) {
    // Zeroed because the error path may destroy it before creation has finished, and
    // jpeg_destroy_compress looks at its memory manager pointer.
    jpeg_compress_struct info{};
    ErrorJump errors;
    info.err = jpeg_std_error(&errors.base);
    // libjpeg's default handler ends the process. This one returns to the setjmp below, which then
    // yields 1 and takes the failure branch.
    errors.base.error_exit = [](j_common_ptr common) { longjmp(reinterpret_cast<ErrorJump*>(common->err)->jump, 1); };
    // Starting from null makes jpeg_mem_dest allocate the buffer and grow it as needed; it belongs
    // to the caller, hence the free at the end.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        ADD_FAILURE() << "libjpeg could not encode";
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(image.width);
    info.image_height = JDIMENSION(image.height);
    info.input_components = c.components == 1 ? 1 : 4;
    // jpeg_set_defaults picks the file's colour space from this value, so it has to be set first.
    info.in_color_space = c.components == 1 ? JCS_GRAYSCALE : JCS_EXT_ARGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, c.quality, TRUE);
    if (c.components == 3) {
        // Must follow jpeg_set_defaults, which sets its own sampling factors for colour. Factors
        // of 2 and 1 give 4:2:2, 2 and 2 give 4:2:0.
        info.comp_info[0].h_samp_factor = c.luma_horizontal;
        info.comp_info[0].v_samp_factor = c.luma_vertical;
    }
    info.restart_interval = c.restart_mcus;
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> gray(size_t(image.width));
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = image.pixels.data() + size_t(info.next_scanline) * image.width * 4;
        if (c.components == 1) {
            // Offset 2 in an alpha-first pixel is green, which serves as the gray value.
            for (int32_t x = 0; x < image.width; ++x) gray[size_t(x)] = row[4 * x + 2];
            row = gray.data();
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> file(out, out + size);
    std::free(out);
    return file;
}

// Both decoders over the same bytes: the same result, and the same pixels when it is Ok.
void ExpectSameDecode(const std::vector<uint8_t>& file) {
    const ImageInfo info = ReadHeader(Format::JPEG, file.data(), file.size());
    // A file refused on its header gives no size to allocate for, so neither decoder is run on it.
    if (info.error != Error::Ok) return;
    // The two images start with different fill bytes, so a pixel that either decoder leaves
    // unwritten shows up as a difference even if both skip it.
    Image ours{info.width, info.height, std::vector<uint8_t>(size_t(info.width) * info.height * 4, 0x11)};
    Image library{info.width, info.height, std::vector<uint8_t>(ours.pixels.size(), 0x22)};
    const Error ours_error = detail::JpegDecode(file.data(), file.size(), ours.View());
    const Error library_error = detail::JpegDecodeWithLibraryEntropy(file.data(), file.size(), library.View());
    ASSERT_EQ(ErrorName(ours_error), std::string(ErrorName(library_error)));
    if (ours_error == Error::Ok) {
        // Compared as a plain condition so that a failure prints one line and not the whole pixel
        // arrays.
        ASSERT_TRUE(ours.pixels == library.pixels) << "the pixels differ";
    }
}

// Returns the offset just past the first start-of-scan marker, which is where the scan header's
// length begins. Damage can therefore strike the header as well as the entropy data. Zero means no
// scan was found.
size_t ScanStart(const std::vector<uint8_t>& file) {
    for (size_t at = 0; at + 1 < file.size(); ++at)
        if (file[at] == 0xFF && file[at + 1] == 0xDA) return at + 2;
    return 0;
}

TEST(JpegEntropy, CleanAndDamagedFilesDecodeAsWithLibjpegAlone) {
    const uint32_t seed = uint32_t(testing::UnitTest::GetInstance()->random_seed());
    std::printf("seed %u (--gtest_random_seed)\n", seed);
    std::mt19937 random(seed);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // At 61 by 45 a 4:2:0 file has 4 by 3 MCUs of 16 pixels, with the last column and row only
        // partly inside the picture.
        Image image = MakeImage(61, 45, 3, false);
        const std::vector<uint8_t> clean = EncodeJpeg(c, image);
        ASSERT_FALSE(clean.empty());
        ExpectSameDecode(clean);
        const size_t scan = ScanStart(clean);
        ASSERT_GT(scan, 0u);
        for (int round = 0; round < 300; ++round) {
            // Every round starts from the clean file, so damage never adds up.
            std::vector<uint8_t> file = clean;
            // The offset is at most the last byte's, so the cases that change a byte in place stay
            // inside the file.
            const size_t at = scan + random() % (file.size() - scan);
            const int kind = int(random() % 6);
            SCOPED_TRACE("damage " + std::to_string(kind) + " at " + std::to_string(at));
            switch (kind) {
            case 0: file[at] ^= uint8_t(1u << (random() % 8)); break;
            case 1: file[at] = uint8_t(random()); break;
            case 2: file.resize(at); break;
            case 3:
                // Inserts one of the eight restart markers, 0xFFD0 to 0xFFD7, whether or not the
                // file uses restarts.
                file.insert(file.begin() + std::ptrdiff_t(at), {0xFF, uint8_t(0xD0 + random() % 8)});
                break;
            case 4: file.insert(file.begin() + std::ptrdiff_t(at), uint8_t(random())); break;
            default:
                // Removes 1 to 16 bytes, fewer where the file ends sooner.
                file.erase(file.begin() + std::ptrdiff_t(at),
                           file.begin() + std::ptrdiff_t(std::min(file.size(), at + 1 + random() % 16)));
                break;
            }
            ExpectSameDecode(file);
            // An assertion in ExpectSameDecode leaves only that function. Stopping here keeps the
            // first mismatch, with its seed and damage, from being buried under later ones.
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
