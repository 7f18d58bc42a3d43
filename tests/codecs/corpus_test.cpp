// The shared corpus, one table-driven test per format. Expected outcomes come from each
// suite's own verdict; pixels from the reference hashes where they are an exact oracle.
#include "corpus.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

using namespace codecs;
using namespace codecs_test;

namespace {

// rfind with position 0 can match only at the start, so the rest of the text is not searched.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Without a slash rfind returns npos, and npos + 1 wraps to 0, which yields the whole path.
std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Well-formed files of the valid folders that we refuse, and why.
const std::map<std::string, std::string> kRefused = {
    {"bmp/bmpsuite/q/pal1huffmsb.bmp", "OS/2 Huffman 1D compression"},
    {"bmp/bmpsuite/q/rgb24rle24.bmp", "OS/2 RLE24 compression"},
    {"bmp/bmpsuite/q/rgba64.bmp", "64-bit fixed-point linear pixels"},
    {"bmp/bmpsuite/x/ba-bm.bmp", "OS/2 bitmap array, not a bitmap"},
    {"bmp/pillow/l2rgb_read.bmp", "pixel data shorter than the header says (Pillow: truncated too)"},
    {"jpeg/jpeg-decoder/reftest/partial_progressive.jpg", "entropy data of three scans ends early: truncated"},
    {"jpeg/libjpeg-turbo/monkey12.jpg", "12-bit samples"},
    {"jpeg/pillow/ultrahdr.jpg", "the first image ends early (Pillow: truncated too)"},
    {"png/image-png/bugfixes/invalid_palette_index.png", "palette indices past the end of PLTE"},
    {"tiff/image-tiff/images/big_g4.tif", "65537 rows, beyond the 32767 limit"},
    {"tiff/libtiff/ojpeg_single_strip_no_rowsperstrip.tiff", "old-style JPEG without RowsPerStrip"},
    {"tiff/libtiff/testfax3_bug54_1dnoEOL.tif", "fax data libtiff rejects (Pillow fails too)"},
    {"tiff/libtiffpic/text.tif", "ThunderScan data libtiff rejects by rows (Pillow fails too)"},
    {"tiff/pillow/hopper_unknown_pixel_mode.tif", "no known pixel layout (Pillow fails too)"},
};

// TIFF samples wider than 16 bits or in floating point are outside what the importer reads.
bool TiffBeyondSixteenBits(const ReferenceRow& row) {
    // Goes by parts of the path, not by the TIFF's tags. A new file with such samples whose path
    // has none of these parts needs another part here or an entry in kRefused, or RunSuite will
    // expect it to decode.
    const std::string& p = row.path;
    return Contains(p, "float") || Contains(p, "fp16") || Contains(p, "-f32") || Contains(p, "32f") ||
           Contains(p, "64f") || Contains(p, "-24b") || Contains(p, "-32b") || Contains(p, "-64b") ||
           Contains(p, "-i32") || Contains(p, "-24.tif") || Contains(p, "-32.tif") || Contains(p, "32bit") ||
           Contains(p, "16_bit_binary_pgm") || Contains(p, "caspian") || Contains(p, "bits=32");
}

// The bit depth follows the 8-byte signature, the 8 bytes of chunk length and type, and 4 bytes
// each of width and height: 8 + 8 + 4 + 4 = 24. Data that is too short or lacks the letters PN
// gives 0, which also passes a test for less than 8.
int PngBitDepth(const std::vector<uint8_t>& bytes) {
    return bytes.size() > 24 && bytes[1] == 'P' && bytes[2] == 'N' ? bytes[24] : 0;
}

// Files whose reference hash we do not follow on purpose; empty when the hash applies.
std::string DifferentOnPurpose(const ReferenceRow& row, const std::vector<uint8_t>& bytes) {
    // For a sample of 255 rounding gives (65025 + 32767) / 65535 = 1, while dropping the low byte
    // gives 0.
    if (row.format == "PNG" && PngBitDepth(bytes) == 16)
        return "16-bit samples are rounded, (v*255+32767)/65535; the reference truncates";
    // A 4-bit gray of 5 scales to 5 * 17 = 85, so a tRNS value of 5 matches the stored sample but
    // not the scaled one.
    if (row.format == "PNG" && Contains(row.notes, "tRNS") && (row.mode == "1" || row.mode == "L") &&
        PngBitDepth(bytes) < 8)
        return "tRNS of 1/2/4-bit gray applies to the stored value; the reference compares it with the scaled one";
    if (StartsWith(row.path, "tiff/") && Contains(row.notes, "bits=16"))
        return "16-bit samples are rounded; the reference truncates";
    // This test and the next two go by the path, for 16-bit TIFFs whose notes do not say bits=16.
    if (StartsWith(row.path, "tiff/") && Contains(row.path, "16b")) return "16-bit samples are rounded; the reference truncates";
    if (StartsWith(row.path, "tiff/") && Contains(row.path, "-16.tif")) return "16-bit samples are rounded; the reference truncates";
    if (StartsWith(row.path, "tiff/") && Contains(row.path, "16bit")) return "16-bit samples are rounded; the reference truncates";
    // Orientation 1 means that the stored order is already the display order, so the hash of that
    // file still applies.
    if (StartsWith(row.path, "tiff/pillow/g4_orientation_") && !Contains(row.path, "_1."))
        return "stored row order; the reference applies the Orientation tag";
    // Compression 1 is RLE8 and 2 is RLE4. With the hash set aside here, the Bmp test compares
    // pal4rle and pal8rle with their twins.
    if (row.format == "BMP" && (Contains(row.notes, "compression=1") || Contains(row.notes, "compression=2")))
        return "RLE: the reference (Pillow 9.4) misplaces RLE4 pixels; checked against the uncompressed twins";
    if (row.format == "BMP" && (Contains(row.path, "5551") || Contains(row.path, "A1_R5_G5_B5")))
        return "alpha bit field kept; the reference drops it";
    return "";
}

// Counts for one suite. When every check passes, files is the sum of decoded, failed_as_expected
// and refused. Of the decoded files, those with an exact reference hash are split between compared
// and different; the rest appear in neither. matched counts the equal ones among compared.
struct Tally {
    int files = 0, decoded = 0, failed_as_expected = 0, refused = 0, compared = 0, matched = 0, different = 0;
    void Print(const char* what) const {
        std::printf("[ corpus ] %s: %d files, %d decoded, %d corrupt files failed, %d refused as listed, "
                    "%d hashes compared (%d equal), %d decoded differently on purpose\n",
                    what, files, decoded, failed_as_expected, refused, compared, matched, different);
    }
};

// In PngSuite a leading x in the file name marks a corrupt file. RunSuite asks this before it
// looks at kRefused, so a row that must fail does not count as refused.
bool MustFail(const ReferenceRow& row) {
    const std::string name = Name(row.path);
    if (StartsWith(row.path, "png/pngsuite/") && name[0] == 'x') return true;
    if (StartsWith(row.path, "bmp/bmpsuite/b/")) return true;
    return false;
}

// Decodes every row under `prefix`; `decoded` receives the images that decoded, by path.
Tally RunSuite(const std::string& prefix, std::map<std::string, Image>* decoded_images = nullptr) {
    // Each row gets one of three verdicts, tested in this order: must fail, refused on purpose,
    // must decode. Only the last goes on to the hash comparison. Checks here use EXPECT because a
    // failing ASSERT returns without a value, which does not compile in a function that returns a
    // Tally.
    Tally tally;
    for (const ReferenceRow& row : Reference()) {
        if (!StartsWith(row.path, prefix)) continue;
        SCOPED_TRACE(row.path);
        ++tally.files;
        std::vector<uint8_t> bytes = ReadFile(CorpusPath(row.path));
        auto format = SniffedFormat(row);
        Image image;
        // Stands as the result for a file without a sniffed format, since the loop over the codecs
        // below does not set it. Such a file has to be covered by MustFail or kRefused, or the
        // check for Ok further down fails.
        Error error = Error::Corrupt;
        if (format) {
            error = DecodeImage(*format, bytes, image);
        } else {
            for (const Codec& codec : Codecs()) EXPECT_NE(DecodeImage(codec.format, bytes, image), Error::Ok);
        }
        auto refused = kRefused.find(row.path);
        // An empty format equals neither constant, so a file of unknown format is not counted as
        // beyond.
        bool beyond = (format == Format::TIFF && TiffBeyondSixteenBits(row)) ||
                      (format == Format::JPEG && Contains(row.path, "/lossless/"));  // SOF3, lossless JPEG
        if (MustFail(row)) {
            EXPECT_NE(error, Error::Ok) << "a corrupt file decoded";
            // The comparison adds 1 or 0, so a corrupt file that decodes is left out of the count.
            tally.failed_as_expected += error != Error::Ok;
            continue;
        }
        if (refused != kRefused.end() || beyond) {
            // This also keeps the list current: once a listed file starts to decode, the test
            // fails until its entry is removed.
            EXPECT_NE(error, Error::Ok) << "listed as refused but decodes";
            EXPECT_NE(error, Error::InvalidArgument);
            tally.refused += error != Error::Ok;
            continue;
        }
        EXPECT_EQ(error, Error::Ok) << ErrorMessage(error);
        if (error != Error::Ok) continue;
        ++tally.decoded;
        // Stored before the hash is considered, because callers compare images that have no exact
        // hash or differ on purpose, such as the RLE bitmaps and the JPEGs.
        if (decoded_images) (*decoded_images)[row.path] = image;
        if (!HashIsOracle(row)) continue;
        if (!DifferentOnPurpose(row, bytes).empty()) {
            ++tally.different;
            continue;
        }
        ++tally.compared;
        bool equal = RgbaSha256(image) == row.sha256;
        EXPECT_TRUE(equal) << "pixels differ from the reference";
        tally.matched += equal;
    }
    // A folder that is missing or renamed would otherwise pass with nothing checked.
    EXPECT_GT(tally.files, 0) << "no corpus files under " << CorpusPath(prefix);
    return tally;
}

TEST(Corpus, Png) {
    // Each folder is a run of its own, so RunSuite's check for at least one file applies to every
    // one of them.
    for (const char* suite : {"png/pngsuite/", "png/libpng/", "png/image-png/", "png/pillow/"}) RunSuite(suite).Print(suite);
}

TEST(Corpus, Bmp) {
    std::map<std::string, Image> images;
    for (const char* suite : {"bmp/bmpsuite/g/", "bmp/bmpsuite/q/", "bmp/bmpsuite/b/", "bmp/bmpsuite/x/", "bmp/image-rs/",
                              "bmp/pillow/", "bmp/libjpeg-turbo/"})
        RunSuite(suite, &images).Print(suite);
    // RLE images against their uncompressed twins in the same suite.
    EXPECT_FALSE(images["bmp/bmpsuite/g/pal4rle.bmp"].pixels.empty());
    // Indexing the map creates an empty Image for a path that did not decode, so two absent files
    // would compare equal; the check above rules that out for this pair.
    EXPECT_EQ(images["bmp/bmpsuite/g/pal4rle.bmp"].pixels, images["bmp/bmpsuite/g/pal4.bmp"].pixels) << "pal4rle against pal4";
    EXPECT_EQ(images["bmp/bmpsuite/g/pal8rle.bmp"].pixels, images["bmp/bmpsuite/g/pal8.bmp"].pixels) << "pal8rle against pal8";
}

TEST(Corpus, Tiff) {
    for (const char* suite : {"tiff/libtiff/", "tiff/libtiffpic/", "tiff/image-tiff/", "tiff/pillow/"})
        RunSuite(suite).Print(suite);
}

// JPEG pixels depend on the IDCT and upsampling: compared with Pillow's decode of the same
// file, made now, within a per-channel tolerance.
TEST(Corpus, Jpeg) {
    constexpr int kTolerance = 2;
    std::map<std::string, Image> images;
    for (const char* suite : {"jpeg/libjpeg-turbo/", "jpeg/jpeg-decoder/", "jpeg/pillow/", "jpeg/image-rs/"}) {
        Tally tally = RunSuite(suite, &images);
        tally.Print(suite);
    }
    TemporaryFolder made_here;
    std::string peer_files = made_here.path;
    std::set<std::string> jpegs;
    // Keeps the images sniffed as JPEG, as the folders can hold reference images in other formats.
    // find_if always finds a row, because the keys of images were taken from Reference().
    for (const auto& [path, image] : images)
        if (SniffedFormat(*std::find_if(Reference().begin(), Reference().end(),
                                        [&](const ReferenceRow& r) { return r.path == path; })) == Format::JPEG)
            jpegs.insert(path);
    // The results name a file by its position in the list, so paths must keep the order of the
    // list's lines in both branches below.
    std::vector<std::string> paths;
    if (kPeersRunHere) {
        ASSERT_FALSE(peer_files.empty());
        std::ofstream listing(peer_files + "/list");
        for (const std::string& path : jpegs) {
            listing << CorpusPath(path) << "\n";
            paths.push_back(path);
        }
        // Closing flushes the buffered lines to disk before the script reads the list.
        listing.close();
        ASSERT_EQ(RunCommand("/usr/bin/python3 " CODECS_PEERS_SCRIPT " decode " + peer_files + "/list " +
                             peer_files + " pillow > " + peer_files + "/out.txt"),
                  0);
    } else {
        // Pillow's decodes of every JPEG of these suites, made beforehand; the list names them
        // relative to the corpus.
        if (PeerFilesFolder().empty()) GTEST_SKIP() << "Pillow cannot run here and CODECS_PEER_FILES is not set";
        peer_files = PeerFilesFolder() + "/corpus-jpeg";
        std::ifstream listing(peer_files + "/list");
        ASSERT_TRUE(listing.good()) << peer_files;
        for (std::string path; std::getline(listing, path);) paths.push_back(path);
    }
    std::ifstream results(peer_files + "/out.txt");
    int index, width, height, compared = 0, worst = 0;
    std::string peer, line;
    while (std::getline(results, line)) {
        char peer_name[16];
        // The width of 15 leaves room for the terminating zero in peer_name. A line such as "3
        // pillow 640 480" gives index 3 and a size of 640 by 480; a line without all four fields
        // is skipped.
        if (std::sscanf(line.c_str(), "%d %15s %d %d", &index, peer_name, &width, &height) != 4) continue;
        if (std::string(peer_name) != "pillow") continue;
        // The list made beforehand names every file of the suites, those this library refuses
        // and the reference images beside them too.
        if (!jpegs.count(paths.at(size_t(index)))) continue;
        // The at() above throws on an index outside the list, so plain indexing is in range from
        // here on.
        const Image& ours = images[paths[size_t(index)]];
        Image theirs{width, height, {}};
        std::vector<uint8_t> rgba = ReadFile(peer_files + "/" + std::to_string(index) + ".pillow.rgba");
        theirs.pixels.resize(rgba.size());
        // Moves alpha from last to first, the order our images use: 10, 20, 30, 255 becomes 255,
        // 10, 20, 30.
        for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
            theirs.pixels[i] = rgba[i + 3];
            theirs.pixels[i + 1] = rgba[i];
            theirs.pixels[i + 2] = rgba[i + 1];
            theirs.pixels[i + 3] = rgba[i + 2];
        }
        int difference = MaxChannelDifference(ours, theirs);
        EXPECT_LE(difference, kTolerance) << paths[size_t(index)];
        worst = std::max(worst, difference);
        ++compared;
    }
    std::printf("[ corpus ] JPEG against Pillow: %d files, largest channel difference %d (tolerance %d)\n", compared, worst,
                kTolerance);
    // Counts the listed files that we decoded, not the whole list, since a list made beforehand
    // also names files we refuse. A file missing from Pillow's results makes compared fall short
    // of this number.
    const auto decoded = std::count_if(paths.begin(), paths.end(), [&](const std::string& path) { return jpegs.count(path) > 0; });
    EXPECT_EQ(compared, int(decoded)) << "Pillow could not read every file we decoded";
}

