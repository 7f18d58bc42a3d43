// Imports one file through the plug-in's member, as a program assigns it, and prints what the
// import took beyond what the process held before it (the file, and the string or memory block
// the program holds it in):
//   import_memory MEMBER FILE [PLUGIN]  ->  "<Lasterror> <width> <height> <peak KiB>"
// A process of its own per file, so the peak is that import's alone.
#include <studio/studio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// VmRSS or VmHWM of this process, in KiB.
long StatusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
    return -1;
}

// From here on VmHWM is the peak since this call.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear.flush());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: import_memory MEMBER FILE [PLUGIN]\n");
        return 2;
    }
    const std::string member = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    studio::Studio host;
    if (studio::Result<void> loaded = host.Load(argc == 4 ? argv[3] : WQZ_PLUGIN_FILE); !loaded.ok()) {
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        return 2;
    }
    studio::Object object = host.NewInstance("GWorldWQZ").value();
    // A small image of the format there and back first, so the engine and its libraries are
    // loaded and at work before the peak is taken.
    const bool warm =
        host.Call(object, "NewGWorld", {studio::Value::Integer(8), studio::Value::Integer(8), studio::Value::Integer(32)})
            .ok();
    const studio::Result<studio::Outcome> small = host.Call(object, member);
    if (!warm || !small.ok() || !host.Assign(object, member, small->value).ok()) return 2;
    studio::Value value;
    if (member.find("Memory") != std::string::npos) {
        studio::Object block = host.NewMemoryBlock(static_cast<int32_t>(bytes.size())).value();
        std::memcpy(host.MemoryBlockBytes(block).data(), bytes.data(), bytes.size());
        value = studio::Value(block);
    } else {
        value = studio::Value(host.MakeString(bytes, 0xFFFF));
    }
    if (!ResetPeak()) return 2;
    const long before = StatusKib("VmRSS:");
    const studio::Result<studio::Outcome> outcome = host.Assign(object, member, std::move(value));
    const long peak = StatusKib("VmHWM:");
    if (!outcome.ok()) {
        std::fprintf(stderr, "%s\n", outcome.error().c_str());
        return 2;
    }
    auto integer = [&](const char* property) { return host.Get(object, property).value().value.AsInteger(); };
    std::printf("%d %d %d %ld\n", integer("Lasterror"), integer("Width"), integer("Height"), peak - before);
    return 0;
}
