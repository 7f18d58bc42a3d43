// The QuickTime interface of the stand-in platform: types, the records callers read in place,
// the operations, and the result codes. Words and pointers are 32 bits; the records keep the
// classic field order with natural alignment (so every field can be bound to a reference), and
// the static_asserts below pin every offset a caller relies on.
//
// Every operation is reached through the client library, which loads QuickTime.qts on the
// first call. While the engine cannot be loaded each call does nothing and answers
// qtmlUninitialized (-2095) where it returns a code, and nil, 0 or false otherwise; the next
// call tries again.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define QTML_CALL __cdecl
#else
#define QTML_CALL
#endif

using OSErr = int16_t;
using QDErr = int16_t;
using OSStatus = int32_t;
using ComponentResult = int32_t;
using OSType = uint32_t;
using Boolean = uint8_t;
using Size = int32_t;
using Fixed = int32_t;
using Ptr = char*;
using Handle = char**;
using GWorldFlags = uint32_t;
using CodecType = OSType;
using CodecQ = uint32_t;
using CodecFlags = uint16_t;
using ImageSequence = int32_t;  // 0 is never a live sequence

// Result codes are 16-bit OSErr values unless noted; components answer 32-bit ComponentResults.

enum : OSErr {
    noErr = 0,
    unimpErr = -4,              // the operation is declared but this engine does not do it yet
    paramErr = -50,             // a nil out-pointer, empty or inverted bounds, a bad buffer or stride
    memFullErr = -108,          // not enough memory, or a byte count that does not fit 31 bits
    nilHandleErr = -109,        // a nil handle
    memWZErr = -111,            // a handle that is not live (never made, or disposed already)
    memSCErr = -116,            // a negative size
    memLockedErr = -117,        // a locked handle cannot change its size
    cDepthErr = -157,           // a depth or pixel format that this engine does not make
    badImageDescription = -2001, // an image description whose fields do not describe readable data
    cantFindHandler = -2003,    // no component of the requested type and subtype
    qtmlUninitialized = -2095,  // the client could not load QuickTime.qts
    invalidComponentID = -3000, // CloseComponent on something that is not an open instance
    noCodecErr = -8961,         // an image description of a compression type no codec reads
    codecUnimpErr = -8962,      // a matrix, mode or pixel format that decompression does not do
    codecBadDataErr = -8969,    // frame data shorter than its description's dataSize
};

// 32-bit result of a component call on something that is not an open instance of the right kind.
inline constexpr ComponentResult badComponentInstance = static_cast<ComponentResult>(0x80008001u);
inline constexpr ComponentResult badComponentSelector = static_cast<ComponentResult>(0x80008002u);

struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

struct Point {
    int16_t v;
    int16_t h;
};

struct RGBColor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

struct ColorSpec {
    int16_t value;
    RGBColor rgb;
};

struct ColorTable {
    int32_t ctSeed;
    uint16_t ctFlags;
    int16_t ctSize;          // number of entries minus one
    ColorSpec ctTable[1];    // ctSize + 1 entries follow
};
using CTabPtr = ColorTable*;
using CTabHandle = CTabPtr*;

struct PixMap {
    Ptr baseAddr;            // first byte of the top row
    int16_t rowBytes;        // low 14 bits: the stride; 0x8000 marks a pixel map. Strides above
                             // 0x3FFF do not fit: use QTGetPixMapHandleRowBytes for the full one.
    Rect bounds;
    int16_t pmVersion;
    int16_t packType;
    int32_t packSize;
    Fixed hRes;
    Fixed vRes;
    int16_t pixelType;       // 0 indexed, 16 direct
    int16_t pixelSize;       // bits per pixel
    int16_t cmpCount;
    int16_t cmpSize;
    OSType pixelFormat;      // the code the world was made with (depths 1 to 32 for classic worlds)
    CTabHandle pmTable;      // the world's own colour table for indexed depths, else nil
    void* pmExt;
};
using PixMapPtr = PixMap*;
using PixMapHandle = PixMapPtr*;

// What CopyBits receives. A colour port's portBits field carries the pixel map handle in
// baseAddr and flags 0xC000 in rowBytes.
struct BitMap {
    Ptr baseAddr;
    int16_t rowBytes;
    Rect bounds;
};

