// Opening and closing graphics exporters and importers, and what both kinds share.
#include "components.h"

#include <algorithm>
#include <new>
#include <numeric>

#include "copy_bits.h"

namespace qtml_engine {
namespace {

struct CodecResultEntry {
    codecs::Error error;
    ComponentResult result;
};

constexpr CodecResultEntry kCodecResults[] = {
    {codecs::Error::Ok, noErr},
    {codecs::Error::InvalidArgument, paramErr},
    {codecs::Error::Truncated, codecTruncatedErr},
    {codecs::Error::Corrupt, codecBadDataErr},
    {codecs::Error::Unsupported, codecUnimpErr},
    {codecs::Error::TooLarge, codecSizeErr},
    {codecs::Error::OutOfMemory, memFullErr},
    {codecs::Error::SizeMismatch, codecConditionErr},
    {codecs::Error::EncodeFailed, codecErr},
    {codecs::Error::TooComplex, codecAbortErr},
};

}  // namespace

// Each codec call needs working memory of its own: one fallible step, failing as the codec
// would when it cannot have it.
codecs::ImageInfo ReadImageHeader(codecs::Format format, const uint8_t* data, size_t size) {
    if (FailsNow()) return codecs::ImageInfo{codecs::Error::OutOfMemory, 0, 0, false};
    try {
        return codecs::ReadHeader(format, data, size);
    } catch (const std::bad_alloc&) {
        return codecs::ImageInfo{codecs::Error::OutOfMemory, 0, 0, false};
    }
}

codecs::Error DecodeImage(codecs::Format format, const uint8_t* data, size_t size, codecs::PixelView destination) {
    if (FailsNow()) return codecs::Error::OutOfMemory;
    try {
        return codecs::Decode(format, data, size, destination);
    } catch (const std::bad_alloc&) {
        return codecs::Error::OutOfMemory;
    }
}

codecs::Error EncodeImage(codecs::Format format, codecs::PixelView source, int32_t quality, codecs::Output out) {
    if (FailsNow()) {
        // Empties the output just as the handler below does, so the caller sees the same state
        // whichever way memory ran out.
        out.resize(out.context, 0);
        return codecs::Error::OutOfMemory;
    }
    try {
        return codecs::Encode(format, source, quality, out);
    } catch (const std::bad_alloc&) {
        // The encoder may have grown the output before it threw; resizing to 0 keeps a partial
        // image from passing for a result.
        out.resize(out.context, 0);
        return codecs::Error::OutOfMemory;
    }
}

ComponentResult CodecResult(codecs::Error error) {
    for (const CodecResultEntry& entry : kCodecResults)
        if (entry.error == error) return entry.result;
    // An error without a row in the table answers codecErr, the same as EncodeFailed, so a new
    // codec error needs a row to be told apart.
    return codecErr;
}

// The instance is used purely as a search key and is not dereferenced until the map has confirmed
// it, so a closed or made-up value yields nullptr. An open instance of the other kind does too.
Component* FindComponent(ComponentInstance instance, ComponentKind kind) {
    if (!instance) return nullptr;
    auto& components = State().components;
    auto it = components.find(instance);
    return it != components.end() && it->second->kind == kind ? it->second : nullptr;
}

void DestroyComponent(Component* component) {
    EngineState& state = State();
    // The entry leaves the map before the memory goes, so no lookup can return a destroyed
    // component. The key is the component's own address, as OpenADefaultComponent registered it.
    state.components.erase(reinterpret_cast<ComponentInstance>(component));
    --state.counters.components;
    component->~Component();
    Free(component, sizeof(Component));
}

ComponentResult CheckWorld(CGrafPtr port, World** world) {
    *world = FindWorld(port);
    return *world ? noErr : paramErr;
}

ComponentResult CheckHandle(Handle handle, HandleBlock** block) {
    *block = nullptr;
    if (!handle) return nilHandleErr;
    HandleBlock* found = FindHandle(handle);
    // A live handle of another kind, such as a colour table, is answered like an unknown one: its
    // block must not be resized or read as image data.
    if (!found || found->kind != HandleKind::Memory) return memWZErr;
    *block = found;
    return noErr;
}

int32_t ClampQuality(CodecQ quality) {
    // The minimum is taken before the conversion to int32_t, so a very large quality becomes the
    // limit instead of wrapping.
    return static_cast<int32_t>(std::min<CodecQ>(quality, codecs::kDefaultQuality));
}

ArgbBuffer::~ArgbBuffer() {
    Free(pixels_, bytes_);
}

bool ArgbBuffer::Allocate(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return false;
    // The product is formed in 64 bits, where even two dimensions of INT32_MAX times four still
    // fit, so the limit check below sees the true size.
    const uint64_t bytes = uint64_t{4} * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (bytes > codecs::kMaxPixelBytes || bytes > SIZE_MAX) return false;
    // The qualifier is needed because the member function of the same name hides the engine's
    // allocator here.
    pixels_ = static_cast<uint8_t*>(qtml_engine::Allocate(static_cast<size_t>(bytes), FailureHook::Applies, Touch::Soon));
    if (!pixels_) return false;
    // The sizes are stored only after the memory is there, so a failed buffer keeps a null pointer
    // and zero bytes for the destructor to pass to Free.
    bytes_ = static_cast<size_t>(bytes);
    width_ = width;
    height_ = height;
    return true;
}

codecs::PixelView ArgbBuffer::View() const {
    return {pixels_, 4 * width_, width_, height_};
}

// The view borrows the buffer's memory and must not outlive it. Fields not set here stay zero,
// which suits a format without a colour table or a chroma plane.
PixelView ArgbBuffer::EngineView() const {
    PixelView view{};
    view.base = pixels_;
    view.row_bytes = 4 * width_;
    view.format = FindPixelFormat(k32ARGBPixelFormat);
    view.width = width_;
    view.height = height_;
    return view;
}

Region PortRegion(const World& world) {
    const Rect& port = world.port.portRect;
    const Rect& bounds = world.pixmap.bounds;
    // Port and bounds share one coordinate system, so subtracting the bounds' corner gives pixel
    // positions. With bounds.left -10, port.left 0 and port.right 200 in a world 100 wide, left is
    // 10, right is cut from 210 to 100 and the width is 90.
    const int32_t left = std::max(0, port.left - bounds.left);
    const int32_t top = std::max(0, port.top - bounds.top);
    const int32_t right = std::min(world.width, port.right - bounds.left);
    const int32_t bottom = std::min(world.height, port.bottom - bounds.top);
    // When port and world do not meet, right falls below left; the clamp turns that into an empty
    // region instead of a negative size.
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

void ConvertPixels(const PixelView& source, int32_t sx, int32_t sy, const PixelView& destination, int32_t dx,
                   int32_t dy, int32_t width, int32_t height) {
    // BlitFast takes the front of the column list, which would be undefined for an empty one, and
    // a negative size would turn into a huge resize.
    if (width <= 0 || height <= 0) return;
    AxisMap x, y;
    x.first = dx;
    x.end = dx + width;
    x.source.resize(static_cast<size_t>(width));
    // Consecutive source positions mean a copy without scaling: sx 5 and width 3 give 5, 6, 7.
    // BlitFast recognises such a run and copies whole rows when the formats match. Nothing is
    // clipped here, so the block must already lie inside both views.
    std::iota(x.source.begin(), x.source.end(), sx);
    y.first = dy;
    y.end = dy + height;
    y.source.resize(static_cast<size_t>(height));
    std::iota(y.source.begin(), y.source.end(), sy);
    if (!BlitFast(source, destination, x, y)) BlitGeneral(source, destination, x, y);
}

}  // namespace qtml_engine

using namespace qtml_engine;

extern "C" OSErr OpenADefaultComponent(OSType type, OSType subtype, ComponentInstance* instance) {
    if (!instance) return paramErr;
    *instance = nullptr;
    ComponentKind kind;
    if (type == GraphicsExporterComponentType)
        kind = ComponentKind::Exporter;
    else if (type == GraphicsImporterComponentType)
        kind = ComponentKind::Importer;
    else
        return cantFindHandler;
    const codecs::Codec* codec = codecs::FindCodecBySubtype(subtype);
    if (!codec) return cantFindHandler;
    void* memory = Allocate(sizeof(Component));
    if (!memory) return memFullErr;
    // World and handle start out null and are set by later calls. An export or draw before that is
    // turned away by CheckWorld or CheckHandle, which look both up again each time they are used.
    auto* component = new (memory) Component{kind, subtype, codec->format, codecs::kDefaultQuality, nullptr, nullptr};
    EngineState& state = State();
    const auto outside = reinterpret_cast<ComponentInstance>(component);
    // The component's address serves as its instance value, and the map entry is what makes it
    // count as open.
    state.components.emplace(outside, component);
    ++state.counters.components;
    *instance = outside;
    return noErr;
}

// The instance holds no world or handle of its own: those stay their makers'.
extern "C" OSErr CloseComponent(ComponentInstance instance) {
    auto& components = State().components;
    // Nil is mapped to the end iterator so that it and an instance that is not open share the one
    // failure below.
    auto it = instance ? components.find(instance) : components.end();
    if (it == components.end()) return invalidComponentID;
    DestroyComponent(it->second);
    return noErr;
}
