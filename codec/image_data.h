// The eight encoded-image members: reading one exports the world through the graphics exporter
// of its subtype, assigning to it imports through the importer.
#pragma once

#include "host/abi.h"
#include "host/types.h"
#include "quicktime/quicktime.h"

namespace codec {

enum class Form { String, MemoryBlock };

// A new host string (bytes, no text encoding) or memory block, or null; Lasterror is set.
void* ExportImageData(void* instance, OSType subtype, Form form);
// Replaces the object's world by the decoded image; the outcome is in Lasterror.
void ImportImageData(void* instance, OSType subtype, Form form, void* value);

// The members as the host calls them, one instance of each per subtype.
template <OSType kSubtype>
host::HostString WQZ_CDECL StringExport(void* instance) {
    return static_cast<host::HostString>(ExportImageData(instance, kSubtype, Form::String));
}

template <OSType kSubtype>
host::HostObject WQZ_CDECL MemoryBlockExport(void* instance) {
    return static_cast<host::HostObject>(ExportImageData(instance, kSubtype, Form::MemoryBlock));
}

template <OSType kSubtype>
void WQZ_CDECL StringImport(void* instance, host::HostString data) {
    ImportImageData(instance, kSubtype, Form::String, data);
}

template <OSType kSubtype>
void WQZ_CDECL MemoryBlockImport(void* instance, host::HostObject data) {
    ImportImageData(instance, kSubtype, Form::MemoryBlock, data);
}

}  // namespace codec
