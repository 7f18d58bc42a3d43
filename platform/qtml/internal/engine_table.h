// What the client and the engine agree on: one table of the engine's operations, found by the
// exported QTMLGetEngineTable. The table only ever grows at its end; the client checks the
// table's size before it calls an entry, so a newer client works with an older engine.
#pragma once

#include "qtml/QuickTime.h"

// X(result type, name, parameter list, argument list, answer while the engine is missing).
// Keep the order: new operations go at the end.
#define QTML_OPERATIONS(X)                                                                                       \
    X(Handle, NewHandle, (Size byte_count), (byte_count), nullptr)                                               \
    X(Size, GetHandleSize, (Handle handle), (handle), 0)                                                         \
    X(void, SetHandleSize, (Handle handle, Size byte_count), (handle, byte_count), void())                       \
    X(void, HLock, (Handle handle), (handle), void())                                                            \
    X(void, HUnlock, (Handle handle), (handle), void())                                                          \
    X(void, DisposeHandle, (Handle handle), (handle), void())                                                    \
    X(OSErr, MemError, (void), (), qtmlUninitialized)                                                            \
    X(CTabHandle, GetCTable, (int16_t table_id), (table_id), nullptr)                                            \
    X(void, DisposeCTable, (CTabHandle table), (table), void())                                                  \
    X(QDErr, NewGWorld,                                                                                          \
      (GWorldPtr * world, int16_t pixel_depth, const Rect* bounds, CTabHandle table, GDHandle device,            \
       GWorldFlags flags),                                                                                       \
      (world, pixel_depth, bounds, table, device, flags), qtmlUninitialized)                                     \
    X(OSErr, QTNewGWorld,                                                                                        \
      (GWorldPtr * world, OSType pixel_format, const Rect* bounds, CTabHandle table, GDHandle device,           \
       GWorldFlags flags),                                                                                       \
      (world, pixel_format, bounds, table, device, flags), qtmlUninitialized)                                    \
    X(OSErr, QTNewGWorldFromPtr,                                                                                 \
      (GWorldPtr * world, OSType pixel_format, const Rect* bounds, CTabHandle table, GDHandle device,           \
       GWorldFlags flags, void* buffer, int32_t row_bytes),                                                      \
      (world, pixel_format, bounds, table, device, flags, buffer, row_bytes), qtmlUninitialized)                 \
    X(void, DisposeGWorld, (GWorldPtr world), (world), void())                                                   \
    X(void, GetGWorld, (CGrafPtr * port, GDHandle * device), (port, device), void())                            \
    X(void, SetGWorld, (CGrafPtr port, GDHandle device), (port, device), void())                                 \
    X(PixMapHandle, GetGWorldPixMap, (GWorldPtr world), (world), nullptr)                                        \
    X(Boolean, LockPixels, (PixMapHandle pixels), (pixels), false)                                               \
    X(void, UnlockPixels, (PixMapHandle pixels), (pixels), void())                                               \
    X(Ptr, GetPixBaseAddr, (PixMapHandle pixels), (pixels), nullptr)                                             \
    X(int32_t, QTGetPixMapHandleRowBytes, (PixMapHandle pixels), (pixels), 0)                                    \
    X(const BitMap*, GetPortBitMapForCopyBits, (CGrafPtr port), (port), nullptr)                                 \
    X(void, ForeColor, (int32_t colour), (colour), void())                                                       \
    X(void, BackColor, (int32_t colour), (colour), void())                                                       \
    X(void, PaintRect, (const Rect* rect), (rect), void())                                                       \
    X(void, CopyBits,                                                                                            \
      (const BitMap* source_bits, const BitMap* destination_bits, const Rect* source_rect,                      \
       const Rect* destination_rect, int16_t mode, RgnHandle mask),                                              \
      (source_bits, destination_bits, source_rect, destination_rect, mode, mask), void())                        \
    X(OSErr, MakeImageDescriptionForPixMap, (PixMapHandle pixels, ImageDescriptionHandle * description),        \
      (pixels, description), qtmlUninitialized)                                                                  \
    X(void, RectMatrix, (MatrixRecord * matrix, const Rect* source_rect, const Rect* destination_rect),         \
      (matrix, source_rect, destination_rect), void())                                                           \
    X(OSErr, DecompressSequenceBeginS,                                                                           \
      (ImageSequence * sequence, ImageDescriptionHandle description, Ptr data, int32_t data_size, CGrafPtr port, \
       GDHandle device, const Rect* source_rect, MatrixRecordPtr matrix, int16_t mode, RgnHandle mask,           \
       CodecFlags flags, CodecQ accuracy, DecompressorComponent codec),                                          \
      (sequence, description, data, data_size, port, device, source_rect, matrix, mode, mask, flags, accuracy,   \
       codec),                                                                                                   \
      qtmlUninitialized)                                                                                         \
    X(OSErr, DecompressSequenceFrameS,                                                                           \
      (ImageSequence sequence, Ptr data, int32_t data_size, CodecFlags in_flags, CodecFlags * out_flags,         \
       ICMCompletionProcRecordPtr completion),                                                                   \
      (sequence, data, data_size, in_flags, out_flags, completion), qtmlUninitialized)                           \
    X(OSErr, CDSequenceEnd, (ImageSequence sequence), (sequence), qtmlUninitialized)                             \
    X(OSErr, OpenADefaultComponent, (OSType component_type, OSType component_subtype, ComponentInstance * instance), \
      (component_type, component_subtype, instance), qtmlUninitialized)                                          \
    X(OSErr, CloseComponent, (ComponentInstance instance), (instance), qtmlUninitialized)                        \
    X(ComponentResult, GraphicsExportSetInputGWorld, (GraphicsExportComponent exporter, GWorldPtr world),       \
      (exporter, world), qtmlUninitialized)                                                                      \
    X(ComponentResult, GraphicsExportSetCompressionQuality, (GraphicsExportComponent exporter, CodecQ quality), \
      (exporter, quality), qtmlUninitialized)                                                                    \
    X(ComponentResult, GraphicsExportSetOutputHandle, (GraphicsExportComponent exporter, Handle handle),        \
      (exporter, handle), qtmlUninitialized)                                                                     \
    X(ComponentResult, GraphicsExportDoExport, (GraphicsExportComponent exporter, uint32_t * bytes_written),    \
      (exporter, bytes_written), qtmlUninitialized)                                                              \
    X(ComponentResult, GraphicsImportSetDataHandle, (GraphicsImportComponent importer, Handle handle),          \
      (importer, handle), qtmlUninitialized)                                                                     \
    X(ComponentResult, GraphicsImportGetBoundsRect, (GraphicsImportComponent importer, Rect * bounds),          \
      (importer, bounds), qtmlUninitialized)                                                                     \
    X(ComponentResult, GraphicsImportSetQuality, (GraphicsImportComponent importer, CodecQ quality),            \
      (importer, quality), qtmlUninitialized)                                                                    \
    X(ComponentResult, GraphicsImportSetGWorld, (GraphicsImportComponent importer, CGrafPtr port, GDHandle device), \
      (importer, port, device), qtmlUninitialized)                                                               \
    X(ComponentResult, GraphicsImportDraw, (GraphicsImportComponent importer), (importer), qtmlUninitialized)     \
    X(void*, GetPortHDC, (GrafPtr port), (port), nullptr)                                                      \
    X(ComponentResult, GraphicsImportSetDataReference,                                                           \
      (GraphicsImportComponent importer, Handle reference, OSType reference_type),                               \
      (importer, reference, reference_type), qtmlUninitialized)

