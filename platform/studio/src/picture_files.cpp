// Picture.Open and Picture.Save through the engine: its importers decode into a world the
// picture keeps (description kind 4), as a host keeps pictures it opened through the engine;
// its exporters encode a world made of the picture's pixels.
#include <qtml/QuickTime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "pictures.h"
#include "studio/drawing.h"

namespace studio {
namespace {

// One way to recognise a format. TIFF has two rows because its files start differently in each
// byte order, though both lead to the same engine type.
struct ImageType {
    PictureFormat format;
    OSType subtype;
    // Given with an explicit length, because the TIFF signatures contain a zero byte at which a
    // plain C string would end.
    std::string_view signature;
};
// Encoding takes the first row of a format.
constexpr ImageType kImageTypes[] = {
    {PictureFormat::PNG, kQTFileTypePNG, std::string_view("\x89PNG\r\n\x1A\n", 8)},
    {PictureFormat::JPEG, kQTFileTypeJPEG, std::string_view("\xFF\xD8\xFF", 3)},
    {PictureFormat::TIFF, kQTFileTypeTIFF, std::string_view("II*\0", 4)},
    {PictureFormat::TIFF, kQTFileTypeTIFF, std::string_view("MM\0*", 4)},
    {PictureFormat::BMP, kQTFileTypeBMP, std::string_view("BM", 2)},
};

// The code goes both into the text, for people, and into the error itself, for callers that pass
// it on.
Error EngineError(const char* what, int32_t code) {
    return Error{std::string(what) + " failed: engine code " + std::to_string(code), code};
}

// The engine's objects one call makes, given back on every path.
class Component {
public:
    // Opening can fail, so result() has to be checked before get() is used.
    Component(OSType type, OSType subtype) { result_ = OpenADefaultComponent(type, subtype, &instance_); }
    ~Component() {
        if (instance_) CloseComponent(instance_);
    }
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    OSErr result() const { return result_; }
    ComponentInstance get() const { return instance_; }

private:
    ComponentInstance instance_ = nullptr;
    OSErr result_ = noErr;
};

// A failed allocation leaves the handle null. Callers test get() and then ask MemError at once,
// before another Memory Manager call can replace its value.
class OwnedHandle {
public:
    explicit OwnedHandle(Size size) : handle_(NewHandle(size)) {}
    ~OwnedHandle() {
        if (handle_) DisposeHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    Handle get() const { return handle_; }

private:
    Handle handle_;
};

class OwnedWorld {
public:
    OwnedWorld() = default;
    ~OwnedWorld() {
        if (world_) DisposeGWorld(world_);
    }
    OwnedWorld(const OwnedWorld&) = delete;
    OwnedWorld& operator=(const OwnedWorld&) = delete;
    // Meant to be filled once: a second world written here would replace the first without
    // disposing of it.
    GWorldPtr* out() { return &world_; }
    GWorldPtr get() const { return world_; }

private:
    GWorldPtr world_ = nullptr;
};

// The engine's importers and exporters may make their own port current.
class PortSaver {
public:
    // Declared first in each function that uses it, so it is destroyed last and the caller's port
    // returns after the engine's objects are gone.
    PortSaver() { GetGWorld(&port_, &device_); }
    ~PortSaver() { SetGWorld(port_, device_); }
    PortSaver(const PortSaver&) = delete;
    PortSaver& operator=(const PortSaver&) = delete;

private:
    CGrafPtr port_ = nullptr;
    GDHandle device_ = nullptr;
};

// Row y of a 32-bit world: A, R, G, B bytes.
uint8_t* WorldRow(GWorldPtr world, int32_t y) {
    PixMapHandle pixels = GetGWorldPixMap(world);
    // The engine may pad its rows, so the distance between them is asked for and not computed as
    // width times 4.
    return reinterpret_cast<uint8_t*>(GetPixBaseAddr(pixels)) + static_cast<ptrdiff_t>(y) * QTGetPixMapHandleRowBytes(pixels);
}

Result<std::string> ReadWholeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return Fail("cannot open '" + path + "': " + std::strerror(errno));
    std::string bytes;
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
    // fread returns 0 both at the end of the file and on an error. Only ferror tells them apart,
    // and it must be asked before the file is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return Fail("cannot read '" + path + "'");
    return bytes;
}

}  // namespace

// Picks the importer by the first bytes of the data, has it draw into a new world, and hands that
// world to the picture as its storage. No file name or extension plays a part.
Result<Object> Drawing::DecodePicture(std::string_view bytes) {
    if (bytes.empty()) return Fail("no image data", nilHandleErr);
    const ImageType* type = nullptr;
    // The signatures all differ in their first byte, so at most one row can match. Data shorter
    // than a signature never equals it.
    for (const ImageType& candidate : kImageTypes)
        if (bytes.substr(0, candidate.signature.size()) == candidate.signature) type = &candidate;
    if (!type) return Fail("not an image of a format the engine reads (PNG, JPEG, TIFF, BMP)", cantFindHandler);
    if (bytes.size() > INT32_MAX) return Fail("the image data is too large", memFullErr);

    // Declared in this order, the importer lets go of the world and the data before they go.
    PortSaver port;
    OwnedHandle data(static_cast<Size>(bytes.size()));
    if (!data.get()) return EngineError("a handle for the data", MemError());
    // The Memory Manager may move an unlocked block, so the handle stays locked while its pointer
    // is in use.
    HLock(data.get());
    std::memcpy(*data.get(), bytes.data(), bytes.size());
    HUnlock(data.get());
    auto store = std::make_unique<PictureStore>();
    Component importer(GraphicsImporterComponentType, type->subtype);
    if (importer.result() != noErr) return EngineError("opening the importer", importer.result());
    ComponentResult code = GraphicsImportSetDataHandle(importer.get(), data.get());
    Rect bounds{};
    if (code == noErr) code = GraphicsImportGetBoundsRect(importer.get(), &bounds);
    if (code != noErr) return EngineError("reading the image", code);
    // The bounds need not start at 0, so the size is a difference: left 10 and right 110 make a
    // width of 100.
    const int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    store->storage = PictureStorage::QuickTimeWorld;
    store->width = width;
    store->height = height;
    // MakeWorld gets only the store, so the storage kind and the size must be set in it
    // beforehand.
    if (Result<void> made = MakeWorld(*store); !made) return EngineError("a world for the image", made.code());
    const auto world = static_cast<GWorldPtr>(store->world);
    code = GraphicsImportSetGWorld(importer.get(), world, nullptr);
    if (code == noErr) code = GraphicsImportDraw(importer.get());
    if (code != noErr) return EngineError("decoding the image", code);

    auto picture = std::make_unique<PictureState>();
    picture->fixed_storage = PictureStorage::QuickTimeWorld;
    // The picture has an alpha channel if at least one pixel is not fully opaque. The inner break
    // ends the row and the loop condition then ends the scan, so an opaque image is read to its
    // last pixel.
    for (int32_t y = 0; y < height && !picture->has_alpha; ++y) {
        const uint8_t* pixel = WorldRow(world, y);
        for (int32_t x = 0; x < width; ++x, pixel += 4)
            if (pixel[0] != 0xFF) {
                picture->has_alpha = true;
                break;
            }
    }
    picture->store = std::move(store);
    return Object::Adopt(host_.state_->AddPicture(std::move(picture)));
}

// Puts the path in front of a decoding error but keeps its code.
Result<Object> Drawing::OpenPicture(const std::string& path) {
    Result<std::string> bytes = ReadWholeFile(path);
    if (!bytes) return Error{bytes.error()};
    Result<Object> picture = DecodePicture(*bytes);
    if (!picture) return Fail("'" + path + "': " + picture.error(), picture.code());
    return picture;
}

// Copies the pixels into a 32-bit world of its own, exports that into a handle and returns the
// bytes. The source picture is only read.
Result<std::string> Drawing::EncodePicture(const Object& picture, PictureFormat format, int32_t quality) {
    ObjectState* found = host_.state_->FindObject(picture.get());
    if (!found || !found->picture) return Fail(picture ? "not a live picture" : "the picture is nil");
    const PictureState& source = *found->picture;
    const PictureStore& store = *source.store;
    const ImageType* type = nullptr;
    for (const ImageType& candidate : kImageTypes)
        if (!type && candidate.format == format) type = &candidate;
    if (!type) return Fail("no exporter for that format", cantFindHandler);

    PortSaver port;
    // Rect lists top, left, bottom, right, so height comes before width. Its sides are 16-bit,
    // which holds values up to 32767.
    const Rect bounds{0, 0, static_cast<int16_t>(store.height), static_cast<int16_t>(store.width)};
    OwnedWorld world;
    const QDErr made = NewGWorld(world.out(), 32, &bounds, nullptr, nullptr, 0);
    if (made != noErr) return EngineError("a world for the picture", made);
    // The pixels as the host reads them: without an alpha channel, opaque.
    Rows rows(store);
    std::vector<uint32_t> line(static_cast<size_t>(store.width));
    for (int32_t y = 0; y < store.height; ++y) {
        ReadRow(store, rows[y], store.width, source.has_alpha, line.data());
        uint8_t* pixel = WorldRow(world.get(), y);
        for (int32_t x = 0; x < store.width; ++x, pixel += 4) {
            const uint32_t argb = line[x];
            // Shifts give the world's A, R, G, B order whatever the processor's byte order:
            // 0x80FF0010 is written as 80 FF 00 10.
            pixel[0] = static_cast<uint8_t>(argb >> 24);
            pixel[1] = static_cast<uint8_t>(argb >> 16);
            pixel[2] = static_cast<uint8_t>(argb >> 8);
            pixel[3] = static_cast<uint8_t>(argb);
        }
    }
    // Starts empty; the exporter sizes it, and GetHandleSize tells the length afterwards.
    OwnedHandle output(0);
    if (!output.get()) return EngineError("a handle for the data", MemError());
    Component exporter(GraphicsExporterComponentType, type->subtype);
    if (exporter.result() != noErr) return EngineError("opening the exporter", exporter.result());
    // The host's 0 to 100 on the engine's 0 to 1024; the default is the engine's best.
    const CodecQ engine_quality =
        quality < 0 ? codecLosslessQuality : static_cast<CodecQ>((std::min(quality, 100) * 1024 + 50) / 100);
    // Adding 50 before dividing rounds to the nearest step: quality 50 gives (51200 + 50) / 100 =
    // 512, and 1 gives 1074 / 100 = 10. Values over 100 count as 100, which gives 1024. From here
    // on the first code that is not noErr skips the remaining calls and is the one reported.
    ComponentResult code = GraphicsExportSetInputGWorld(exporter.get(), world.get());
    if (code == noErr) code = GraphicsExportSetCompressionQuality(exporter.get(), engine_quality);
    if (code == noErr) code = GraphicsExportSetOutputHandle(exporter.get(), output.get());
    uint32_t written = 0;
    if (code == noErr) code = GraphicsExportDoExport(exporter.get(), &written);
    if (code != noErr) return EngineError("encoding the picture", code);
    HLock(output.get());
    std::string bytes(*output.get(), static_cast<size_t>(GetHandleSize(output.get())));
    HUnlock(output.get());
    return bytes;
}

Result<void> Drawing::SavePicture(const Object& picture, const std::string& path, PictureFormat format,
                                  int32_t quality) {
    // Encoded before the file is opened, since "wb" empties an existing file. A picture that
    // cannot be encoded leaves the old file as it was.
    Result<std::string> bytes = EncodePicture(picture, format, quality);
    if (!bytes) return Error{bytes.error(), bytes.code()};
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return Fail("cannot create '" + path + "': " + std::strerror(errno));
    const bool written = std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
    // Closing writes out what is still buffered and can fail by itself, for example on a full
    // disk. It is a separate statement so that the file is closed even when the write fell short.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) return Fail("cannot write '" + path + "'");
    return {};
}

}  // namespace studio
