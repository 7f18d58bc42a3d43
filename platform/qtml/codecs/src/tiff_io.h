// libtiff over memory: the client I/O callbacks and opening a file for reading or writing.
#pragma once

#include "internal.h"

#include <tiffio.h>

namespace codecs::detail::tiff {

struct MemoryFile {
    const uint8_t* data;
    size_t size;
    uint64_t at;
    Writer* out;                // for writing
    bool failed;                // libtiff reported an error
    bool out_of_memory = false; // one of them was that it could not have memory
};

struct Handle {
    TIFF* tiff = nullptr;
    ~Handle() {
        if (tiff) TIFFClose(tiff);
    }
};

// Strips, or tiles, of every plane: what libtiff's offset and byte count tables hold.
inline uint32_t Striles(TIFF* tiff) { return TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff); }

// `mode` as TIFFOpen takes it; errors and warnings never reach stderr.
Error Open(MemoryFile& file, const char* mode, Handle& handle);
Error OpenForReading(const uint8_t* data, size_t size, MemoryFile& file, Handle& handle);

// A read that libtiff reported as an error is corrupt data, whatever the caller guessed, unless
// what libtiff could not have was memory.
inline Error Failure(const MemoryFile& file, Error fallback) {
    if (file.out_of_memory) return Error::OutOfMemory;
    return file.failed ? Error::Corrupt : fallback;
}

}  // namespace codecs::detail::tiff