// The table is a binary contract between two separately built modules. The size comes first, then
// one function pointer for each row of QTML_OPERATIONS, in row order, so a row's position fixes
// its byte offset. With 8-byte pointers, NewHandle sits at offset 8 (four bytes of padding follow
// the size), GetHandleSize at 16 and SetHandleSize at 24; with 4-byte pointers they sit at 4, 8
// and 12. Removing, inserting or swapping rows moves the later offsets, and a client built earlier
// would then call a different function with the wrong arguments, with no error from the compiler
// or the loader.
struct QTMLEngineTable {
    // It counts bytes, not entries, and includes this field and any padding after it. It stands
    // first so that it can be read at offset 0 however long the rest of the table is. An entry is
    // present only if its offset plus the size of a pointer is at most this value. With 8-byte
    // pointers, a size of 24 covers GetHandleSize, which occupies bytes 16 to 23, but not
    // SetHandleSize, which would end at 32. Reading an entry past the size takes whatever memory
    // follows the engine's table as a function address.
    uint32_t size;  // bytes of the table the engine filled
// Turns one row into one function pointer field: the GetHandleSize row becomes Size(QTML_CALL*
// GetHandleSize)(Handle handle). The parameter list arrives in its own parentheses, which keep its
// commas from splitting the macro's arguments and let it be pasted straight after the declarator.
// The last two columns are unused here; they allow another expansion to forward a call or to
// return the fallback answer. There void() is an expression of type void, so a return of that
// column compiles in void functions as well as in those with a value. QTML_CALL is part of the
// pointer type, so the engine's functions must be declared with it too.
#define QTML_TABLE_FIELD(result, name, parameters, arguments, missing) result(QTML_CALL* name) parameters;
    // No semicolon follows because each expanded row brings its own. A row added to the list
    // becomes a field without an edit here, and two rows with the same name fail to compile as
    // duplicate members. Changing the result or parameter types of an existing row keeps its
    // offset, so the size check cannot detect it: both sides would compile, yet a client and an
    // engine built from different lists would disagree about the call. A changed signature
    // therefore needs a new row under a new name. The helper macro is undefined right after use so
    // that it does not leak into including files.
    QTML_OPERATIONS(QTML_TABLE_FIELD)
#undef QTML_TABLE_FIELD
};

// The name to look up in the loaded engine at run time. Such a lookup yields an untyped address,
// which the client has to cast to QTMLGetEngineTableProc, so nothing checks that the export really
// has that signature: this string, the alias below and the engine's exported function must change
// together. The export must also appear under exactly this spelling, without C++ name mangling.
// The function takes no arguments and returns a pointer to const, so clients read the table and do
// not write to it. Its entries point to code in the engine, so they must not be called once the
// engine is unloaded.
#define QTML_ENGINE_TABLE_SYMBOL "QTMLGetEngineTable"
using QTMLGetEngineTableProc = const QTMLEngineTable*(QTML_CALL*)(void);
