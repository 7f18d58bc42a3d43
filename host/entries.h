// Every host service the plug-in uses, under the host's own name. Each is looked up on first
// use and cached; an entry the host lacks yields its "missing" result (null, 0, false or
// nothing) and is asked for again on the next call.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace host {

// The class definition record is the plug-in's; the host reads it and writes its
// instanceDataOffset word.
void PluginRegisterClass(void* definition);
void PluginRegisterClassExtension(void* definition);
HostObject PluginNewInstance(const char* class_name);
void REALLockObject(HostObject object);
void REALUnlockObject(HostObject object);
HostString REALBuildString(const void* bytes, int32_t length);
void REALLockString(HostString string);
void REALUnlockString(HostString string);
uint32_t REALGetStringEncoding(HostString string);
void REALSetStringEncoding(HostString string, uint32_t encoding);
HostString REALConvertString(HostString string, uint32_t encoding);
// Without the host's entry, a fallback built on StringGetCString and the method LenB.
bool PluginGetStringData(HostString string, uint32_t encoding, StringDataRecord* record);
// Without the host's entry, releases what the fallback above allocated.
void PluginDisposeStringData(StringDataRecord* record);
bool REALSetPropValueString(HostObject object, const char* property, HostString value);
bool REALSetPropValueInt(HostObject object, const char* property, int32_t value);
// The host stores a boolean byte; any non-zero value is true.
bool REALGetPropValueBool(HostObject object, const char* property, uint8_t* value);
void RuntimeRaiseException(HostObject exception);
HostObject newMemoryBlock(int32_t size);
void* memoryBlockGetPtr(HostObject block);
int32_t memoryBlockGetSize(HostObject block);
HostObject newPicture(int32_t width, int32_t height, int32_t depth);
void lockPictureDescription(HostObject picture, PictureDescription* description);
bool REALLockPictureDescription(HostObject picture, PictureDescription* description, int32_t kind);
void unlockPictureDescription(HostObject picture);
void REALPictureClearCache(HostObject picture);
void drawPicturePrimitive(void* context, HostObject picture, const HostRect* destination, int32_t transparent);
HostType pluginObjectType(const char* class_name);

// Tests only: forgets every cached address, as a fresh load of the plug-in would.
void ForgetHostEntries();

}  // namespace host
