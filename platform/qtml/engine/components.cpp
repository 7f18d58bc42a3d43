// Graphics exporters and importers. No component is installed yet, so every open asks for one
// that is not there.
#include "state.h"

using namespace qtml_engine;

extern "C" OSErr OpenADefaultComponent(OSType, OSType, ComponentInstance* instance) {
    if (!instance) return paramErr;
    *instance = nullptr;
    return cantFindHandler;
}

extern "C" OSErr CloseComponent(ComponentInstance) {
    return invalidComponentID;
}

extern "C" ComponentResult GraphicsExportSetInputGWorld(GraphicsExportComponent, GWorldPtr) {
    return badComponentInstance;
}

extern "C" ComponentResult GraphicsExportSetCompressionQuality(GraphicsExportComponent, CodecQ) {
    return badComponentInstance;
}

extern "C" ComponentResult GraphicsExportSetOutputHandle(GraphicsExportComponent, Handle) {
    return badComponentInstance;
}

extern "C" ComponentResult GraphicsExportDoExport(GraphicsExportComponent, uint32_t* bytes_written) {
    if (bytes_written) *bytes_written = 0;
    return badComponentInstance;
}

extern "C" ComponentResult GraphicsImportSetDataHandle(GraphicsImportComponent, Handle) {
    return badComponentInstance;
}

extern "C" ComponentResult GraphicsImportGetBoundsRect(GraphicsImportComponent, Rect* bounds) {
    if (bounds) *bounds = Rect{};
    return badComponentInstance;
}

extern "C" ComponentResult GraphicsImportSetQuality(GraphicsImportComponent, CodecQ) {
    return badComponentInstance;
}

extern "C" ComponentResult GraphicsImportSetGWorld(GraphicsImportComponent, CGrafPtr, GDHandle) {
    return badComponentInstance;
}

extern "C" ComponentResult GraphicsImportDraw(GraphicsImportComponent) {
    return badComponentInstance;
}
