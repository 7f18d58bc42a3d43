// The members the language provides: its own classes (FolderItem, BinaryStream, Bitwise), the
// parts of the studio's classes that programs reach through the language (making memory
// blocks, pictures and exceptions, a block's StringValue), and the members of arrays.
#include "members.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "arrays.h"
#include "runtime.h"
#include "text.h"

namespace studio::language {

namespace {

namespace fs = std::filesystem;

// Reads errno through SystemReason, so it has to be asked right after the failing call, before
// another library call can overwrite the value.
std::string Reason() { return SystemReason(); }

// Memory blocks.

// The bytes an access covers; out of range raises OutOfBoundsException as the host does.
uint8_t* Reach(const Call& call, const BlockData& block, int64_t offset, int64_t length) {
    // Held in 64 bits like offset and length, so neither the subtraction in the test nor the sum
    // in the message is done in 32 bits.
    int64_t size = block.size;
    // The last test subtracts instead of adding: once offset is known to lie between 0 and size,
    // size - offset is not negative and nothing overflows. In a block of 10 bytes, offset 8 with
    // length 2 passes, while length 3 raises with "bytes 8 to 10". Offset 10 with length 0 passes
    // as well, so an empty range at the very end is accepted.
    if (offset < 0 || length < 0 || offset > size || length > size - offset)
        call.Raise("OutOfBoundsException", "bytes " + std::to_string(offset) + " to " + std::to_string(offset + length - 1) +
                                               " are outside the memory block of " + std::to_string(size) + " bytes");
    // Points into the block's own bytes. MemoryBlockResize replaces block.bytes, so the pointer is
    // good only until the next resize.
    return block.bytes + offset;
}

void StringValueGet(Call& call) {
    const auto& block = *static_cast<const BlockData*>(call.Self());
    int32_t length = call.Integer(1);
    // Comes before the charge and the copy because Reach refuses a negative length, which the
    // casts to unsigned below would turn into an enormous count.
    const uint8_t* at = Reach(call, block, call.Integer(0), length);
    call.runtime.ChargeBytes(static_cast<uint64_t>(length), call.site.at);
    // The text is a copy, so later writes to the block do not change it. It carries no encoding,
    // since the bytes may be anything.
    call.ReturnText(std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(length)), kEncodingNone);
}

// m.StringValue(offset, length) = text writes at most length bytes; a shorter text leaves the
// rest as it was. The value is the last argument.
void StringValueSet(Call& call) {
    const auto& block = *static_cast<const BlockData*>(call.Self());
    int32_t length = call.Integer(1);
    TextView text = call.Text(2);
    // The whole length must lie in the block, even when the text is shorter: in a block of 10
    // bytes, offset 8 with length 4 raises for a text of one byte too.
    uint8_t* target = Reach(call, block, call.Integer(0), length);
    // With length 5, a text of 3 bytes writes 3 and a text of 9 bytes writes 5. The cast is sound
    // because Reach has already refused a negative length.
    size_t count = std::min(text.bytes.size(), static_cast<size_t>(length));
    call.runtime.ChargeBytes(count, call.site.at);
    std::memcpy(target, text.bytes.data(), count);
}

// m.Size = n: the block grows (zeros after its bytes) or shrinks, as the host's blocks do.
void MemoryBlockResize(Call& call) {
    // Taken as non-const, unlike in the other members of a block, because the block's pointer and
    // size are replaced below.
    auto& block = *static_cast<BlockData*>(call.Self());
    int32_t size = call.Integer(0);
    if (size < 0) call.RaiseAt(0, "OutOfBoundsException", "a memory block of " + std::to_string(size) + " bytes");
    // Charged by the larger of the two sizes, so shrinking from 1000 bytes to 10 costs 1000. The
    // charge comes before the host is asked, so a limit reached here leaves the block as it was.
    call.runtime.ChargeBytes(static_cast<uint64_t>(std::max(size, block.size)), call.site.at);
    Result<std::span<uint8_t>> bytes = call.runtime.host().ResizeMemoryBlock(block.object, size);
    if (!bytes) call.Raise("OutOfMemoryException", bytes.error());
    // The pointer and the size are both taken from the host's answer, since resizing may move the
    // bytes. Reach checks against one and adds to the other, so they must change together.
    block.bytes = bytes->data();
    block.size = static_cast<int32_t>(bytes->size());
}

// m.CString(offset): the bytes from offset up to the first zero byte, or to the block's end.
void CStringGet(Call& call) {
    const auto& block = *static_cast<const BlockData*>(call.Self());
    int32_t offset = call.Integer(0);
    // A length of 0 checks the offset alone. An offset equal to the block's size is accepted and
    // gives an empty text.
    const uint8_t* at = Reach(call, block, offset, 0);
    const uint8_t* end = block.bytes + block.size;
    // std::find returns end when there is no zero byte, which is how the text stops at the block's
    // end. For the bytes 65, 66, 0, 67, offset 0 gives two bytes and offset 2 gives none.
    const uint8_t* zero = std::find(at, end, uint8_t{0});
    call.runtime.ChargeBytes(static_cast<uint64_t>(zero - at), call.site.at);
    call.ReturnText(std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(zero - at)), kEncodingNone);
}

