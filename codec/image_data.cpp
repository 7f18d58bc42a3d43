#include "codec/image_data.h"

#include <cstring>

#include "gworld/creation.h"
#include "gworld/instance.h"
#include "host/exceptions.h"
#include "host/strings.h"

namespace codec {
namespace {

// An open exporter or importer, closed when the scope ends.
class OpenComponent {
public:
    OpenComponent(OSType type, OSType subtype) { result_ = OpenADefaultComponent(type, subtype, &instance_); }
    ~OpenComponent() { Close(); }
    void Close() {
        if (result_ == noErr && instance_) CloseComponent(instance_);
        instance_ = nullptr;
    }
    OpenComponent(const OpenComponent&) = delete;
    OpenComponent& operator=(const OpenComponent&) = delete;

    OSErr result() const { return result_; }
    ComponentInstance get() const { return instance_; }

private:
    ComponentInstance instance_ = nullptr;
    OSErr result_;
};

// Hands the importer the view's bytes where they lie, through a pointer reference, rather than a
// handle holding a copy: the data is then in memory once beside the world. The reference lives
// in `reference`; the view must outlive the importer's use of it. No bytes give no data at all,
// which the importer refuses with a code of its own.
OSErr SetImportData(GraphicsImportComponent importer, const host::ByteView& view, quicktime::OwnedHandle& reference) {
    if (view.length() <= 0 || !view.data()) return static_cast<OSErr>(GraphicsImportSetDataHandle(importer, nullptr));
    reference.Reset(NewHandle(sizeof(PointerDataRefRecord)));
    if (!reference.get()) return memFullErr;
    const PointerDataRefRecord record{view.data(), view.length()};
    HLock(reference.get());
    std::memcpy(*reference.get(), &record, sizeof record);
    HUnlock(reference.get());
    return static_cast<OSErr>(GraphicsImportSetDataReference(importer, reference.get(), PointerDataHandlerSubType));
}

// The handle's bytes as a new host string (bytes, no text encoding) or memory block.
void* HandleToHost(Handle handle, Form form) {
    if (!handle) return nullptr;
    const Size size = GetHandleSize(handle);
    if (size <= 0) return nullptr;
    HLock(handle);
    void* result = form == Form::String
                       ? static_cast<void*>(host::BuildHostString(*handle, size, host::kEncodingBytes))
                       : static_cast<void*>(host::MemoryBlockFromBytes(*handle, size));
    HUnlock(handle);
    return result;
}

}  // namespace

void* ExportImageData(void* instance, OSType subtype, Form form) {
    gworld::InstanceRecord& record = gworld::RecordOf(instance);
    void* result = nullptr;
    int32_t code;
    {
        OpenComponent exporter(GraphicsExporterComponentType, subtype);
        code = exporter.result();
        if (code == noErr) {
            code = GraphicsExportSetInputGWorld(exporter.get(), record.world);
            if (code == noErr) {
                // Its answer is not examined: the exporter keeps its own default.
                (void)GraphicsExportSetCompressionQuality(exporter.get(), static_cast<CodecQ>(record.quality));
                code = noErr;
                // An empty handle that cannot be had leaves the code at 0.
                quicktime::OwnedHandle output(NewHandle(0));
                if (output.get()) {
                    code = GraphicsExportSetOutputHandle(exporter.get(), output.get());
                    if (code == noErr) {
                        uint32_t bytes_written = 0;
                        code = GraphicsExportDoExport(exporter.get(), &bytes_written);
                        if (code == noErr) result = HandleToHost(output.get(), form);
                    }
                }
            }
        }
    }
    record.last_error = code;
    return result;
}

void ImportImageData(void* instance, OSType subtype, Form form, void* value) {
    gworld::InstanceRecord& record = gworld::RecordOf(instance);
    gworld::ResetWorld(record);
    if (!value) return;
    int32_t code;
    {
        OpenComponent importer(GraphicsImporterComponentType, subtype);
        if (importer.result() != noErr) {
            record.last_error = importer.result();
            return;
        }
        const host::ByteView bytes = form == Form::String
                                         ? host::StringBytesView(static_cast<host::HostString>(value))
                                         : host::MemoryBlockBytesView(static_cast<host::HostObject>(value), 0, 0);
        quicktime::OwnedHandle reference;
        code = SetImportData(importer.get(), bytes, reference);
        Rect bounds{};
        if (code == noErr) code = GraphicsImportGetBoundsRect(importer.get(), &bounds);
        if (code == noErr) code = GraphicsImportSetQuality(importer.get(), static_cast<CodecQ>(record.quality));
        if (code == noErr) {
            quicktime::PortSaver saver;
            GWorldPtr world = nullptr;
            code = NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0);
            if (code == noErr && world) {
                gworld::PaintWhite(world, bounds);
                code = GraphicsImportSetGWorld(importer.get(), world, nullptr);
                if (code == noErr) code = GraphicsImportDraw(importer.get());
                if (code == noErr) {
                    record.world = world;
                    record.release = 1;
                } else {
                    DisposeGWorld(world);
                }
            }
        }
        // The importer lets go of the data before the reference and the bytes go.
        importer.Close();
    }
    record.last_error = code;
}

}  // namespace codec
