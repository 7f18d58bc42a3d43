// Both ways with the peers: files that Pillow and ImageMagick write import with the right
// pixels, and what we export opens in both with the right pixels.
#include "codec_table.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

using namespace codecs;
using namespace codecs_test;

namespace {

// The trailing space separates the program from the script path that is appended to it.
const std::string kPython = "/usr/bin/python3 ";
const char kPeersAbsent[] = "Pillow and ImageMagick are Linux programs; they cannot open files here";

// Reorders raw RGBA into the alpha-first layout of Image: the bytes 10, 20, 30, 255 become 255,
// 10, 20, 30. The width and height are taken on trust from the caller, and the buffer's size
// follows the input, which is why PeerFilesImport compares sizes before pixels.
Image FromRgba(int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
    Image image{width, height, std::vector<uint8_t>(rgba.size())};
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        image.pixels[i] = rgba[i + 3];
        image.pixels[i + 1] = rgba[i];
        image.pixels[i + 2] = rgba[i + 1];
        image.pixels[i + 3] = rgba[i + 2];
    }
    return image;
}

TEST(Interop, PeerFilesImport) {
    constexpr int kJpegTolerance = 2;
    // Declared at test scope because files may point into this folder until the last image is
    // read.
    TemporaryFolder made_here;
    std::string files = made_here.path;
    if (kPeersRunHere) {
        ASSERT_FALSE(files.empty());
        // The script's standard output becomes the list of variants that the loop below reads; the
        // images themselves go into the folder.
        ASSERT_EQ(RunCommand(kPython + CODECS_PEERS_SCRIPT " generate " + files + " > " + files + "/variants.txt"), 0);
    } else {
        // Where the peers cannot run, files generated elsewhere take their place. With no such
        // folder named, the test is skipped and does not fail.
        if (PeerFilesFolder().empty()) GTEST_SKIP() << "the peers cannot run here and CODECS_PEER_FILES is not set";
        files = PeerFilesFolder() + "/generated";
    }
    std::ifstream in(files + "/variants.txt");
    ASSERT_TRUE(in.good()) << files;
    std::string line;
    int count = 0, worst_jpeg = 0;
    std::map<std::string, int> per_format;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, format_name, kind;
        int32_t width = 0, height = 0;
        // A line reads like "a.png PNG 4 3 exact": file name, codec name, width, height and kind.
        // Fields are split at white space, so a file name cannot contain any.
        fields >> name >> format_name >> width >> height >> kind;
        SCOPED_TRACE(name);
        const Codec* codec = FindCodecByName(format_name);
        ASSERT_NE(codec, nullptr) << "no codec named " << format_name;
        Image decoded;
        Error error = DecodeImage(codec->format, ReadFile(files + "/" + name), decoded);
        ASSERT_EQ(error, Error::Ok) << ErrorMessage(error);
        ASSERT_EQ(decoded.width, width);
        ASSERT_EQ(decoded.height, height);
        // The expected pixels lie beside the image as RGBA without a header, so their size has to
        // come from the listing.
        Image expected = FromRgba(width, height, ReadFile(files + "/" + name + ".expected.rgba"));
        ASSERT_EQ(expected.pixels.size(), decoded.pixels.size());
        // Any kind other than "exact" gets the tolerance, so a misspelt kind would loosen the
        // check.
        if (kind == "exact") {
            EXPECT_EQ(MaxChannelDifference(decoded, expected), 0);
        } else {
            int difference = MaxChannelDifference(decoded, expected);
            EXPECT_LE(difference, kJpegTolerance);
            worst_jpeg = std::max(worst_jpeg, difference);
        }
        ++count;
        ++per_format[format_name];
    }
    std::ostringstream formats;
    // Here files is the count for one format and hides the folder path of the same name.
    for (const auto& [format_name, files] : per_format) formats << " " << format_name << " " << files;
    // Each format entry begins with a space, and the + 1 drops the first of them.
    std::printf("[ interop ] %d peer files imported (%s); JPEG largest channel difference from Pillow %d\n", count,
                formats.str().c_str() + 1, worst_jpeg);
    // Guards against a short or empty listing, which would otherwise pass with little or nothing
    // compared.
    EXPECT_GT(count, 80);
}

// One written file together with the picture it was made from. The codec is held by pointer, so
// what it points to must outlive the list.
struct Export {
    const Codec* codec;
    bool alpha;
    std::string path;
    Image source;
};