// m.CString(offset) = text writes the text and a zero byte after it, which must fit.
void CStringSet(Call& call) {
    const auto& block = *static_cast<const BlockData*>(call.Self());
    TextView text = call.Text(1);
    // The extra 1 is room for the closing zero: a text of 3 bytes needs 4, so in a block of 10 it
    // fits at offset 6 and raises at offset 7. The check comes before the copy, so a text that
    // does not fit changes nothing.
    uint8_t* target = Reach(call, block, call.Integer(0), static_cast<int64_t>(text.bytes.size()) + 1);
    call.runtime.ChargeBytes(text.bytes.size(), call.site.at);
    std::memcpy(target, text.bytes.data(), text.bytes.size());
    // A zero byte inside the text is written as it stands, and CStringGet will then stop at that
    // one rather than here.
    target[text.bytes.size()] = 0;
}

// m.Ptr(offset): an address kept in the block, four bytes in the machine's order.
void PtrGet(Call& call) {
    const auto& block = *static_cast<const BlockData*>(call.Self());
    void* address = nullptr;
    // Copied with memcpy because the offset need not be aligned for a pointer. The range checked
    // and the bytes copied are both sizeof address, the width of a pointer in this build.
    std::memcpy(&address, Reach(call, block, call.Integer(0), sizeof address), sizeof address);
    call.ReturnPointer(address);
}

// Stores only the address itself. What it points to is neither read nor copied, and the block
// keeps no hold on it.
void PtrSet(Call& call) {
    const auto& block = *static_cast<const BlockData*>(call.Self());
    void* address = call.Arg(1).pointer;
    std::memcpy(Reach(call, block, call.Integer(0), sizeof address), &address, sizeof address);
}

void NewMemoryBlock(Call& call) {
    int32_t size = call.Integer(0);
    // Must precede the charge, where the cast to unsigned would make a huge number of a negative
    // size. A size of 0 is passed on to the host.
    if (size < 0) call.RaiseAt(0, "OutOfBoundsException", "a memory block of " + std::to_string(size) + " bytes");
    // Charged first: a limit stops the program before the memory is taken.
    call.runtime.ChargeBytes(static_cast<uint64_t>(size), call.site.at);
    // A refusal by the host becomes an exception the program can catch; otherwise the object is
    // moved into the wrapper that the program receives.
    Result<studio::Object> block = call.runtime.host().NewMemoryBlock(size);
    if (!block) call.Raise("OutOfMemoryException", block.error());
    call.ReturnManaged(call.runtime.Wrap(std::move(*block)));
}

// Pictures.

void NewPicture(Call& call) {
    int32_t width = call.Integer(0), height = call.Integer(1), depth = call.Integer(2);
    // Reported at argument 2, the depth. The constructor's row gives it a default of 32, so
    // leaving it out passes this test.
    if (depth != 32) call.RaiseAt(2, "RuntimeException", "this host makes pictures 32 bits deep, not " + std::to_string(depth));
    // Raised for the call as a whole, not at one argument, since either side may be the one out of
    // range. Each side may be 1 to 32767; the area is not limited here, and a picture the host
    // cannot make comes back as the OutOfMemoryException below.
    if (width < 1 || height < 1 || width > 32767 || height > 32767)
        call.Raise("OutOfBoundsException",
                   "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels cannot be made");
    Result<studio::Object> picture = call.runtime.host().NewPicture(width, height, depth);
    if (!picture) call.Raise("OutOfMemoryException", picture.error());
    call.ReturnManaged(call.runtime.Wrap(std::move(*picture)));
}

// Exceptions: New RuntimeException("message", number) fills the two properties.
void NewException(Call& call) {
    Studio& host = call.runtime.host();
    // The class is the one named at the call site, so this one function serves whichever exception
    // class is being made.
    Result<studio::Object> made = host.NewInstance(call.site.klass->name);
    // Goes through Fail and not Raise: the exception object itself could not be made.
    if (!made) call.runtime.Fail(call.site.at, "stopped: " + made.error());
    TextView message = call.Text(0);
    // An empty message, which is also the default, leaves the property as the host made it, while
    // ErrorNumber is written in each case. Both results are dropped on purpose, so a property that
    // cannot be set does not keep the exception from being made.
    if (!message.bytes.empty()) (void)host.Set(*made, "Message", studio::Value(host.MakeString(message.bytes, message.encoding)));
    (void)host.Set(*made, "ErrorNumber", studio::Value::Integer(call.Integer(1)));
    call.ReturnManaged(call.runtime.Wrap(std::move(*made)));
}

// FolderItem.

struct FolderItemData : NativeData {
    // An item is just a path. Making one does not touch the disk, and the path may name nothing;
    // the members ask the file system anew at each call, so two calls in a row can answer
    // differently.
    FolderItemData(const ClassType* klass_, fs::path path_) : NativeData(klass_), path(std::move(path_)) {}
    fs::path path;
};

// Returns a newly allocated object that the caller must take over; the members here pass it
// straight to ReturnManaged.
Managed* NewFolderItem(const Runtime& runtime, fs::path path) {
    return new FolderItemData(runtime.classes().folder_item(), std::move(path));
}

