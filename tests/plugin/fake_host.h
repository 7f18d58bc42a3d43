// A minimal resolver for unit tests that call the plug-in's internals directly.
#pragma once

#include <map>
#include <string>

#include "host/entries.h"
#include "host/resolver.h"

namespace testing_host {

struct FakeHost {
    std::map<std::string, void*> entries;
    std::map<std::string, int> lookups;
};

inline FakeHost*& CurrentFakeHost() {
    static FakeHost* current = nullptr;
    return current;
}

inline void* FakeResolve(const char* name) {
    FakeHost* fake = CurrentFakeHost();
    if (!fake) return nullptr;
    ++fake->lookups[name];
    auto it = fake->entries.find(name);
    return it == fake->entries.end() ? nullptr : it->second;
}

// Installs the fake as the plug-in's resolver for the lifetime of the scope.
class ScopedFakeHost {
public:
    explicit ScopedFakeHost(FakeHost& fake) {
        CurrentFakeHost() = &fake;
        host::ForgetHostEntries();
        host::SetHostResolver(&FakeResolve);
    }
    ~ScopedFakeHost() {
        host::ForgetHostEntries();
        host::SetHostResolver(nullptr);
        CurrentFakeHost() = nullptr;
    }
    ScopedFakeHost(const ScopedFakeHost&) = delete;
    ScopedFakeHost& operator=(const ScopedFakeHost&) = delete;
};

template <typename Function>
void* Address(Function* function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace testing_host
