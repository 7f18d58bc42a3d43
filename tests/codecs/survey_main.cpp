// Not a test: prints every corpus row with our result, for writing the expectations.
#include "corpus.h"
#include "support.h"

#include <cstdio>

using namespace codecs_test;

int main(int argc, char** argv) {
    if (argc == 4) {  // survey FORMAT FILE OUT: raw R, G, B, A bytes of one decode; FORMAT as the table names it
        const codecs::Codec* codec = codecs::FindCodecByName(argv[1]);
        if (!codec) {
            std::fprintf(stderr, "no codec named %s\n", argv[1]);
            return 2;
        }
        Image image;
        codecs::Error error = DecodeImage(codec->format, ReadFile(argv[2]), image);
        WriteFile(argv[3], ToRgba(image));
        std::printf("%d %d %d\n", int(error), image.width, image.height);
        return 0;
    }
    for (const ReferenceRow& row : Reference()) {
        auto format = SniffedFormat(row);
        if (!format) { std::printf("%s\tunknown\n", row.path.c_str()); continue; }
        Image image;
        codecs::Error error = DecodeImage(*format, ReadFile(CorpusPath(row.path)), image);
        const char* match = "-";
        if (error == codecs::Error::Ok && HashIsOracle(row)) match = RgbaSha256(image) == row.sha256 ? "match" : "DIFF";
        std::printf("%s\t%d\t%s\t%s\t%s\t%.40s\t%s\n", row.path.c_str(), int(error), match, row.mode.c_str(), row.pillow.substr(0, 2).c_str(), row.notes.c_str(), "");
    }
}