// The cast is unchecked and rests on this being called only from members listed in
// kFolderItemRows. The reference points into the item and lasts no longer than it does.
const fs::path& PathOf(const Call& call) { return static_cast<const FolderItemData*>(call.Self())->path; }

std::vector<fs::path> Children(const fs::path& folder) {
    std::vector<fs::path> children;
    std::error_code error;
    // With an error code given, a folder that cannot be opened yields an empty range instead of a
    // C++ exception, so a missing folder counts as having no items. The entries "." and ".." are
    // not among those the iterator gives.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) children.push_back(entry.path());
    // Sorted by name, so a program sees the same order on every machine.
    std::sort(children.begin(), children.end());
    return children;
}

void FolderItemNew(Call& call) { call.ReturnManaged(NewFolderItem(call.runtime, fs::path(std::string(call.Text(0).bytes)))); }

void FolderItemExists(Call& call) {
    std::error_code error;
    // The form taking an error code answers False when the path cannot be examined, where the
    // other form would throw.
    call.ReturnBoolean(fs::exists(PathOf(call), error));
}
void FolderItemName(Call& call) { call.ReturnText(PathOf(call).filename().string()); }
void FolderItemNativePath(Call& call) {
    std::error_code error;
    // lexically_normal works on the text alone: "/a/./b/../c" becomes "/a/c" whether or not it
    // exists, and links are not followed. The same function serves both NativePath and
    // AbsolutePath.
    call.ReturnText(fs::absolute(PathOf(call), error).lexically_normal().string());
}
void FolderItemDirectory(Call& call) {
    std::error_code error;
    call.ReturnBoolean(fs::is_directory(PathOf(call), error));
}
void FolderItemLength(Call& call) {
    std::error_code error;
    const fs::path& path = PathOf(call);
    // Anything but a regular file, such as a folder or a missing path, has length 0.
    uintmax_t size = fs::is_regular_file(path, error) ? fs::file_size(path, error) : 0;
    // On failure file_size returns the largest value of its type, which without this line would be
    // reported as a huge file.
    if (error) size = 0;
    // An Integer has 32 bits, so larger sizes are held at the maximum: a file of 3221225472 bytes
    // reports 2147483647.
    call.ReturnInteger(size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size));
}
void FolderItemParent(Call& call) {
    std::error_code error;
    fs::path absolute = fs::absolute(PathOf(call), error).lexically_normal();
    // The normal form of "/a/b/" keeps its final separator, and parent_path would then give
    // "/a/b", the same folder again. Dropping the separator first leads to "/a". The test for a
    // relative part leaves a bare root as it is.
    if (absolute.has_relative_path() && absolute.filename().empty()) absolute = absolute.parent_path();
    // A root has no parent, so the program gets Nil. A loop that climbs by Parent ends here.
    if (absolute == absolute.root_path()) return call.ReturnManaged(nullptr);
    call.ReturnManaged(NewFolderItem(call.runtime, absolute.parent_path()));
}
void FolderItemCount(Call& call) {
    // The folder is listed afresh at each call, and so it is in Item. A loop over n items
    // therefore lists the folder n times, and a change to the folder in between shifts the
    // indexes.
    std::vector<fs::path> children = Children(PathOf(call));
    // The charge follows the listing because the number of entries is not known before it.
    call.runtime.Charge(children.size(), call.site.at);
    call.ReturnInteger(static_cast<int32_t>(children.size()));
}
void FolderItemChild(Call& call) {
    // Only joins the paths; whether the child exists is left for Exists to tell.
    call.ReturnManaged(NewFolderItem(call.runtime, PathOf(call) / std::string(call.Text(0).bytes)));
}
void FolderItemItem(Call& call) {
    int32_t index = call.Integer(0);
    std::vector<fs::path> children = Children(PathOf(call));
    call.runtime.Charge(children.size(), call.site.at);
    // Items count from 1: in a folder of 3, indexes 1 to 3 are valid. The test for less than 1
    // comes first, so the cast never sees a negative index.
    if (index < 1 || static_cast<size_t>(index) > children.size())
        call.Raise("OutOfBoundsException",
                   "item " + std::to_string(index) + " of a folder of " + std::to_string(children.size()) + " items");
    call.ReturnManaged(NewFolderItem(call.runtime, children[static_cast<size_t>(index - 1)]));
}
void FolderItemDelete(Call& call) {
    std::error_code error;
    const fs::path& path = PathOf(call);
    // fs::remove returns false with no error when there was nothing to delete, hence the two tests
    // and the two messages. A folder is deleted only when it is empty; otherwise the error is set.
    if (!fs::remove(path, error) || error)
        call.Raise("IOException", "cannot delete '" + path.string() + "': " + (error ? error.message() : "it does not exist"));
}
void FolderItemCreateAsFolder(Call& call) {
    std::error_code error;
    const fs::path& path = PathOf(call);
    // Makes missing parent folders as well. Its result is false when the folder already exists, so
    // it is ignored, and only the error code decides whether the call failed.
    fs::create_directories(path, error);
    if (error) call.Raise("IOException", "cannot make the folder '" + path.string() + "': " + error.message());
}

