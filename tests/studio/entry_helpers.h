// Host entries fetched the way a plug-in fetches them, typed as it would call them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "studio/studio.h"

namespace studio_test {

using HostRef = void*;

// Typed front for the host's entries. Each wrapper looks its entry up by name on every call and
// casts it to the signature spelled out beside it, so no address is kept between calls.
struct Entries {
    explicit Entries(const studio::Studio& studio) : studio_(studio) {}

    template <typename F>
    F* Get(const char* name) const {
        void* address = studio_.Entry(name);
        // The name goes into the failure text, so a lookup that finds nothing shows which entry
        // was asked for.
        EXPECT_NE(address, nullptr) << name;
        // F is a plain function type such as bool(HostRef, uint32_t). Nothing checks it against
        // the real entry, so a signature that changes in the host must be changed here by hand.
        return reinterpret_cast<F*>(address);
    }

    HostRef BuildString(const char* bytes, int32_t length) const {
        return Get<HostRef(const char*, int32_t)>("REALBuildString")(bytes, length);
    }
    void UnlockString(HostRef string) const { Get<void(HostRef)>("REALUnlockString")(string); }
    void LockString(HostRef string) const { Get<void(HostRef)>("REALLockString")(string); }
    uint32_t GetEncoding(HostRef string) const { return Get<uint32_t(HostRef)>("REALGetStringEncoding")(string); }
    void SetEncoding(HostRef string, uint32_t encoding) const {
        Get<void(HostRef, uint32_t)>("REALSetStringEncoding")(string, encoding);
    }
    HostRef Convert(HostRef string, uint32_t encoding) const {
        return Get<HostRef(HostRef, uint32_t)>("REALConvertString")(string, encoding);
    }
    bool GetStringData(HostRef string, uint32_t encoding, void* record) const {
        return Get<bool(HostRef, uint32_t, void*)>("PluginGetStringData")(string, encoding, record);
    }
    void DisposeStringData(void* record) const { Get<void(void*)>("PluginDisposeStringData")(record); }
    HostRef NewInstance(const char* name) const { return Get<HostRef(const char*)>("PluginNewInstance")(name); }
    void LockObject(HostRef object) const { Get<void(HostRef)>("REALLockObject")(object); }
    void UnlockObject(HostRef object) const { Get<void(HostRef)>("REALUnlockObject")(object); }
    bool SetPropString(HostRef object, const char* name, HostRef value) const {
        return Get<bool(HostRef, const char*, HostRef)>("REALSetPropValueString")(object, name, value);
    }
    bool SetPropInt(HostRef object, const char* name, int32_t value) const {
        return Get<bool(HostRef, const char*, int32_t)>("REALSetPropValueInt")(object, name, value);
    }
    void Raise(HostRef exception) const { Get<void(HostRef)>("RuntimeRaiseException")(exception); }
    HostRef NewMemoryBlock(int32_t size) const { return Get<HostRef(int32_t)>("newMemoryBlock")(size); }
    void* BlockPtr(HostRef block) const { return Get<void*(HostRef)>("memoryBlockGetPtr")(block); }
    int32_t BlockSize(HostRef block) const { return Get<int32_t(HostRef)>("memoryBlockGetSize")(block); }
    HostRef NewPicture(int32_t width, int32_t height, int32_t depth = 32) const {
        return Get<HostRef(int32_t, int32_t, int32_t)>("newPicture")(width, height, depth);
    }
    // True when the picture gives a description of the asked kind, and the caller then owes one
    // Unlock. Hosts before 2012 count a lock even when the answer is false, so an Unlock is owed
    // there too.
    bool LockKind(HostRef picture, void* description, int32_t kind) const {
        return Get<bool(HostRef, void*, int32_t)>("REALLockPictureDescription")(picture, description, kind);
    }
    // No kind is asked for or returned; the caller reads it from the first word of the
    // description.
    void Lock(HostRef picture, void* description) const {
        Get<void(HostRef, void*)>("lockPictureDescription")(picture, description);
    }
    void Unlock(HostRef picture) const { Get<void(HostRef)>("unlockPictureDescription")(picture); }
    void ClearCache(HostRef picture) const { Get<void(HostRef)>("REALPictureClearCache")(picture); }
    // The rectangle is four 16-bit values in the order top, left, bottom, right: {0, 1, 2, 5} is 4
    // wide and 2 high at x 1, y 0. With transparent 0 the pixels replace what is there, with 1
    // they are blended by alpha.
    void Draw(void* context, HostRef picture, const int16_t* rect, int32_t transparent) const {
        Get<void(void*, HostRef, const int16_t*, int32_t)>("drawPicturePrimitive")(context, picture, rect, transparent);
    }
    void* ObjectType(const char* name) const { return Get<void*(const char*)>("pluginObjectType")(name); }

private:
    // Not owned, so the host must outlive this object.
    const studio::Studio& studio_;
};

}  // namespace studio_test