// Writes each export's file, has both peers read them all, and checks what each peer got:
// exactly the source where the format is lossless, else at least 40 dB.
void ExpectPeersRead(const TemporaryFolder& folder, const std::vector<Export>& exports) {
    {
        // The braces close the file, and so flush it, before the script opens it. A path's
        // position in the list is the index the script reports back.
        std::ofstream listing(folder.path + "/list");
        for (const Export& exported : exports) listing << exported.path << "\n";
    }
    const std::string output = folder.path + "/out.txt";
    ASSERT_EQ(RunCommand(kPython + CODECS_PEERS_SCRIPT " decode " + folder.path + "/list " + folder.path + " > " + output), 0);
    std::ifstream results(output);
    std::string line;
    int seen = 0;
    while (std::getline(results, line)) {
        int index = 0, width = 0, height = 0;
        // Fifteen characters and the terminator fill this buffer, so the width in the format
        // string must change with its size.
        char peer[16] = {};
        // Four fields mean the peer opened the file. Two, the index and the peer's name, mean it
        // could not; that line passes the first check and fails the later one with a clear
        // message.
        int fields = std::sscanf(line.c_str(), "%d %15s %d %d", &index, peer, &width, &height);
        ASSERT_GE(fields, 2) << line;
        // at() throws for an index outside the list, where plain indexing would read beyond it.
        const Export& exported = exports.at(size_t(index));
        SCOPED_TRACE(testing::Message() << exported.codec->name << (exported.alpha ? " alpha" : " opaque")
                                        << " read by " << peer);
        ASSERT_EQ(fields, 4) << "the peer could not open it";
        ++seen;
        Image theirs = FromRgba(width, height,
                                ReadFile(folder.path + "/" + std::to_string(index) + "." + peer + ".rgba"));
        ASSERT_EQ(width, exported.source.width);
        ASSERT_EQ(height, exported.source.height);
        if (exported.codec->lossless) {
            EXPECT_EQ(MaxChannelDifference(theirs, exported.source), 0);
        } else {
            const double psnr = Psnr(theirs, exported.source);
            EXPECT_GE(psnr, 40.0);
            std::printf("[ interop ] %s at quality 1024 read by %s: PSNR %.2f dB\n", exported.codec->name, peer, psnr);
        }
    }
    // Two peers answer for each export, so two exports need four lines. A peer that printed
    // nothing would otherwise go unnoticed.
    EXPECT_EQ(seen, int(exports.size()) * 2);
}

class InteropExport : public testing::TestWithParam<Codec> {};

TEST_P(InteropExport, OpensInPeers) {
    if (!kPeersRunHere) GTEST_SKIP() << kPeersAbsent;
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path.empty());
    std::vector<Export> exports;
    for (bool alpha : {false, true}) {
        // Neither side is a multiple of 8: 67 leaves 3 pixels over and 41 leaves 1, so block-based
        // formats must also get their partial edge blocks right.
        Image source = MakeImage(67, 41, 17, alpha);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(Encode(GetParam().format, source.View(), kDefaultQuality, bytes), Error::Ok);
        // The number is the count of exports so far, 0 for the opaque picture and 1 for the one
        // with alpha, which keeps the second from overwriting the first.
        std::string path = folder.path + "/export-" + std::to_string(exports.size()) + "." + GetParam().name;
        WriteFile(path, bytes);
        // GetParam returns a reference that lasts for the whole test, so its address may be kept.
        exports.push_back({&GetParam(), alpha, path, source});
    }
    ExpectPeersRead(folder, exports);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, InteropExport, testing::ValuesIn(Codecs()), CodecName);

// Large enough for the literal-only deflate path.
TEST(Interop, PhotographicPngExportOpensInPeers) {
    if (!kPeersRunHere) GTEST_SKIP() << kPeersAbsent;
    TemporaryFolder folder;
    ASSERT_FALSE(folder.path.empty());
    Image photo = MakeImage(800, 480, 23, false);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(Encode(Format::PNG, photo.View(), kDefaultQuality, bytes), Error::Ok);
    std::string path = folder.path + "/export-photo.PNG";
    WriteFile(path, bytes);
    ExpectPeersRead(folder, {{FindCodec(Format::PNG), false, path, photo}});
}

}  // namespace