// BinaryStream.

struct BinaryStreamData : FileStreamData {
    using FileStreamData::FileStreamData;
    bool little_endian = true;  // the host platform's order, as memory blocks have it
    // Starts as false, so a first write goes through one repositioning in Turn, even on a new
    // stream.
    bool writing = false;       // what it did last
};

// OpenFileStream raises for a closed stream, so members that use the file start here and can rely
// on stream.file not being null.
BinaryStreamData& OpenStream(const Call& call) { return static_cast<BinaryStreamData&>(OpenFileStream(call)); }

// A C stream wants a positioning call between reading and writing; without one, what is read
// after a write (or written after a read) may be wrong.
void Turn(BinaryStreamData& stream, bool writing) {
    // Moving by 0 from the current place keeps the position and satisfies the C library's rule. It
    // is done only when the direction changes, so a run of reads or of writes keeps its buffer.
    if (stream.writing != writing) std::fseek(stream.file, 0, SEEK_CUR);
    stream.writing = writing;
}

// Finds the length by going to the end and back, so the position is the same afterwards: in a file
// of 10 bytes read up to 4, it returns 10 and leaves the stream at 4. Bytes written but still in
// the buffer count too, since seeking writes them out.
int64_t StreamLength(BinaryStreamData& stream) {
    long here = std::ftell(stream.file);
    std::fseek(stream.file, 0, SEEK_END);
    long end = std::ftell(stream.file);
    std::fseek(stream.file, here, SEEK_SET);
    return end;
}

void OpenBinaryStream(Call& call, bool create) {
    const auto* item = static_cast<const FolderItemData*>(call.Object(0));
    if (!item) call.runtime.RaiseNil("the file is Nil", call.Place(0));
    // One argument with two meanings: for Open it asks for writing as well, for Create it allows
    // overwriting.
    bool flag = call.Boolean(1);
    std::error_code error;
    std::string path = item->path.string();
    // Has to come before fopen, whose mode "w+b" empties an existing file at once.
    if (create && !flag && fs::exists(item->path, error))
        call.Raise("IOException", "cannot create '" + path + "': it exists (pass True to overwrite it)");
    // Tested separately because on some systems fopen opens a folder for reading and only the
    // first read fails.
    if (!create && fs::is_directory(item->path, error)) call.Raise("IOException", "cannot open '" + path + "': it is a folder");
    // Create empties or makes the file and allows both reading and writing. Open needs the file to
    // exist and keeps its content: "r+b" reads and writes, "rb" only reads.
    std::FILE* file = std::fopen(path.c_str(), create ? "w+b" : flag ? "r+b" : "rb");
    if (!file) call.Raise("IOException", std::string(create ? "cannot create '" : "cannot open '") + path + "': " + Reason());
    // From here the stream object holds the file, and its Close gives it back.
    call.ReturnManaged(new BinaryStreamData(call.runtime.classes().binary_stream(), file, path));
}
void BinaryStreamOpen(Call& call) { OpenBinaryStream(call, false); }
void BinaryStreamCreate(Call& call) { OpenBinaryStream(call, true); }

void BinaryStreamRead(Call& call) {
    BinaryStreamData& open = OpenStream(call);
    int32_t count = call.Integer(0);
    if (count < 0) call.RaiseAt(0, "OutOfBoundsException", "Read of " + std::to_string(count) + " bytes");
    // What is there, up to count bytes; no more is allocated than the file holds. The bytes are
    // read straight into a host string, so a member they are handed to takes them as they lie.
    Turn(open, false);
    // Turn came first, so the position and length are taken with the stream ready for reading.
    int64_t left = StreamLength(open) - std::ftell(open.file);
    // At position 4 of a file of 10 bytes, Read(100) wants 6. After a move to position 12, left is
    // -2 and the outer max makes it 0. At or past the end the program thus gets an empty text, not
    // an exception.
    const size_t wanted = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(count, left)));
    call.runtime.ChargeBytes(wanted, call.site.at);
    bool failed = false;
    // The function passed in fills the host's buffer and returns how many bytes it really got. It
    // only notes a failure, which is raised after FillString has returned.
    studio::String bytes = call.runtime.host().FillString(wanted, kEncodingNone, [&](char* into) {
        const size_t read = std::fread(into, 1, wanted, open.file);
        // Reading less than wanted is no failure in itself, as the file may have become shorter
        // meanwhile; ferror tells a real error apart.
        failed = read < wanted && std::ferror(open.file);
        return read;
    });
    if (!bytes)
        call.Raise("OutOfMemoryException", "no memory for " + std::to_string(wanted) + " bytes read from '" + open.path + "'");
    if (failed) call.Raise("IOException", "cannot read '" + open.path + "': " + Reason());
    call.ReturnManaged(HostText(bytes));
}
void BinaryStreamWrite(Call& call) {
    BinaryStreamData& open = OpenStream(call);
    Turn(open, true);
    TextView text = call.Text(0);
    call.runtime.ChargeBytes(text.bytes.size(), call.site.at);
    // Success means the C library took the bytes, some of which may still be in its buffer. An
    // error in writing those can show as late as Close.
    if (std::fwrite(text.bytes.data(), 1, text.bytes.size(), open.file) != text.bytes.size())
        call.Raise("IOException", "cannot write '" + open.path + "': " + Reason());
}
void BinaryStreamLength(Call& call) { call.ReturnInteger(static_cast<int32_t>(StreamLength(OpenStream(call)))); }
void BinaryStreamPosition(Call& call) { call.ReturnInteger(static_cast<int32_t>(std::ftell(OpenStream(call).file))); }
void BinaryStreamEOF(Call& call) {
    BinaryStreamData& open = OpenStream(call);
    // Compares positions instead of using feof, which turns true only after a read has failed.
    // This is True as soon as the last byte has been read, and at once for an empty file.
    call.ReturnBoolean(std::ftell(open.file) >= StreamLength(open));
}
void BinaryStreamSeek(Call& call) {
    BinaryStreamData& open = OpenStream(call);
    int32_t position = call.Integer(0);
    if (position < 0) call.RaiseAt(0, "OutOfBoundsException", "Position " + std::to_string(position) + " is before the file");
    // A position past the end is accepted; EOF is then True and Read gives an empty text.
    if (std::fseek(open.file, position, SEEK_SET) != 0) call.Raise("IOException", "cannot move in '" + open.path + "': " + Reason());
}
// The order is a field of the object, so it can be read and set without the check for a closed
// stream. It affects only the typed reads and writes.
void BinaryStreamLittleEndianGet(Call& call) { call.ReturnBoolean(static_cast<BinaryStreamData*>(call.Self())->little_endian); }
void BinaryStreamLittleEndianSet(Call& call) { static_cast<BinaryStreamData*>(call.Self())->little_endian = call.Boolean(0); }