// Malformed, crash, hang and out-of-memory reproducers: each fails cleanly or decodes.
TEST(Corpus, BadFilesFailCleanly) {
    int files = 0, failed = 0;
    for (const ReferenceRow& row : Reference()) {
        if (!StartsWith(row.path, "bad/")) continue;
        SCOPED_TRACE(row.path);
        ++files;
        std::vector<uint8_t> bytes = ReadFile(CorpusPath(row.path));
        bool all_failed = true;
        // Every file goes through every codec, so each decoder also meets data of the other
        // formats. Either outcome is accepted as long as the code is not InvalidArgument.
        for (const Codec& codec : Codecs()) {
            Image image;
            Error error = DecodeImage(codec.format, bytes, image);
            EXPECT_NE(error, Error::InvalidArgument);
            // Only the codec of the sniffed format decides how the file is counted. A file without
            // a sniffed format matches no codec, so it stays counted as failed whatever the
            // decoders return.
            if (codec.format == SniffedFormat(row)) all_failed = error != Error::Ok;
        }
        failed += all_failed;
    }
    EXPECT_GT(files, 0) << "no corpus files under " << CorpusPath("bad/");
    std::printf("[ corpus ] bad/: %d files, %d fail with a code, %d decode leniently\n", files, failed, files - failed);
}

}  // namespace

