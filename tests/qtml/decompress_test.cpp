/*
 * Draws worlds filled with random or known pixels through whole decompression sequences and checks
 * the result against an exact model, the scalar kernels, CopyBits or known bytes. The tests share
 * one engine, whose kernel level and allocation-failure setting stay as last set, so a test that
 * depends on either sets it first. Random cases run from one seed that the failure trace prints. A
 * test reads or copies the destination before drawing when it must prove that pixels outside the
 * mapped area kept their bytes. The later tests call begin, frame and end directly, to check error
 * codes, output parameters and what a sequence still needs after it has begun.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "decompress_support.h"

namespace qtml_test {
namespace {

using DecompressTest = EngineTest;

// The first entry selects nearest sampling, and the random tests start picking at index 1 to leave
// it out. 0x2FF is the last value below codecHighQuality, so it must still behave like
// codecNormalQuality and not like its upper neighbour.
constexpr CodecQ kAccuracies[] = {codecMinQuality, codecNormalQuality, 0x2FF, codecHighQuality, codecMaxQuality};

// Builds a scale-and-translate matrix with no rotation or skew, since the zero initialisation
// leaves the other terms at 0. Scales and translations are 16.16, so 0.5 becomes 32768 and -20
// becomes -1310720. Rounding to nearest keeps the error within half of 1/65536: 0.3 gives 19660.8,
// stored as 19661.
MatrixRecord ScaleMatrix(double scale_x, double scale_y, double translate_x, double translate_y) {
    MatrixRecord matrix{};
    matrix.matrix[0][0] = static_cast<Fixed>(std::lround(scale_x * 65536));
    matrix.matrix[1][1] = static_cast<Fixed>(std::lround(scale_y * 65536));
    matrix.matrix[2][0] = static_cast<Fixed>(std::lround(translate_x * 65536));
    matrix.matrix[2][1] = static_cast<Fixed>(std::lround(translate_y * 65536));
    // This corner of the matrix is 2.30 fixed point, not 16.16, so 1.0 is 1 << 30.
    matrix.matrix[2][2] = 1 << 30;
    return matrix;
}

// The starting values are those of a perfect match, so a case that maps wholly outside the
// destination passes on `untouched` alone.
struct Comparison {
    double worst = 0;        // largest difference of a drawn channel from the reference
    bool untouched = true;   // pixels outside the mapped area kept their bytes
};

// The three inputs describe the same destination pixel by pixel, so their sizes must agree.
// Channels are numbered A, R, G, B from 0: green of pixel 3 is channel 2, taken from bits 8 to 15
// of the word and compared with expected.channels[14].
Comparison Compare(const std::vector<uint32_t>& before, const std::vector<uint32_t>& after, const Expected& expected,
                   int channels_from) {
    Comparison comparison;
    for (size_t at = 0; at < after.size(); ++at) {
        // An undrawn pixel is compared as a whole word, alpha included, whatever channels_from
        // says. One changed pixel makes the flag false for good.
        if (!expected.drawn[at]) {
            comparison.untouched = comparison.untouched && after[at] == before[at];
            continue;
        }
        for (int c = channels_from; c < 4; ++c)
            comparison.worst = std::max(comparison.worst, std::fabs(Channel(after[at], c) - expected.channels[4 * at + c]));
    }
    return comparison;
}

// Random sizes, offsets, scales (mirrored too) and formats against the exact model, through the
// 8-bit kernels and through the general path. Rounding to a byte costs half a step; the kernels'
// 14-bit weights and rounded intermediate rows a little more; the general path keeps 16 bits a
// channel and the formats' encoders drop the low byte, which costs up to a whole step.
TEST_F(DecompressTest, FiltersMatchAnExactReferenceOnRandomCases) {
    // One route through the engine: a kernel level and a pair of formats, with the error allowed
    // on that route in steps of the 0..255 scale.
    struct Path {
        int32_t kernels;
        OSType source_format, destination_format;
        int channels_from;   // formats without alpha compare colour only
        double tolerance;
    };
    // The tight tolerance belongs to the rows that draw between two worlds of the same 32-bit
    // format without forcing the general path. The rows with differing formats get a whole step.
    const Path paths[] = {
        {kQTMLKernelsScalar, k32ARGBPixelFormat, k32ARGBPixelFormat, 0, 0.6},
        {kQTMLKernelsBest, k32ARGBPixelFormat, k32ARGBPixelFormat, 0, 0.6},
        {kQTMLKernelsBest, k32BGRAPixelFormat, k32BGRAPixelFormat, 0, 0.6},
        {kQTMLKernelsGeneral, k32ARGBPixelFormat, k32ARGBPixelFormat, 0, 1},
        {kQTMLKernelsBest, k24RGBPixelFormat, k32ARGBPixelFormat, 1, 1},
        {kQTMLKernelsBest, k8IndexedPixelFormat, k24RGBPixelFormat, 1, 1},
        {kQTMLKernelsBest, k32RGBAPixelFormat, k64ARGBPixelFormat, 0, 1},
    };
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    // Both ends are included. The distribution's algorithm belongs to the standard library, so a
    // seed is sure to repeat its cases only with the same build.
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (const Path& path : paths) {
        Engine().select_kernels(path.kernels);
        double worst = 0;
        for (int round = 0; round < 60; ++round) {
            const CodecQ accuracy = kAccuracies[pick(1, std::size(kAccuracies) - 1)];
            // Worlds may be as small as one pixel either way, where every filter tap is clamped to
            // the same edge pixel. The origins move independently of the sizes, so coordinates on
            // both sides can be negative.
            GWorldPtr source = MakeWorld(path.source_format, pick(1, 40), pick(1, 30), pick(-9, 9), pick(-9, 9));
            GWorldPtr destination =
                MakeWorld(path.destination_format, pick(1, 70), pick(1, 50), pick(-9, 9), pick(-9, 9));
            FillRandom(source, random);
            FillRandom(destination, random);
            // Scales from 1/8 to 8 either way, placed anywhere near the destination.
            const auto scale = [&] { return std::exp2(pick(-300, 300) / 100.0) * (pick(0, 5) == 0 ? -1 : 1); };
            // The exponent is drawn evenly, so shrinking and enlarging are equally likely: a pick
            // of 150 gives 2 to the 1.5, about 2.83, and -150 about 0.35. Each axis is mirrored on
            // its own, about one time in six.
            const double scale_x = scale(), scale_y = scale();
            // The hundredths put the image between pixels, so that partly shifted weights are
            // tested: -3 and 25 give -2.75.
            const MatrixRecord matrix = ScaleMatrix(scale_x, scale_y, pick(-60, 60) + pick(0, 99) / 100.0,
                                                    pick(-60, 60) + pick(0, 99) / 100.0);
            // Has to be read before drawing, because it is the only record of what the undrawn
            // pixels held.
            const std::vector<uint32_t> before = AsArgb(destination);
            ASSERT_EQ(Decompress(source, destination, accuracy, &matrix), noErr);
            // The model gets the source already expanded to ARGB, so indexed and 24-bit sources go
            // through the same arithmetic. It can be read after the drawing because source and
            // destination are separate worlds.
            const Expected expected =
                ReferenceScale(AsArgb(source), source->portRect, destination->portRect, matrix, accuracy);
            const Comparison comparison = Compare(before, AsArgb(destination), expected, path.channels_from);
            worst = std::max(worst, comparison.worst);
            EXPECT_TRUE(comparison.untouched) << "round " << round;
            EXPECT_LE(comparison.worst, path.tolerance)
                << "round " << round << " accuracy " << std::hex << accuracy << " formats "
                << path.source_format << " -> " << path.destination_format << std::dec << " scale " << scale_x << " x "
                << scale_y;
            DisposeGWorld(source);
            DisposeGWorld(destination);
            // Stops at the first bad round, so the log shows one case with its scale and formats
            // instead of a long run of follow-on failures.
            if (HasFailure()) return;
        }
        // Printed for passing runs too, which shows how much of the tolerance a kernel change has
        // used up.
        std::printf("kernels %d, %08x -> %08x: largest difference %.3f\n", path.kernels, path.source_format,
                    path.destination_format, worst);
    }
}

// No dark fringes: whatever the scale, a uniform image stays exactly uniform, alpha included,
// and an enlarged image's one-pixel border stays at the border colour.
TEST_F(DecompressTest, UniformStaysUniformAndABorderStaysAtTheEdge) {
    // The sizes cover enlarging, shrinking, a plain copy, one axis up with the other down (3x3 to
    // 100x1), and single-pixel images at either end.
    struct Size {
        int from_width, from_height, to_width, to_height;
    };
    const Size sizes[] = {{10, 10, 40, 20}, {33, 17, 5, 3}, {7, 9, 7, 9}, {64, 64, 47, 90}, {3, 3, 100, 1},
                          {1, 1, 13, 7},    {50, 2, 1, 1},  {16, 16, 24, 24}};
    for (const Size& size : sizes)
        for (CodecQ accuracy : kAccuracies) {
            SCOPED_TRACE(testing::Message() << size.from_width << "x" << size.from_height << " -> " << size.to_width
                                            << "x" << size.to_height << " accuracy " << accuracy);
            GWorldPtr source = MakeWorld(k32ARGBPixelFormat, size.from_width, size.from_height, 3, -4);
            GWorldPtr target = MakeWorld(k32ARGBPixelFormat, size.to_width, size.to_height, -2, 5);
            // The comparison below is exact, so filter weights that fail to add up to one after
            // rounding show as a byte off by one. Blue, 0xFE, is larger than alpha, 0x80, so
            // limiting colour to alpha would show as well. Rows are reached through Stride because
            // they may be longer than their pixels.
            for (int y = 0; y < size.from_height; ++y)
                for (int x = 0; x < size.from_width; ++x)
                    std::memcpy(Base(source) + y * Stride(source) + 4 * x, "\x80\x12\x9A\xFE", 4);
            ASSERT_EQ(Decompress(source, target, accuracy), noErr);
            for (int y = 0; y < size.to_height; ++y)
                for (int x = 0; x < size.to_width; ++x)
                    ASSERT_EQ(std::memcmp(Base(target) + y * Stride(target) + 4 * x, "\x80\x12\x9A\xFE", 4), 0)
                        << x << "," << y;

            // Enlarging from 0x300 is bicubic, which rings at a step by design (the reference test
            // covers it), so the border holds for nearest and bilinear sampling.
            const bool enlarging = size.to_width >= size.from_width && size.to_height >= size.from_height;
            // At least 3 pixels each way are needed for a white interior inside the border. Of the
            // sizes above, 10x10 to 40x20, 7x9 to 7x9 and 16x16 to 24x24 qualify. In the first,
            // the centre of target column 0 falls at source position 0.125, left of the first
            // source centre at 0.5, so after clamping both bilinear taps read the border.
            if (enlarging && accuracy < codecHighQuality && size.from_width >= 3 && size.from_height >= 3) {
                const uint32_t border = 0xFF2060A0u;
                for (int y = 0; y < size.from_height; ++y)
                    for (int x = 0; x < size.from_width; ++x) {
                        const bool edge = x == 0 || y == 0 || x == size.from_width - 1 || y == size.from_height - 1;
                        const uint32_t argb = edge ? border : 0xFFFFFFFFu;
                        uint8_t* p = Base(source) + y * Stride(source) + 4 * x;
                        // Writes the high byte first whatever the machine's byte order, so the
                        // border lies in memory as FF 20 60 A0.
                        for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(argb >> (24 - 8 * c));
                    }
                ASSERT_EQ(Decompress(source, target, accuracy), noErr);
                const std::vector<uint32_t> result = AsArgb(target);
                for (int y = 0; y < size.to_height; ++y)
                    for (int x = 0; x < size.to_width; ++x)
                        if (x == 0 || y == 0 || x == size.to_width - 1 || y == size.to_height - 1) {
                            // AsArgb packs its rows without padding, so the index uses the width
                            // and not the stride.
                            ASSERT_EQ(result[static_cast<size_t>(y) * size.to_width + x], border) << x << "," << y;
                        }
            }
            DisposeGWorld(source);
            DisposeGWorld(target);
        }
}

// The destination's and the source's origins only move coordinates: the pixels come out the same.
TEST_F(DecompressTest, OriginsOfEitherWorldDoNotChangeThePixels) {
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    // Left unseeded here because each origin seeds it again below.
    std::mt19937 random;
    for (CodecQ accuracy : kAccuracies) {
        SCOPED_TRACE(accuracy);
        // Starts empty for each accuracy, as the filters give different pixels. The origin 0,0
        // comes first and becomes the picture the other origins must match.
        std::vector<uint32_t> first;
        for (const auto& [top, left] : {std::pair{0, 0}, std::pair{-7, 13}, std::pair{300, -250}, std::pair{-1, -1}}) {
            // MakeWorld takes top before left, so the source gets the pair swapped. For -7, 13 the
            // source has top 13 and left -7 while the target has top -7 and left 13, so the two
            // origins differ. The sizes enlarge across (23 to 41) and shrink down (19 to 11) in
            // the same draw.
            GWorldPtr source = MakeWorld(k32ARGBPixelFormat, 23, 19, left, top);
            GWorldPtr target = MakeWorld(k32ARGBPixelFormat, 41, 11, top, left);
            random.seed(seed);  // the same source at every origin
            FillRandom(source, random);
            ASSERT_EQ(Decompress(source, target, accuracy), noErr);
            const std::vector<uint32_t> pixels = AsArgb(target);
            if (first.empty())
                first = pixels;
            else
                EXPECT_EQ(pixels, first) << top << "," << left;
            DisposeGWorld(source);
            DisposeGWorld(target);
        }
    }
}

// Nearest decompression takes CopyBits' samples wherever the matrix holds the scale exactly
// (16.16 keeps ratios such as 4, 3/4 or 3/2; others are rounded and may move a sample by one).
TEST_F(DecompressTest, NearestTakesTheSamplesCopyBitsTakes) {
    struct Case {
        OSType source_format, destination_format;
        int from_width, from_height, to_width, to_height;
    };
    // The ratios here are all whole in 16.16: 3/4 is 49152 and 3/2 is 98304. A ratio such as 1/3
    // would be 21845.33 and lose its fraction, so a new case must keep to exact ones for the byte
    // comparison to hold.
    const Case cases[] = {
        {k32ARGBPixelFormat, k32ARGBPixelFormat, 10, 10, 40, 20},
        {k32ARGBPixelFormat, k32ARGBPixelFormat, 40, 20, 10, 10},
        {k32ARGBPixelFormat, k32ARGBPixelFormat, 20, 16, 15, 24},
        {k24RGBPixelFormat, k32ARGBPixelFormat, 9, 9, 9, 9},
        {k8IndexedPixelFormat, k16BE555PixelFormat, 16, 8, 64, 2},
        {k32ARGBPixelFormat, k4IndexedGrayPixelFormat, 32, 32, 8, 128},
    };
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.source_format << " -> " << c.destination_format << std::dec
                                        << " " << c.to_width << "x" << c.to_height);
        GWorldPtr source = MakeWorld(c.source_format, c.from_width, c.from_height, 2, 3);
        // The two results share format, size and origin. The comparison runs over whole rows,
        // padding included, so it relies on both having the same layout.
        GWorldPtr decompressed = MakeWorld(c.destination_format, c.to_width, c.to_height, -4, 1);
        GWorldPtr copied = MakeWorld(c.destination_format, c.to_width, c.to_height, -4, 1);
        FillRandom(source, random);
        ASSERT_EQ(Decompress(source, decompressed, codecLowQuality), noErr);
        CopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(copied), &source->portRect,
                 &copied->portRect, srcCopy, nullptr);
        EXPECT_EQ(std::memcmp(Base(decompressed), Base(copied), static_cast<size_t>(Stride(copied)) * c.to_height), 0);
        for (GWorldPtr world : {source, decompressed, copied}) DisposeGWorld(world);
    }
}

// Both worlds filled at random, then `source` drawn into `vector` with the kernel level and into
// a copy of it with the scalar kernels: true when the two are the same byte for byte. All three
// worlds are disposed.
bool SameAsScalar(int32_t level, GWorldPtr source, GWorldPtr vector, CodecQ accuracy, const MatrixRecord& matrix,
                  std::mt19937& random) {
    FillRandom(source, random);
    FillRandom(vector, random);
    GWorldPtr scalar = MakeWorld((*GetGWorldPixMap(vector))->pixelFormat, Width(vector), Height(vector));
    const size_t bytes = static_cast<size_t>(Stride(vector)) * Height(vector);
    // Copies the random background too, so a vector loop that writes past the mapped area leaves a
    // difference.
    std::memcpy(Base(scalar), Base(vector), bytes);
    // Needed on every call, since the previous call left the scalar kernels selected.
    Engine().select_kernels(level);
    const OSErr drawn = Decompress(source, vector, accuracy, &matrix);
    Engine().select_kernels(kQTMLKernelsScalar);
    const OSErr reference = Decompress(source, scalar, accuracy, &matrix);
    // Both results must be noErr. Otherwise two draws that both failed would leave equal
    // backgrounds and count as a match.
    const bool same = drawn == noErr && reference == noErr && std::memcmp(Base(vector), Base(scalar), bytes) == 0;
    for (GWorldPtr world : {source, vector, scalar}) DisposeGWorld(world);
    return same;
}

// Every vector kernel against the scalar kernels, byte for byte, on wide random cases so that
// every tail of the vector loops is reached. Odd rounds shrink vertically, where the passes swap.
TEST_F(DecompressTest, VectorKernelsMatchTheScalarKernelsExactly) {
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int32_t level : {kQTMLKernelsSSE2, kQTMLKernelsAVX2}) {
        // select_kernels returns the level actually in force. When that is not the one asked for,
        // the level is skipped and not failed.
        if (Engine().select_kernels(level) != level) continue;
        for (int round = 0; round < 80; ++round) {
            const CodecQ accuracy = kAccuracies[pick(1, std::size(kAccuracies) - 1)];
            GWorldPtr source = MakeWorld(k32ARGBPixelFormat, pick(1, 300), pick(1, 40), pick(-3, 3), 0);
            GWorldPtr vector = MakeWorld(k32ARGBPixelFormat, pick(1, 300), pick(1, 40));
            // Odd rounds draw an exponent from -3 to -0.05, a scale from 0.125 to about 0.966, so
            // they stay below 1. Even rounds range from 1/8 to 8.
            const double scale_y = std::exp2((round % 2 == 1 ? pick(-300, -5) : pick(-300, 300)) / 100.0);
            // Across, the scale goes down to 1/16, further than in the reference test. Both scales
            // are positive, so no round here mirrors.
            const MatrixRecord matrix = ScaleMatrix(std::exp2(pick(-400, 300) / 100.0), scale_y,
                                                    pick(-20, 20) + pick(0, 9) / 10.0, pick(-20, 20));
            const bool same = SameAsScalar(level, source, vector, accuracy, matrix, random);
            EXPECT_TRUE(same) << "level " << level << " round " << round;
            if (!same) return;
        }
    }
}

// Exact halving, bilinear or area-averaging, takes the fused 2 x 2 kernels of the vector sets;
// they must give what the scalar set's two passes give, byte for byte, wherever the halved
// region lies and whatever the sizes (every tail of the vector loops).
TEST_F(DecompressTest, FusedHalvingMatchesTheScalarKernelsExactly) {
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int32_t level : {kQTMLKernelsSSE2, kQTMLKernelsAVX2}) {
        if (Engine().select_kernels(level) != level) continue;
        for (int round = 0; round < 60; ++round) {
            // The format repeats every three rounds and the accuracy every two, so six rounds meet
            // each combination: round 2 is BGRA at normal quality and round 5 BGRA at high
            // quality.
            const OSType format = round % 3 == 2 ? k32BGRAPixelFormat : k32ARGBPixelFormat;
            const CodecQ accuracy = round % 2 ? codecHighQuality : codecNormalQuality;
            // Two pixels each way are the least that can hold a whole 2 x 2 block. Odd sizes and
            // odd origins leave blocks that are only partly covered at the edges.
            GWorldPtr source = MakeWorld(format, pick(2, 300), pick(2, 40), pick(-3, 3), pick(-3, 3));
            GWorldPtr vector = MakeWorld(format, pick(1, 160), pick(1, 24));
            // 0.5 is exact in 16.16 and the translations are whole, so blocks start at even source
            // coordinates. With a source left of 3 and a translation of 1, target column 2 covers
            // source columns 2 and 3, of which 2 lies outside the image.
            const MatrixRecord matrix = ScaleMatrix(0.5, 0.5, pick(-10, 10), pick(-5, 5));
            const bool same = SameAsScalar(level, source, vector, accuracy, matrix, random);
            EXPECT_TRUE(same) << "level " << level << " round " << round;
            if (!same) return;
        }
    }
}

// The matrix works on the source's own coordinates, not on offsets within the rectangle, so
// choosing a part must not move it.
TEST_F(DecompressTest, SourceRectangleAndMirroringKeepTheirPixels) {
    // Top 10 and left 20: the source holds rows 10 to 13 and columns 20 to 27.
    GWorldPtr source = MakeWorld(k32ARGBPixelFormat, 8, 4, 10, 20);
    GWorldPtr target = MakeWorld(k32ARGBPixelFormat, 8, 4);
    const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed)");
    std::mt19937 random(seed);
    FillRandom(source, random);
    Paint(target, 0xFFFFFF);
    // Only source columns 22..25 and rows 11..12 (in the source's coordinates) are drawn, in place.
    const Rect part = MakeRect(11, 22, 13, 26);
    // Takes column 22 to 2 and row 11 to 1, which gives the bounds of `inside` below. Around them
    // the white paint must survive.
    const MatrixRecord shift = ScaleMatrix(1, 1, -20, -10);
    ASSERT_EQ(Decompress(source, target, codecNormalQuality, &shift, &part), noErr);
    const std::vector<uint32_t> from = AsArgb(source), to = AsArgb(target);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 1 && y < 3;
            EXPECT_EQ(to[y * 8 + x], inside ? from[y * 8 + x] : 0xFFFFFFFFu) << x << "," << y;
        }
    // A negative scale mirrors: at scale -1 every filter copies pixels exactly.
    for (CodecQ accuracy : kAccuracies) {
        // Maps x to 28 - x. Source pixel 20 covers 20 to 21 and lands on 7 to 8, which is target
        // pixel 7. The translation is therefore 28, the source's right edge, and not 27, its last
        // column.
        const MatrixRecord mirror = ScaleMatrix(-1, 1, 28, -10);
        ASSERT_EQ(Decompress(source, target, accuracy, &mirror), noErr);
        const std::vector<uint32_t> mirrored = AsArgb(target);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(mirrored[y * 8 + x], from[y * 8 + 7 - x]) << accuracy << ":" << x;
    }
    DisposeGWorld(source);
    DisposeGWorld(target);
}

// Drawing a world into itself reads the frame as it was.
TEST_F(DecompressTest, AFrameReadFromItsOwnDestinationIsReadAsItWas) {
    // Pixel x holds x * 16 in all four bytes, so each pixel tells where it came from. If the row
    // were doubled in place from left to right, pixel 2 would read pixel 1 after it had been
    // overwritten with 0, and give 0 instead of 16.
    GWorldPtr world = MakeWorld(k32ARGBPixelFormat, 8, 1);
    for (int x = 0; x < 8; ++x) std::memset(Base(world) + 4 * x, x * 16, 4);
    const MatrixRecord doubled = ScaleMatrix(2, 1, 0, 0);
    ASSERT_EQ(Decompress(world, world, codecMinQuality, &doubled), noErr);
    // The division comes first and drops the remainder: pixel 5 takes source pixel 2 and must hold
    // 32.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Base(world)[4 * x + 1], x / 2 * 16) << x;
    DisposeGWorld(world);
}

// Bad descriptions, sequences and frames give their codes and draw nothing.
TEST_F(DecompressTest, BadInputGivesItsCodeAndLeavesNothingBehind) {
    GWorldPtr source = MakeWorld(k32ARGBPixelFormat, 4, 3);
    GWorldPtr target = MakeWorld(k32ARGBPixelFormat, 8, 6);
    Paint(target, 0xFFFFFF);
    // An invalid but non-nil value, so the check for nil proves that the failing call wrote to the
    // output. It is never dereferenced.
    ImageDescriptionHandle poisoned = reinterpret_cast<ImageDescriptionHandle>(uintptr_t{1});
    EXPECT_EQ(MakeImageDescriptionForPixMap(nullptr, &poisoned), paramErr);
    EXPECT_EQ(poisoned, nullptr);
    EXPECT_EQ(MakeImageDescriptionForPixMap(GetGWorldPixMap(source), nullptr), paramErr);
    GWorldPtr planar = MakeWorld(kYUV420PixelFormat, 4, 4);
    EXPECT_EQ(MakeImageDescriptionForPixMap(GetGWorldPixMap(planar), &poisoned), codecUnimpErr);
    DisposeGWorld(planar);

    ImageDescriptionHandle good = nullptr;
    ASSERT_EQ(MakeImageDescriptionForPixMap(GetGWorldPixMap(source), &good), noErr);
    EXPECT_EQ((*good)->dataSize, 3 * 16);
    EXPECT_EQ((*good)->width, 4);
    EXPECT_EQ((*good)->depth, 32);
    // Exactly one live handle, `good`, which also shows that the failed calls above kept none.
    EXPECT_EQ(Counters().handles, 1);

    // One way to spoil a valid description, and the code the begin call must then give. The
    // lambdas capture nothing, so they convert to plain function pointers.
    struct Tamper {
        const char* name;
        void (*change)(ImageDescription*);
        OSErr expected;
    };
    // The record describes 3 rows of 16 bytes. 49 bytes do not divide by 3, and 36 give rows of 12
    // bytes, room for 3 pixels where the width is 4.
    const Tamper tampers[] = {
        {"dataSize not a whole number of rows", [](ImageDescription* d) { d->dataSize += 1; }, badImageDescription},
        {"rows shorter than the width", [](ImageDescription* d) { d->dataSize = 3 * 12; }, badImageDescription},
        {"no data", [](ImageDescription* d) { d->dataSize = 0; }, badImageDescription},
        {"no width", [](ImageDescription* d) { d->width = 0; }, badImageDescription},
        {"negative height", [](ImageDescription* d) { d->height = -3; }, badImageDescription},
        {"depth of another format", [](ImageDescription* d) { d->depth = 16; }, badImageDescription},
        {"unknown format", [](ImageDescription* d) { d->resvd1 = 0x7777; }, badImageDescription},
        {"idSize beyond the handle", [](ImageDescription* d) { d->idSize = 4096; }, badImageDescription},
        {"idSize short of the record", [](ImageDescription* d) { d->idSize = 20; }, badImageDescription},
        {"extension running past idSize", [](ImageDescription* d) { d->idSize -= 2; }, badImageDescription},
        {"compressed data", [](ImageDescription* d) { d->cType = QTMLFourCC('j', 'p', 'e', 'g'); }, noCodecErr},
    };
    // The size of the whole handle, so the copies keep any data that follows the fixed record.
    const Size size = GetHandleSize(reinterpret_cast<Handle>(good));
    for (const Tamper& tamper : tampers) {
        SCOPED_TRACE(tamper.name);
        // A fresh copy for each entry keeps the changes from adding up and leaves `good` valid for
        // the tests below.
        Handle copy = NewHandle(size);
        std::memcpy(*copy, *good, static_cast<size_t>(size));
        tamper.change(reinterpret_cast<ImageDescription*>(*copy));
        // A non-zero start shows that a failed begin clears the sequence number.
        ImageSequence sequence = 99;
        EXPECT_EQ(DecompressSequenceBeginS(&sequence, reinterpret_cast<ImageDescriptionHandle>(copy), nullptr, 0,
                                           target, nullptr, nullptr, nullptr, srcCopy, nullptr, 0, 0, nullptr),
                  tamper.expected);
        EXPECT_EQ(sequence, 0);
        DisposeHandle(copy);
    }
    // A description in a handle too small for the record, a nil one and one given back already.
    Handle small = NewHandle(40);
    ImageSequence sequence = 99;
    EXPECT_EQ(DecompressSequenceBeginS(&sequence, reinterpret_cast<ImageDescriptionHandle>(small), nullptr, 0, target,
                                       nullptr, nullptr, nullptr, srcCopy, nullptr, 0, 0, nullptr),
              badImageDescription);
    DisposeHandle(small);
    EXPECT_EQ(DecompressSequenceBeginS(&sequence, nullptr, nullptr, 0, target, nullptr, nullptr, nullptr, srcCopy,
                                       nullptr, 0, 0, nullptr),
              nilHandleErr);
    // The handle disposed above is passed again on purpose: it must be recognised as given back,
    // with an error different from nil's.
    EXPECT_EQ(DecompressSequenceBeginS(&sequence, reinterpret_cast<ImageDescriptionHandle>(small), nullptr, 0, target,
                                       nullptr, nullptr, nullptr, srcCopy, nullptr, 0, 0, nullptr),
              memWZErr);
    EXPECT_EQ(DecompressSequenceBeginS(nullptr, good, nullptr, 0, target, nullptr, nullptr, nullptr, srcCopy, nullptr,
                                       0, 0, nullptr),
              paramErr);
    // Something that is not a world as the port, a rotating matrix, another transfer mode.
    CGrafPort stray{};
    EXPECT_EQ(DecompressSequenceBeginS(&sequence, good, nullptr, 0, &stray, nullptr, nullptr, nullptr, srcCopy,
                                       nullptr, 0, 0, nullptr),
              paramErr);
    // Starts with a zero diagonal but a valid 2.30 corner. The two terms set next make a quarter
    // turn, which no scale and translation can express.
    MatrixRecord rotation = ScaleMatrix(0, 0, 0, 0);
    rotation.matrix[0][1] = 1 << 16;
    rotation.matrix[1][0] = -(1 << 16);
    EXPECT_EQ(DecompressSequenceBeginS(&sequence, good, nullptr, 0, target, nullptr, nullptr, &rotation, srcCopy,
                                       nullptr, 0, 0, nullptr),
              codecUnimpErr);
    EXPECT_EQ(DecompressSequenceBeginS(&sequence, good, nullptr, 0, target, nullptr, nullptr, nullptr, 1, nullptr, 0,
                                       0, nullptr),
              codecUnimpErr);
    EXPECT_EQ(sequence, 0);

    // Frames: unknown sequences, nil or short data, a destination that has gone.
    CodecFlags flags = 0xFFFF;
    EXPECT_EQ(DecompressSequenceFrameS(12345, Ptr(Base(source)), 48, 0, &flags, nullptr), paramErr);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(CDSequenceEnd(12345), paramErr);
    EXPECT_EQ(CDSequenceEnd(0), paramErr);
    ASSERT_EQ(DecompressSequenceBeginS(&sequence, good, nullptr, 0, target, nullptr, nullptr, nullptr, srcCopy,
                                       nullptr, 0, 0, nullptr),
              noErr);
    EXPECT_NE(sequence, 0);
    // One live sequence after all the failed begins, so none of them left one behind.
    EXPECT_EQ(Counters().sequences, 1);
    EXPECT_EQ(DecompressSequenceFrameS(sequence, nullptr, 48, 0, &flags, nullptr), paramErr);
    // One byte less than the 3 rows of 16 the description promises. The white pixel checked next
    // shows that neither failed frame drew.
    EXPECT_EQ(DecompressSequenceFrameS(sequence, Ptr(Base(source)), 47, 0, &flags, nullptr), codecBadDataErr);
    EXPECT_EQ(AsArgb(target)[0], 0xFFFFFFFFu);
    // The description may go once the sequence has begun.
    DisposeHandle(reinterpret_cast<Handle>(good));
    Paint(source, redColor);
    EXPECT_EQ(DecompressSequenceFrameS(sequence, Ptr(Base(source)), 48, 0, &flags, nullptr), noErr);
    EXPECT_EQ(AsArgb(target)[0], 0xFFFF0000u);
    // Losing the destination makes frames fail but does not end the sequence. It must still be
    // ended once with noErr, and a second end finds nothing.
    DisposeGWorld(target);
    EXPECT_EQ(DecompressSequenceFrameS(sequence, Ptr(Base(source)), 48, 0, &flags, nullptr), paramErr);
    EXPECT_EQ(CDSequenceEnd(sequence), noErr);
    EXPECT_EQ(CDSequenceEnd(sequence), paramErr);
    DisposeGWorld(source);
}

// A nil port draws into the current one; an indexed image brings its own table along.
TEST_F(DecompressTest, NilPortIsTheCurrentPortAndIndexedImagesKeepTheirTable) {
    const Rect bounds = MakeRect(0, 0, 2, 2);
    CTabHandle table = GetCTable(kColor4TableID);
    GWorldPtr indexed = nullptr;
    ASSERT_EQ(NewGWorld(&indexed, 2, &bounds, table, nullptr, 0), noErr);
    // The world must not depend on the caller's table, which is released before any pixel is
    // drawn.
    DisposeCTable(table);
    // Two bits a pixel, leftmost in the high bits. 0x1B is 00 01 10 11 and 0xE4 is 11 10 01 00,
    // but the world is two pixels wide, so only the first two of each byte count.
    Base(indexed)[0] = 0x1B;  // indexes 0, 1 on the first row: white, red
    Base(indexed)[Stride(indexed)] = 0xE4;  // 3, 2: black, blue
    GWorldPtr target = MakeWorld(k32ARGBPixelFormat, 2, 2);
    ImageDescriptionHandle description = nullptr;
    ASSERT_EQ(MakeImageDescriptionForPixMap(GetGWorldPixMap(indexed), &description), noErr);
    // An ID of 0 means that the colours travel in the description itself and not by reference to a
    // standard table.
    EXPECT_EQ((*description)->clutID, 0);
    CGrafPtr saved_port = nullptr;
    GDHandle saved_device = nullptr;
    GetGWorld(&saved_port, &saved_device);
    // The target is current only while the sequence begins. The saved port is back before the
    // frame is drawn, so the destination has to be fixed at begin.
    SetGWorld(target, nullptr);
    ImageSequence sequence = 0;
    ASSERT_EQ(DecompressSequenceBeginS(&sequence, description, nullptr, 0, nullptr, nullptr, nullptr, nullptr, srcCopy,
                                       nullptr, 0, codecMaxQuality, nullptr),
              noErr);
    SetGWorld(saved_port, saved_device);
    EXPECT_EQ(DecompressSequenceFrameS(sequence, GetPixBaseAddr(GetGWorldPixMap(indexed)), (*description)->dataSize, 0,
                                       nullptr, nullptr),
              noErr);
    EXPECT_EQ(CDSequenceEnd(sequence), noErr);
    DisposeHandle(reinterpret_cast<Handle>(description));
    const std::vector<uint32_t> pixels = AsArgb(target);
    EXPECT_EQ(pixels[0], 0xFFFFFFFFu);
    // Index 2 is the first pixel of the second row, as the packed rows are two pixels wide.
    EXPECT_EQ(pixels[2], 0xFF000000u);
    EXPECT_EQ(pixels, AsArgb(indexed));
    DisposeGWorld(indexed);
    DisposeGWorld(target);
}

// Every allocation the sequence makes can fail; each failure is reported and gives back all.
TEST_F(DecompressTest, FailedAllocationsGiveMemFullAndLeakNothing) {
    GWorldPtr source = MakeWorld(k8IndexedPixelFormat, 4, 4);
    GWorldPtr target = MakeWorld(k32ARGBPixelFormat, 8, 8);
    int failures = 0;
    // Each pass lets one more allocation succeed before the failure, until the whole sequence gets
    // through and the loop ends.
    for (int32_t after = 0; after < 10; ++after) {
        Engine().fail_after(after);
        const OSErr result = Decompress(source, target, codecHighQuality);
        // Turned off before anything is checked, so the failure setting cannot reach later
        // allocations, whatever the result was.
        Engine().fail_after(-1);
        if (result == noErr) break;
        EXPECT_EQ(result, memFullErr) << after;
        EXPECT_EQ(Counters().sequences, 0);
        EXPECT_EQ(Counters().handles, 0);
        ++failures;
    }
    // Without this the test would pass even if no failure ever reached the sequence, because the
    // first pass would succeed and end the loop.
    EXPECT_GE(failures, 3);
    DisposeGWorld(source);
    DisposeGWorld(target);
}

}  // namespace
}  // namespace qtml_test