struct GDevice {
    int16_t gdRefNum;
    int16_t gdID;
    int16_t gdType;
    Handle gdITable;
    int16_t gdResPref;
    Handle gdSearchProc;
    Handle gdCompProc;
    int16_t gdFlags;
    PixMapHandle gdPMap;
    int32_t gdRefCon;
    Handle gdNextGD;
    Rect gdRect;
    int32_t gdMode;
    int16_t gdCCBytes;
    int16_t gdCCDepth;
    Handle gdCCXData;
    Handle gdCCXMask;
    Handle gdExt;
};
using GDPtr = GDevice*;
using GDHandle = GDPtr*;

struct RegionRecord;
using RgnHandle = RegionRecord**;
struct PixPatRecord;
using PixPatHandle = PixPatRecord**;

struct CGrafPort {
    int16_t device;
    union {
        BitMap portBits;                 // its address is what CopyBits takes for this port
        struct {
            PixMapHandle portPixMap;
            int16_t portVersion;         // top two bits set: a colour port
            Handle grafVars;
            int16_t chExtra;
            int16_t pnLocHFrac;
        };
    };
    Rect portRect;                       // top, left, bottom, right
    RgnHandle visRgn;
    RgnHandle clipRgn;
    PixPatHandle bkPixPat;
    RGBColor rgbFgColor;
    RGBColor rgbBkColor;
    Point pnLoc;
    Point pnSize;
    int16_t pnMode;
    PixPatHandle pnPixPat;
    PixPatHandle fillPixPat;
    int16_t pnVis;
    int16_t txFont;
    int16_t txFace;
    int16_t txMode;
    int16_t txSize;
    Fixed spExtra;
    int32_t fgColor;
    int32_t bkColor;
    int16_t colrBit;
    int16_t patStretch;
    Handle picSave;
    Handle rgnSave;
    Handle polySave;
    void* grafProcs;
};
using CGrafPtr = CGrafPort*;
using GrafPtr = CGrafPort*;
using GWorldPtr = CGrafPort*;

struct ImageDescription {
    int32_t idSize;          // bytes of this record
    CodecType cType;
    int32_t resvd1;
    int16_t resvd2;
    int16_t dataRefIndex;
    int16_t version;
    int16_t revisionLevel;
    int32_t vendor;
    CodecQ temporalQuality;
    CodecQ spatialQuality;
    int16_t width;
    int16_t height;
    Fixed hRes;
    Fixed vRes;
    int32_t dataSize;        // bytes of image data a frame hands over
    int16_t frameCount;
    uint8_t name[32];        // length byte, then the text
    int16_t depth;
    int16_t clutID;          // -1: no table
};
using ImageDescriptionPtr = ImageDescription*;
using ImageDescriptionHandle = ImageDescriptionPtr*;

struct MatrixRecord {
    Fixed matrix[3][3];      // 16.16 except the last column (2.30)
};
using MatrixRecordPtr = MatrixRecord*;

static_assert(sizeof(void*) == 4, "the records are those of a 32-bit process");
static_assert(sizeof(Rect) == 8 && offsetof(Rect, left) == 2 && offsetof(Rect, right) == 6);
static_assert(sizeof(ColorSpec) == 8 && offsetof(ColorTable, ctSize) == 6 && offsetof(ColorTable, ctTable) == 8);
static_assert(sizeof(PixMap) == 52);
static_assert(offsetof(PixMap, rowBytes) == 4 && offsetof(PixMap, bounds) == 6);
static_assert(offsetof(PixMap, packSize) == 20 && offsetof(PixMap, pixelType) == 32);
static_assert(offsetof(PixMap, pixelSize) == 34 && offsetof(PixMap, pixelFormat) == 40);
static_assert(offsetof(PixMap, pmTable) == 44 && offsetof(PixMap, pmExt) == 48);
static_assert(sizeof(BitMap) == 16 && offsetof(BitMap, rowBytes) == 4 && offsetof(BitMap, bounds) == 6);
static_assert(offsetof(GDevice, gdPMap) == 28 && offsetof(GDevice, gdRect) == 40 && sizeof(GDevice) == 68);
static_assert(offsetof(CGrafPort, portBits) == 4 && offsetof(CGrafPort, portPixMap) == 4);
static_assert(offsetof(CGrafPort, portVersion) == 8 && offsetof(CGrafPort, portRect) == 20);
static_assert(offsetof(CGrafPort, rgbFgColor) == 40 && offsetof(CGrafPort, fgColor) == 88);
static_assert(sizeof(CGrafPort) == 116);
static_assert(sizeof(ImageDescription) == 88 && offsetof(ImageDescription, width) == 32);
static_assert(offsetof(ImageDescription, dataSize) == 44 && offsetof(ImageDescription, depth) == 82);
static_assert(sizeof(MatrixRecord) == 36);

