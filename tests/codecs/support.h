// Helpers shared by the codec tests.
#pragma once

#include <codecs/codecs.h>

#include <cstdint>
#include <string>
#include <vector>

namespace codecs_test {

// An owned 32-bit A, R, G, B image.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    codecs::PixelView View() { return {pixels.data(), width * 4, width, height}; }
};

// Deterministic smooth content plus noise; `alpha` makes some pixels translucent.
Image MakeImage(int32_t width, int32_t height, uint32_t seed, bool alpha);

// ReadHeader then Decode into a buffer of exactly that size.
codecs::Error DecodeImage(codecs::Format format, const std::vector<uint8_t>& bytes, Image& image);

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// SHA-256 (hex) of the pixels as R, G, B, A bytes, the reference files' form.
std::string RgbaSha256(const Image& image);
std::vector<uint8_t> ToRgba(const Image& image);

// Peak signal-to-noise ratio over R, G and B; infinity when equal.
double Psnr(const Image& a, const Image& b);
int MaxChannelDifference(const Image& a, const Image& b);

// A fresh folder under the system's temporary folder, removed by the destructor.
struct TemporaryFolder {
    std::string path;
    TemporaryFolder();
    ~TemporaryFolder();
};

// Runs a command line; the exit status.
int RunCommand(const std::string& command);

// The enumerator's own name ("TooLarge"), as tables of expected results write it.
const char* ErrorName(codecs::Error error);

// The rows of a table of cases in tab-separated columns, comment lines (#) and blank ones left
// out; a row with fewer columns has empty ones at its end.
std::vector<std::vector<std::string>> ReadTable(const std::string& path, size_t columns);
// A file's name as a test's name: every character but letters and digits becomes '_'.
std::string TestNameOf(std::string file);

// Pillow and ImageMagick are Linux programs: the tests run them where they are built for Linux.
// Elsewhere (under wine) they read what the Linux peers made beforehand into the folder that
// CODECS_PEER_FILES names (scripts/test-windows), or skip when it names none.
#if defined(_WIN32)
inline constexpr bool kPeersRunHere = false;
#else
inline constexpr bool kPeersRunHere = true;
#endif
std::string PeerFilesFolder();

}  // namespace codecs_test