namespace {

// Every decoder path writes rows `row_bytes` apart and nothing in the padding.
TEST(Corpus, PaddedDestinationsMatchTightOnes) {
    struct Case {
        const char* path;
        Format format;
    };
    const Case cases[] = {
        {"png/pngsuite/basi2c08.png", Format::PNG},             // interlaced RGB, read into the row tail
        {"png/pngsuite/basn6a08.png", Format::PNG},             // RGBA, converted in place
        {"png/pngsuite/basi3p02.png", Format::PNG},             // interlaced palette through libpng's transforms
        {"tiff/libtiffpic/oxford.tif", Format::TIFF},           // separate planes
        {"tiff/pillow/tiff_tiled_planar_16bit_RGBa.tiff", Format::TIFF},  // tiles, planes, 16 bits, alpha
        {"tiff/libtiffpic/ycbcr-cat.tif", Format::TIFF},        // YCbCr through libtiff's RGBA interface
        {"tiff/libtiffpic/smallliz.tif", Format::TIFF},         // old-style JPEG, same interface
        {"bmp/bmpsuite/g/pal8rle.bmp", Format::BMP},
        {"bmp/bmpsuite/g/rgb16-565.bmp", Format::BMP},
        {"jpeg/image-rs/progressive/cat.jpg", Format::JPEG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> bytes = ReadFile(CorpusPath(c.path));
        Image tight;
        ASSERT_EQ(DecodeImage(c.format, bytes, tight), Error::Ok);
        // Four bytes per pixel plus 20 of padding: an image 32 pixels wide has 128 bytes of pixels
        // in a row of 148.
        const int32_t row_bytes = tight.width * 4 + 20;
        // The filler value makes a stray write visible: a padding byte that no longer holds 0xA5
        // was overwritten by the decoder.
        std::vector<uint8_t> padded(size_t(row_bytes) * tight.height, 0xA5);
        ASSERT_EQ(Decode(c.format, bytes.data(), bytes.size(), PixelView{padded.data(), row_bytes, tight.width, tight.height}),
                  Error::Ok);
        for (int32_t y = 0; y < tight.height; ++y) {
            const uint8_t* row = &padded[size_t(y) * row_bytes];
            // The tight image has a stride of width * 4, so the same row starts at a different
            // offset in each buffer. ASSERT ends the test at the first difference instead of
            // reporting every later row and byte.
            ASSERT_EQ(std::memcmp(row, &tight.pixels[size_t(y) * tight.width * 4], size_t(tight.width) * 4), 0) << "row " << y;
            for (int32_t i = tight.width * 4; i < row_bytes; ++i) ASSERT_EQ(row[i], 0xA5) << "row " << y;
        }
    }
}

}  // namespace
