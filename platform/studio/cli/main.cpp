// The studio runner: `studio describe <plugin-file>` prints the class as the host sees it.
#include <cstdio>
#include <string>

#include "../src/describe.h"
#include "studio/studio.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: studio describe <plugin-file>\n");
    return 2;
}

int Describe(const std::string& path) {
    studio::Studio host;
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
    if (argc < 2) return Usage();
    std::string command = argv[1];
    if (command == "describe" && argc == 3) return Describe(argv[2]);
    return Usage();
}
