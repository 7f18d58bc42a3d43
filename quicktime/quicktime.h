// How the plug-in calls QuickTime: the operations come from the platform's interface; the
// scoped helpers here give back what a member took on every way out.
#pragma once

#include <qtml/QuickTime.h>

namespace quicktime {

// The current port and device, restored when the saver goes out of scope.
class PortSaver {
public:
    PortSaver() { GetGWorld(&port_, &device_); }
    ~PortSaver() { SetGWorld(port_, device_); }
    PortSaver(const PortSaver&) = delete;
    PortSaver& operator=(const PortSaver&) = delete;

private:
    CGrafPtr port_ = nullptr;
    GDHandle device_ = nullptr;
};

// Locks a pixel map for the life of the scope; unlocks only what it locked.
class PixelLock {
public:
    explicit PixelLock(PixMapHandle pixels) : pixels_(pixels), locked_(pixels && LockPixels(pixels)) {}
    ~PixelLock() {
        if (locked_) UnlockPixels(pixels_);
    }
    PixelLock(const PixelLock&) = delete;
    PixelLock& operator=(const PixelLock&) = delete;

    bool locked() const { return locked_; }

private:
    PixMapHandle pixels_;
    bool locked_;
};

// A handle disposed when the owner goes out of scope (nil is allowed and ignored).
class OwnedHandle {
public:
    explicit OwnedHandle(Handle handle = nullptr) : handle_(handle) {}
    ~OwnedHandle() { Reset(nullptr); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    Handle get() const { return handle_; }
    // Disposes the handle held and holds this one.
    void Reset(Handle handle) {
        if (handle_) DisposeHandle(handle_);
        handle_ = handle;
    }

private:
    Handle handle_;
};

// A world disposed when the owner goes out of scope (nil is allowed and ignored).
class OwnedWorld {
public:
    OwnedWorld() = default;
    ~OwnedWorld() {
        if (world_) DisposeGWorld(world_);
    }
    OwnedWorld(const OwnedWorld&) = delete;
    OwnedWorld& operator=(const OwnedWorld&) = delete;

    GWorldPtr* out() { return &world_; }
    GWorldPtr get() const { return world_; }

private:
    GWorldPtr world_ = nullptr;
};

// The address CopyBits takes for a world: its port's portBits field.
inline const BitMap* PortBits(GWorldPtr world) { return &world->portBits; }

// The world's full row stride, also where it does not fit the pixel map's 14-bit field.
inline int32_t FullRowBytes(PixMapHandle pixels) { return QTGetPixMapHandleRowBytes(pixels); }

}  // namespace quicktime