struct ComponentInstanceRecord;
using ComponentInstance = ComponentInstanceRecord*;
using GraphicsExportComponent = ComponentInstance;
using GraphicsImportComponent = ComponentInstance;
struct ComponentRecord;
using DecompressorComponent = ComponentRecord*;
struct ICMCompletionProcRecord;
using ICMCompletionProcRecordPtr = ICMCompletionProcRecord*;

// The classic colour constants ForeColor and BackColor take; any other value is 0xRRGGBB.
enum : int32_t {
    blackColor = 33,
    whiteColor = 30,
    redColor = 205,
    greenColor = 341,
    blueColor = 409,
    cyanColor = 273,
    magentaColor = 137,
    yellowColor = 69,
};

inline constexpr int16_t srcCopy = 0;

// Standard colour table ids for GetCTable: gray ramps (index 0 white, last entry black) and
// the standard colour sets.
enum : int16_t {
    kBlackAndWhiteTableID = 33,   // 2 entries
    kGray4TableID = 34,           // 4 entries
    kGray16TableID = 36,          // 16 entries
    kGray256TableID = 40,         // 256 entries
    kColor4TableID = 66,          // white, red, blue, black
    kColor16TableID = 68,         // the classic sixteen colours
    kColor256TableID = 72,        // the 6x6x6 cube, ramps of red, green, blue and gray, black
};

// Image-decompression accuracy: below codecNormalQuality nearest, then bilinear up to
// codecHighQuality, from there area-averaging when shrinking and bicubic when enlarging.
enum : CodecQ {
    codecMinQuality = 0x000,
    codecLowQuality = 0x100,
    codecNormalQuality = 0x200,
    codecHighQuality = 0x300,
    codecMaxQuality = 0x3FF,
    codecLosslessQuality = 0x400,
};

inline constexpr OSType QTMLFourCC(char a, char b, char c, char d) {
    return (static_cast<OSType>(static_cast<uint8_t>(a)) << 24) | (static_cast<OSType>(static_cast<uint8_t>(b)) << 16) |
           (static_cast<OSType>(static_cast<uint8_t>(c)) << 8) | static_cast<OSType>(static_cast<uint8_t>(d));
}

// Pixel formats for QTNewGWorld and QTNewGWorldFromPtr. The small numbers are the classic
// depths (indexed ones with the standard colour table of NewGWorld, gray ones with a gray ramp).
// Byte order of each is given with the format table in the engine's pixel_formats.cpp.
enum : OSType {
    k1MonochromePixelFormat = 0x01,
    k2IndexedPixelFormat = 0x02,
    k4IndexedPixelFormat = 0x04,
    k8IndexedPixelFormat = 0x08,
    k16BE555PixelFormat = 0x10,
    k24RGBPixelFormat = 0x18,
    k32ARGBPixelFormat = 0x20,
    k1IndexedGrayPixelFormat = 0x21,
    k2IndexedGrayPixelFormat = 0x22,
    k4IndexedGrayPixelFormat = 0x24,
    k8IndexedGrayPixelFormat = 0x28,
    kCMYKPixelFormat = QTMLFourCC('c', 'm', 'y', 'k'),
    k64ARGBPixelFormat = QTMLFourCC('b', '6', '4', 'a'),
    k48RGBPixelFormat = QTMLFourCC('b', '4', '8', 'r'),
    k32AlphaGrayPixelFormat = QTMLFourCC('b', '3', '2', 'a'),
    k16GrayPixelFormat = QTMLFourCC('b', '1', '6', 'g'),
    k422YpCbCr8PixelFormat = QTMLFourCC('2', 'v', 'u', 'y'),
    k4444YpCbCrA8PixelFormat = QTMLFourCC('v', '4', '0', '8'),
    k4444YpCbCrA8RPixelFormat = QTMLFourCC('r', '4', '0', '8'),
    kYUV420PixelFormat = QTMLFourCC('y', '4', '2', '0'),
    k16LE555PixelFormat = QTMLFourCC('L', '5', '5', '5'),
    k16LE5551PixelFormat = QTMLFourCC('5', '5', '5', '1'),
    k16BE565PixelFormat = QTMLFourCC('B', '5', '6', '5'),
    k16LE565PixelFormat = QTMLFourCC('L', '5', '6', '5'),
    k24BGRPixelFormat = QTMLFourCC('2', '4', 'B', 'G'),
    k32BGRAPixelFormat = QTMLFourCC('B', 'G', 'R', 'A'),
    k32ABGRPixelFormat = QTMLFourCC('A', 'B', 'G', 'R'),
    k32RGBAPixelFormat = QTMLFourCC('R', 'G', 'B', 'A'),
    kYUVSPixelFormat = QTMLFourCC('y', 'u', 'v', 's'),
    kYUVUPixelFormat = QTMLFourCC('y', 'u', 'v', 'u'),
    kYVU9PixelFormat = QTMLFourCC('Y', 'V', 'U', '9'),
    kYUV411PixelFormat = QTMLFourCC('Y', '4', '1', '1'),
    kYVYU422PixelFormat = QTMLFourCC('Y', 'V', 'Y', 'U'),
    kUYVY422PixelFormat = QTMLFourCC('U', 'Y', 'V', 'Y'),
    kYUV211PixelFormat = QTMLFourCC('Y', '2', '1', '1'),
    k2vuyPixelFormat = QTMLFourCC('2', 'v', 'u', 'y'),
};