// Typed reads and writes: the value's bytes in the stream's order, of a width and a kind.
template <int width, Number number>
void BinaryStreamReadValue(Call& call) {
    BinaryStreamData& open = OpenStream(call);
    Turn(open, false);
    uint8_t bytes[width];
    // Unlike Read, which returns what there is, a typed read needs all its bytes: with one byte
    // left, ReadUInt16 raises.
    if (std::fread(bytes, 1, width, open.file) != width) {
        if (std::ferror(open.file)) call.Raise("IOException", "cannot read '" + open.path + "': " + Reason());
        call.Raise("IOException", "cannot read " + std::to_string(width) + " bytes at the end of '" + open.path + "'");
    }
    uint64_t bits = 0;
    // Byte i of the value, counted from the lowest, comes from the front in little-endian order
    // and from the back otherwise. The bytes 1, 2 give 513 in little-endian order and 258 in the
    // other. Building the value by shifts makes the result independent of the machine's own order.
    for (int i = 0; i < width; ++i) bits |= uint64_t{bytes[open.little_endian ? i : width - 1 - i]} << (8 * i);
    if constexpr (number == Number::Float) {
        if constexpr (width == 4) {
            float single;
            // Narrowed to 32 bits before the copy, so that memcpy takes the four bytes that hold
            // the value whatever the machine's order.
            uint32_t word = static_cast<uint32_t>(bits);
            std::memcpy(&single, &word, sizeof single);
            call.ReturnNumber(single);
        } else {
            double value;
            std::memcpy(&value, &bits, sizeof value);
            call.ReturnNumber(value);
        }
    } else if constexpr (width == 8) {
        // ReadInt64 and ReadUInt64 both come here and return the same 64 bits; the type declared
        // in the member's row tells them apart.
        call.ReturnWide(static_cast<int64_t>(bits));
    } else if constexpr (number == Number::Signed) {
        // Shifting up and back down as a signed number copies the sign bit into the upper bits.
        // For one byte of 254, the shift is 56 each way and the result is -2.
        call.ReturnInteger(static_cast<int32_t>(static_cast<int64_t>(bits << (64 - 8 * width)) >> (64 - 8 * width)));
    } else {
        // Narrower values keep their upper bits zero, so a byte of 254 stays 254. Four bytes fill
        // the Integer: 4294967295 comes out as -1.
        call.ReturnInteger(static_cast<int32_t>(static_cast<uint32_t>(bits)));
    }
}

