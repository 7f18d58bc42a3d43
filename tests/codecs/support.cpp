/*
 * Generates synthetic test images, decodes encoded bytes into owned pixel buffers, and compares
 * results by exact hash, by PSNR or by the worst channel difference. Pixels stay in A, R, G, B
 * byte order throughout, so colour loops start at offset 1, and ToRgba reorders the bytes before
 * they are hashed. Several failures come back as ordinary values, such as an empty vector, an
 * empty folder path, -1 or 256, so callers have to look for them.
 */
#include "support.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace codecs_test {

Image MakeImage(int32_t width, int32_t height, uint32_t seed, bool alpha) {
    Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(size_t(y) * width + x) * 4];
            // One draw from -4 to 4 is shared by all four channels. It is made whether or not
            // `alpha` is set, so the same seed and size give the same colours either way.
            int noise = int(random() % 9) - 4;
            auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            // Alpha falls from left to right: at width 5, x = 1 gives 255 - 63 = 192 before noise.
            // The max keeps a one-pixel width from dividing by zero.
            p[0] = alpha ? clamp(255 - (x * 255) / std::max(1, width - 1) + noise) : 0xFF;
            p[1] = clamp(128 + int(100 * std::sin(x * 0.05 + seed)) + noise);
            p[2] = clamp((y * 255) / std::max(1, height - 1) + noise);
            p[3] = clamp(128 + int(90 * std::cos((x + y) * 0.03)) + noise);
        }
    return image;
}

codecs::Error DecodeImage(codecs::Format format, const std::vector<uint8_t>& bytes, Image& image) {
    codecs::ImageInfo info = codecs::ReadHeader(format, bytes.data(), bytes.size());
    // Cleared before the error check, so a rejected header leaves an empty 0x0 image, not the
    // caller's old pixels.
    image = Image{};
    if (info.error != codecs::Error::Ok) return info.error;
    // The 0xCD fill makes pixels the decoder never wrote stand out, where zeros could pass for
    // transparent black.
    image = Image{info.width, info.height, std::vector<uint8_t>(size_t(info.width) * info.height * 4, 0xCD)};
    return codecs::Decode(format, bytes.data(), bytes.size(), image.View());
}

// A file that can't be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ToRgba(const Image& image) {
    std::vector<uint8_t> rgba(image.pixels.size());
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        rgba[i] = image.pixels[i + 1];
        rgba[i + 1] = image.pixels[i + 2];
        rgba[i + 2] = image.pixels[i + 3];
        rgba[i + 3] = image.pixels[i];
    }
    return rgba;
}

namespace {

// FIPS 180-4.
std::array<uint8_t, 32> Sha256(const std::vector<uint8_t>& message) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
        0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
        0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
        0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
        0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
        0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
        0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<uint8_t> data = message;
    uint64_t bits = uint64_t(message.size()) * 8;
    // Padding fills up to 56 bytes modulo 64, leaving eight for the bit length. A 3-byte message
    // becomes one block; a 56-byte one no longer fits and becomes two.
    data.push_back(0x80);
    while (data.size() % 64 != 56) data.push_back(0);
    for (int i = 7; i >= 0; --i) data.push_back(uint8_t(bits >> (8 * i)));
    auto rotate = [](uint32_t v, int n) { return (v >> n) | (v << (32 - n)); };
    for (size_t block = 0; block < data.size(); block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(data[block + 4 * i]) << 24 | uint32_t(data[block + 4 * i + 1]) << 16 |
                   uint32_t(data[block + 4 * i + 2]) << 8 | data[block + 4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = hh + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: each variable is copied onward before it is overwritten, and e
            // takes the old d before d becomes c.
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    std::array<uint8_t, 32> digest;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
    return digest;
}

}  // namespace

// Gives 64 lower-case digits, so compare with lower-case text. Width and height aren't hashed,
// only the pixel bytes.
std::string RgbaSha256(const Image& image) {
    std::array<uint8_t, 32> digest = Sha256(ToRgba(image));
    std::string hex;
    char two[3];
    for (uint8_t byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

// Alpha is ignored, and differing sizes score 0, the worst result. If every colour byte is off by
// 1, the mean square is 1 and the result about 48.1 dB.
double Psnr(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return 0;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 4)
        for (int c = 1; c < 4; ++c, ++count) {
            double d = double(a.pixels[i + c]) - b.pixels[i + c];
            sum += d * d;
        }
    // Also covers images without pixels, where `count` is 0.
    if (sum == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

int MaxChannelDifference(const Image& a, const Image& b) {
    // 256 exceeds any real byte difference, so a size mismatch fails every tolerance up to 255.
    // Unlike Psnr, this counts alpha.
    if (a.width != b.width || a.height != b.height) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(int(a.pixels[i]) - b.pixels[i]));
    return worst;
}

TemporaryFolder::TemporaryFolder() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return;
    std::random_device device;
    for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
        const std::filesystem::path folder = base / ("codecs-" + std::to_string(device()));
        // An existing folder gives false without an error, and another name is tried. `path` is
        // set only for a folder created here, so the destructor can't remove someone else's; it
        // stays empty on failure.
        if (std::filesystem::create_directory(folder, error)) path = folder.string();
        if (error) return;
    }
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

int RunCommand(const std::string& command) {
    int status = std::system(command.c_str());
#if defined(_WIN32)
    return status;
#else
    // POSIX packs the exit code into a wait status; a shell ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string PeerFilesFolder() {
    const char* folder = std::getenv("CODECS_PEER_FILES");
    return folder ? folder : "";
}

const char* ErrorName(codecs::Error error) {
    using codecs::Error;
    // Without a default label, compilers can warn when a new enumerator has no name here.
    switch (error) {
    case Error::Ok: return "Ok";
    case Error::InvalidArgument: return "InvalidArgument";
    case Error::Truncated: return "Truncated";
    case Error::Corrupt: return "Corrupt";
    case Error::Unsupported: return "Unsupported";
    case Error::TooLarge: return "TooLarge";
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::SizeMismatch: return "SizeMismatch";
    case Error::EncodeFailed: return "EncodeFailed";
    case Error::TooComplex: return "TooComplex";
    }
    return "?";
}

std::vector<std::vector<std::string>> ReadTable(const std::string& path, size_t columns) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::vector<std::string> row(columns);
        // The last column takes the rest of the line, tabs included: with two columns, "a\tb\tc"
        // gives "a" and "b\tc".
        for (size_t i = 0; i < columns; ++i) std::getline(fields, row[i], i + 1 < columns ? '\t' : '\n');
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string TestNameOf(std::string file) {
    for (char& c : file)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return file;
}

}  // namespace codecs_test
