// The studio runner:
//   studio describe <plugin-file>       prints the class as the host sees it
//   studio run program.rbs [arguments]  runs a program of the host language against the plug-in
//   studio list program.rbs             prints the program as the compiler makes it
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <system/library.h>
#include <system/program_output.h>

#include "../src/describe.h"
#include "studio/language.h"
#include "studio/studio.h"

namespace {

#ifdef _WIN32
constexpr const char* kPluginFile = "libWQZGWorld.Win32.dll";
#else
constexpr const char* kPluginFile = "libWQZGWorld.Win32.so";
#endif

int Usage() {
    std::fprintf(stderr,
                 "usage: studio describe [--host-version N | --no-host-version] [--missing ENTRY]... <plugin-file>\n"
                 "       studio run [--app desktop|console|web|none] [--bitmap-rows top-down|bottom-up]\n"
                 "                  [--host-version N|none] [--plugin FILE] [--max-steps N] [--max-depth N]\n"
                 "                  <program.rbs> [arguments...]\n"
                 "       studio list [--plugin FILE] [--app desktop|console|web|none] <program.rbs>\n");
    return 2;
}

bool ParseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end && end != text && !*end;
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

int DescribeCommand(int argc, char** argv) {
    if (argc < 3) return Usage();
    studio::HostProfile profile;
    int at = 2;
    for (; at < argc - 1; ++at) {
        std::string option = argv[at];
        double version = 0;
        if (option == "--no-host-version") {
            profile.version.reset();
        } else if (option == "--host-version" && at + 1 < argc - 1 && ParseNumber(argv[at + 1], version)) {
            profile.version = version;
            ++at;
        } else if (option == "--missing" && at + 1 < argc - 1) {
            profile.missing_entries.insert(argv[++at]);
        } else {
            return Usage();
        }
    }
    return Describe(argv[at], profile);
}

// The whole file, or false with the message given. Through stdio: the iostreams' locale
// would be set up for this alone, a good part of a short program's start.
bool ReadProgram(const std::string& file, std::string& text) {
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (!stream) {
        std::fprintf(stderr, "studio: cannot read the program '%s'\n", file.c_str());
        return false;
    }
    bool read = true;
    try {
        char chunk[1 << 16];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, got);
        read = !std::ferror(stream);
    } catch (const std::exception&) {
        std::fclose(stream);
        std::fprintf(stderr, "studio: cannot read the program '%s': not enough memory for it\n", file.c_str());
        return false;
    }
    std::fclose(stream);
    if (!read) std::fprintf(stderr, "studio: cannot read the program '%s'\n", file.c_str());
    return read;
}

// The plug-in built beside this program.
std::string DefaultPlugin(const char* argv0) {
    const std::string folder = wqz_system::ProgramFolder();
    if (!folder.empty()) return folder + kPluginFile;
    std::error_code error;
    const std::filesystem::path self = std::filesystem::absolute(argv0, error);
    return (self.parent_path() / kPluginFile).string();
}

bool ParseApplication(const std::string& value, studio::ApplicationKind& kind) {
    if (value == "desktop") kind = studio::ApplicationKind::Desktop;
    else if (value == "console") kind = studio::ApplicationKind::Console;
    else if (value == "web") kind = studio::ApplicationKind::Web;
    else if (value == "none") kind = studio::ApplicationKind::None;
    else return false;
    return true;
}

