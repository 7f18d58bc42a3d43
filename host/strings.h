// Host strings and memory blocks as bytes and as text.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace host {

// A new host string owned by the caller, or null. UTF-16 and UTF-32 input comes back as UTF-8;
// any other encoding only tags the bytes. Length must be 1 to 0x7FFFFFFE.
HostString BuildHostString(const void* bytes, int64_t length, uint32_t encoding);

// Read-only bytes of a host string or memory block, held for the life of the view. An empty
// view (no data, length 0) stands for anything the host could not deliver.
class ByteView {
public:
    ByteView() = default;
    ByteView(ByteView&& other) noexcept;
    ByteView& operator=(ByteView&&) = delete;
    ByteView(const ByteView&) = delete;
    ~ByteView();

    const uint8_t* data() const { return data_; }
    int32_t length() const { return length_; }

private:
    friend ByteView StringBytesView(HostString string);
    friend ByteView MemoryBlockBytesView(HostObject block, int32_t offset, int32_t size);

    HostString string_ = nullptr;
    HostObject block_ = nullptr;
    StringDataRecord record_{};
    bool owns_record_ = false;
    const uint8_t* data_ = nullptr;
    int32_t length_ = 0;
};

// The string's bytes as stored, whatever its encoding.
ByteView StringBytesView(HostString string);
// Size bytes from offset of the block; size 0 means the block's whole size. Offset and size are
// not checked against the block: callers pass 0 and 0.
ByteView MemoryBlockBytesView(HostObject block, int32_t offset, int32_t size);

// A host string read as zero-terminated Mac OS Roman text, computed on first use.
class StringTextReader {
public:
    explicit StringTextReader(HostString string);
    StringTextReader(const StringTextReader&) = delete;
    StringTextReader& operator=(const StringTextReader&) = delete;
    ~StringTextReader();

    const char* text();
    int32_t length();

private:
    void Compute();

    HostString source_ = nullptr;
    HostString converted_ = nullptr;
    int32_t length_ = 0;
    const char* text_;
    void* copy_ = nullptr;
    StringDataRecord record_{};
    bool owns_record_ = false;
};

}  // namespace host