// The mirror of BinaryStreamReadValue: the value becomes a pattern of bits first, and only the
// loop at the end deals with the order of bytes.
template <int width, Number number>
void BinaryStreamWriteValue(Call& call) {
    BinaryStreamData& open = OpenStream(call);
    Turn(open, true);
    uint64_t bits = 0;
    if constexpr (number == Number::Float) {
        if constexpr (width == 4) {
            // Rounds the Double to single precision, so ReadSingle may not give back exactly the
            // number written.
            float single = static_cast<float>(call.Number(0));
            uint32_t word;
            std::memcpy(&word, &single, sizeof word);
            bits = word;
        } else {
            double value = call.Number(0);
            std::memcpy(&bits, &value, sizeof bits);
        }
    } else if constexpr (width == 8) {
        bits = static_cast<uint64_t>(call.Wide(0));
    } else {
        // No range is checked: the loop below keeps the lowest bytes of the value, so
        // WriteUInt8(300) writes 44. Signed and unsigned kinds write the same bytes.
        bits = static_cast<uint32_t>(call.Integer(0));
    }
    uint8_t bytes[width];
    // For 258 in two bytes, little-endian order writes 2, 1 and the other order 1, 2.
    for (int i = 0; i < width; ++i) bytes[open.little_endian ? i : width - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    if (std::fwrite(bytes, 1, width, open.file) != width) call.Raise("IOException", "cannot write '" + open.path + "': " + Reason());
}

// Bitwise.

uint32_t Word(const Call& call, size_t i) { return static_cast<uint32_t>(call.Integer(i)); }
// Keeps the pattern of bits: a result with the highest bit set reaches the program as a negative
// Integer.
void ReturnWord(const Call& call, uint32_t value) { call.ReturnInteger(static_cast<int32_t>(value)); }
// C++ leaves a shift of a 32-bit value by 32 or more undefined, so such counts give 0. A negative
// count, seen as unsigned, is large and gives 0 too. ShiftLeft(1, 31) returns -2147483648.
void ShiftLeft(Call& call) { ReturnWord(call, Word(call, 1) >= 32 ? 0 : Word(call, 0) << Word(call, 1)); }
// Works on the unsigned word, so zeros come in from the left: ShiftRight(-1, 28) is 15, not -1.
void ShiftRight(Call& call) { ReturnWord(call, Word(call, 1) >= 32 ? 0 : Word(call, 0) >> Word(call, 1)); }
void BitAnd(Call& call) { ReturnWord(call, Word(call, 0) & Word(call, 1)); }
void BitOr(Call& call) { ReturnWord(call, Word(call, 0) | Word(call, 1)); }
void BitXor(Call& call) { ReturnWord(call, Word(call, 0) ^ Word(call, 1)); }

using What = MemberRow::What;

// Each row pairs a declaration in the language's own syntax with the functions behind it, the one
// that assigns coming last. The functions fetch arguments by number in the declared order, and an
// assigned value follows them: StringValue's text is argument 2. Changing a declaration's
// parameters means changing those numbers as well.
constexpr MemberRow kMemoryBlockRows[] = {
    {What::Constructor, "MemoryBlock(size As Integer)", NewMemoryBlock},
    {What::Property, "Size As Integer", nullptr, MemoryBlockResize},
    {What::HostProperty, "LittleEndian As Boolean"},
    {What::Method, "StringValue(offset As Integer, length As Integer) As String", StringValueGet, StringValueSet},
    {What::Method, "CString(offset As Integer) As String", CStringGet, CStringSet},
    {What::Method, "Ptr(offset As Integer) As Ptr", PtrGet, PtrSet},
};

constexpr MemberRow kPictureRows[] = {
    {What::Constructor, "Picture(width As Integer, height As Integer, depth As Integer = 32)", NewPicture},
    {What::HostReadOnly, "Width As Integer"},
    {What::HostReadOnly, "Height As Integer"},
    {What::HostProperty, "HasAlphaChannel As Boolean"},
    {What::HostReadOnly, "Graphics As graphics"},
    {What::HostReadOnly, "RGBSurface As RGBSurface"},
    {What::Shared, "Open(file As FolderItem) As Picture", PictureOpen},
    {What::Method, "Save(file As FolderItem, format As String, quality As Integer = -1)", PictureSave},
    {What::Constant, "SaveAsPNG As String = \"public.png\""},
    {What::Constant, "SaveAsJPEG As String = \"public.jpeg\""},
    {What::Constant, "SaveAsTIFF As String = \"public.tiff\""},
    {What::Constant, "SaveAsBMP As String = \"com.microsoft.bmp\""},
    {What::Constant, "QualityDefault As Integer = -1"},
    {What::Constant, "QualityMin As Integer = 0"},
    {What::Constant, "QualityLow As Integer = 25"},
    {What::Constant, "QualityMedium As Integer = 50"},
    {What::Constant, "QualityHigh As Integer = 75"},
    {What::Constant, "QualityMax As Integer = 100"},
};

constexpr MemberRow kExceptionRows[] = {
    {What::Constructor, "RuntimeException(message As String = \"\", number As Integer = 0)", NewException},
    {What::HostProperty, "Message As String"},
    {What::HostProperty, "ErrorNumber As Integer"},
};

constexpr MemberRow kFolderItemRows[] = {
    {What::Constructor, "FolderItem(path As String)", FolderItemNew},
    {What::ReadOnly, "Exists As Boolean", FolderItemExists},
    {What::ReadOnly, "Name As String", FolderItemName},
    {What::ReadOnly, "NativePath As String", FolderItemNativePath},
    {What::ReadOnly, "AbsolutePath As String", FolderItemNativePath},
    {What::ReadOnly, "Directory As Boolean", FolderItemDirectory},
    {What::ReadOnly, "Length As Integer", FolderItemLength},
    {What::ReadOnly, "Parent As FolderItem", FolderItemParent},
    {What::ReadOnly, "Count As Integer", FolderItemCount},
    {What::Method, "Child(name As String) As FolderItem", FolderItemChild},
    {What::Method, "Item(index As Integer) As FolderItem", FolderItemItem},
    {What::Method, "Delete", FolderItemDelete},
    {What::Method, "CreateAsFolder", FolderItemCreateAsFolder},
    {What::Method, "OpenAsPicture As Picture", FolderItemOpenAsPicture},
};

// There is no Constructor row, as streams are made by Open and Create; WhyNoNew holds the message
// for New. In the typed rows, the width and kind given to the template must agree with the name
// and type declared beside them, as nothing here checks that they do.
constexpr MemberRow kBinaryStreamRows[] = {
    {What::Shared, "Open(file As FolderItem, readWrite As Boolean = False) As BinaryStream", BinaryStreamOpen},
    {What::Shared, "Create(file As FolderItem, overwrite As Boolean = False) As BinaryStream", BinaryStreamCreate},
    {What::Method, "Read(count As Integer) As String", BinaryStreamRead},
    {What::Method, "Write(text As String)", BinaryStreamWrite},
    {What::Method, "Close", CloseFileStream},
    {What::ReadOnly, "Length As Integer", BinaryStreamLength},
    {What::Property, "Position As Integer", BinaryStreamPosition, BinaryStreamSeek},
    {What::ReadOnly, "EOF As Boolean", BinaryStreamEOF},
    {What::Property, "LittleEndian As Boolean", BinaryStreamLittleEndianGet, BinaryStreamLittleEndianSet},
    {What::Method, "ReadUInt8 As Integer", BinaryStreamReadValue<1, Number::Unsigned>},
    {What::Method, "ReadInt8 As Integer", BinaryStreamReadValue<1, Number::Signed>},
    {What::Method, "ReadUInt16 As Integer", BinaryStreamReadValue<2, Number::Unsigned>},
    {What::Method, "ReadInt16 As Integer", BinaryStreamReadValue<2, Number::Signed>},
    {What::Method, "ReadUInt32 As Integer", BinaryStreamReadValue<4, Number::Unsigned>},
    {What::Method, "ReadInt32 As Integer", BinaryStreamReadValue<4, Number::Signed>},
    {What::Method, "ReadInt64 As Int64", BinaryStreamReadValue<8, Number::Signed>},
    {What::Method, "ReadUInt64 As UInt64", BinaryStreamReadValue<8, Number::Unsigned>},
    {What::Method, "ReadSingle As Double", BinaryStreamReadValue<4, Number::Float>},
    {What::Method, "ReadDouble As Double", BinaryStreamReadValue<8, Number::Float>},
    {What::Method, "WriteUInt8(value As Integer)", BinaryStreamWriteValue<1, Number::Unsigned>},
    {What::Method, "WriteInt8(value As Integer)", BinaryStreamWriteValue<1, Number::Signed>},
    {What::Method, "WriteUInt16(value As Integer)", BinaryStreamWriteValue<2, Number::Unsigned>},
    {What::Method, "WriteInt16(value As Integer)", BinaryStreamWriteValue<2, Number::Signed>},
    {What::Method, "WriteUInt32(value As Integer)", BinaryStreamWriteValue<4, Number::Unsigned>},
    {What::Method, "WriteInt32(value As Integer)", BinaryStreamWriteValue<4, Number::Signed>},
    {What::Method, "WriteInt64(value As Int64)", BinaryStreamWriteValue<8, Number::Signed>},
    {What::Method, "WriteUInt64(value As UInt64)", BinaryStreamWriteValue<8, Number::Unsigned>},
    {What::Method, "WriteSingle(value As Double)", BinaryStreamWriteValue<4, Number::Float>},
    {What::Method, "WriteDouble(value As Double)", BinaryStreamWriteValue<8, Number::Float>},
};

// Shared functions, called without an object, so none of them uses Self.
constexpr MemberRow kBitwiseRows[] = {
    {What::Shared, "ShiftLeft(value As Integer, count As Integer) As Integer", ShiftLeft},
    {What::Shared, "ShiftRight(value As Integer, count As Integer) As Integer", ShiftRight},
    {What::Shared, "BitAnd(a As Integer, b As Integer) As Integer", BitAnd},
    {What::Shared, "BitOr(a As Integer, b As Integer) As Integer", BitOr},
    {What::Shared, "BitXor(a As Integer, b As Integer) As Integer", BitXor},
};

}  // namespace

