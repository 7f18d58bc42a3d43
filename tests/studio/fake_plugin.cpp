// A plug-in for the loader tests. It reports through RegisterPluginVersion how often its entry
// ran in this copy (hundreds) and whether a sibling file is found beside it (ones).
#include <system/library.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace {

using Resolver = void* (*)(const char*);
int runs = 0;
uint32_t definition[25] = {12};
const char name[] = "Fake";

}  // namespace

#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FAKE_EXPORT void REALPluginMain(Resolver resolver) {
    ++runs;
    const std::string folder = wqz_system::FolderOfBinaryAt(reinterpret_cast<const void*>(&REALPluginMain));
    const bool sibling = !folder.empty() && std::ifstream(folder + "sibling.txt").good();
    auto register_version = reinterpret_cast<void (*)(int32_t)>(resolver("RegisterPluginVersion"));
    if (register_version) register_version(runs * 100 + (sibling ? 1 : 0));
    resolver("NoSuchEntry");
    definition[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name));
    auto register_class = reinterpret_cast<void (*)(void*)>(resolver("PluginRegisterClass"));
    if (register_class) register_class(definition);
}
