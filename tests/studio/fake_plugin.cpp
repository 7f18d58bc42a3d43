// A plug-in for the loader tests. It reports through RegisterPluginVersion how often its entry
// ran in this copy (hundreds) and whether a sibling file is found beside it (ones).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

using Resolver = void* (*)(const char*);
int runs = 0;
uint32_t definition[25] = {12};
const char name[] = "Fake";

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(Resolver resolver) {
    ++runs;
    Dl_info info{};
    bool sibling = false;
    if (dladdr(reinterpret_cast<void*>(&REALPluginMain), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        path = path.substr(0, path.rfind('/') + 1) + "sibling.txt";
        sibling = access(path.c_str(), R_OK) == 0;
    }
    auto register_version = reinterpret_cast<void (*)(int32_t)>(resolver("RegisterPluginVersion"));
    if (register_version) register_version(runs * 100 + (sibling ? 1 : 0));
    resolver("NoSuchEntry");
    definition[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
    auto register_class = reinterpret_cast<void (*)(void*)>(resolver("PluginRegisterClass"));
    if (register_class) register_class(definition);
}
