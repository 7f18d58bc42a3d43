/*
 * Turns raw bytes into host strings, and host strings or memory blocks back into readable bytes or
 * text. UTF-16 and UTF-32 input goes through a UTF-16 tag and a host conversion to UTF-8. Reading
 * takes one of two routes, depending on the host: lock the string and read its record directly, or
 * ask for string data that must be disposed of later. Views and readers hold whatever backs their
 * pointer, so the pointer must not outlive them.
 */
#include "host/strings.h"

#include <cstring>

#include "host/entries.h"
#include "host/host_version.h"
#include "host/scratch.h"

namespace host {
namespace {

// Text handed out when there is none; four bytes so it also reads as empty 16-bit text.
constexpr char kEmptyText[4] = {};

// UTF-32 of up to this many units is narrowed on the stack.
constexpr int64_t kStackUnits = 200;

// What older hosts keep behind a string reference: the storage address at byte 4 (the text
// starts one byte after it) and the length at byte 12.
struct StringRecordText {
    const uint8_t* text;
    int32_t length;
};

// A zero storage address or a negative length gives null text and length 0, so no caller sees a
// negative length. A storage address of 0x1000 yields text at 0x1001.
StringRecordText ReadStringRecord(HostString string) {
    const auto* record = reinterpret_cast<const uint8_t*>(string);
    uint32_t storage = 0;
    int32_t length = 0;
    std::memcpy(&storage, record + 4, sizeof storage);
    std::memcpy(&length, record + 12, sizeof length);
    if (!storage || length < 0) return {nullptr, 0};
    return {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(storage)) + 1, length};
}

// Tags bytes as UTF-16 and hands back their UTF-8 conversion; the tagged string is released.
HostString BuildFromUTF16(const void* bytes, int32_t length) {
    // Length counts bytes here, not 16-bit units.
    HostString tagged = REALBuildString(bytes, length);
    if (!tagged) return nullptr;
    REALSetStringEncoding(tagged, kEncodingUTF16);
    HostString converted = REALConvertString(tagged, kEncodingUTF8);
    REALUnlockString(tagged);
    return converted;
}

// Code points above U+FFFF keep only their low 16 bits, as the host's older conversion did.
HostString BuildFromUTF32(const uint8_t* bytes, int64_t length) {
    // Whole units only: 10 bytes give 2 units and the last 2 bytes are dropped.
    const int64_t units = length / 4;
    uint16_t stack_buffer[kStackUnits];
    void* scratch = nullptr;
    uint16_t* narrow = stack_buffer;
    // 199 units still fit on the stack; 200 take a block of 404 bytes.
    if (units >= kStackUnits) {
        scratch = AllocZeroedBlock(2 * units + 4);
        if (!scratch) return nullptr;
        narrow = static_cast<uint16_t*>(scratch);
    }
    for (int64_t i = 0; i < units; ++i) {
        uint32_t unit;
        std::memcpy(&unit, bytes + 4 * i, sizeof unit);
        // U+1F600 becomes 0xF600 here.
        narrow[i] = static_cast<uint16_t>(unit);
    }
    HostString result = BuildFromUTF16(narrow, static_cast<int32_t>(2 * units));
    if (scratch) FreeBlock(scratch);
    return result;
}

}  // namespace

HostString BuildHostString(const void* bytes, int64_t length, uint32_t encoding) {
    // The upper limit keeps the casts to int32_t below lossless.
    if (!bytes || length < 1 || length > 0x7FFFFFFE) return nullptr;
    if (encoding == kEncodingUTF16) return BuildFromUTF16(bytes, static_cast<int32_t>(length));
    if (encoding == kEncodingUTF32) return BuildFromUTF32(static_cast<const uint8_t*>(bytes), length);
    HostString string = REALBuildString(bytes, static_cast<int32_t>(length));
    if (string) REALSetStringEncoding(string, encoding);
    return string;
}

// The source gives up its string, block and record, so each is released once, by the new view. Its
// record_ stays filled, but with owns_record_ false its destructor leaves that alone.
ByteView::ByteView(ByteView&& other) noexcept
    : string_(other.string_),
      block_(other.block_),
      record_(other.record_),
      owns_record_(other.owns_record_),
      data_(other.data_),
      length_(other.length_) {
    other.string_ = nullptr;
    other.block_ = nullptr;
    other.owns_record_ = false;
    other.data_ = nullptr;
    other.length_ = 0;
}

