// The studio runner: `studio describe <plugin-file>` prints the class as the host sees it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../src/describe.h"
#include "studio/studio.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: studio describe [--host-version N | --no-host-version] [--missing ENTRY]... <plugin-file>\n");
    return 2;
}

int Describe(const std::string& path, const studio::HostProfile& profile) {
    studio::Studio host(profile);
    studio::Result<void> loaded = host.Load(path);
    if (!loaded) {
        std::fprintf(stderr, "studio: %s\n", loaded.error().c_str());
        return 1;
    }
    std::fputs(studio::DescribeStudio(host).c_str(), stdout);
    std::vector<std::string> errors = host.RegistrationErrors();
    for (const std::string& error : errors) std::fprintf(stderr, "studio: registration refused: %s\n", error.c_str());
    return errors.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "describe") return Usage();
    studio::HostProfile profile;
    int at = 2;
    for (; at < argc - 1; ++at) {
        std::string option = argv[at];
        if (option == "--no-host-version") {
            profile.version.reset();
        } else if (option == "--host-version" && at + 1 < argc - 1) {
            char* end = nullptr;
            profile.version = std::strtod(argv[++at], &end);
            if (!end || *end) return Usage();
        } else if (option == "--missing" && at + 1 < argc - 1) {
            profile.missing_entries.insert(argv[++at]);
        } else {
            return Usage();
        }
    }
    return Describe(argv[at], profile);
}