int RunCommand(int argc, char** argv) {
    studio::HostProfile profile;
    studio::language::RunOptions options;
    std::string plugin = DefaultPlugin(argv[0]);
    int at = 2;
    for (; at < argc && std::string(argv[at]).rfind("--", 0) == 0; ++at) {
        std::string option = argv[at];
        if (at + 1 >= argc) return Usage();
        std::string value = argv[++at];
        double number = 0;
        if (option == "--app") {
            if (!ParseApplication(value, profile.application)) return Usage();
        } else if (option == "--bitmap-rows") {
            if (value == "top-down") profile.pictures.bottom_up_bitmaps = false;
            else if (value == "bottom-up") profile.pictures.bottom_up_bitmaps = true;
            else return Usage();
        } else if (option == "--host-version") {
            if (value == "none") profile.version.reset();
            else if (ParseNumber(value.c_str(), number)) profile.version = number;
            else return Usage();
        } else if (option == "--plugin") {
            plugin = value;
        } else if (option == "--max-steps" && ParseNumber(value.c_str(), number) && number >= 1) {
            options.step_limit = static_cast<uint64_t>(number);
        } else if (option == "--max-depth" && ParseNumber(value.c_str(), number) && number >= 1 && number <= 1e6) {
            options.depth_limit = static_cast<int>(number);
        } else {
            return Usage();
        }
    }
    if (at >= argc) return Usage();
    std::string file = argv[at];
    for (int i = at + 1; i < argc; ++i) options.arguments.push_back(argv[i]);

    std::string text;
    if (!ReadProgram(file, text)) return 2;
    // What the program prints reaches its file or pipe however the run ends; a message goes out
    // after what was printed before it.
    options.out = [](std::string_view bytes) { wqz_system::WriteProgramOutput(bytes); };
    options.err = [](std::string_view bytes) {
        wqz_system::FlushProgramOutput();
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    };

    int status;
    {
        studio::Studio host(profile);
        studio::Result<void> loaded = host.Load(plugin);
        if (!loaded) {
            std::fprintf(stderr, "studio: %s\n", loaded.error().c_str());
            return 1;
        }
        for (const std::string& error : host.RegistrationErrors())
            std::fprintf(stderr, "studio: registration refused: %s\n", error.c_str());
        studio::language::RunOutcome outcome = studio::language::RunText(host, file, std::move(text), options);
        wqz_system::FlushProgramOutput();
        status = static_cast<int>(outcome.status);
        // Whatever the program made is gone by now; anything left is the plug-in's doing.
        studio::LiveReport live = host.Live();
        if (!live.empty()) std::fprintf(stderr, "studio: still live after the program ended: %s\n", live.ToString().c_str());
    }
    return status;
}

// The compiled form of a program, or its mistakes.
int ListCommand(int argc, char** argv) {
    std::string plugin = DefaultPlugin(argv[0]);
    studio::HostProfile profile;
    int at = 2;
    // The kind of application chooses what #If builds.
    for (; at + 1 < argc && std::string(argv[at]).rfind("--", 0) == 0; at += 2) {
        std::string option = argv[at];
        if (option == "--plugin") plugin = argv[at + 1];
        else if (option != "--app" || !ParseApplication(argv[at + 1], profile.application)) return Usage();
    }
    if (at + 1 != argc) return Usage();
    std::string text;
    if (!ReadProgram(argv[at], text)) return 2;
    studio::Studio host(profile);
    if (studio::Result<void> loaded = host.Load(plugin); !loaded) {
        std::fprintf(stderr, "studio: %s\n", loaded.error().c_str());
        return 1;
    }
    studio::language::Parsed parsed =
        studio::language::Parse(argv[at], std::move(text), studio::language::Targets::For(host.profile()));
    if (!parsed.program) {
        for (const studio::language::Diagnostic& error : parsed.errors) std::fputs(error.ToString().c_str(), stderr);
        return 2;
    }
    std::fputs(studio::language::Listing(host, *parsed.program).c_str(), stdout);
    return 0;
}

int Main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string command = argv[1];
    if (command == "describe") return DescribeCommand(argc, argv);
    if (command == "run") return RunCommand(argc, argv);
    if (command == "list") return ListCommand(argc, argv);
    return Usage();
}

// Whatever goes wrong ends with a message and status 1, never an abort, and what was printed
// before is not lost.
int Stop(const char* why) {
    wqz_system::FlushProgramOutput();
    std::fprintf(stderr, "studio: %s\n", why);
    return 1;
}

// A program that works through files holds a few large strings at a time (a file's bytes, an
// exported image) and lets go of each before making the next of its size. A 32-bit C library maps
// every block past half a megabyte on its own, so each such string would be mapped, faulted in
// page by page and unmapped again; kept in the heap, the next one finds the pages warm. Free
// space past the cap at the heap's top is still given back.
void KeepLargeBlocksInTheHeap() {
#ifdef __GLIBC__
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    KeepLargeBlocksInTheHeap();
    wqz_system::FlushProgramOutputOnEveryEnd();
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        return Stop("out of memory: the run cannot go on");
    } catch (const std::length_error&) {
        return Stop("out of memory: a string or an array grew past what this host can hold");
    } catch (const std::exception& error) {
        return Stop(error.what());
    }
}