ByteView::~ByteView() {
    if (string_) REALUnlockString(string_);
    if (block_) REALUnlockObject(block_);
    if (owns_record_) PluginDisposeStringData(&record_);
}

ByteView StringBytesView(HostString string) {
    ByteView view;
    if (!string) return view;
    if (!HostReadsBytesThroughStringData()) {
        // The data pointer leads into the string's own storage, so the lock is held until the
        // view's destructor gives it back.
        REALLockString(string);
        view.string_ = string;
        const StringRecordText text = ReadStringRecord(string);
        view.data_ = text.text;
        view.length_ = text.length;
    } else if (PluginGetStringData(string, kEncodingBytes, &view.record_)) {
        view.owns_record_ = true;
        view.data_ = static_cast<const uint8_t*>(view.record_.data);
        view.length_ = view.data_ && view.record_.length > 0 ? view.record_.length : 0;
    }
    return view;
}

ByteView MemoryBlockBytesView(HostObject block, int32_t offset, int32_t size) {
    ByteView view;
    if (!block) return view;
    REALLockObject(block);
    view.block_ = block;
    if (size == 0) size = memoryBlockGetSize(block);
    // A negative size, passed in or reported by the host, becomes 0, though the data pointer is
    // still set.
    if (size < 0) size = 0;
    auto* address = static_cast<const uint8_t*>(memoryBlockGetPtr(block));
    if (address) {
        view.data_ = address + offset;
        view.length_ = size;
    }
    return view;
}

// A null string leaves length_ at 0, so Compute never runs and the text is the empty constant.
StringTextReader::StringTextReader(HostString string) : text_(kEmptyText) {
    if (!string) return;
    if (REALGetStringEncoding(string) == kEncodingBytes) {
        // Bytes without an encoding are read as Windows Latin-1.
        ByteView bytes = StringBytesView(string);
        // An empty view makes this null, which Compute then turns into empty text.
        source_ = BuildHostString(bytes.data(), bytes.length(), kEncodingWindowsLatin1);
    } else {
        REALLockString(string);
        source_ = string;
    }
    // Marks the text as not yet computed; text() and length() both test for it.
    length_ = -1;
}

StringTextReader::~StringTextReader() {
    if (source_) REALUnlockString(source_);
    if (converted_) REALUnlockString(converted_);
    if (owns_record_) PluginDisposeStringData(&record_);
    if (copy_) FreeBlock(copy_);
}

const char* StringTextReader::text() {
    if (length_ == -1) Compute();
    return text_;
}

int32_t StringTextReader::length() {
    if (length_ == -1) Compute();
    return length_;
}

void StringTextReader::Compute() {
    // Replacing -1 first makes a failed attempt final: later calls return the empty text without
    // asking the host again.
    length_ = 0;
    text_ = kEmptyText;
    if (!source_) return;
    const char* text = nullptr;
    int32_t length = 0;
    if (HostReadsTextThroughStringData()) {
        if (PluginGetStringData(source_, kEncodingMacRoman, &record_)) {
            owns_record_ = true;
            text = static_cast<const char*>(record_.data);
            length = record_.length;
        }
    } else {
        // Kept as a member because the text points into its storage; the destructor unlocks it.
        converted_ = REALConvertString(source_, kEncodingMacRoman);
        if (converted_) {
            const StringRecordText record = ReadStringRecord(converted_);
            text = reinterpret_cast<const char*>(record.text);
            length = record.length;
        }
    }
    if (!text || length < 0) return;
    if (text[length] != 0) {
        // The host's bytes are not terminated: keep a terminated copy.
        copy_ = AllocZeroedBlock(int64_t{length} + 4);
        if (!copy_) return;
        // The four extra zero bytes terminate the copy: 5 bytes of text sit in a 9-byte block
        // whose bytes 5 to 8 are zero.
        std::memcpy(copy_, text, static_cast<size_t>(length));
        text = static_cast<const char*>(copy_);
    }
    text_ = text;
    length_ = length;
}

}  // namespace host
