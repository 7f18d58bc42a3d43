/*
 * Routes decoding and encoding requests to the codec for a format, through one constant table of
 * function pointers. ReadHeader, Decode and Encode look up the entry, validate the arguments
 * shared by all formats, and then call the codec, so the codecs receive non-null, non-empty input.
 * Failures are returned as Error values. A failed encode also asks the output to shrink to
 * nothing, and the vector overload of Encode is an adapter over the callback form.
 */
#include "internal.h"

#include <algorithm>
#include <exception>

namespace codecs {

using namespace detail;

namespace {

// The lookups below scan this table in order and return the first match, so formats, subtypes and
// names need to stay unique.
constexpr Codec kCodecs[] = {
    {.format = Format::JPEG, .name = "JPEG", .subtype = FourCharCode("JPEG"), .lossless = false, .stores_alpha = false,
     .read_header = JpegReadHeader, .decode = JpegDecode, .encode = JpegEncode},
    {.format = Format::TIFF, .name = "TIFF", .subtype = FourCharCode("TIFF"), .lossless = true, .stores_alpha = true,
     .read_header = TiffReadHeader, .decode = TiffDecode, .encode = TiffEncode},
    {.format = Format::PNG, .name = "PNG", .subtype = FourCharCode("PNGf"), .lossless = true, .stores_alpha = true,
     .read_header = PngReadHeader, .decode = PngDecode, .encode = PngEncode},
    {.format = Format::BMP, .name = "BMP", .subtype = FourCharCode("BMPf"), .lossless = true, .stores_alpha = true,
     .read_header = BmpReadHeader, .decode = BmpDecode, .encode = BmpEncode},
};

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
    case Error::TooComplex: return "decoding the image would take too much work";
    }
    return "unknown error";
}

// The span, like the pointers from the lookups, refers to static storage and stays valid for the
// life of the program.
std::span<const Codec> Codecs() { return kCodecs; }

const Codec* FindCodec(Format format) {
    for (const Codec& codec : kCodecs)
        if (codec.format == format) return &codec;
    return nullptr;
}

const Codec* FindCodecBySubtype(uint32_t subtype) {
    for (const Codec& codec : kCodecs)
        if (codec.subtype == subtype) return &codec;
    return nullptr;
}

// The comparison is exact, so "png" does not find "PNG".
const Codec* FindCodecByName(std::string_view name) {
    for (const Codec& codec : kCodecs)
        if (name == codec.name) return &codec;
    return nullptr;
}

ImageInfo ReadHeader(Format format, const uint8_t* data, size_t size) {
    const Codec* codec = FindCodec(format);
    if (!codec) return Failed(Error::InvalidArgument);
    // Tested before the pointer, so an empty buffer with a null pointer is reported as truncated,
    // not as a bad argument.
    if (size == 0) return Failed(Error::Truncated);
    if (!data) return Failed(Error::InvalidArgument);
    return codec->read_header(data, size);
}

Error Decode(Format format, const uint8_t* data, size_t size, PixelView destination) {
    const Codec* codec = FindCodec(format);
    if (!codec) return Error::InvalidArgument;
    // The view is checked before the data, so a bad destination is the error reported when both
    // are wrong.
    if (Error error = CheckView(destination); error != Error::Ok) return error;
    if (size == 0) return Error::Truncated;
    if (!data) return Error::InvalidArgument;
    return codec->decode(data, size, destination);
}

Error Encode(Format format, PixelView source, int32_t quality, Output out) {
    const Codec* codec = FindCodec(format);
    // The view is examined only when there is a codec and a resize callback; an Ok result
    // therefore means that both can be used below.
    Error error = !codec || !out.resize ? Error::InvalidArgument : CheckView(source);
    // Out-of-range qualities are pulled in, not refused: -5 becomes 0 and 2000 becomes 1024.
    if (error == Error::Ok) error = codec->encode(source, std::clamp(quality, 0, 1024), out);
    // Drops any partial output. The callback is tested again because its absence is one of the
    // errors that lead here.
    if (error != Error::Ok && out.resize) out.resize(out.context, 0);
    return error;
}

Error Encode(Format format, PixelView source, int32_t quality, std::vector<uint8_t>& out) {
    // The lambda captures nothing, so it converts to a plain function pointer and reaches the
    // vector through the context.
    Output output{&out, [](void* context, size_t size) -> uint8_t* {
                      auto& vector = *static_cast<std::vector<uint8_t>*>(context);
                      try {
                          vector.resize(size);
                      } catch (const std::exception&) {
                          return nullptr;
                      }
                      return vector.data();
                  }};
    return Encode(format, source, quality, output);
}

}  // namespace codecs
