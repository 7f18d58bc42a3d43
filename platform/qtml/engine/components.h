// Graphics exporter ("grex") and importer ("grip") instances, the codes they answer, and the
// bridge between worlds and the codecs' 32-bit ARGB pixels.
//
// Results of the component calls (32-bit ComponentResult; 16-bit codes sign-extended):
//
//   OpenADefaultComponent   nil out-pointer                          paramErr            -50
//                           type or subtype not installed            cantFindHandler   -2003
//                           no memory for the instance               memFullErr         -108
//   CloseComponent          not an open instance                     invalidComponentID -3000
//   every grex/grip call    not an open instance of its kind         badComponentInstance
//   SetInputGWorld          nil, or not a live world                 paramErr
//   SetOutputHandle         nil / not a live handle                  nilHandleErr -109 / memWZErr -111
//   SetDataHandle           nil / not a live handle                  nilHandleErr / memWZErr
//   SetGWorld               nil, or not a live world                 paramErr
//   GetBoundsRect           nil out-pointer                          paramErr
//   DoExport, GetBoundsRect no world / no handle set, or it has      paramErr, nilHandleErr or
//   and Draw                been disposed since                      memWZErr as when it was set
//   DoExport, Draw          no memory for a conversion buffer        memFullErr
//   DoExport                locked output handle of another size     memLockedErr       -117
//   DoExport, GetBoundsRect the codec failed                         CodecResult below
//   and Draw
//
// Quality (SetCompressionQuality, SetQuality) is never refused; values above 1024 mean 1024.
#pragma once

#include <vector>

#include "codecs/codecs.h"
#include "pixel_view.h"
#include "state.h"

namespace qtml_engine {

// What each codec failure answers; distinct for every failure.
inline constexpr ComponentResult codecErr = -8960;            // the encoder refused the image
inline constexpr ComponentResult codecUnimpErr = -8962;       // a variant the codec does not read
inline constexpr ComponentResult codecSizeErr = -8963;        // beyond the codec's size limits
inline constexpr ComponentResult codecAbortErr = -8967;       // decoding stopped: beyond the work limit
inline constexpr ComponentResult codecBadDataErr = -8969;     // not a well-formed image
inline constexpr ComponentResult codecConditionErr = -8972;   // destination not the header's size
inline constexpr ComponentResult codecTruncatedErr = -8990;   // the data ends before the image

ComponentResult CodecResult(codecs::Error error);

// The codec library behind the components; a throw never crosses into the caller.
codecs::ImageInfo ReadImageHeader(codecs::Format format, const uint8_t* data, size_t size);
codecs::Error DecodeImage(codecs::Format format, const uint8_t* data, size_t size, codecs::PixelView destination);
codecs::Error EncodeImage(codecs::Format format, codecs::PixelView source, int32_t quality, codecs::Output out);

enum class ComponentKind : uint8_t { Exporter, Importer };

struct Component {
    ComponentKind kind;
    OSType subtype;
    codecs::Format format;
    int32_t quality;             // 0..1024
    CGrafPtr world;              // exporter: the input; importer: where Draw draws
    Handle handle;               // exporter: the output; importer: the data
};

// The open instance of that kind, or nullptr.
Component* FindComponent(ComponentInstance instance, ComponentKind kind);

// Checks a world or handle that was live when it was set; noErr when it still is.
ComponentResult CheckWorld(CGrafPtr port, World** world);
ComponentResult CheckHandle(Handle handle, HandleBlock** block);

int32_t ClampQuality(CodecQ quality);

// A buffer of 32-bit ARGB pixels from the engine's memory, given back when it goes.
class ArgbBuffer {
public:
    ArgbBuffer() = default;
    ArgbBuffer(const ArgbBuffer&) = delete;
    ArgbBuffer& operator=(const ArgbBuffer&) = delete;
    ~ArgbBuffer();
    // False when the size does not fit or the engine has no memory.
    bool Allocate(int32_t width, int32_t height);
    codecs::PixelView View() const;
    PixelView EngineView() const;

private:
    uint8_t* pixels_ = nullptr;
    size_t bytes_ = 0;
    int32_t width_ = 0, height_ = 0;
};

// Pixels [x, x + width) x [y, y + height) of the world, counted from its top-left pixel.
struct Region {
    int32_t x, y, width, height;
};

// The world's port rectangle, in pixels from its top-left pixel and clipped to the world.
Region PortRegion(const World& world);

// Copies pixels through the engine's conversion: `source` pixel (sx + i, sy + j) lands on
// `destination` pixel (dx + i, dy + j), for the `width` by `height` block.
void ConvertPixels(const PixelView& source, int32_t sx, int32_t sy, const PixelView& destination, int32_t dx,
                   int32_t dy, int32_t width, int32_t height);

}  // namespace qtml_engine
