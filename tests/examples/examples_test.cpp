// Each example program run through `studio run` with the example images: what it prints must
// match the expected text, its exit status must be 0, and every image it writes must show the
// expected pixels as Pillow decodes them.
//
// EXAMPLES_UPDATE=1 writes the expected files from the current run instead, for review.
// EXAMPLES_STUDIO, a shell command, runs another studio in the place of this build's: the
// Windows one under wine, say.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = WQZ_SOURCE_DIR;

struct Ran {
    std::string out;
    std::string err;
    int status = -1;
};

std::string ReadText(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::string Quote(const std::string& text) { return "'" + std::regex_replace(text, std::regex("'"), "'\\''") + "'"; }

std::string Studio() {
    const char* other = std::getenv("EXAMPLES_STUDIO");
    return other && *other ? other : Quote(WQZ_STUDIO);
}

Ran Shell(const std::string& command, const fs::path& scratch) {
    Ran ran;
    fs::path err = scratch / "stderr.txt";
    std::FILE* pipe = popen((command + " 2>" + Quote(err.string())).c_str(), "r");
    if (!pipe) return ran;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.out.append(buffer, read);
    int status = pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.err = ReadText(err);
    return ran;
}

// Lines end as the system ends them.
std::string Lines(const std::string& text) { return std::regex_replace(text, std::regex("\r\n"), "\n"); }

// Times and the output folder change from run to run, and the byte counts of encoded data
// whenever an encoder improves; the rest must not. The pixels are checked apart.
std::string Masked(const std::string& text, const fs::path& out) {
    std::string masked = std::regex_replace(Lines(text), std::regex("[0-9]+(\\.[0-9]+)? ms"), "# ms");
    masked = std::regex_replace(masked, std::regex("[0-9][0-9,]* bytes( +)?"), "# bytes ");
    // The folder as this system names it, and as a Windows studio under wine does (drive Z: is
    // the root of the file system there).
    std::string windows_name = "Z:" + out.string();
    std::replace(windows_name.begin(), windows_name.end(), '/', '\\');
    for (const std::string& name : {out.string(), windows_name}) {
        size_t at;
        while ((at = masked.find(name)) != std::string::npos) masked.replace(at, name.size(), "OUT");
    }
    return masked;
}

void ExpectMatches(const fs::path& expected, const std::string& actual) {
    if (std::getenv("EXAMPLES_UPDATE")) {
        std::ofstream(expected, std::ios::binary) << actual;
        return;
    }
    ASSERT_TRUE(fs::exists(expected)) << expected << " is missing; EXAMPLES_UPDATE=1 writes it";
    EXPECT_EQ(actual, ReadText(expected)) << "compared with " << expected;
}

struct Example {
    const char* program;
    const char* options;   // for `studio run`, before the program
    const char* expected;  // the name of the expected files
};

class Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Examples, PrintAndWriteWhatTheyShould) {
    const Example& example = GetParam();
    std::string name = example.program;
    fs::path scratch = fs::temp_directory_path() / ("examples_test_" + std::string(example.expected) + "_" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    fs::path out = scratch / "out";

    Ran ran = Shell(Studio() + " run " + example.options + " " + Quote((kSource / "examples" / (name + ".rbs")).string()) + " " +
                        Quote((kSource / "examples" / "images").string()) + " " + Quote(out.string()),
                    scratch);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    fs::path expected = kSource / "tests" / "examples" / "expected";
    ExpectMatches(expected / (std::string(example.expected) + ".txt"), Masked(ran.out, out));

    if (fs::exists(out)) {
        Ran pixels = Shell("/usr/bin/python3 " + Quote((kSource / "tests" / "examples" / "pixels.py").string()) + " " +
                               Quote(out.string()),
                           scratch);
        EXPECT_EQ(pixels.status, 0) << pixels.err;
        ExpectMatches(expected / (std::string(example.expected) + ".images"), pixels.out);
    }
    fs::remove_all(scratch);
}

// The pictures example also as console, web and unknown kinds of application run it: each
// keeps pictures in another storage form, and the results must not differ; the programs that
// make pictures (the painter draws on one) also with DIB sections that lie bottom row first.
const Example kExamples[] = {
    {"tour", "", "tour"},
    {"tour", "--bitmap-rows bottom-up", "tour"},
    {"thumbnail", "", "thumbnail"},
    {"convert", "", "convert"},
    {"pixels", "", "pixels"},
    {"drawing", "", "drawing"},
    {"formats", "", "formats"},
    {"pictures", "", "pictures"},
    {"pictures", "--bitmap-rows bottom-up", "pictures"},
    {"pictures", "--app console", "pictures"},
    {"pictures", "--app web", "pictures"},
    {"pictures", "--app none --host-version 2011", "pictures"},
    {"errors", "", "errors"},
    {"habits", "", "habits"},
    {"habits", "--app console", "habits_console"},
    {"painter", "", "painter"},
    {"painter", "--bitmap-rows bottom-up", "painter"},
    {"painter", "--app console", "painter"},
};

INSTANTIATE_TEST_SUITE_P(Programs, Examples, ::testing::ValuesIn(kExamples), [](const auto& info) {
    std::string name = std::string(info.param.program) + "_" + info.param.options;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// The command line: its exit statuses and where its messages go.
TEST(StudioRun, ExitStatusesAndMessages) {
    fs::path scratch = fs::temp_directory_path() / ("studio_run_test_" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    struct Case {
        const char* name;
        const char* program;
        const char* options;
        int status;
        const char* out;
        const char* err_start;  // the first line of what goes to the error stream
    } cases[] = {
        {"finished", "Print Args(1) + \" \" + Str(Ubound(Args))\n", "", 0, "one 2\n", ""},
        {"syntax error", "Print \"a\"\nIf True\n", "", 2, "", "bad.rbs:2:8: syntax error: expected 'Then'"},
        {"uncaught", "Print \"a\"\nRaise New NilObjectException(\"gone\")\n", "", 1, "a\n",
         "bad.rbs:2:1: uncaught NilObjectException: gone"},
        {"step limit", "While True\nWend\n", "--max-steps 50", 1, "", "bad.rbs:1:1: stopped: the program ran more than 50 steps"},
        {"host version", "Print \"ran\"\n", "--host-version none --app web", 0, "ran\n", ""},
        {"bad option", "Print \"x\"\n", "--app tablet", 2, "", "usage: studio describe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path program = scratch / "bad.rbs";
        std::ofstream(program, std::ios::binary) << c.program;
        Ran ran = Shell("cd " + Quote(scratch.string()) + " && " + Studio() + " run " + c.options + " bad.rbs one two",
                        scratch);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(Lines(ran.out), c.out);
        EXPECT_EQ(ran.err.substr(0, std::string(c.err_start).size()), c.err_start) << ran.err;
    }
    Ran missing = Shell(Studio() + " run " + Quote((scratch / "none.rbs").string()), scratch);
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read the program"), std::string::npos) << missing.err;
    fs::remove_all(scratch);
}

// What a program printed reaches a file, however its run ends; the end says why in one message.
TEST(StudioRun, OutputReachesAFileHoweverTheRunEnds) {
    fs::path scratch = fs::temp_directory_path() / ("studio_output_test_" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // The shell's limit would stop wine itself; the sanitizer ends a process whose allocation
    // fails on its own, before any exception.
#if defined(__SANITIZE_ADDRESS__)
    const bool can_run_out = false;
#else
    const bool can_run_out = !std::getenv("EXAMPLES_STUDIO") || !*std::getenv("EXAMPLES_STUDIO");
#endif
    // Valgrind, following the studio, reports the write made on purpose as an error of its own.
    const char* preload = std::getenv("LD_PRELOAD");
    const bool under_valgrind = preload && std::string(preload).find("vgpreload") != std::string::npos;
    struct Case {
        const char* name;
        const char* program;
        const char* limit;  // the shell's, before the studio runs
        int status;
        const char* err;    // what the error stream holds, in part, whatever the case of its letters
        bool faults;        // on purpose
    } cases[] = {
        {"finished", "Print \"a\"\n", "", 0, "", false},
        {"uncaught", "Print \"a\"\nRaise New NilObjectException(\"gone\")\n", "", 1, "uncaught NilObjectException: gone",
         false},
        {"a write outside a block",
         "Print \"a\"\nDim m As New MemoryBlock(16)\nDim w As New GWorldWQZ\nCall w.NewGWorld(100, 100, 32)\n"
         "Call w.CopyToMemory(m, 0, 400)\nPrint \"b\"\n",
         "", 1, "GWorldWQZ.CopyToMemory wrote outside a memory block of 16 bytes, at offset 16", true},
        {"out of memory", "Print \"a\"\nDim s As String = \"x\"\nWhile True\n  s = s + s\nWend\n", "ulimit -v 400000; ", 1,
         "memory", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((*c.limit && !can_run_out) || (c.faults && under_valgrind)) continue;
        std::ofstream(scratch / "run.rbs", std::ios::binary) << c.program;
        fs::path out = scratch / "out.txt";
        Ran ran = Shell("cd " + Quote(scratch.string()) + " && (" + c.limit + Studio() + " run run.rbs > out.txt)", scratch);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_EQ(Lines(ReadText(out)), "a\n");
        std::string err = ran.err, expected = c.err;
        for (std::string* text : {&err, &expected})
            std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_NE(err.find(expected), std::string::npos) << ran.err;
    }
    fs::remove_all(scratch);
}

}  // namespace