// The rows returned are constant tables or come from the functions called here. A kind added
// without a case of its own falls to LibraryRows.
std::span<const MemberRow> MemberRows(ClassKind kind) {
    switch (kind) {
    case ClassKind::MemoryBlock: return kMemoryBlockRows;
    case ClassKind::Picture: return kPictureRows;
    case ClassKind::Exception: return kExceptionRows;
    case ClassKind::FolderItem: return kFolderItemRows;
    case ClassKind::BinaryStream: return kBinaryStreamRows;
    case ClassKind::Module: return kBitwiseRows;
    case ClassKind::Graphics:
    case ClassKind::RGBSurface:
    case ClassKind::Color: return DrawingRows(kind);
    case ClassKind::Date: return DateRows();
    // These four kinds have no rows of this sort and leave the switch for the empty span, instead
    // of reaching LibraryRows through the default.
    case ClassKind::Plugin:
    case ClassKind::Application:
    case ClassKind::ProgramClass:
    case ClassKind::ProgramModule: break;
    default: return LibraryRows(kind);
    }
    return {};
}

const char* WhyNoNew(ClassKind kind) {
    switch (kind) {
    case ClassKind::Graphics: return "a graphics object comes from a Picture's Graphics property";
    case ClassKind::BinaryStream: return "a BinaryStream comes from BinaryStream.Open or BinaryStream.Create";
    case ClassKind::Module: return "Bitwise is a module of functions; call Bitwise.ShiftLeft and the others directly";
    case ClassKind::RGBSurface: return "an RGBSurface comes from a Picture's RGBSurface property";
    default: return LibraryWhyNoNew(kind);
    }
}

