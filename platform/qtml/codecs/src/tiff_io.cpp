// The input is mapped, never copied whole; output goes straight into the encoder's writer.
#include "tiff_io.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace codecs::detail::tiff {

namespace {

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (count < 0 || file->at >= file->size) return 0;
    size_t n = std::min<uint64_t>(uint64_t(count), file->size - file->at);
    std::memcpy(buffer, file->data + file->at, n);
    file->at += n;
    return tmsize_t(n);
}

// Bytes that an encoder converted in place, at the end of the file where libtiff writes them
// next, are only committed; anything else is copied. Such bytes lie in room the encoder
// reserved, so reserving them again cannot move the storage.
tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (!file->out || count < 0) return -1;
    Writer& out = *file->out;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const uint64_t end = file->at + uint64_t(count);
    if (end > 0xFFFFFFFFu) return -1;
    if (file->at > out.size()) {  // a seek past the end leaves a gap of zeros
        const size_t gap = size_t(file->at) - out.size();
        uint8_t* room = out.Reserve(gap);
        if (!room) return -1;
        std::memset(room, 0, gap);
        out.Commit(gap);
    }
    const size_t overlap = std::min<size_t>(out.size() - size_t(file->at), size_t(count));
    std::memmove(out.data() + file->at, bytes, overlap);
    const size_t rest = size_t(count) - overlap;
    uint8_t* room = out.Reserve(rest);
    if (!room) return -1;
    if (room != bytes + overlap) std::memcpy(room, bytes + overlap, rest);
    out.Commit(rest);
    file->at = end;
    return count;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    uint64_t length = file->out ? file->out->size() : file->size;
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->at : length;
    file->at = base + offset;
    return file->at;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
    auto* file = static_cast<MemoryFile*>(handle);
    return file->out ? file->out->size() : file->size;
}

int MapProc(thandle_t handle, void** base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->out) return 0;
    *base = const_cast<uint8_t*>(file->data);
    *size = file->size;
    return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff has no code for a failed allocation; its messages say it in words ("Out of memory",
// "No space for tile buffer", "Memory allocation of ... is beyond the ... limit").
bool AboutMemory(const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    for (char* c = text; *c; ++c) *c = char(std::tolower(static_cast<unsigned char>(*c)));
    return std::strstr(text, "memory") || std::strstr(text, "no space") || std::strstr(text, "allocat");
}

int OnError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    if (!user) return 1;
    auto* file = static_cast<MemoryFile*>(user);
    file->failed = true;
    if (format && AboutMemory(format, arguments)) file->out_of_memory = true;
    return 1;  // handled: nothing reaches stderr
}

// libjpeg's warnings reach us as libtiff's, in words. Those that lose pixels (a code no table
// has, bad arithmetic data, a lost restart marker, data that ends early or is left undecoded)
// make the decode corrupt, as they do for a JPEG file. libjpeg says only the first warning of
// each decoder.
bool LosesPixels(const char* text) {
    for (const char* losing : {"Corrupt JPEG data: bad", "Corrupt JPEG data: found marker",
                               "Corrupt JPEG data: premature end", "Premature end of JPEG file"})
        if (std::strncmp(text, losing, std::strlen(losing)) == 0) return true;
    unsigned skipped = 0;
    return std::sscanf(text, "Corrupt JPEG data: %u extraneous bytes", &skipped) == 1 && skipped > kJpegScanPadding;
}

int OnWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    if (!user || !module || !format || std::strcmp(module, "JPEGLib") != 0) return 1;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    if (LosesPixels(text)) static_cast<MemoryFile*>(user)->failed = true;
    return 1;
}

}  // namespace

Error Open(MemoryFile& file, const char* mode, Handle& handle) {
    // Messages from before a handle exists go to the process-wide handlers; keep them quiet too.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return Error::OutOfMemory;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &file);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxPixelBytes / 2));
    handle.tiff = TIFFClientOpenExt("memory", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                    UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!handle.tiff) return file.out ? Error::EncodeFailed : Error::Corrupt;
    return Error::Ok;
}

namespace {

// libtiff keeps an offset and a byte count of 64 bits for every strip or tile, and reads the
// tables whole when it opens the file, from a table of 32-bit entries (or none at all: it widens
// a short one). Those may take a tenth of the image and the file, or 8 MiB: more than any image
// within the limits needs with one row a strip and eight samples in planes.
constexpr uint64_t kStripTableBytes = 24;
constexpr uint64_t kStripTableAllowance = 8 << 20;

// With the tables' loading deferred, what they would take is known before they are loaded.
Error CheckStripTables(const uint8_t* data, size_t size) {
    MemoryFile file{data, size, 0, nullptr, false};
    Handle deferred;
    if (Error error = Open(file, "rDC", deferred); error != Error::Ok) return error;
    uint32_t width = 0, height = 0;
    TIFFGetField(deferred.tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(deferred.tiff, TIFFTAG_IMAGELENGTH, &height);
    const uint64_t image = uint64_t(width) * height * 4;
    const uint64_t tables = uint64_t(Striles(deferred.tiff)) * kStripTableBytes;
    return tables > std::max(kStripTableAllowance, (image + size) / 10) ? Error::TooLarge : Error::Ok;
}

}  // namespace

Error OpenForReading(const uint8_t* data, size_t size, MemoryFile& file, Handle& handle) {
    file = MemoryFile{data, size, 0, nullptr, false};
    if (size < 8) return Error::Truncated;
    bool little = data[0] == 'I' && data[1] == 'I', big = data[0] == 'M' && data[1] == 'M';
    if (!little && !big) return Error::Corrupt;
    uint16_t version = little ? Le16(data + 2) : Be16(data + 2);
    if (version != 42 && version != 43) return Error::Corrupt;
    if (Error error = CheckStripTables(data, size); error != Error::Ok) return error;
    // Only the first directory is read. 'C' chops large uncompressed strips so a single-strip
    // file is not read in one piece.
    return Open(file, "rC", handle);
}

}  // namespace codecs::detail::tiff