// Component types and the image subtypes of the graphics exporters and importers.
enum : OSType {
    GraphicsExporterComponentType = QTMLFourCC('g', 'r', 'e', 'x'),
    GraphicsImporterComponentType = QTMLFourCC('g', 'r', 'i', 'p'),
    kQTFileTypeJPEG = QTMLFourCC('J', 'P', 'E', 'G'),
    kQTFileTypeTIFF = QTMLFourCC('T', 'I', 'F', 'F'),
    kQTFileTypePNG = QTMLFourCC('P', 'N', 'G', 'f'),
    kQTFileTypeBMP = QTMLFourCC('B', 'M', 'P', 'f'),
};

// A data reference of this type is a handle holding a PointerDataRefRecord: the importer reads
// the bytes where they lie, without a copy, so they must stay there as long as it may read them.
enum : OSType { PointerDataHandlerSubType = QTMLFourCC('p', 't', 'r', ' ') };
struct PointerDataRefRecord {
    const void* data;
    Size dataLength;
};
static_assert(sizeof(PointerDataRefRecord) == 8, "two 32-bit words, as on the real target");

extern "C" {

// Memory Manager. A handle's block may move whenever it is unlocked and resized; between
// HLock and HUnlock it stays put. A locked handle cannot change its size (memLockedErr);
// disposing a locked handle is allowed. MemError answers the code of the last handle call.
Handle QTML_CALL NewHandle(Size byte_count);
Size QTML_CALL GetHandleSize(Handle handle);
void QTML_CALL SetHandleSize(Handle handle, Size byte_count);
void QTML_CALL HLock(Handle handle);
void QTML_CALL HUnlock(Handle handle);
void QTML_CALL DisposeHandle(Handle handle);
OSErr QTML_CALL MemError(void);

// Colour tables: a new copy on every call, nil for ids other than the seven above.
CTabHandle QTML_CALL GetCTable(int16_t table_id);
void QTML_CALL DisposeCTable(CTabHandle table);

// Worlds. The world is set only when the result is noErr; on failure it is nil. The world
// keeps its own copy of the colour table, so the caller may dispose its table at once.
// Depths: 1, 2, 4, 8 (indexed; nil table takes 33, 66, 68, 72), 16, 24, 32.
QDErr QTML_CALL NewGWorld(GWorldPtr* world, int16_t pixel_depth, const Rect* bounds, CTabHandle table,
                          GDHandle device, GWorldFlags flags);
OSErr QTML_CALL QTNewGWorld(GWorldPtr* world, OSType pixel_format, const Rect* bounds, CTabHandle table,
                            GDHandle device, GWorldFlags flags);
// The world's pixels are the caller's buffer, row_bytes apart; the engine never frees it. For
// the planar formats the buffer holds the luma plane only.
OSErr QTML_CALL QTNewGWorldFromPtr(GWorldPtr* world, OSType pixel_format, const Rect* bounds, CTabHandle table,
                                   GDHandle device, GWorldFlags flags, void* buffer, int32_t row_bytes);
void QTML_CALL DisposeGWorld(GWorldPtr world);

// The current port starts as the engine's screen port and main device. A world made current
// brings its own device; an unknown port is ignored. Disposing the current world makes the
// screen port current again.
void QTML_CALL GetGWorld(CGrafPtr* port, GDHandle* device);
void QTML_CALL SetGWorld(CGrafPtr port, GDHandle device);

PixMapHandle QTML_CALL GetGWorldPixMap(GWorldPtr world);
Boolean QTML_CALL LockPixels(PixMapHandle pixels);
void QTML_CALL UnlockPixels(PixMapHandle pixels);
Ptr QTML_CALL GetPixBaseAddr(PixMapHandle pixels);
// The full stride in bytes, also when it does not fit the 14-bit rowBytes field; 0 for nil.
int32_t QTML_CALL QTGetPixMapHandleRowBytes(PixMapHandle pixels);
// The address to hand to CopyBits for a port: its portBits field.
const BitMap* QTML_CALL GetPortBitMapForCopyBits(CGrafPtr port);

// The port's native drawing context: a Win32 memory device context (an HDC) over a 32-bit
// bitmap that shows the world's pixels as they are at this call, whose drawing coordinates are
// the port's. What is drawn there reaches the world at the next QuickTime call that finds it
// drawn, so ask for the context again before each drawing. It belongs to the port, which
// releases it when the world is disposed; nil for an unknown port or when none can be made.
void* QTML_CALL GetPortHDC(GrafPtr port);

// Drawing on the current port, clipped to its port rectangle. Colours are written in each
// world's own format; 32-bit and other alpha-carrying formats get opaque alpha.
void QTML_CALL ForeColor(int32_t colour);
void QTML_CALL BackColor(int32_t colour);
void QTML_CALL PaintRect(const Rect* rect);
void QTML_CALL CopyBits(const BitMap* source_bits, const BitMap* destination_bits, const Rect* source_rect,
                        const Rect* destination_rect, int16_t mode, RgnHandle mask);

// Image decompression.
OSErr QTML_CALL MakeImageDescriptionForPixMap(PixMapHandle pixels, ImageDescriptionHandle* description);
void QTML_CALL RectMatrix(MatrixRecord* matrix, const Rect* source_rect, const Rect* destination_rect);
OSErr QTML_CALL DecompressSequenceBeginS(ImageSequence* sequence, ImageDescriptionHandle description, Ptr data,
                                         int32_t data_size, CGrafPtr port, GDHandle device, const Rect* source_rect,
                                         MatrixRecordPtr matrix, int16_t mode, RgnHandle mask, CodecFlags flags,
                                         CodecQ accuracy, DecompressorComponent codec);
OSErr QTML_CALL DecompressSequenceFrameS(ImageSequence sequence, Ptr data, int32_t data_size, CodecFlags in_flags,
                                         CodecFlags* out_flags, ICMCompletionProcRecordPtr completion);
OSErr QTML_CALL CDSequenceEnd(ImageSequence sequence);

// Components.
OSErr QTML_CALL OpenADefaultComponent(OSType component_type, OSType component_subtype, ComponentInstance* instance);
OSErr QTML_CALL CloseComponent(ComponentInstance instance);

ComponentResult QTML_CALL GraphicsExportSetInputGWorld(GraphicsExportComponent exporter, GWorldPtr world);
ComponentResult QTML_CALL GraphicsExportSetCompressionQuality(GraphicsExportComponent exporter, CodecQ quality);
ComponentResult QTML_CALL GraphicsExportSetOutputHandle(GraphicsExportComponent exporter, Handle handle);
ComponentResult QTML_CALL GraphicsExportDoExport(GraphicsExportComponent exporter, uint32_t* bytes_written);

ComponentResult QTML_CALL GraphicsImportSetDataHandle(GraphicsImportComponent importer, Handle handle);
// The data by reference; the one type known is PointerDataHandlerSubType. The record is read at
// this call: the reference handle may go at once, the bytes it points to may not.
ComponentResult QTML_CALL GraphicsImportSetDataReference(GraphicsImportComponent importer, Handle reference,
                                                         OSType reference_type);
ComponentResult QTML_CALL GraphicsImportGetBoundsRect(GraphicsImportComponent importer, Rect* bounds);
ComponentResult QTML_CALL GraphicsImportSetQuality(GraphicsImportComponent importer, CodecQ quality);
ComponentResult QTML_CALL GraphicsImportSetGWorld(GraphicsImportComponent importer, CGrafPtr port, GDHandle device);
ComponentResult QTML_CALL GraphicsImportDraw(GraphicsImportComponent importer);

}  // extern "C"