// Arrays.

namespace {

ArrayData& ArrayOf(const Call& call) { return *static_cast<ArrayData*>(call.Self()); }

// Turns an argument into a checked index. With end_allowed, the place just after the last item
// counts too: for 3 items, index 3 is good for Insert but not for Remove. An empty array is
// described as "0 to -1".
size_t ArrayIndex(const Call& call, const ArrayData& array, size_t argument, bool end_allowed) {
    int32_t i = call.Integer(argument);
    size_t limit = array.items.size() + (end_allowed ? 1 : 0);
    if (i < 0 || static_cast<size_t>(i) >= limit)
        call.RaiseAt(argument, "OutOfBoundsException",
                     "index " + std::to_string(i) + " is outside the array (0 to " +
                         std::to_string(static_cast<int64_t>(array.items.size()) - 1) + ")");
    return static_cast<size_t>(i);
}

// The reference an array takes of what it now holds, once it holds it (growing may fail).
void Keep(const ArrayData& array, const Slot& value) {
    // Items that are not references, such as numbers, have nothing to count, and their slot must
    // not be read as a pointer.
    if (array.managed) Retain(value.managed);
}

}  // namespace

void ArrayUbound(Call& call) { call.ReturnInteger(UpperBound(call, ArrayOf(call), 1)); }

void ArrayAppend(Call& call) {
    ArrayData& array = ArrayOf(call);
    array.items.push_back(call.Arg(0));
    Keep(array, array.items.back());
}

void ArrayInsert(Call& call) {
    ArrayData& array = ArrayOf(call);
    size_t at = ArrayIndex(call, array, 0, true);
    // Charged by the items that have to move up: inserting at 1 in an array of 5 costs 4, and
    // inserting at the end costs 0.
    call.runtime.Charge(array.items.size() - at, call.site.at);
    // insert returns the place of the new item, so the reference is taken from the slot the array
    // now holds, and only once the insertion has succeeded.
    Keep(array, *array.items.insert(array.items.begin() + static_cast<std::ptrdiff_t>(at), call.Arg(1)));
}

void ArrayRemove(Call& call) {
    ArrayData& array = ArrayOf(call);
    size_t at = ArrayIndex(call, array, 0, false);
    call.runtime.Charge(array.items.size() - at, call.site.at);
    // Gives back the reference taken by Keep. It must come before erase, which overwrites or drops
    // the slot without knowing of references.
    if (array.managed) Release(array.items[at].managed);
    array.items.erase(array.items.begin() + static_cast<std::ptrdiff_t>(at));
}

Managed* NewFolderItemFor(const Runtime& runtime, const std::string& path) { return NewFolderItem(runtime, fs::path(path)); }

// Can be called again: with no file it does nothing and reports success. The pointer is cleared
// even when fclose fails, since the stream is gone either way and must not be used or closed a
// second time. A failure here often means that buffered bytes could not be written.
bool FileStreamData::Close() {
    bool ok = true;
    if (file) ok = std::fclose(file) == 0;
    file = nullptr;
    return ok;
}

FileStreamData& OpenFileStream(const Call& call) {
    auto& stream = *static_cast<FileStreamData*>(call.Self());
    // The path stays in the object after closing, which is why the message can still name the
    // file.
    if (!stream.file) call.Raise("IOException", "the stream for '" + stream.path + "' is closed");
    return stream;
}

void CloseFileStream(Call& call) {
    // Takes the object directly and not through OpenFileStream, so closing a closed stream raises
    // nothing.
    auto& stream = *static_cast<FileStreamData*>(call.Self());
    if (!stream.Close()) call.Raise("IOException", "cannot finish writing '" + stream.path + "': " + SystemReason());
}

std::string SystemReason() { return std::strerror(errno); }

// The item must not be null and must be a folder item, as the cast checks neither. The form below
// tests for Nil first.
std::string FolderItemPath(const Managed* item) { return static_cast<const FolderItemData*>(item)->path.string(); }

std::string FolderItemPath(const Call& call, size_t argument) {
    const Managed* item = call.Object(argument);
    // Raised at the place of the argument, so the message points to the file that was passed and
    // not just to the call.
    if (!item) call.runtime.RaiseNil("the file is Nil", call.Place(argument));
    return FolderItemPath(item);
}

}  // namespace studio::language
