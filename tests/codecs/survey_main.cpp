// Not a test: prints every corpus row with our result, for writing the expectations.
#include "corpus.h"
#include "support.h"

#include <cstdio>
#include <cstdlib>

using namespace codecs_test;

int main(int argc, char** argv) {
    if (argc == 4) {  // survey FORMAT-NUMBER FILE OUT: raw R, G, B, A bytes of one decode
        Image image;
        codecs::Error error = DecodeImage(codecs::Format(std::atoi(argv[1])), ReadFile(argv[2]), image);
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
