// A stand-in host wired straight to the plug-in's host layer, for tests of its helpers.
#pragma once

#include <gtest/gtest.h>
#include <studio/studio.h>
#include <wqz_win32.h>

#include "host/entries.h"
#include "host/resolver.h"
#include "host/host_version.h"

class ConnectedStudio {
public:
    explicit ConnectedStudio(double host_version, studio::HostProfile profile = {}) : host_(WithVersion(profile, host_version)) {
        host::ForgetHostEntries();
        host::SetHostResolver(studio::Studio::resolver());
        host::ReadHostVersion();
        win32::ResetGlobalHeapStats();
    }
    ~ConnectedStudio() {
        host::ForgetHostEntries();
        host::SetHostResolver(nullptr);
    }

    studio::Studio& host() { return host_; }
    // Nothing the helpers took is still held: host values, string records, scratch blocks.
    void ExpectNothingHeld() {
        EXPECT_TRUE(host_.Live().empty()) << host_.Live().ToString();
        if (win32::kHeapCounters) {
            EXPECT_EQ(win32::GetGlobalHeapStats().live_blocks, 0);
        }
    }

private:
    static studio::HostProfile WithVersion(studio::HostProfile profile, double version) {
        profile.version = version;
        return profile;
    }
    studio::Studio host_;
};

inline host::HostString AsHost(const studio::String& string) { return static_cast<host::HostString>(string.get()); }
inline host::HostObject AsHost(const studio::Object& object) { return static_cast<host::HostObject>(object.get()); }
