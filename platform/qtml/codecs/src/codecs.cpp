#include "internal.h"

#include <array>

namespace codecs {

using namespace detail;

namespace {

constexpr std::array<Codec, 4> kCodecs{{
    {Format::JPEG, JpegReadHeader, JpegDecode, JpegEncode},
    {Format::TIFF, TiffReadHeader, TiffDecode, TiffEncode},
    {Format::PNG, PngReadHeader, PngDecode, PngEncode},
    {Format::BMP, BmpReadHeader, BmpDecode, BmpEncode},
}};

}  // namespace

const char* ErrorMessage(Error error) {
    switch (error) {
    case Error::Ok: return "no error";
    case Error::InvalidArgument: return "invalid argument";
    case Error::Truncated: return "the image data ends early";
    case Error::Corrupt: return "the image data is corrupt";
    case Error::Unsupported: return "the image uses a variant that is not supported";
    case Error::TooLarge: return "the image is too large";
    case Error::OutOfMemory: return "out of memory";
    case Error::SizeMismatch: return "the destination does not match the image size";
    case Error::EncodeFailed: return "the image could not be encoded";
    }
    return "unknown error";
}

std::span<const Codec> Codecs() { return kCodecs; }

const Codec* FindCodec(Format format) {
    for (const Codec& codec : kCodecs)
        if (codec.format == format) return &codec;
    return nullptr;
}

ImageInfo ReadHeader(Format format, const uint8_t* data, size_t size) {
    const Codec* codec = FindCodec(format);
    if (!codec) return Failed(Error::InvalidArgument);
    if (size == 0) return Failed(Error::Truncated);
    if (!data) return Failed(Error::InvalidArgument);
    return codec->read_header(data, size);
}

Error Decode(Format format, const uint8_t* data, size_t size, PixelView destination) {
    const Codec* codec = FindCodec(format);
    if (!codec) return Error::InvalidArgument;
    if (Error error = CheckView(destination); error != Error::Ok) return error;
    if (size == 0) return Error::Truncated;
    if (!data) return Error::InvalidArgument;
    return codec->decode(data, size, destination);
}

Error Encode(Format format, PixelView source, int32_t quality, std::vector<uint8_t>& out) {
    out.clear();
    const Codec* codec = FindCodec(format);
    if (!codec) return Error::InvalidArgument;
    if (Error error = CheckView(source); error != Error::Ok) return error;
    if (quality < 0) quality = 0;
    if (quality > 1024) quality = 1024;
    Error error = codec->encode(source, quality, out);
    if (error != Error::Ok) out.clear();
    return error;
}

}  // namespace codecs
