// Shared by the codec implementations; not part of the interface.
#pragma once

#include <codecs/codecs.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace codecs::detail {

inline ImageInfo Failed(Error error) { return ImageInfo{error, 0, 0, false}; }

// The limits every header passes before anything is allocated.
inline Error CheckDimensions(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return Error::Corrupt;
    if (width > kMaxDimension || height > kMaxDimension) return Error::TooLarge;
    if (uint64_t(width) * uint64_t(height) * 4 > kMaxPixelBytes) return Error::TooLarge;
    return Error::Ok;
}

inline Error CheckView(const PixelView& view) {
    if (!view.base || view.width <= 0 || view.height <= 0) return Error::InvalidArgument;
    if (int64_t(view.row_bytes) < int64_t(view.width) * 4) return Error::InvalidArgument;
    return CheckDimensions(view.width, view.height);
}

inline Error CheckDestination(const PixelView& view, const ImageInfo& info) {
    if (Error error = CheckView(view); error != Error::Ok) return error;
    if (view.width != info.width || view.height != info.height) return Error::SizeMismatch;
    return Error::Ok;
}

inline uint8_t* Row(const PixelView& view, int32_t y) { return view.base + ptrdiff_t(y) * view.row_bytes; }

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline void PutLe16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutLe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline void PutBe32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i)); }

// 16-bit samples to 8, correctly rounded.
inline uint8_t Scale16To8(uint32_t v) { return uint8_t((v * 255 + 32767) / 65535); }

// Pillow's CMYK to RGB, so CMYK images agree with the reference decodes byte for byte.
inline uint8_t InkToRgb(uint32_t ink, uint32_t black) {
    uint32_t not_black = 255 - black;
    uint32_t t = ink * not_black + 128;
    return uint8_t(not_black - (((t >> 8) + t) >> 8));
}

// The samples an encoder writes: it tries Rgb first and starts again with Rgba at the first
// pixel that is not opaque.
enum class Channels : uint8_t { Rgb, Rgba };

// Row conversions (pixels.cpp); SSSE3 paths are picked at run time.
void ArgbToRgba(const uint8_t* source, uint8_t* destination, int32_t count);
// The three-byte forms drop alpha and tell whether every pixel was opaque, so an encoder that
// tries the opaque form first learns in the same pass whether it must store alpha.
bool ArgbToRgb(const uint8_t* source, uint8_t* destination, int32_t count);
void ArgbToBgra(const uint8_t* source, uint8_t* destination, int32_t count);
bool ArgbToBgr(const uint8_t* source, uint8_t* destination, int32_t count);
void RgbaToArgb(const uint8_t* source, uint8_t* destination, int32_t count);  // may alias
void BgraToArgb(const uint8_t* source, uint8_t* destination, int32_t count);  // may alias
void BgrToArgb(const uint8_t* source, uint8_t* destination, int32_t count);
// In place too, with the source at byte `count` of a row of 4 * count bytes.
void RgbToArgb(const uint8_t* source, uint8_t* destination, int32_t count);
// CMYK bytes in place to opaque ARGB; `inverted` for Adobe's stored form.
void CmykToArgb(uint8_t* pixels, int32_t count, bool inverted);

ImageInfo JpegReadHeader(const uint8_t* data, size_t size);
Error JpegDecode(const uint8_t* data, size_t size, PixelView destination);
// With libjpeg's own entropy decoder alone: what JpegDecode must give for every file.
Error JpegDecodeWithLibraryEntropy(const uint8_t* data, size_t size, PixelView destination);
Error JpegEncode(PixelView source, int32_t quality, Output out);
// The JPEG budgets for JPEG streams inside another format (the strips and tiles of a TIFF),
// charged from their headers before they are decoded: each stream's coefficients must fit beside
// the whole image's pixels, no stream may have more scans than a JPEG file, and the work of all
// of them together is held to the limit for all their blocks (CheckJpegWork, after the last).
// `tables` is a stream of tables only, as TIFF's JPEGTables tag holds, or empty.
// Encoders that pad their scans leave a few bytes before the next marker. A decoder that lost
// its place in the data leaves many: libjpeg-turbo's fast Huffman path reads a code no table has
// as a zero, without a warning, and goes on out of step.
inline constexpr unsigned kJpegScanPadding = 32;

struct JpegWork {
    uint64_t blocks = 0;
    uint64_t work = 0;
};
Error ChargeJpegStream(const uint8_t* tables, size_t tables_size, const uint8_t* data, size_t size,
                       uint64_t destination_bytes, JpegWork& total);
Error CheckJpegWork(const JpegWork& total);
ImageInfo PngReadHeader(const uint8_t* data, size_t size);
Error PngDecode(const uint8_t* data, size_t size, PixelView destination);
Error PngEncode(PixelView source, int32_t quality, Output out);
ImageInfo TiffReadHeader(const uint8_t* data, size_t size);
Error TiffDecode(const uint8_t* data, size_t size, PixelView destination);
Error TiffEncode(PixelView source, int32_t quality, Output out);
ImageInfo BmpReadHeader(const uint8_t* data, size_t size);
Error BmpDecode(const uint8_t* data, size_t size, PixelView destination);
Error BmpEncode(PixelView source, int32_t quality, Output out);

// The encoder's side of an Output: the bytes written so far and room reserved after them. The
// storage grows geometrically, so a file written in small pieces is moved a few times at most.
class Writer {
public:
    explicit Writer(Output output) : output_(output) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // Room for `count` bytes past size(), at the address returned; null when there is no memory.
    uint8_t* Reserve(size_t count) {
        if (count > SIZE_MAX - size_) return nullptr;
        const size_t needed = size_ + count;
        if (needed <= capacity_) return data_ + size_;
        // Nothing written yet means nothing to keep: exactly what is asked for.
        size_t grown = size_ != 0 && capacity_ <= SIZE_MAX / 2 ? std::max(needed, 2 * capacity_) : needed;
        uint8_t* moved = output_.resize(output_.context, grown);
        if (!moved && grown > needed) moved = output_.resize(output_.context, grown = needed);
        if (!moved) return nullptr;
        data_ = moved;
        capacity_ = grown;
        return data_ + size_;
    }
    // The bytes at size() that were written after Reserve now belong to the file.
    void Commit(size_t count) { size_ += count; }
    // Leaves the storage exactly as long as the file.
    void Finish() {
        data_ = output_.resize(output_.context, size_);
        capacity_ = size_;
    }

private:
    Output output_;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace codecs::detail
